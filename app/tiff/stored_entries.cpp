// stored_entries.cpp - the photo's directory entries as its file stores them: kept at load, and
// written back around what libtiff writes.
//
// libtiff writes the samples and the entries that describe them (size, samples, compression,
// layout, predictor, sample format, fill order); every other entry of the main directory, and
// the EXIF, GPS and interoperability blocks with their maker notes (wherever their pointers lie,
// an EXIF block chained behind another too), are written from what the file stored, so that
// nothing of them depends on what libtiff's field lists know or how its tag API converts them.
#include "tiff_file.h"

#include <algorithm>
#include <limits>
#include <set>

#include <tiffio.h>

#include "stored_directories.h"
#include "tiff_handles.h"

using namespace zotiff;

namespace {

// Whether two entries hold the same whole numbers of the types a classic file stores them in
// (BYTE, SHORT or LONG), whatever the type of each.
bool sameNumbers(const StoredEntry& a, const StoredEntry& b, const TiffFormat& format)
{
  auto classicWhole = [](std::uint16_t type) {
    return isUnsignedWhole(type) && typeWidth(type) <= 4 && type != kTypeIfd;
  };
  std::vector<std::uint64_t> first, second;
  return classicWhole(a.type) && classicWhole(b.type) && storedNumbers(a, format, &first) &&
         storedNumbers(b, format, &second) && first == second;
}

// Whether `tag` gives a range of sample values: one value for every sample, or one a sample.
bool isSampleRange(std::uint16_t tag)
{
  return tag == TIFFTAG_MINSAMPLEVALUE || tag == TIFFTAG_MAXSAMPLEVALUE ||
         tag == TIFFTAG_SMINSAMPLEVALUE || tag == TIFFTAG_SMAXSAMPLEVALUE;
}

// A sample range entry of an RGB photo of `fileSamples` samples a pixel (alpha, when it has one,
// the fourth) as the photo written back needs it: one value stays one value, as stored; one a
// sample gains the alpha's when the alpha is added, the same value (libtiff, and the readers
// built on it, refuse a file whose samples' values differ); any other count stays as stored.
// False when one a sample is stored in values of another size than its type's: the entry is
// then left out.
bool fitSampleRange(StoredEntry* entry, int fileSamples)
{
  if (entry->count == 1 || entry->count != std::uint64_t(fileSamples) || fileSamples != 3)
    return true;
  const unsigned width = typeWidth(entry->type);
  if (!width || std::uint64_t(entry->values.size()) != entry->count * width) return false;
  entry->values.append(entry->values.left(int(width)));
  entry->count = 4;
  return true;
}

}  // namespace

bool ZoTiffPhoto::readStoredEntries(QString* reason)
{
  TIFF* tif = tif_;
  const StoredReader file(handleReader(tif), fileSize_,
                          TiffFormat{TIFFIsBigEndian(tif) != 0, TIFFIsBigTIFF(tif) != 0});
  auto stored = std::make_unique<StoredTree>();
  std::set<std::uint64_t> seen;
  // Values apart hold no more than the file; the bytes maker notes carry behind their declared
  // ends may be values read before.
  std::uint64_t kept = 2 * fileSize_;
  if (!file.readTree(mainOffset_, kMainBlock, &seen, &kept, stored.get(), reason)) return false;
  stored_ = std::move(stored);
  return true;
}

QString ZoTiffPhoto::writeStoredBlocks(StoredWriter* blocks, std::vector<std::uint64_t>* pointers) const
{
  const StoredDirectory& main = stored_->directories[0];
  pointers->assign(main.entries.size(), 0);
  // Maker notes whose offsets cannot be told apart keep the place they had: it is kept for
  // them before anything else is placed.
  for (const auto& [at, size] : pinnedValues(*stored_)) {
    if (!blocks->reserve(at, size))
      return QStringLiteral("its maker note, whose offsets count in a way this program cannot "
                            "tell, cannot keep its place in the file");
  }
  // And so do the bytes they point at.
  for (const auto& [at, bytes] : stored_->notePieces) blocks->putReserved(at, bytes);
  for (size_t i = 0; i < main.entries.size(); ++i) {
    const StoredEntry& e = main.entries[i];
    if (e.child < 0 || leftOutOnPurpose(e.tag)) continue;
    QString failure;
    (*pointers)[i] =
        blocks->writeTree(*stored_, e.child, &failure, pointedBlock(e.tag));
    if (!(*pointers)[i]) return failure;
  }
  return QString();
}

namespace {

// The strips or tiles at the end of `encoded` moved, last first, into the free space `writer`
// keeps in front of a maker note that keeps its place, as long as the last one fits there;
// `offsets` (their StripOffsets or TileOffsets entry as libtiff wrote it) then says where each
// lies. False when a new offset does not fit the entry's type.
bool moveBlocksForward(StoredWriter* writer, const QByteArray& encoded, StoredEntry* offsets,
                       const StoredEntry& counts, const TiffFormat& format)
{
  const unsigned offsetWidth = storedWidth(offsets->type);
  const unsigned countWidth = storedWidth(counts.type);
  if (offsets->count != counts.count || offsetWidth < 2 || countWidth < 2) return true;
  auto* values = reinterpret_cast<std::uint8_t*>(offsets->values.data());
  const auto* sizes = reinterpret_cast<const std::uint8_t*>(counts.values.constData());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;  // offset, index
  for (std::uint64_t i = 0; i < offsets->count; ++i)
    blocks.emplace_back(format.get(values + i * offsetWidth, offsetWidth), i);
  std::sort(blocks.rbegin(), blocks.rend());
  for (const auto& [from, i] : blocks) {
    const std::uint64_t size = format.get(sizes + i * countWidth, countWidth);
    if (size == 0) continue;
    // Only the last piece of the file can go: libtiff's strips follow one another.
    if (from + size + 1 < std::uint64_t(encoded.size())) break;
    const std::uint64_t at = writer->moveLastForward(from, size);
    if (at == from) break;
    if (offsetWidth < 8 && at >> (8 * offsetWidth)) return false;
    format.put(values + i * offsetWidth, at, offsetWidth);
  }
  return true;
}

}  // namespace

QString ZoTiffPhoto::writeMainDirectory(QByteArray& encoded, StoredWriter* writer,
                                        const std::vector<std::uint64_t>& pointers) const
{
  const TiffFormat format{TIFFIsBigEndian(tif_) != 0, TIFFIsBigTIFF(tif_) != 0};
  const StoredReader written(
      [&encoded](std::uint64_t offset, void* data, std::uint64_t size) {
        std::copy(encoded.constData() + offset, encoded.constData() + offset + size,
                  static_cast<char*>(data));
        return true;
      },
      std::uint64_t(encoded.size()), format);
  const std::uint64_t at = written.firstDirectory();
  StoredDirectory libtiffs;
  std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  QString failure;
  if (!at || !written.readDirectory(at, &libtiffs, &unlimited, &failure))
    return QStringLiteral("the photo written cannot be read back");

  // libtiff's entries describe the samples as written; every other entry is the file's.
  // libtiff writes its directory last, its values behind it: the new one takes its place.
  encoded.truncate(qsizetype(at));
  if (writer->reserves()) {
    // The samples fill what a maker note keeping its place leaves in front of it.
    auto find = [&](std::uint16_t tag) {
      return std::find_if(libtiffs.entries.begin(), libtiffs.entries.end(),
                          [tag](const StoredEntry& e) { return e.tag == tag; });
    };
    const bool tiled = find(TIFFTAG_TILEOFFSETS) != libtiffs.entries.end();
    const auto offsets = find(tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
    const auto counts = find(tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
    if (offsets != libtiffs.entries.end() && counts != libtiffs.entries.end() &&
        !moveBlocksForward(writer, encoded, &*offsets, *counts, format))
      return QStringLiteral("the photo's samples cannot be laid out around its maker note");
  }

  std::vector<std::pair<StoredEntry, std::uint64_t>> entries;
  std::set<std::uint16_t> writtenTags;
  const StoredDirectory& main = stored_->directories[0];
  for (const StoredEntry& e : libtiffs.entries) {
    // Where libtiff wrote the file's own numbers in another type (a width stored as LONG that
    // libtiff writes as SHORT), the file's entry stays.
    const auto same = std::find_if(main.entries.begin(), main.entries.end(), [&](const StoredEntry& s) {
      return s.tag == e.tag && s.child < 0 && sameNumbers(s, e, format);
    });
    entries.emplace_back(same != main.entries.end() ? *same : e, 0);
    writtenTags.insert(e.tag);
  }
  for (size_t i = 0; i < main.entries.size(); ++i) {
    const StoredEntry& e = main.entries[i];
    if (writtenTags.count(e.tag) || leftOutOnPurpose(e.tag)) continue;
    if (isSampleRange(e.tag)) {
      StoredEntry range = e;
      if (fitSampleRange(&range, samples_)) entries.emplace_back(std::move(range), 0);
      continue;
    }
    entries.emplace_back(e, pointers[i]);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first.tag < b.first.tag; });
  std::vector<StoredEntry> sorted;
  std::vector<std::uint64_t> children;
  for (auto& [entry, child] : entries) {
    sorted.push_back(std::move(entry));
    children.push_back(child);
  }

  const std::uint64_t directory = writer->writeDirectory(sorted, children, &failure, kMainBlock);
  if (!directory) return failure;
  format.put(reinterpret_cast<std::uint8_t*>(encoded.data()) + (format.bigTiff ? 8 : 4), directory,
             format.offsetSize());
  return QString();
}

bool ZoTiffPhoto::leftOutOnPurpose(std::uint16_t tag) const
{
  switch (tag) {
    // The layout, written as the photo written back is laid out.
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEDEPTH:
    // The unused bytes of the file read, and its previews.
    case TIFFTAG_FREEOFFSETS:
    case TIFFTAG_FREEBYTECOUNTS:
    case TIFFTAG_SUBIFD:
    // A JPEG thumbnail's place and size in the file read.
    case TIFFTAG_JPEGIFOFFSET:
    case TIFFTAG_JPEGIFBYTECOUNT:
    // The samples, written as they are written back: a predictor only with a codec that takes it.
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_EXTRASAMPLES:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_PREDICTOR:
    // Their old forms, which libtiff reads as ExtraSamples and SampleFormat.
    case TIFFTAG_MATTEING:
    case TIFFTAG_DATATYPE:
      return true;
    // Bound to grey or palette samples, which are widened to RGB.
    case TIFFTAG_COLORMAP:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE:
    case TIFFTAG_REFERENCEBLACKWHITE:
    case TIFFTAG_TRANSFERFUNCTION:
    case TIFFTAG_GRAYRESPONSEUNIT:
    case TIFFTAG_GRAYRESPONSECURVE:
      return widened_;
    default: {
      // A tag of one value a sample, left out when the number of samples changes.
      const TIFFField* field = TIFFFindField(tif_, tag, TIFF_ANY);
      return field && TIFFFieldReadCount(field) == TIFF_SPP && int(samples_) != 4 + keptExtras_;
    }
  }
}


