// tiff_listings.cpp - listings of a TIFF by exiftool, exiv2 and a plain reading of its bytes.
#include "tiff_listings.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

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

