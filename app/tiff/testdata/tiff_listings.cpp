// tiff_listings.cpp - listings of a TIFF by exiftool, exiv2 and a plain reading of its bytes.
#include "tiff_listings.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <sys/types.h>

#include "tiff_types.h"

namespace {

// Single quotes hand the path to the shell unread, and each quote inside becomes '\'', so it's
// turns into 'it'\''s'.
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
  // On failure the answer names the command, so any comparison with an expected listing fails.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return command + ": failed";
  std::string kept;
  char* line = nullptr;
  size_t room = 0;
  // getline grows one buffer and reuses it; the returned length keeps NUL bytes of binary output
  // inside the line.
  for (ssize_t length; (length = getline(&line, &room, pipe)) >= 0;) {
    const std::string text(line, size_t(length));
    bool drop = false;
    // A dropped string may match anywhere in a line, and kept lines keep their newlines.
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
  // The status is 0 when either form of the version option succeeds; a tool that is not installed
  // fails both.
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
  // Lines of the [ExifTool] group stay only when `warnings` is set.
  if (!warnings) all.push_back("[ExifTool]");
  // The caller's `dropped` strings only add to these, so they drop more lines, never fewer.
  all.insert(all.end(), dropped.begin(), dropped.end());
  // stderr is merged, so exiftool's messages are part of what gets compared.
  return keptLines("exiftool " + options + " " + quoted(path) + " 2>&1", all);
}

std::string zoExiftoolBinary(const QString& path, const char* tag)
{
  // -b prints the tag's raw value; stderr is thrown away so only those bytes come back.
  return keptLines(std::string("exiftool -b -") + tag + " " + quoted(path) + " 2>/dev/null", {});
}

std::string zoExiv2Listing(const QString& path)
{
  // "Exif.Photo.MakerNote " ends in a space, so only that key is dropped and not longer keys that
  // begin with it.
  return keptLines("exiv2 -pa " + quoted(path) + " 2>&1",
                   {"Exif.Image.StripOffsets", "Exif.Image.StripByteCounts",
                    "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts",
                    "Exif.Image.BitsPerSample", "Exif.Image.SamplesPerPixel",
                    "Exif.Image.ExtraSamples", "Exif.Image.PlanarConfiguration",
                    "Exif.Image.ExifTag", "Exif.Image.GPSTag", "Exif.Photo.InteroperabilityTag",
                    // where the maker note lies, and its bytes, whose offsets move with it
                    "Exif.MakerNote.Offset", "Exif.Photo.MakerNote ",
                    // where the preview a note points at lies, which moves with it
                    "Exif.Casio2.PreviewImageStart", "Exif.Pentax.PreviewOffset"});
}

std::vector<std::string> zoStoredEntries(const QByteArray& bytes, bool noteBytes)
{
  // Sixteen bytes is the size of a BigTIFF header; anything shorter gets the single line "no
  // TIFF".
  if (bytes.size() < 16) return {"no TIFF"};
  const bool bigEndian = bytes[0] == 'M';
  // The version is 43 for BigTIFF, and its low byte sits at index 2 in II files and index 3 in MM
  // files.
  const bool bigTiff = quint8(bytes[bigEndian ? 3 : 2]) == 43;
  // A read past the end answers 0, so a broken offset leads to an empty directory or an empty
  // value, never out of the array.
  auto number = [&](std::uint64_t at, unsigned width) {
    return at + width <= std::uint64_t(bytes.size())
               ? zotiff::readNumber(bytes.constData() + at, width, bigEndian)
               : 0;
  };
  // The width of both the count field and the value field of an entry: 4 in classic TIFF, 8 in
  // BigTIFF.
  const unsigned inside = bigTiff ? 8 : 4;
  std::vector<std::string> listed;
  std::set<std::uint64_t> seen;
  // The name of the block the pointer `tag` of the block `parent` leads to, empty for none: the
  // blocks as a photo holds them by their own names, one chained elsewhere by the way to it.
  auto below = [](const std::string& parent, std::uint16_t tag) -> std::string {
    // From main, EXIF is named "EXIF"; from EXIF, interoperability is named "interoperability".
    // From main, interoperability becomes "main/interoperability", and from EXIF, GPS becomes
    // "EXIF/GPS".
    const std::string kind = tag == 34665 ? "EXIF" : tag == 34853 ? "GPS"
                             : tag == 40965 ? "interoperability" : "";
    if (kind.empty()) return kind;
    if ((parent == "main" && tag != 40965) || (parent == "EXIF" && tag == 40965)) return kind;
    return parent + "/" + kind;
  };
  std::function<void(const std::string&, std::uint64_t)> walk = [&](const std::string& name,
                                                                    std::uint64_t at) {
    // The walk stops at offset 0, at a directory already walked, and after 64 directories.
    // Next-directory links are not followed, so only the three pointer tags lead on.
    if (at == 0 || !seen.insert(at).second || seen.size() > 64) return;
    const std::uint64_t count = number(at, bigTiff ? 8 : 2);
    // At most 1000 entries are read from any one directory.
    for (std::uint64_t i = 0; i < count && i < 1000; ++i) {
      const std::uint64_t entry = at + (bigTiff ? 8 : 2) + i * (bigTiff ? 20 : 12);
      const auto tag = std::uint16_t(number(entry, 2));
      const auto type = std::uint16_t(number(entry + 2, 2));
      const std::uint64_t n = number(entry + 4, inside);
      const unsigned width = std::max(1u, zotiff::typeWidth(type));
      const std::uint64_t size = n * width;
      // A value that fits the value field is read in place: in classic TIFF, two SHORTs (4 bytes)
      // sit in the field, while three (6 bytes) are found at the offset it holds.
      const std::uint64_t values = size > inside ? number(entry + 4 + inside, inside)
                                                 : entry + 4 + inside;
      const std::string child = n == 1 ? below(name, tag) : std::string();
      if (!child.empty()) {
        // The pointer entry is not listed itself; the entries it leads to are listed under the
        // child's name.
        walk(child, number(values, width));
        continue;
      }
      const bool where = tag == 273 || tag == 279 || tag == 324 || tag == 325;
      const bool sampleKinds = tag == 258 || tag == 277 ||
                               tag == 338 || tag == 284;
      // Strip and tile places and the sample layout are skipped in the main directory only.
      if (name == "main" && (where || sampleKinds)) continue;
      // Matches "EXIF" and any path that ends in it, such as "main/EXIF".
      const bool exif = name.size() >= 4 && name.compare(name.size() - 4, 4, "EXIF") == 0;
      // With `noteBytes` false, the maker note keeps its tag, type and count but lists no bytes.
      const bool withoutBytes = !noteBytes && exif && tag == 37500;
      std::string line = name + " tag " + std::to_string(tag) + " type " + std::to_string(type) +
                         " count " + std::to_string(n) + ":";
      char hex[4];
      // Bytes that would lie past the end of the file are left off the line.
      for (std::uint64_t b = values; !withoutBytes && b < values + size && b < std::uint64_t(bytes.size()); ++b) {
        std::snprintf(hex, sizeof hex, " %02x", unsigned(quint8(bytes[int(b)])));
        line += hex;
      }
      listed.push_back(line);
    }
  };
  walk("main", number(bigTiff ? 8 : 4, inside));
  // Sorting makes the listing independent of the order the pointers are met in.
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
    // Comparing with `size - at` rather than computing `at + width` keeps a huge offset from
    // wrapping round.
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
    // A directory whose count would lie past the end, or one already walked, is skipped.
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
      // The length saturates instead of wrapping; a saturated length exceeds `inside`, so the
      // value field is then read as an offset.
      const std::uint64_t length =
          e.count <= size / width ? e.count * width : std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t values = length > inside ? number(entry + 4 + inside, inside)
                                                   : entry + 4 + inside;
      // An IFD-typed entry with count 1 (type 13 or 18) leads on whatever its tag; an
      // integer-typed one leads on only for tags 34665, 34853 and 40965. The main directory's tag
      // 330 is never followed.
      const bool ifd = e.type == 13 || e.type == 18;
      const bool offset =
          e.type == 3 || e.type == 4 || e.type == 16 || e.type == 9 || e.type == 17;
      const bool named = e.tag == 34665 || e.tag == 34853 || e.tag == 40965;
      const bool preview = directory.where == "main" && e.tag == 330;
      const bool leads = e.count == 1 && !preview && (ifd || (offset && named));
      const std::uint64_t target = leads ? number(values, width) : 0;
      // A directory several pointers lead to is walked once; each of them is a pointer.
      e.pointer = leads && target != 0 && target < size && directory.depth < deepest;
      if (e.pointer) {
        if (!seen.count(target))
          below.push_back(
              {directory.where + "/" + std::to_string(e.tag), target, directory.depth + 1});
      } else if (values < size) {
        // The listed bytes are cut at the end of the file.
        e.values = bytes.mid(qsizetype(values), qsizetype(std::min(length, size - values)));
      }
      walked.push_back(std::move(e));
    }
    // Pushed in reverse, so the first pointer is on top: a directory's pointers are walked depth
    // first, in entry order, and EXIF's own pointers come before a GPS directory listed after
    // EXIF.
    waiting.insert(waiting.end(), below.rbegin(), below.rend());
  }
  return walked;
}

std::vector<ZoWalkedEntry> zoWalkNoteEntries(const QByteArray& bytes, const ZoNoteShape& shape)
{
  // Classic TIFF only: the two version bytes sum to 42 in either order, and BigTIFF's 43 fails.
  if (bytes.size() < 8 || quint8(bytes[2]) + quint8(bytes[3]) != 42) return {};
  const bool fileOrder = bytes[0] == 'M';
  const std::uint64_t size = std::uint64_t(bytes.size());
  auto number = [&](std::uint64_t at, unsigned width, bool bigEndian) {
    return at <= size && width <= size - at
               ? zotiff::readNumber(bytes.constData() + at, width, bigEndian)
               : 0;
  };
  // The offset of the entry `tag` of the directory at `at` in the file's order, 0 for none.
  auto entryOf = [&](std::uint64_t at, std::uint16_t tag) -> std::uint64_t {
    for (std::uint64_t i = 0, n = number(at, 2, fileOrder); i < n; ++i)
      if (number(at + 2 + 12 * i, 2, fileOrder) == tag) return at + 2 + 12 * i;
    return 0;
  };
  // Finds tag 34665 in IFD0 and reads the EXIF offset from its value field, then finds tag 37500
  // there; a file without both answers nothing.
  const std::uint64_t exifPointer = entryOf(number(4, 4, fileOrder), 34665);
  const std::uint64_t noteEntry =
      exifPointer ? entryOf(number(exifPointer + 8, 4, fileOrder), 37500) : 0;
  if (!noteEntry) return {};
  // The offset of the maker note's own bytes in the file.
  const std::uint64_t note = number(noteEntry + 8, 4, fileOrder);
  // A negative base makes the note's offsets count from the start of the file; otherwise they
  // count from the note's start plus `base`.
  const std::uint64_t noteBase = shape.base < 0 ? 0 : note + std::uint64_t(shape.base);

  struct Directory {
    std::string where;
    std::uint64_t at;
    bool bigEndian;
    bool root;
    std::int64_t block = -1;  // the block its offsets count from; -1: as the note's
  };
  std::vector<ZoWalkedEntry> walked;
  // The walk starts at the note's start plus `shape.directory`, in the note's own byte order.
  std::vector<Directory> waiting = {{"note", note + shape.directory, shape.bigEndian, true}};
  std::set<std::uint64_t> seen;
  // Whether an offset `raw` leads to a range of `length` bytes inside the file; lists it as
  // "none" or "outside" in `e` when not. The directory walked counts from `base`, the note's or
  // that of the block `block` holds it in.
  std::int64_t block = -1;
  // `block` and `base` are shared with `leads` and are reset for each directory popped, before its
  // entries are read.
  std::uint64_t base = noteBase;
  auto leads = [&](std::uint64_t raw, std::uint64_t length, ZoWalkedEntry* e) {
    // An offset of 0 means none only when offsets count from the start of the file and the
    // directory lies in no block.
    if (shape.base < 0 && block < 0 && raw == 0) {
      e->values = "none";
      return false;
    }
    // The subtraction runs only once `base` + `raw` is known to be at most `size`, so it cannot
    // wrap.
    if (base + raw > size || length > size - base - raw) {
      e->values = "outside";
      return false;
    }
    return true;
  };
  // At most 10000 directories are walked.
  while (!waiting.empty() && seen.size() < 10000) {
    const Directory d = waiting.back();
    waiting.pop_back();
    if (d.at + 2 > size || !seen.insert(d.at).second) continue;
    block = d.block;
    base = block < 0 ? noteBase : std::uint64_t(block);
    const std::uint64_t count = number(d.at, 2, d.bigEndian);
    std::vector<Directory> below;
    // The offsets of an offset-and-length pair, listed with the bytes they point at.
    std::map<std::uint16_t, std::uint64_t> longs;
    // A first pass collects the single LONGs, so the offset entry of a pair finds its length
    // whichever of the two comes first.
    for (std::uint64_t i = 0; i < count && d.at + 2 + 12 * (i + 1) <= size; ++i) {
      const std::uint64_t entry = d.at + 2 + 12 * i;
      const auto tag = std::uint16_t(number(entry, 2, d.bigEndian));
      const auto type = std::uint16_t(number(entry + 2, 2, d.bigEndian));
      const std::uint64_t n = number(entry + 4, 4, d.bigEndian);
      if (type == 4 && n == 1) longs[tag] = number(entry + 8, 4, d.bigEndian);
    }
    for (std::uint64_t i = 0; i < count && d.at + 2 + 12 * (i + 1) <= size; ++i) {
      const std::uint64_t entry = d.at + 2 + 12 * i;
      ZoWalkedEntry e;
      e.where = d.where;
      e.tag = std::uint16_t(number(entry, 2, d.bigEndian));
      e.type = std::uint16_t(number(entry + 2, 2, d.bigEndian));
      e.count = number(entry + 4, 4, d.bigEndian);
      const unsigned width = std::max(1u, zotiff::typeWidth(e.type));
      // An overflowing length becomes size + 1, which `leads` then reports as "outside".
      const std::uint64_t length = e.count <= size / width ? e.count * width : size + 1;
      const std::uint64_t raw = number(entry + 8, 4, d.bigEndian);
      const auto tagged = std::find_if(shape.directoryTags.begin(), shape.directoryTags.end(),
                                       [&](const auto& t) { return d.root && t.first == e.tag; });
      const bool byTag = tagged != shape.directoryTags.end();
      const std::string here = d.where + "/" + std::to_string(e.tag);
      // This reads as (byTag && tagsBigEndian) ? true : d.bigEndian: a directory a tag leads to is
      // big-endian only when the shape says so, and otherwise keeps its parent's order.
      const bool subBig = byTag && shape.tagsBigEndian ? true : d.bigEndian;
      std::uint64_t values = entry + 8;
      // An out-of-line value must lie inside the file; if it does not, the entry is listed with
      // "none" or "outside" and nothing more is done with it.
      if (length > 4 && !leads(raw, length, &e)) {
        walked.push_back(std::move(e));
        continue;
      }
      if (length > 4) values = base + raw;
      if (e.type == 13) {
        e.pointer = true;
        // Each of the `count` offsets leads to a child named after its index and counted from the
        // same base; offsets leading outside the file are skipped without a trace.
        for (std::uint64_t k = 0; k < e.count && k < 100000; ++k) {
          const std::uint64_t child = number(values + 4 * k, 4, d.bigEndian);
          ZoWalkedEntry none;
          if (leads(child, 2, &none))
            below.push_back(
                {here + "/" + std::to_string(k), base + child, d.bigEndian, false, block});
        }
      } else if (byTag && e.type == 4 && e.count == 1) {
        // Tags in `directoryTags` match only in the root directory. A single LONG leads to a
        // directory `second` bytes past its offset, which needs `second` + 2 bytes inside the
        // file.
        e.pointer = leads(raw, tagged->second + 2u, &e);
        if (e.pointer) below.push_back({here, base + raw + tagged->second, subBig, false, block});
      } else if (byTag && length > 4u + tagged->second) {
        e.pointer = true;
        // A directory held inside the value's bytes starts `second` bytes in; with `tagsFromBlock`
        // its offsets count from the value's first byte.
        below.push_back({here, values + tagged->second, subBig, false,
                         shape.tagsFromBlock ? std::int64_t(values) : block});
      } else if ((e.tag == 0x0201 && longs.count(0x0202)) ||
                 (e.tag == 0x0111 && longs.count(0x0117))) {
        // For the pairs 0x0201/0x0202 and 0x0111/0x0117, the offset entry lists the bytes it
        // points at, as many as the paired length gives, instead of the offset.
        const std::uint64_t dataLength = longs[e.tag == 0x0201 ? 0x0202 : 0x0117];
        if (leads(raw, dataLength, &e))
          e.values = bytes.mid(qsizetype(base + raw), qsizetype(dataLength));
      } else {
        e.values = bytes.mid(qsizetype(values), qsizetype(std::min(length, size - values)));
      }
      walked.push_back(std::move(e));
    }
    // The next link, when it leads somewhere.
    const std::uint64_t link = d.at + 2 + 12 * count;
    const std::uint64_t next = number(link, 4, d.bigEndian);
    // A non-zero link inside the file is listed as an entry named "next" with tag, type and count
    // 0; one leading outside the file shows "outside" as its values.
    if (next != 0 && link + 4 <= size) {
      ZoWalkedEntry e;
      e.where = d.where + "/next";
      if (leads(next, 2, &e)) {
        e.pointer = true;
        below.push_back({d.where + "/next", base + next, d.bigEndian, false, block});
      }
      walked.push_back(std::move(e));
    }
    // As in zoWalkEntries, child directories are walked depth first in entry order, and the next
    // directory comes last.
    waiting.insert(waiting.end(), below.rbegin(), below.rend());
  }
  return walked;
}
