// stored_directories.cpp - walking a TIFF's stored directories.
#include "stored_directories.h"

#include <utility>

namespace zotiff {

bool forEachStoredEntry(
    const StoredDirectories& file, std::uint64_t main, std::uint64_t exif, std::uint64_t gps,
    const std::function<void(int block, const StoredDirectories::Entry&)>& visit)
{
  std::vector<StoredDirectories::Entry> entries;
  const std::pair<int, std::uint64_t> blocks[] = {{kMainBlock, main}, {kExifBlock, exif},
                                                  {kGpsBlock, gps}};
  for (const auto& [block, offset] : blocks) {
    if (!offset) continue;
    if (!file.entries(offset, &entries)) return false;
    for (const StoredDirectories::Entry& e : entries) visit(block, e);
    if (block != kExifBlock) continue;
    const std::uint64_t interop = file.pointer(entries, TIFFTAG_INTEROPERABILITYIFD);
    if (!interop) continue;
    if (!file.entries(interop, &entries)) return false;
    for (const StoredDirectories::Entry& e : entries) visit(kInteropBlock, e);
  }
  return true;
}


}  // namespace zotiff
