// file_ranges.h - ranges of a file's bytes as [begin, end) pairs, and the few things asked of
// them: merged into one sorted list, cut by another, and whether a span reaches into them. Both
// the directory reader and writer (stored_directories.h) and the maker notes (maker_note.h) speak
// of what a file is made of in these terms; one merge serves them all.
#ifndef FILE_RANGES_H
#define FILE_RANGES_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace zotiff {

// Ranges of a file as [begin, end) pairs.
using FileRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The sorted, merged [begin, end) ranges of `ranges`: ranges that overlap or touch become one,
// empty ones go. Costs a sort of `ranges`.
FileRanges mergedRanges(FileRanges ranges);

// `ranges` without the parts that lie in `cut`, both sorted and merged (mergedRanges); the cuts
// in front of each range are passed over by a search, so that a few ranges cost little however
// many cuts.
FileRanges rangesWithout(const FileRanges& ranges, const FileRanges& cut);

// Whether [begin, end) reaches into one of `merged` (sorted and merged, as mergedRanges gives
// them): some range begins before `end` and ends after `begin`. A search: logarithmic in their
// number.
bool reachesInto(const FileRanges& merged, std::uint64_t begin, std::uint64_t end);

// Sorts `items` by the unsigned number `key` gives for each, keeping the order of those with the
// same key: a radix sort, a few passes over them whatever their order, where a walk's hundreds
// of thousands of ranges, in no order, would cost a sort by comparisons several times as much.
template <typename T, typename Key>
void sortByKey(std::vector<T>* items, Key key)
{
  if (items->size() < 512) {
    std::stable_sort(items->begin(), items->end(),
                     [&key](const T& a, const T& b) { return key(a) < key(b); });
    return;
  }
  std::uint64_t most = 0;
  for (const T& item : *items) most = std::max<std::uint64_t>(most, key(item));
  constexpr unsigned kBits = 11;
  constexpr std::uint64_t kDigits = std::uint64_t(1) << kBits;
  std::vector<T> sorted(items->size());
  std::vector<size_t> at(kDigits + 1);
  for (unsigned shift = 0; shift < 64 && (most >> shift) != 0; shift += kBits) {
    std::fill(at.begin(), at.end(), 0);
    for (const T& item : *items) ++at[size_t((key(item) >> shift) & (kDigits - 1)) + 1];
    for (size_t d = 1; d <= kDigits; ++d) at[d] += at[d - 1];
    for (const T& item : *items) sorted[at[size_t((key(item) >> shift) & (kDigits - 1))]++] = item;
    items->swap(sorted);
  }
}

}  // namespace zotiff

#endif
