// tiff_large_seeds <folder>
//
// Writes photos of up to a megabyte into <folder> (made if missing), the large seeds of the
// photo's fuzz target, made when the run starts rather than committed: a long chain of
// directories, a directory of as many entries as it may hold, and a block leading to thousands
// of directories. Their bytes depend on nothing but this program. Exits 1 when a file cannot be
// written, 2 on a wrong command line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A classic little-endian TIFF being written: a 1 x 1 grey picture, then directories appended.
class LargeTiff {
 public:
  LargeTiff() : bytes_{'I', 'I', 42, 0, 0, 0, 0, 0, 0x40, 0} {}

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;  // one SHORT, LONG or IFD, held in the entry
  };

  // Appends a directory of `entries` (in the order given); answers its offset.
  std::uint32_t directory(const std::vector<Entry>& entries)
  {
    const auto at = std::uint32_t(bytes_.size());
    put(std::uint32_t(entries.size()), 2);
    for (const Entry& e : entries) {
      put(e.tag, 2);
      put(e.type, 2);
      put(1, 4);
      put(e.value, e.type == 3 ? 2 : 4);
      if (e.type == 3) put(0, 2);
    }
    put(0, 4);
    return at;
  }

  // The main directory of the picture with `more` entries (tags above 279), first at the end.
  std::vector<char> finish(std::vector<Entry> more)
  {
    std::vector<Entry> main = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                               {273, 4, 8}, {277, 3, 1}, {278, 3, 1}, {279, 4, 1}};
    main.insert(main.end(), more.begin(), more.end());
    const std::uint32_t first = directory(main);
    for (int i = 0; i < 4; ++i) bytes_[size_t(4 + i)] = char(first >> (8 * i));
    return bytes_;
  }

 private:
  void put(std::uint32_t value, int width)
  {
    for (int i = 0; i < width; ++i) bytes_.push_back(char(value >> (8 * i)));
  }
  std::vector<char> bytes_;
};

constexpr std::uint16_t kShort = 3, kLong = 4, kIfd = 13;

bool write(const std::string& path, const std::vector<char>& bytes)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  file.close();
  return bool(file);
}

// Writes the large seeds into `folder`, one file each; false when one cannot be written.
bool writeLargeSeeds(const std::string& folder)
{
  bool ok = true;
  {
    // 40,000 directories, each leading on to the next by a private entry of type IFD (720 KB).
    LargeTiff file;
    std::uint32_t next = file.directory({{65011, kShort, 1}});
    for (int i = 1; i < 40000; ++i) next = file.directory({{65010, kIfd, next}});
    ok = write(folder + "/directory_chain_40000.tif", file.finish({{65010, kIfd, next}})) && ok;
  }
  {
    // An EXIF block of nearly 65,535 entries, the most a directory holds (786 KB): every tag but
    // the maker note's and those of the pointers to other blocks.
    LargeTiff file;
    std::vector<LargeTiff::Entry> entries;
    for (std::uint32_t tag = 1; tag <= 65535; ++tag)
      if (tag != 37500 && tag != 34665 && tag != 34853 && tag != 40965)
        entries.push_back({std::uint16_t(tag), kShort, tag});
    const std::uint32_t exif = file.directory(entries);
    ok = write(folder + "/exif_of_65531_entries.tif", file.finish({{34665, kLong, exif}})) && ok;
  }
  {
    // An EXIF block leading to 20,000 directories by entries of type IFD (760 KB).
    LargeTiff file;
    std::vector<LargeTiff::Entry> pointers;
    for (std::uint16_t tag = 40000; tag < 60000; ++tag)
      pointers.push_back({tag, kIfd, file.directory({{1, kShort, tag}})});
    const std::uint32_t exif = file.directory(pointers);
    ok = write(folder + "/exif_leading_to_20000_directories.tif",
               file.finish({{34665, kLong, exif}})) &&
         ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: tiff_large_seeds <folder>\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  if (error || !writeLargeSeeds(argv[1])) {
    std::fprintf(stderr, "tiff_large_seeds: the large seeds cannot be written into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
