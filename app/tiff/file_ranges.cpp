// file_ranges.cpp - ranges of a file's bytes, merged, cut and looked up.
#include "file_ranges.h"

#include <algorithm>

namespace zotiff {

FileRanges mergedRanges(FileRanges ranges)
{
  // Ranges often come sorted already (a walk's, in the order of the file): a look costs less
  // than a sort.
  // Merging needs them in the order of their starts only.
  auto byStart = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(ranges.begin(), ranges.end(), byStart))
    sortByKey(&ranges, [](const auto& r) { return r.first; });
  // Merged in place, as there are never more of them than were given: a walk's hundreds of
  // thousands of ranges take no memory again.
  size_t kept = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const auto range = ranges[i];
    if (range.second <= range.first) continue;
    if (kept > 0 && range.first <= ranges[kept - 1].second)
      ranges[kept - 1].second = std::max(ranges[kept - 1].second, range.second);
    else
      ranges[kept++] = range;
  }
  ranges.resize(kept);
  return ranges;
}

FileRanges rangesWithout(const FileRanges& ranges, const FileRanges& cut)
{
  // A range cut into pieces makes one more piece for each cut lying inside it at most: room for
  // all of them taken at once.
  FileRanges out;
  out.reserve(ranges.size() + cut.size());
  auto c = cut.begin();
  for (auto [begin, end] : ranges) {
    c = std::partition_point(c, cut.end(), [begin = begin](const auto& k) {
      return k.second <= begin;
    });
    for (auto k = c; k != cut.end() && k->first < end; ++k) {
      if (k->first > begin) out.emplace_back(begin, k->first);
      begin = std::max(begin, k->second);
    }
    if (end > begin) out.emplace_back(begin, end);
  }
  return out;
}

bool reachesInto(const FileRanges& merged, std::uint64_t begin, std::uint64_t end)
{
  // The first range that begins at or behind `end`; the one in front of it, which ends last of
  // those that begin before `end`, decides.
  const auto behind = std::lower_bound(merged.begin(), merged.end(), end,
                                       [](const auto& r, std::uint64_t at) { return r.first < at; });
  return behind != merged.begin() && std::prev(behind)->second > begin;
}

}  // namespace zotiff
