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
  FileRanges out;
  for (const auto& range : ranges) {
    if (range.second <= range.first) continue;
    if (!out.empty() && range.first <= out.back().second)
      out.back().second = std::max(out.back().second, range.second);
    else
      out.push_back(range);
  }
  return out;
}

FileRanges rangesWithout(const FileRanges& ranges, const FileRanges& cut)
{
  FileRanges out;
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
