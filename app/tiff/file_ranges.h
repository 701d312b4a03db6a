// file_ranges.h - ranges of a file's bytes as [begin, end) pairs, and the few things asked of
// them: merged into one sorted list, cut by another, and whether a span reaches into them. Both
// the directory reader and writer (stored_directories.h) and the maker notes (maker_note.h) speak
// of what a file is made of in these terms; one merge serves them all.
#ifndef FILE_RANGES_H
#define FILE_RANGES_H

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

}  // namespace zotiff

#endif
