// tiff_listings.cpp - listings of a TIFF by exiftool, exiv2 and a plain reading of its bytes.
#include "tiff_listings.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>

#include <sys/types.h>

#include "tiff_types.h"

namespace {

std::string quoted(const QString& path)
{
  std::string text = "'";
  for (const char c : QFile::encodeName(path).toStdString()) {
    if (c == '\'') text += "'\\''";
    else text += c;
  }
  return text + "'";
}

// The lines a command prints, but those holding any of `dropped`.
std::string keptLines(const std::string& command, const std::vector<std::string>& dropped)
{
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return command + ": failed";
  std::string kept;
  char* line = nullptr;
  size_t room = 0;
  for (ssize_t length; (length = getline(&line, &room, pipe)) >= 0;) {
    const std::string text(line, size_t(length));
    bool drop = false;
    for (const std::string& what : dropped) drop = drop || text.find(what) != std::string::npos;
    if (!drop) kept += text;
  }
  std::free(line);
  pclose(pipe);
  return kept;
}

}  // namespace

bool zoHaveTool(const char* name)
{
  const std::string command = std::string(name) + " -ver >/dev/null 2>&1 || " + name +
                              " --version >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string zoExiftoolListing(const QString& path, const std::vector<std::string>& dropped,
                              const std::string& options, bool warnings)
{
  std::vector<std::string> all = {"[System]", "StripOffsets", "StripByteCounts", "TileOffsets",
                                  "TileByteCounts", "SamplesPerPixel", "BitsPerSample",
                                  "ExtraSamples", "SampleValue",
                                  // libtiff writes it, 1 when the file had none
                                  "PlanarConfiguration",
                                  // exiftool's own picture of the samples
                                  "ThumbnailTIFF", "ExifToolVersion"};
  if (!warnings) all.push_back("[ExifTool]");
  all.insert(all.end(), dropped.begin(), dropped.end());
  return keptLines("exiftool " + options + " " + quoted(path) + " 2>&1", all);
}

std::string zoExiv2Listing(const QString& path)
{
  return keptLines("exiv2 -pa " + quoted(path) + " 2>&1",
                   {"Exif.Image.StripOffsets", "Exif.Image.StripByteCounts",
                    "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts",
                    "Exif.Image.BitsPerSample", "Exif.Image.SamplesPerPixel",
                    "Exif.Image.ExtraSamples", "Exif.Image.PlanarConfiguration",
                    "Exif.Image.ExifTag", "Exif.Image.GPSTag", "Exif.Photo.InteroperabilityTag",
                    // where the maker note lies, and its bytes, whose offsets move with it
                    "Exif.MakerNote.Offset", "Exif.Photo.MakerNote "});
}

std::vector<std::string> zoStoredEntries(const QByteArray& bytes, bool noteBytes)
{
  if (bytes.size() < 16) return {"no TIFF"};
  const bool bigEndian = bytes[0] == 'M';
  const bool bigTiff = quint8(bytes[bigEndian ? 3 : 2]) == 43;
  auto number = [&](std::uint64_t at, unsigned width) {
    return at + width <= std::uint64_t(bytes.size())
               ? zotiff::readNumber(bytes.constData() + at, width, bigEndian)
               : 0;
  };
  const unsigned inside = bigTiff ? 8 : 4;
  std::vector<std::string> listed;
  std::function<void(const char*, std::uint64_t)> walk = [&](const char* block, std::uint64_t at) {
    const std::uint64_t count = number(at, bigTiff ? 8 : 2);
    for (std::uint64_t i = 0; i < count && i < 1000; ++i) {
      const std::uint64_t entry = at + (bigTiff ? 8 : 2) + i * (bigTiff ? 20 : 12);
      const auto tag = std::uint16_t(number(entry, 2));
      const auto type = std::uint16_t(number(entry + 2, 2));
      const std::uint64_t n = number(entry + 4, inside);
      const unsigned width = std::max(1u, zotiff::typeWidth(type));
      const std::uint64_t size = n * width;
      const std::uint64_t values = size > inside ? number(entry + 4 + inside, inside)
                                                 : entry + 4 + inside;
      const std::string name(block);
      if (name == "main" && tag == 34665) walk("EXIF", number(values, width));
      if (name == "main" && tag == 34853) walk("GPS", number(values, width));
      if (name == "EXIF" && tag == 40965) walk("interoperability", number(values, width));
      const bool where = tag == 34665 || tag == 34853 || tag == 40965 ||
                         tag == 273 || tag == 279 ||
                         tag == 324 || tag == 325;
      const bool sampleKinds = tag == 258 || tag == 277 ||
                               tag == 338 || tag == 284;
      if (name == "main" && (where || sampleKinds)) continue;
      if (name == "EXIF" && tag == 40965) continue;
      const bool withoutBytes = !noteBytes && name == "EXIF" && tag == 37500;
      std::string line = name + " tag " + std::to_string(tag) + " type " + std::to_string(type) +
                         " count " + std::to_string(n) + ":";
      char hex[4];
      for (std::uint64_t b = values; !withoutBytes && b < values + size && b < std::uint64_t(bytes.size()); ++b) {
        std::snprintf(hex, sizeof hex, " %02x", unsigned(quint8(bytes[int(b)])));
        line += hex;
      }
      listed.push_back(line);
    }
  };
  walk("main", number(bigTiff ? 8 : 4, inside));
  std::sort(listed.begin(), listed.end());
  return listed;
}


std::vector<ZoWalkedEntry> zoWalkEntries(const QByteArray& bytes, int deepest)
{
  if (bytes.size() < 16) return {};
  const bool bigEndian = bytes[0] == 'M';
  const bool bigTiff = quint8(bytes[bigEndian ? 3 : 2]) == 43;
  const std::uint64_t size = std::uint64_t(bytes.size());
  auto number = [&](std::uint64_t at, unsigned width) {
    return at <= size && width <= size - at
               ? zotiff::readNumber(bytes.constData() + at, width, bigEndian)
               : 0;
  };
  const unsigned inside = bigTiff ? 8 : 4;
  const unsigned countSize = bigTiff ? 8 : 2;
  const unsigned entrySize = bigTiff ? 20 : 12;
  std::vector<ZoWalkedEntry> walked;
  std::set<std::uint64_t> seen;
  struct Directory {
    std::string where;
    std::uint64_t at;
    int depth;
  };
  // Directories still to walk, the next on top; a directory's pointers are walked after it, in
  // the order its entries hold them.
  std::vector<Directory> waiting = {{"main", number(bigTiff ? 8 : 4, inside), 1}};
  while (!waiting.empty()) {
    const Directory directory = waiting.back();
    waiting.pop_back();
    if (directory.at + countSize > size || !seen.insert(directory.at).second) continue;
    const std::uint64_t count = number(directory.at, countSize);
    std::vector<Directory> below;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = directory.at + countSize + i * entrySize;
      if (entry + entrySize > size) break;
      ZoWalkedEntry e;
      e.where = directory.where;
      e.tag = std::uint16_t(number(entry, 2));
      e.type = std::uint16_t(number(entry + 2, 2));
      e.count = number(entry + 4, inside);
      const unsigned width = std::max(1u, zotiff::typeWidth(e.type));
      const std::uint64_t length =
          e.count <= size / width ? e.count * width : std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t values = length > inside ? number(entry + 4 + inside, inside)
                                                   : entry + 4 + inside;
      const bool ifd = e.type == 13 || e.type == 18;
      const bool offset = e.type == 4 || e.type == 16;
      const bool named = (directory.where == "main" && (e.tag == 34665 || e.tag == 34853)) ||
                         (directory.where == "main/34665" && e.tag == 40965);
      const bool preview = directory.where == "main" && e.tag == 330;
      const bool leads = e.count == 1 && !preview && (ifd || (offset && named));
      const std::uint64_t target = leads ? number(values, width) : 0;
      e.pointer = leads && target != 0 && target < size && !seen.count(target) &&
                  directory.depth < deepest;
      if (e.pointer) {
        below.push_back({directory.where + "/" + std::to_string(e.tag), target, directory.depth + 1});
      } else if (values < size) {
        e.values = bytes.mid(qsizetype(values), qsizetype(std::min(length, size - values)));
      }
      walked.push_back(std::move(e));
    }
    waiting.insert(waiting.end(), below.rbegin(), below.rend());
  }
  return walked;
}
