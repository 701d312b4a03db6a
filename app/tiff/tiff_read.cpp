// tiff_read.cpp - reading the photo of a file run: what it holds is checked to be keepable and
// its blocks to lie inside the file before the picture is decoded.
#include "tiff_file.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <tiffio.h>

#include "libtiff_words.h"
#include "preview_pages.h"
#include "stored_directories.h"
#include "tiff_codecs.h"
#include "tiff_handles.h"
#include "worker_threads.h"

using namespace zotiff;

namespace {

// Whether the places and sizes of the main directory's strips or tiles, as libtiff hands them
// out, are the ones the file states. libtiff replaces byte counts it finds wrong with its own
// estimate, and tells so only by a warning (which may not be among the kept ones): decoding with
// the estimate would read pixels from bytes that are not theirs. A missing byte count of an
// uncompressed photo is accepted: libtiff computes it from the rows, which checkBlocks checks lie
// in the file. Answers an empty text, or the refusal.
QString statedBlocksDiffer(TIFF* tif, std::uint64_t fileSize, const StoredDirectory& main,
                           bool tiled, std::uint16_t compression)
{
  const TiffFormat format{TIFFIsBigEndian(tif) != 0, TIFFIsBigTIFF(tif) != 0};
  const QString kind = tiled ? QStringLiteral("tile") : QStringLiteral("strip");
  const std::uint16_t offsetsTag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
  const std::uint16_t countsTag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  const StoredEntry* offsetsEntry = nullptr;
  const StoredEntry* countsEntry = nullptr;
  for (const StoredEntry& e : main.entries) {
    if (e.tag == offsetsTag && !offsetsEntry) offsetsEntry = &e;
    if (e.tag == countsTag && !countsEntry) countsEntry = &e;
  }
  std::vector<std::uint64_t> offsets, counts;
  if (!offsetsEntry || !storedNumbers(*offsetsEntry, format, &offsets))
    return QStringLiteral("damaged TIFF file (the places of its %1s cannot be read)").arg(kind);
  if (!countsEntry) {
    if (compression == COMPRESSION_NONE) counts.clear();
    else
      return QStringLiteral("damaged TIFF file (the sizes of its compressed %1s are not given)")
          .arg(kind);
  } else if (!storedNumbers(*countsEntry, format, &counts)) {
    return QStringLiteral("damaged TIFF file (the sizes of its %1s cannot be read)").arg(kind);
  }
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  bool agree = true;
  for (std::uint32_t i = 0; i < blocks && agree; ++i) {
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
    if (error || i >= offsets.size() || offsets[i] != offset)
      return QStringLiteral("damaged TIFF file (the place of %1 %2 is not given rightly)")
          .arg(kind)
          .arg(i);
    if (!countsEntry) continue;
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &error);
    agree = !error && i < counts.size() && counts[i] == count;
  }
  if (agree) return QString();
  // libtiff replaced the sizes with its estimate: the one it found wrong, where it can be told.
  if (counts.size() < blocks)
    return QStringLiteral("damaged TIFF file (the sizes of its %1s are not all given)").arg(kind);
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  std::uint32_t height = 0, rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const std::uint32_t perPlane =
      planar == PLANARCONFIG_SEPARATE && samples > 1 ? std::max(1u, blocks / samples) : blocks;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    if (offsets[i] > fileSize || counts[i] > fileSize - offsets[i])
      return QStringLiteral("damaged or truncated TIFF file (the size given for %1 %2, %3 bytes, "
                            "reaches past the end of the file)")
          .arg(kind)
          .arg(i)
          .arg(counts[i]);
    if (compression != COMPRESSION_NONE) continue;
    std::uint64_t needed = 0;
    if (tiled) {
      needed = TIFFTileSize64(tif);
    } else {
      const std::uint64_t first = std::uint64_t(i % perPlane) * rowsPerStrip;
      if (first < height)
        needed = TIFFVStripSize64(tif, std::uint32_t(std::min<std::uint64_t>(rowsPerStrip,
                                                                             height - first)));
    }
    if (counts[i] < needed)
      return QStringLiteral("damaged TIFF file (the size given for %1 %2, %3 bytes, is less than "
                            "the %4 its pixels need)")
          .arg(kind)
          .arg(i)
          .arg(counts[i])
          .arg(needed);
  }
  return QStringLiteral("damaged TIFF file (the sizes given for its %1s do not fit its pixels or "
                        "the file)")
      .arg(kind);
  return QString();
}

// Whether strip or tile `block` of the current directory is stored empty, with neither place
// nor bytes: cloud-optimised files store a tile that holds nothing so, and it is read as zeros,
// the value it stands for (libtiff refuses to decode it: "Invalid tile byte count").
bool emptyBlock(TIFF* tif, std::uint32_t block)
{
  int error = 0;
  const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, block, &error);
  if (error || offset) return false;
  return TIFFGetStrileByteCountWithErr(tif, block, &error) == 0 && !error;
}

// Above this, an offset of a classic TIFF no longer fits its 32 bits.
constexpr std::uint64_t kClassicTiffBytes = (std::uint64_t(1) << 32) - 1;

}  // namespace

bool ZoTiffPhoto::readPicture(PreviewGathering* previews, QString* reason)
{
  // The pictures behind the photo are gathered by their size before anything is decoded, and
  // proved previews by their pixels once the photo is (provePreviews).
  return gatherPreviews(previews, reason) && readStoredEntries(reason) && readLayout(reason) &&
         checkBlockPlaces(reason) && checkSavedSize(reason) && decodePicture(reason);
}

bool ZoTiffPhoto::gatherPreviews(PreviewGathering* previews, QString* reason)
{
  // The refusal for libtiff's error, when the call just made left one: an older one is about
  // something else.
  auto damaged = [this]() {
    const StoredReader file(handleReader(tif_), fileSize_,
                            TiffFormat{TIFFIsBigEndian(tif_) != 0, TIFFIsBigTIFF(tif_) != 0});
    return plainOpenFailure(messages_->lastError, &file);
  };
  // Pages behind the first one, and pictures beneath it, are left out only when they are
  // previews of it: their size may be one (preview_pages.h) and, once the first page is decoded,
  // their pixels show it reduced.
  messages_->lastError.clear();
  *previews = gatherPreviewPages(tif_, TIFFNumberOfDirectories(tif_), messages_.get());
  if (previews->damaged) {
    setReason(reason, damaged());
    return false;
  }
  if (!previews->refusal.isEmpty()) {
    setReason(reason, previews->refusal);
    return false;
  }
  mainOffset_ = TIFFCurrentDirOffset(tif_);
  const int count = int(previews->pages.size());
  if (count > 0) {
    notes_.append(count == 1
                      ? QStringLiteral("its preview image will be left out when saving: it would "
                                       "show the photo as it was")
                      : QStringLiteral("its %1 preview images will be left out when saving: they "
                                       "would show the photo as it was")
                            .arg(count));
  }
  return true;
}

bool ZoTiffPhoto::readLayout(QString* reason)
{
  TIFF* tif = tif_;
  auto refuse = [reason](const QString& text) {
    setReason(reason, text);
    return false;
  };

  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width_);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression_);
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric_))
    return refuse(QStringLiteral("damaged TIFF file (the colour space is not given)"));
  {
    std::uint16_t count = 0;
    std::uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &types);
    extraTypes_.assign(types, types + count);
  }
  std::uint32_t depth = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &depth);

  if (width_ == 0 || height_ == 0 || depth != 1)
    return refuse(QStringLiteral("no two-dimensional picture"));
  if (width_ > 1000000 || height_ > 1000000 || quint64(width_) * height_ > (quint64(1) << 31))
    return refuse(QStringLiteral("%1 x %2 pixels are too many to edit (at most 2147483648 pixels, "
                                 "1000000 a side): crop or scale the photo first")
                      .arg(width_)
                      .arg(height_));
  // Samples of undefined format are read as unsigned, as TIFF readers read them, and written
  // back with the format the file states.
  if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
    return refuse(sampleFormat == SAMPLEFORMAT_IEEEFP
                      ? QStringLiteral("floating-point samples cannot be edited: export the "
                                       "photo again as 8-bit RGB")
                      : QStringLiteral("signed samples cannot be edited: export the photo again "
                                       "as 8-bit RGB"));

  if (!keepableCompression(compression_))
    return refuse(QStringLiteral("%1 cannot be written back unchanged: export the photo again "
                                 "without it (uncompressed, LZW or ZIP)")
                      .arg(compressionName(compression_)));
  const bool grey = photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE;
  const bool palette = photometric_ == PHOTOMETRIC_PALETTE;
  const bool rgb = photometric_ == PHOTOMETRIC_RGB;
  if (!grey && !palette && !rgb)
    return refuse(QStringLiteral("%1 cannot be kept: export the photo again as 8-bit RGB")
                      .arg(photometricName(photometric_)));
  const bool narrowAllowed = (grey || palette) && samples_ == 1;
  if (bits_ != 8 && !(narrowAllowed && (bits_ == 1 || bits_ == 2 || bits_ == 4)))
    return refuse(QStringLiteral("%1 bits a sample cannot be edited: export the photo again with "
                                 "8 bits a sample")
                      .arg(bits_));

  const int colours = rgb ? 3 : 1;
  if (samples_ < colours || int(samples_) != colours + int(extraTypes_.size()))
    return refuse(QStringLiteral("damaged TIFF file (%1 samples a pixel do not match its colour "
                                 "space)")
                      .arg(samples_));
  if (!extraTypes_.empty()) {
    if (extraTypes_[0] != EXTRASAMPLE_ASSOCALPHA && extraTypes_[0] != EXTRASAMPLE_UNASSALPHA)
      return refuse(QStringLiteral("an extra sample that is not alpha cannot be kept: remove "
                                   "that channel or export the photo again as RGB with alpha"));
    alphaSample_ = colours;
  }
  if (palette && samples_ != 1)
    return refuse(QStringLiteral("a palette with extra samples cannot be kept: export the photo "
                                 "again as 8-bit RGB"));
  if (grey && samples_ > 2)
    return refuse(QStringLiteral("grey with extra samples beside alpha cannot be kept: export "
                                 "the photo again as 8-bit RGB"));
  widened_ = grey || palette;
  if (widened_) {
    // The profile of a grey picture does not describe the RGB one it becomes.
    std::uint32_t count = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile))
      return refuse(QStringLiteral("a grey picture's colour profile cannot be kept (the photo is "
                                   "saved as RGB, which a grey profile does not describe): export "
                                   "it again as RGB, or without the profile"));
  }
  keptExtras_ = rgb ? std::max(0, int(samples_) - 4) : 0;

  if (palette) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
      return refuse(QStringLiteral("damaged TIFF file (its palette is missing)"));
  }

  tiled_ = TIFFIsTiled(tif) != 0;
  if (tiled_) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth_);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockHeight_);
    if (blockWidth_ == 0 || blockHeight_ == 0)
      return refuse(QStringLiteral("damaged TIFF file (its tiles have no size)"));
    writeBlockWidth_ = writableTileSide(blockWidth_);
    writeBlockHeight_ = writableTileSide(blockHeight_);
    if (writeBlockWidth_ != blockWidth_ || writeBlockHeight_ != blockHeight_) {
      notes_.append(QStringLiteral("its %1 x %2 tiles will be written as %3 x %4 tiles, the nearest "
                                   "size TIFF writers use")
                        .arg(blockWidth_)
                        .arg(blockHeight_)
                        .arg(writeBlockWidth_)
                        .arg(writeBlockHeight_));
    }
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
    if (rowsPerStrip_ == 0)
      return refuse(QStringLiteral("damaged TIFF file (its strips hold no rows)"));
    blockWidth_ = writeBlockWidth_ = width_;
    blockHeight_ = writeBlockHeight_ = std::min(rowsPerStrip_, height_);
  }
  return true;
}

bool ZoTiffPhoto::checkBlockPlaces(QString* reason) const
{
  TIFF* tif = tif_;
  const QString differ = statedBlocksDiffer(tif, fileSize_, stored_->directories[0], tiled_, compression_);
  if (!differ.isEmpty()) {
    setReason(reason, differ);
    return false;
  }
  return checkBlocks(reason);
}

bool ZoTiffPhoto::checkSavedSize(QString* reason) const
{
  TIFF* tif = tif_;
  auto refuse = [reason](const QString& text) {
    setReason(reason, text);
    return false;
  };
  // What a save writes must fit the file's format: a classic TIFF addresses 4 GB. Decided now,
  // from the most that saving can write (the codec's worst expansion of samples it cannot
  // compress), rather than after the user's work.
  if (!TIFFIsBigTIFF(tif)) {
    const int samplesOut = 4 + keptExtras_;
    const bool separateOut = planar_ == PLANARCONFIG_SEPARATE;
    const std::uint64_t planes = separateOut ? std::uint64_t(samplesOut) : 1;
    const std::uint64_t pixelBytes = separateOut ? 1 : std::uint64_t(samplesOut);
    // The maker notes that keep their place, and what they keep with them.
    const FileRanges pinned = pinnedValues(*stored_);
    std::uint64_t pixels = 0;  // the most bytes of samples written
    std::uint64_t largest = 0;  // of one strip or tile
    std::uint64_t blocksOut = 0;
    if (tiled_) {
      const std::uint64_t across = (std::uint64_t(width_) + writeBlockWidth_ - 1) / writeBlockWidth_;
      const std::uint64_t down = (std::uint64_t(height_) + writeBlockHeight_ - 1) / writeBlockHeight_;
      blocksOut = across * down * planes;
      largest = worstEncodedBytes(compression_,
                                  std::uint64_t(writeBlockWidth_) * writeBlockHeight_ * pixelBytes,
                                  writeBlockHeight_);
      pixels = blocksOut * largest;
    } else {
      const std::uint64_t row = std::uint64_t(width_) * pixelBytes;
      auto strips = [&](std::uint64_t rows) {
        const std::uint64_t full = height_ / rows;
        const std::uint64_t last = height_ % rows;
        blocksOut = std::max(blocksOut, (full + (last ? 1 : 0)) * planes);
        largest = std::max(largest, worstEncodedBytes(compression_, row * (full ? rows : last),
                                                      full ? rows : last));
        const std::uint64_t fullBytes = worstEncodedBytes(compression_, row * rows, rows);
        const std::uint64_t lastBytes =
            last ? worstEncodedBytes(compression_, row * last, last) : 0;
        pixels = std::max(pixels, planes * (full * fullBytes + lastBytes));
      };
      strips(blockHeight_);
      // Strips cut to fill the space in front of a maker note that keeps its place.
      if (!pinned.empty()) strips(cutStripRows(row, blockHeight_, height_));
    }
    // The file's other bytes (directories, tags, texts) are written again; the places and
    // sizes of the blocks and the new tags come on top.
    std::uint64_t stored = 0;
    const std::uint32_t blocksIn = tiled_ ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < blocksIn; ++i) stored += TIFFGetStrileByteCount(tif, i);
    const std::uint64_t others = (fileSize_ > stored ? fileSize_ - stored : 0) + blocksOut * 8 +
                                 (std::uint64_t(64) << 10);
    std::uint64_t written = pixels + others;
    // A maker note that keeps its place lies where it lay: what does not fit in front of it goes
    // behind it, and a strip or tile that does not fit leaves its space in front of it unused.
    std::uint64_t pinnedEnd = 0;
    for (const auto& [at, size] : pinned) pinnedEnd = std::max(pinnedEnd, at + size);
    if (pinnedEnd) written = std::max(written + largest, pinnedEnd + others);
    if (written > kClassicTiffBytes) {
      return refuse(QStringLiteral("too large to be saved as a classic TIFF: saving it could write "
                                   "%1 GB, more than the 4 GB that format can hold; save it as "
                                   "BigTIFF in another program first, then open that file")
                        .arg(double(written) / double(std::uint64_t(1) << 30), 0, 'f', 1));
    }
  }
  return true;
}

bool ZoTiffPhoto::decodePicture(QString* reason)
{
  TIFF* tif = tif_;
  auto refuse = [reason](const QString& text) {
    setReason(reason, text);
    return false;
  };
  // The refusal for libtiff's error, when the call just made left one: an older one is about
  // something else.
  auto damaged = [this]() {
    const StoredReader file(handleReader(tif_), fileSize_,
                            TiffFormat{TIFFIsBigEndian(tif_) != 0, TIFFIsBigTIFF(tif_) != 0});
    return plainOpenFailure(messages_->lastError, &file);
  };

  const bool grey = photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE;
  const bool palette = photometric_ == PHOTOMETRIC_PALETTE;
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  bool eightBitMap = false;
  if (palette && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    // Some writers store 8-bit values in the 16-bit entries.
    eightBitMap = true;
    for (int i = 0; i < (1 << bits_); ++i)
      if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) eightBitMap = false;
  }

  {
    std::uint32_t empty = 0;
    const std::uint32_t blocks = tiled_ ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < blocks; ++i) empty += emptyBlock(tif, i) ? 1 : 0;
    // A save writes them out as tiles of their own: the user is told why the file grows.
    const QString kind = tiled_ ? QStringLiteral("tile") : QStringLiteral("strip");
    if (empty == 1)
      notes_.append(QStringLiteral("one of its %1s is stored empty and will be written as a %1 of "
                                   "zeros, the value it stands for")
                        .arg(kind));
    else if (empty > 1)
      notes_.append(QStringLiteral("its %1 %2s stored empty will be written as %2s of zeros, the "
                                   "value they stand for")
                        .arg(empty)
                        .arg(kind));
  }
  image_ = QImage(int(width_), int(height_), QImage::Format_ARGB32);
  if (image_.isNull()) return refuse(QStringLiteral("not enough memory for the picture"));
  if (keptExtras_ > 0) extras_.reset(new std::uint8_t[size_t(keptExtras_) * width_ * height_]);
  // Deflate data that stops short must fail its block, as every other codec's does: each byte of
  // the picture is then one a decode wrote.
  decodeEveryByteChecked(tif);
  const int fill = gZoTiffDecodeFill;
  if (fill >= 0) {
    std::memset(image_.bits(), fill, size_t(image_.sizeInBytes()));
    if (extras_) std::memset(extras_.get(), fill, size_t(keptExtras_) * width_ * height_);
  }

  const bool separate = planar_ == PLANARCONFIG_SEPARATE && samples_ > 1;
  const int blockSamples = separate ? 1 : samples_;
  const tmsize_t rowBytes = tiled_ ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  const std::uint64_t blockBytes = tiled_ ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (rowBytes <= 0 || blockBytes == 0) return refuse(damaged());
  const bool byRow = !tiled_ && blockBytes > kWholeBlockBytes;
  const int maxValue = (1 << bits_) - 1;
  const int paletteShift = eightBitMap ? 0 : 8;
  // Rows are addressed through the picture's own buffer: the decoding threads below must not
  // call QImage's detaching accessors at the same time.
  uchar* const pixels = image_.bits();
  const qsizetype pixelRowBytes = image_.bytesPerLine();

  // Stores `columns` pixels of one row of the file at (x, y); the first sample of a pixel
  // starts it (opaque until its alpha comes). Every sample of every pixel is written this way;
  // nothing is filled first.
  auto storeRow = [&](const std::uint8_t* row, std::uint32_t x, std::uint32_t y,
                      std::uint32_t columns, int plane) {
    QRgb* out = reinterpret_cast<QRgb*>(pixels + pixelRowBytes * qsizetype(y)) + x;
    std::uint8_t* extra = extras_ ? extras_.get() + (size_t(y) * width_ + x) * keptExtras_ : nullptr;
    for (std::uint32_t c = 0; c < columns; ++c) {
      for (int s = 0; s < blockSamples; ++s) {
        const int sample = separate ? plane : s;
        int v;
        if (bits_ == 8) {
          v = row[size_t(c) * blockSamples + s];
        } else {
          const size_t bit = size_t(c) * bits_;
          v = (row[bit / 8] >> (8 - bits_ - int(bit % 8))) & maxValue;
        }
        QRgb& p = out[c];
        if (sample == 0) p = 0xff000000u;
        if (sample == alphaSample_) {
          p = (p & 0x00ffffffu) | (QRgb(v) << 24);
        } else if (sample > 3) {
          extra[size_t(c) * keptExtras_ + (sample - 4)] = std::uint8_t(v);
        } else if (palette) {
          p = qRgba(red[v] >> paletteShift, green[v] >> paletteShift, blue[v] >> paletteShift,
                    qAlpha(p));
        } else if (grey) {
          int g = v * 255 / maxValue;
          if (photometric_ == PHOTOMETRIC_MINISWHITE) g = 255 - g;
          p = qRgba(g, g, g, qAlpha(p));
        } else {
          const int shift = 16 - 8 * sample;  // R, G, B into bits 16, 8, 0
          p = (p & ~(0xffu << shift)) | (QRgb(v) << shift);
        }
      }
    }
  };
  // Block `block` could not be decoded; `error` is what libtiff said while decoding it, put
  // plainly.
  auto truncated = [&](std::uint32_t block, const QString& error) {
    return refuse(QStringLiteral("damaged or truncated TIFF file (%1 %2 cannot be decoded: %3)")
                      .arg(tiled_ ? QStringLiteral("tile") : QStringLiteral("strip"))
                      .arg(block)
                      .arg(plainDecodeFailure(error, compression_)));
  };

  if (byRow) {
    // Strips too large to hold whole are read a row at a time, on this thread.
    std::unique_ptr<std::uint8_t[]> row(new std::uint8_t[size_t(rowBytes)]);
    for (int plane = 0; plane < (separate ? int(samples_) : 1); ++plane) {
      for (std::uint32_t y = 0; y < height_; ++y) {
        if (fill >= 0) std::memset(row.get(), fill, size_t(rowBytes));
        messages_->lastError.clear();
        if (emptyBlock(tif, TIFFComputeStrip(tif, y, std::uint16_t(plane))))
          std::memset(row.get(), 0, size_t(rowBytes));
        else if (TIFFReadScanline(tif, row.get(), y, std::uint16_t(plane)) != 1)
          return truncated(TIFFComputeStrip(tif, y, std::uint16_t(plane)), messages_->lastError);
        storeRow(row.get(), 0, y, width_, plane);
      }
    }
  } else {
    struct Block {
      int plane;
      std::uint32_t by, bx;
    };
    std::vector<Block> blocks;
    for (int plane = 0; plane < (separate ? int(samples_) : 1); ++plane)
      for (std::uint32_t by = 0; by < height_; by += blockHeight_)
        for (std::uint32_t bx = 0; bx < width_; bx += blockWidth_) blocks.push_back({plane, by, bx});

    // The strip or tile number of a block.
    auto number = [&](TIFF* t, const Block& b) {
      return tiled_ ? TIFFComputeTile(t, b.bx, b.by, 0, std::uint16_t(b.plane))
                    : TIFFComputeStrip(t, b.by, std::uint16_t(b.plane));
    };
    // Decodes one strip or tile through `t` into the picture; false when it is short.
    auto decode = [&](TIFF* t, std::uint8_t* block, const Block& b) {
      const std::uint32_t rows = std::min(blockHeight_, height_ - b.by);
      const std::uint32_t columns = std::min(blockWidth_, width_ - b.bx);
      const tmsize_t wanted = tiled_ ? tmsize_t(blockBytes) : tmsize_t(rows) * rowBytes;
      if (fill >= 0) std::memset(block, fill, size_t(wanted));
      const std::uint32_t n = number(t, b);
      if (emptyBlock(t, n)) {
        std::memset(block, 0, size_t(wanted));
      } else {
        const tmsize_t got = tiled_ ? TIFFReadEncodedTile(t, n, block, wanted)
                                    : TIFFReadEncodedStrip(t, n, block, wanted);
        if (got != wanted) return false;
      }
      for (std::uint32_t r = 0; r < rows; ++r)
        storeRow(block + tmsize_t(r) * rowBytes, b.bx, b.by + r, columns, b.plane);
      return true;
    };

    // A large picture is decoded by several threads, each through its own handle on the file
    // (a handle decodes one block at a time): a 24 MP LZW photo took 1.5 s on one. The planes
    // of a separate-plane file meet in the same pixels, so such a file stays on one thread.
    std::vector<std::unique_ptr<ReadHandle>> helpers;
    const qint64 pixelCount = qint64(width_) * height_;
    if (!separate && pixelCount >= (qint64(1) << 22) && blocks.size() >= 16) {
      const int wanted = std::min(std::max(1, QThread::idealThreadCount()), 8) - 1;
      for (int i = 0; i < wanted; ++i) {
        auto helper = std::make_unique<ReadHandle>(file_.get(), TIFFFileName(tif));
        if (!helper->tif) break;
        decodeEveryByteChecked(helper->tif);
        helpers.push_back(std::move(helper));
      }
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> outOfMemory{false};
    // The first block in the file's order that failed, and what libtiff said about it.
    std::mutex failureMutex;
    size_t failedBlock = blocks.size();
    QString failure;
    auto work = [&](TIFF* t, ZoTiffMessages* messages) {
      try {
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size_t(blockBytes)]);
        for (size_t i = next++; i < blocks.size() && !failed; i = next++) {
          messages->lastError.clear();
          if (decode(t, block.get(), blocks[i])) continue;
          const std::lock_guard<std::mutex> lock(failureMutex);
          if (i < failedBlock) {
            failedBlock = i;
            failure = messages->lastError;
          }
          failed = true;
        }
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
        failed = true;
      }
    };
    {
      // The helpers that could not get a thread of their own stay idle: this thread and the
      // others share their blocks.
      WorkerThreads threads;
      threads.start(int(helpers.size()), [&](int i) {
        work(helpers[size_t(i)]->tif, &helpers[size_t(i)]->messages);
      });
      work(tif, messages_.get());
    }
    if (outOfMemory) throw std::bad_alloc();
    if (failed) return truncated(number(tif, blocks[std::min(failedBlock, blocks.size() - 1)]), failure);
  }
  // Associated alpha: the file's colours are premultiplied; the run edits straight colours.
  if (alphaSample_ >= 0 && extraTypes_[0] == EXTRASAMPLE_ASSOCALPHA) {
    for (int y = 0; y < image_.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
      for (int x = 0; x < image_.width(); ++x) {
        const int a = qAlpha(row[x]);
        if (a == 255 || a == 0) continue;
        auto straight = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
        row[x] = qRgba(straight(qRed(row[x])), straight(qGreen(row[x])), straight(qBlue(row[x])), a);
      }
    }
  }
  return true;
}

bool ZoTiffPhoto::provePreviews(const PreviewGathering& previews, QString* reason)
{
  if (previews.pages.empty()) return true;
  // A page or SubIFD of a preview's size is left out only when its pixels show the first page
  // reduced (preview_pages.h): a page of its own (files joined, a scan at two resolutions, a
  // picture marked reduced that is another) makes the file one of several pages, and one whose
  // pixels cannot be decoded here cannot be shown to be a preview.
  const QString refusal = provePreviewPages(tif_, file_.get(), fileSize_, image_, previews,
                                            TIFFNumberOfDirectories(tif_));
  messages_->lastError.clear();
  if (!TIFFSetDirectory(tif_, 0)) {
    const StoredReader file(handleReader(tif_), fileSize_,
                            TiffFormat{TIFFIsBigEndian(tif_) != 0, TIFFIsBigTIFF(tif_) != 0});
    setReason(reason, plainOpenFailure(messages_->lastError, &file));
    return false;
  }
  decodeEveryByteChecked(tif_);
  if (refusal.isEmpty()) return true;
  // The picture stays: it may be read while this runs (ZoTiffLoading), and goes with the photo.
  setReason(reason, refusal);
  return false;
}

bool ZoTiffPhoto::checkBlocks(QString* reason) const
{
  TIFF* tif = tif_;
  const bool separate = planar_ == PLANARCONFIG_SEPARATE && samples_ > 1;
  const std::uint32_t blocks = tiled_ ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const std::uint32_t perPlane = separate ? blocks / samples_ : blocks;
  const std::uint64_t rowBytes = tiled_ ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
  const std::uint64_t tileBytes = tiled_ ? TIFFTileSize64(tif) : 0;
  const std::uint64_t expansion = maxExpansion(compression_);
  const QString kind = tiled_ ? QStringLiteral("tile") : QStringLiteral("strip");
  if (blocks == 0 || perPlane == 0 || rowBytes == 0 || (tiled_ && tileBytes == 0)) {
    setReason(reason, QStringLiteral("damaged TIFF file (no %1s)").arg(kind));
    return false;
  }
  for (std::uint32_t i = 0; i < blocks; ++i) {
    std::uint64_t decoded = tileBytes;
    if (!tiled_) {
      const std::uint64_t first = std::uint64_t(i % perPlane) * rowsPerStrip_;
      if (first >= height_) continue;  // a strip past the picture is never read
      decoded = std::min<std::uint64_t>(rowsPerStrip_, height_ - first) * rowBytes;
    }
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
    const std::uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &error);
    if (!error && emptyBlock(tif, i)) continue;
    if (error || count == 0 || offset > fileSize_ || count > fileSize_ - offset) {
      setReason(reason, QStringLiteral("damaged or truncated TIFF file (%1 %2 lies outside the "
                                       "file's %3 bytes)")
                            .arg(kind)
                            .arg(i)
                            .arg(fileSize_));
      return false;
    }
    if (compression_ == COMPRESSION_NONE && count < decoded) {
      setReason(reason, QStringLiteral("damaged TIFF file (%1 %2 holds %3 bytes of the %4 its "
                                       "pixels need)")
                            .arg(kind)
                            .arg(i)
                            .arg(count)
                            .arg(decoded));
      return false;
    }
    if (count < (decoded + expansion - 1) / expansion) {
      setReason(reason, QStringLiteral("damaged TIFF file (%1 %2 claims %3 bytes of pixels from "
                                       "%4 bytes, more than its compression can give)")
                            .arg(kind)
                            .arg(i)
                            .arg(decoded)
                            .arg(count));
      return false;
    }
  }
  return true;
}
