// tiff_write.cpp - writing the photo of a file run back: its tags and layout as loaded, its
// colours and the new alpha as the samples.
#include "tiff_file.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <tiffio.h>

#include "block_encoder.h"
#include "stored_directories.h"
#include "tiff_codecs.h"
#include "tiff_handles.h"
#include "tiff_tags.h"

using namespace zotiff;

// The EXIF field list, whose tags the interoperability block (inside the EXIF block) does not
// use: its own tags are then read with the types the file gives them, and written back so.
extern "C" const TIFFFieldArray* _TIFFGetExifFields(void);

namespace {

// Brings the input back to its main directory when an EXIF or GPS block was read through it.
struct MainDirectory {
  TIFF* tif;
  std::uint64_t offset;
  ~MainDirectory()
  {
    if (TIFFCurrentDirOffset(tif) != offset) TIFFSetDirectory(tif, 0);
  }
};


}  // namespace

QByteArray ZoTiffPhoto::encode(const QImage* alpha, QString* reason) const
{
  TIFF* in = tif_;
  const MainDirectory restore{in, mainOffset_};
  MemoryFile memory;
  // The photo written back is about the size of the file read plus its alpha: room for that
  // at once spares the copies of a buffer that grows step by step. Only a hint: without the
  // room, the buffer grows as it is written.
  if (alpha) {
    try {
      memory.bytes.reserve(qsizetype(std::min<std::uint64_t>(
          fileSize_ + fileSize_ / 3, std::uint64_t(std::numeric_limits<int>::max()))));
    } catch (const std::bad_alloc&) {
    }
  }
  ZoTiffMessages messages;
  TIFF* out = openMemoryWriter("photo", in, &memory, &messages);
  if (!out) {
    setReason(reason, QStringLiteral("cannot encode the photo (%1)").arg(messages.lastError));
    return QByteArray();
  }
  struct Closer {
    TIFF* tif;
    ~Closer()
    {
      if (tif) TIFFClose(tif);
    }
  } closer{out};
  auto fail = [&](const QString& what) {
    setReason(reason, messages.lastError.isEmpty()
                          ? what
                          : QStringLiteral("%1 (%2)").arg(what, messages.lastError));
    return QByteArray();
  };

  const int samples = 4 + keptExtras_;

  // The EXIF block (with the interoperability block inside it) and the GPS block go first, each
  // as its own directory, so that the main directory can point at them when it is written. Each
  // new directory of the writer starts by freeing the values of the one written before it
  // (libtiff's TIFFCreate...Directory calls do not).
  std::uint64_t exifOut = 0;
  std::uint64_t gpsOut = 0;
  if (exifOffset_) {
    if (!TIFFReadEXIFDirectory(in, exifOffset_))
      return fail(QStringLiteral("the EXIF block cannot be read"));
    std::uint64_t interopIn = 0;
    std::uint64_t interopOut = 0;
    if (ifdPointer(in, TIFFTAG_INTEROPERABILITYIFD, &interopIn) && interopIn) {
      if (!TIFFReadCustomDirectory(in, interopIn, _TIFFGetExifFields()))
        return fail(QStringLiteral("the EXIF interoperability block cannot be read"));
      TIFFCreateCustomDirectory(out, _TIFFGetExifFields());
      const QString failure = copyCustomTags(in, out, true, {});
      if (!failure.isEmpty())
        return fail(QStringLiteral("the EXIF interoperability block's %1").arg(failure));
      if (!TIFFWriteCustomDirectory(out, &interopOut))
        return fail(QStringLiteral("the EXIF interoperability block cannot be written"));
      if (!TIFFReadEXIFDirectory(in, exifOffset_))
        return fail(QStringLiteral("the EXIF block cannot be read"));
    }
    TIFFFreeDirectory(out);
    TIFFCreateEXIFDirectory(out);
    const QString failure = copyCustomTags(in, out, true, {TIFFTAG_INTEROPERABILITYIFD});
    if (!failure.isEmpty()) return fail(QStringLiteral("the EXIF block's %1").arg(failure));
    if (interopOut && !setInteropPointer(out, interopOut))
      return fail(QStringLiteral("the EXIF block cannot point at its interoperability block"));
    if (!TIFFWriteCustomDirectory(out, &exifOut))
      return fail(QStringLiteral("the EXIF block cannot be written"));
  }
  if (gpsOffset_) {
    if (!TIFFReadGPSDirectory(in, gpsOffset_))
      return fail(QStringLiteral("the GPS block cannot be read"));
    TIFFFreeDirectory(out);
    TIFFCreateGPSDirectory(out);
    const QString failure = copyCustomTags(in, out, true, {});
    if (!failure.isEmpty()) return fail(QStringLiteral("the GPS block's %1").arg(failure));
    if (!TIFFWriteCustomDirectory(out, &gpsOut))
      return fail(QStringLiteral("the GPS block cannot be written"));
  }
  if (exifOffset_ || gpsOffset_) {
    if (!TIFFSetDirectory(in, 0)) return fail(QStringLiteral("the photo cannot be read again"));
    TIFFFreeDirectory(out);
    TIFFCreateDirectory(out);
  }

  std::vector<std::uint16_t> extraTypes{EXTRASAMPLE_UNASSALPHA};
  for (int i = 1; i < int(extraTypes_.size()); ++i) extraTypes.push_back(extraTypes_[i]);

  bool ok = TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width_) &&
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, height_) &&
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar_) &&
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, int(extraTypes.size()), extraTypes.data()) &&
            TIFFSetField(out, TIFFTAG_COMPRESSION, compression_);
  if (!ok) return fail(QStringLiteral("cannot describe the photo"));
  if (tiled_) {
    ok = TIFFSetField(out, TIFFTAG_TILEWIDTH, writeBlockWidth_) &&
         TIFFSetField(out, TIFFTAG_TILELENGTH, writeBlockHeight_);
  } else {
    ok = TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
  }
  if (!ok) return fail(QStringLiteral("cannot lay out the photo"));
  if ((exifOut && !TIFFSetField(out, TIFFTAG_EXIFIFD, exifOut)) ||
      (gpsOut && !TIFFSetField(out, TIFFTAG_GPSIFD, gpsOut)))
    return fail(QStringLiteral("cannot point at the EXIF and GPS blocks"));

  // The fields libtiff keeps outside its custom list, as the file had them.
  std::uint16_t u16 = 0, u16b = 0;
  std::uint32_t u32 = 0;
  float f = 0;
  if (takesPredictor(compression_) && TIFFGetField(in, TIFFTAG_PREDICTOR, &u16))
    TIFFSetField(out, TIFFTAG_PREDICTOR, u16);
  if (TIFFGetField(in, TIFFTAG_SAMPLEFORMAT, &u16)) TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, u16);
  if (TIFFGetField(in, TIFFTAG_SUBFILETYPE, &u32)) TIFFSetField(out, TIFFTAG_SUBFILETYPE, u32);
  if (TIFFGetField(in, TIFFTAG_FILLORDER, &u16)) TIFFSetField(out, TIFFTAG_FILLORDER, u16);
  if (TIFFGetField(in, TIFFTAG_ORIENTATION, &u16)) TIFFSetField(out, TIFFTAG_ORIENTATION, u16);
  if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &f)) TIFFSetField(out, TIFFTAG_XRESOLUTION, double(f));
  if (TIFFGetField(in, TIFFTAG_YRESOLUTION, &f)) TIFFSetField(out, TIFFTAG_YRESOLUTION, double(f));
  if (TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &u16))
    TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, u16);
  if (TIFFGetField(in, TIFFTAG_XPOSITION, &f)) TIFFSetField(out, TIFFTAG_XPOSITION, double(f));
  if (TIFFGetField(in, TIFFTAG_YPOSITION, &f)) TIFFSetField(out, TIFFTAG_YPOSITION, double(f));
  if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_PAGENUMBER, u16, u16b);
  if (TIFFGetField(in, TIFFTAG_HALFTONEHINTS, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_HALFTONEHINTS, u16, u16b);
  if (TIFFGetField(in, TIFFTAG_THRESHHOLDING, &u16)) TIFFSetField(out, TIFFTAG_THRESHHOLDING, u16);
  if (TIFFGetField(in, TIFFTAG_IMAGEDEPTH, &u32)) TIFFSetField(out, TIFFTAG_IMAGEDEPTH, u32);
  if (tiled_ && TIFFGetField(in, TIFFTAG_TILEDEPTH, &u32)) TIFFSetField(out, TIFFTAG_TILEDEPTH, u32);
  if (TIFFGetField(in, TIFFTAG_YCBCRPOSITIONING, &u16))
    TIFFSetField(out, TIFFTAG_YCBCRPOSITIONING, u16);
  if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, u16, u16b);
  {
    // The names of the colour samples, which adding an alpha sample does not change.
    char* names = nullptr;
    if (TIFFGetField(in, TIFFTAG_INKNAMES, &names) && names) {
      int length = 0;
      for (int i = 0, n = 0; i < 65535 && n < 3; ++i, ++length)
        if (names[i] == '\0') ++n;
      if (!TIFFSetField(out, TIFFTAG_INKNAMES, length, names))
        return fail(QStringLiteral("the ink names cannot be written back"));
    }
  }
  if (!widened_) {
    // Bound to the colour samples as they are: kept while they stay.
    if (TIFFGetField(in, TIFFTAG_MINSAMPLEVALUE, &u16))
      TIFFSetField(out, TIFFTAG_MINSAMPLEVALUE, u16);
    if (TIFFGetField(in, TIFFTAG_MAXSAMPLEVALUE, &u16))
      TIFFSetField(out, TIFFTAG_MAXSAMPLEVALUE, u16);
    double d = 0;
    if (TIFFGetField(in, TIFFTAG_SMINSAMPLEVALUE, &d)) TIFFSetField(out, TIFFTAG_SMINSAMPLEVALUE, d);
    if (TIFFGetField(in, TIFFTAG_SMAXSAMPLEVALUE, &d)) TIFFSetField(out, TIFFTAG_SMAXSAMPLEVALUE, d);
    float* referenceBlackWhite = nullptr;
    if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &referenceBlackWhite))
      TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
    std::uint16_t* transfer[3] = {};
    if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &transfer[0], &transfer[1], &transfer[2]))
      TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, transfer[0], transfer[1], transfer[2]);
  }
  {
    const QString failure = copyCustomTags(in, out, int(samples_) == samples,
                                           {TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD});
    if (!failure.isEmpty()) return fail(failure);
  }

  if (alpha) {
    if (!writeSamples(out, *alpha)) return fail(QStringLiteral("cannot encode the photo"));
  } else if (!TIFFSetupStrips(out)) {
    return fail(QStringLiteral("cannot lay out the photo"));
  }
  if (!TIFFWriteDirectory(out)) return fail(QStringLiteral("cannot encode the photo"));
  TIFFClose(out);
  closer.tif = nullptr;
  if (memory.bytes.isEmpty()) return fail(QStringLiteral("cannot encode the photo"));
  const QString failure = restoreStoredEntries(memory.bytes);
  if (!failure.isEmpty()) return fail(failure);
  return memory.bytes;
}

bool ZoTiffPhoto::writeSamples(tiff* out, const QImage& alpha) const
{
  const int samples = 4 + keptExtras_;
  const bool separate = planar_ == PLANARCONFIG_SEPARATE;
  const int blockSamples = separate ? 1 : samples;
  const tmsize_t rowBytes = tiled_ ? TIFFTileRowSize(out) : TIFFScanlineSize(out);
  const std::uint64_t blockBytes = tiled_ ? TIFFTileSize64(out) : TIFFStripSize64(out);
  if (rowBytes <= 0 || blockBytes == 0) return false;
  const bool byRow = !tiled_ && blockBytes > kWholeBlockBytes;
  std::vector<std::uint8_t> block(byRow ? size_t(rowBytes) : size_t(blockBytes));

  // The file's samples of `columns` pixels at (x, y) into one row of a strip or tile.
  auto fillRow = [&](std::uint8_t* row, std::uint32_t x, std::uint32_t y, std::uint32_t columns,
                     int plane) {
    const QRgb* colours = reinterpret_cast<const QRgb*>(image_.constScanLine(int(y))) + x;
    const std::uint8_t* a = alpha.constScanLine(int(y)) + x;
    const std::uint8_t* extra =
        extras_ ? extras_.get() + (size_t(y) * width_ + x) * keptExtras_ : nullptr;
    for (std::uint32_t c = 0; c < columns; ++c) {
      for (int s = 0; s < blockSamples; ++s) {
        const int sample = separate ? plane : s;
        std::uint8_t v;
        switch (sample) {
          case 0: v = std::uint8_t(qRed(colours[c])); break;
          case 1: v = std::uint8_t(qGreen(colours[c])); break;
          case 2: v = std::uint8_t(qBlue(colours[c])); break;
          case 3: v = a[c]; break;
          default: v = extra[size_t(c) * keptExtras_ + (sample - 4)]; break;
        }
        row[size_t(c) * blockSamples + s] = v;
      }
    }
  };

  const int planes = separate ? samples : 1;
  if (byRow) {
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < height_; ++y) {
        fillRow(block.data(), 0, y, width_, plane);
        if (TIFFWriteScanline(out, block.data(), y, std::uint16_t(plane)) != 1) return false;
      }
    }
    return true;
  }

  // The strips or tiles in the order the file holds them. libtiff numbers them in this order
  // (plane by plane, then row by row), so a block's number is its place in the list.
  struct Block {
    int plane;
    std::uint32_t by, bx;
  };
  std::vector<Block> blocks;
  std::vector<std::uint32_t> index;
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t by = 0; by < height_; by += writeBlockHeight_) {
      for (std::uint32_t bx = 0; bx < width_; bx += writeBlockWidth_) {
        index.push_back(std::uint32_t(blocks.size()));
        blocks.push_back({plane, by, bx});
      }
    }
  }
  const std::uint32_t blockCount = tiled_ ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out);
  if (blocks.size() != blockCount) return false;
  // The decoded bytes of block i into `data`; answers their size.
  auto fill = [&](size_t i, std::uint8_t* data) {
    const Block& b = blocks[i];
    const std::uint32_t rows = std::min(writeBlockHeight_, height_ - b.by);
    const std::uint32_t columns = std::min(writeBlockWidth_, width_ - b.bx);
    // Edge tiles: the part outside the picture is written as zeros.
    if (tiled_ && (rows < writeBlockHeight_ || columns < writeBlockWidth_))
      std::fill(data, data + blockBytes, std::uint8_t(0));
    for (std::uint32_t r = 0; r < rows; ++r)
      fillRow(data + tmsize_t(r) * rowBytes, b.bx, b.by + r, columns, b.plane);
    return tiled_ ? tmsize_t(blockBytes) : tmsize_t(rows) * rowBytes;
  };

  // Compressing is most of the time of saving a large photo (a 24 MP LZW photo took over 2 s on
  // one thread): such a photo's blocks are compressed by several threads, the file unchanged.
  const qint64 pixelCount = qint64(width_) * height_;
  if (compression_ != COMPRESSION_NONE && pixelCount >= (qint64(1) << 22) && blocks.size() >= 16) {
    const int threads = std::min(std::max(1, QThread::idealThreadCount()), 8);
    return writeBlocksInParallel(out, blocks.size(), index, blockBytes, fill, threads);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const tmsize_t size = fill(i, block.data());
    const tmsize_t written = tiled_ ? TIFFWriteEncodedTile(out, index[i], block.data(), size)
                                    : TIFFWriteEncodedStrip(out, index[i], block.data(), size);
    if (written < 0) return false;
  }
  return true;
}
