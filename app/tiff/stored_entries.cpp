// stored_entries.cpp - the photo's directory entries as its file stores them: kept at load, and
// put back into what libtiff wrote.
#include "tiff_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tiffio.h>

#include "stored_directories.h"
#include "tiff_handles.h"

using namespace zotiff;

bool ZoTiffPhoto::readStoredEntries(QString* reason)
{
  TIFF* tif = tif_;
  const TIFFReadWriteProc readProc = TIFFGetReadProc(tif);
  const TIFFSeekProc seekProc = TIFFGetSeekProc(tif);
  const thandle_t handle = TIFFClientdata(tif);
  // Through libtiff's own handle, which seeks before each of its reads.
  const StoredDirectories file(
      [=](std::uint64_t offset, void* data, std::uint64_t size) {
        return seekProc(handle, toff_t(offset), SEEK_SET) == toff_t(offset) &&
               readProc(handle, data, tmsize_t(size)) == tmsize_t(size);
      },
      fileSize_, TIFFIsBigEndian(tif) != 0, TIFFIsBigTIFF(tif) != 0);
  storedValues_.clear();
  blockTags_.clear();
  QString outside;
  const bool read = forEachStoredEntry(
      file, mainOffset_, exifOffset_, gpsOffset_,
      [&](int block, const StoredDirectories::Entry& e) {
        blockTags_.emplace_back(block, e.tag);
        if ((!isRational(e.type) && e.type != TIFF_ASCII) || e.count == 0) return;
        QByteArray values = file.values(e);
        if (!values.isEmpty()) {
          storedValues_.push_back({block, e.tag, e.type, e.count, values});
        } else if (outside.isEmpty()) {
          // libtiff would leave the entry out, or read a text's first bytes only: neither keeps
          // it as stored.
          outside = QStringLiteral("damaged TIFF file (the %1's tag %2 lies outside the file)")
                        .arg(QLatin1String(blockName(block)))
                        .arg(e.tag);
        }
      });
  if (!read) {
    setReason(reason, QStringLiteral("damaged TIFF file (a directory lies outside the file)"));
    return false;
  }
  if (!outside.isEmpty()) {
    setReason(reason, outside);
    return false;
  }
  return true;
}

QString ZoTiffPhoto::restoreStoredEntries(QByteArray& encoded) const
{
  if (storedValues_.empty() && blockTags_.empty()) return QString();
  // Texts are put back at the end of the file, past what is read here.
  const StoredDirectories file(
      [&encoded](std::uint64_t offset, void* data, std::uint64_t size) {
        std::memcpy(data, encoded.constData() + offset, size_t(size));
        return true;
      },
      std::uint64_t(encoded.size()), TIFFIsBigEndian(tif_) != 0, TIFFIsBigTIFF(tif_) != 0);
  const std::uint64_t main = file.firstDirectory();
  std::vector<StoredDirectories::Entry> mainEntries;
  if (!main || !file.entries(main, &mainEntries))
    return QStringLiteral("the photo written cannot be read back");
  QString failure;
  std::vector<std::pair<int, std::uint16_t>> written;
  const bool read = forEachStoredEntry(
      file, main, file.pointer(mainEntries, TIFFTAG_EXIFIFD),
      file.pointer(mainEntries, TIFFTAG_GPSIFD), [&](int block, const StoredDirectories::Entry& e) {
        written.emplace_back(block, e.tag);
        if (!failure.isEmpty() || (!isRational(e.type) && e.type != TIFF_ASCII)) return;
        const auto stored = std::find_if(
            storedValues_.begin(), storedValues_.end(),
            [&](const StoredValue& v) { return v.block == block && v.tag == e.tag; });
        // A tag the file stores with another type (whole numbers, or a rational of the other
        // sign kind) keeps libtiff's conversion of it.
        if (stored == storedValues_.end() || stored->type != e.type) return;
        if (e.type == TIFF_ASCII) {
          // libtiff keeps a text up to its first NUL: the bytes behind it are put back when
          // what it wrote is the start of what the file stores.
          const QByteArray text = file.values(e);
          if (stored->count > e.count && !text.isEmpty() && text.endsWith('\0') &&
              stored->values.startsWith(text))
            file.setValues(encoded, e.at, e.type, stored->values);
          return;
        }
        // The entry libtiff wrote must be the stored one, in number and values (to the float
        // libtiff holds), or putting the stored numbers there would change the photo's data.
        const QByteArray approximation = file.values(e);
        bool same = stored->count == e.count && approximation.size() == stored->values.size();
        for (int i = 0; same && i < int(e.count); ++i) {
          const double want = file.rational(stored->values, e.type, i);
          const double got = file.rational(approximation, e.type, i);
          same = std::abs(got - want) <= 1e-5 * std::abs(want) + 1e-9;
        }
        if (!same) {
          failure = QStringLiteral("the %1's tag %2 cannot be written back exactly")
                        .arg(QLatin1String(blockName(block)))
                        .arg(e.tag);
          return;
        }
        std::memcpy(encoded.data() + e.valuesAt, stored->values.constData(),
                    size_t(stored->values.size()));
      });
  if (!read) return QStringLiteral("the photo written cannot be read back");
  if (!failure.isEmpty()) return failure;

  // An entry the file has but libtiff could not read (a count or type it does not accept, values
  // outside the file) is missing from what it wrote; in the main directory, but for the entries
  // the writer leaves out on purpose. Bound to the colour samples, the reference black and white
  // is left out on purpose when they are widened.
  std::sort(written.begin(), written.end());
  auto lost = [&](int block, std::uint16_t tag) {
    return QStringLiteral("the %1's tag %2 cannot be read by libtiff, so it cannot be kept")
        .arg(QLatin1String(blockName(block)))
        .arg(tag);
  };
  auto wasWritten = [&](int block, std::uint16_t tag) {
    return std::binary_search(written.begin(), written.end(), std::make_pair(block, tag));
  };
  for (const auto& [block, tag] : blockTags_)
    if (!wasWritten(block, tag) && !(block == kMainBlock && leftOutOnPurpose(tag)))
      return lost(block, tag);
  for (const StoredValue& v : storedValues_) {
    if (!isRational(v.type)) continue;
    if (v.block == kMainBlock && v.tag == TIFFTAG_REFERENCEBLACKWHITE && widened_) continue;
    if (!wasWritten(v.block, v.tag)) return lost(v.block, v.tag);
  }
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


