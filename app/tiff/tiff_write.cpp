// tiff_write.cpp - writing the photo of a file run back: its tags and layout as loaded, its
// colours and the new alpha as the samples.
#include "tiff_file.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <new>

#include <tiffio.h>

#include "block_encoder.h"
#include "stored_directories.h"
#include "tiff_codecs.h"
#include "tiff_handles.h"

using namespace zotiff;

QByteArray ZoTiffPhoto::encode(const QImage* alpha, QString* reason) const
{
  TIFF* in = tif_;
  MemoryFile memory;
  // The photo written back is about the size of the file read plus its alpha: room for that
  // at once spares the copies of a buffer that grows step by step. Only a hint: without the
  // room, the buffer grows as it is written.
  if (alpha) {
    try {
      memory.bytes.reserve(qsizetype(fileSize_ + fileSize_ / 3));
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

  // The EXIF and GPS blocks (with the interoperability block and the maker note) go first,
  // behind the header and before the samples, as the file stored them: libtiff's writer puts
  // each strip or tile at the end of what the file holds.
  const TiffFormat format{TIFFIsBigEndian(in) != 0, TIFFIsBigTIFF(in) != 0};
  std::vector<std::uint64_t> pointers;
  // The same writer places the main directory at the end, so that the space it keeps in front of
  // a maker note that keeps its place is filled by the samples and the directory as well.
  StoredWriter blocks(&memory.bytes, format);
  {
    const QString failure = writeStoredBlocks(&blocks, &pointers);
    if (!failure.isEmpty()) {
      setReason(reason, failure);
      return QByteArray();
    }
  }

  const int samples = 4 + keptExtras_;
  // Strips as the file has them, unless a maker note that keeps its place leaves space in front
  // of it that strips of that size would leave unused: they are then cut to fill it.
  std::uint32_t stripRows = writeBlockHeight_;
  std::uint32_t statedRows = rowsPerStrip_;
  if (!tiled_ && blocks.largestFree() >= kCutStripBytes) {
    const std::uint64_t rowBytes =
        std::uint64_t(width_) * (planar_ == PLANARCONFIG_SEPARATE ? 1 : samples);
    const std::uint32_t cut = cutStripRows(rowBytes, writeBlockHeight_, height_);
    if (cut < writeBlockHeight_) stripRows = statedRows = cut;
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
    ok = TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, statedRows);
  }
  if (!ok) return fail(QStringLiteral("cannot lay out the photo"));

  // What shapes the samples libtiff writes: the predictor, the sample format and the bit order
  // of a byte. The ranges of values a sample are not libtiff's to write (it would write one a
  // sample, the alpha's included, where the file stored one value): they come with the stored
  // entries (writeMainDirectory).
  std::uint16_t u16 = 0;
  if (takesPredictor(compression_) && TIFFGetField(in, TIFFTAG_PREDICTOR, &u16))
    TIFFSetField(out, TIFFTAG_PREDICTOR, u16);
  if (TIFFGetField(in, TIFFTAG_SAMPLEFORMAT, &u16)) TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, u16);
  if (TIFFGetField(in, TIFFTAG_FILLORDER, &u16)) TIFFSetField(out, TIFFTAG_FILLORDER, u16);

  if (alpha) {
    if (!writeSamples(out, *alpha, stripRows))
      return fail(QStringLiteral("cannot encode the photo"));
  } else if (!TIFFSetupStrips(out)) {
    return fail(QStringLiteral("cannot lay out the photo"));
  }
  if (!TIFFWriteDirectory(out)) return fail(QStringLiteral("cannot encode the photo"));
  TIFFClose(out);
  closer.tif = nullptr;
  if (memory.bytes.isEmpty()) return fail(QStringLiteral("cannot encode the photo"));
  const QString failure = writeMainDirectory(memory.bytes, &blocks, pointers);
  if (!failure.isEmpty()) {
    setReason(reason, failure);
    return QByteArray();
  }
  blocks.finishMakerNotes();
  return memory.bytes;
}

bool ZoTiffPhoto::writeSamples(tiff* out, const QImage& alpha, std::uint32_t stripRows) const
{
  const std::uint32_t blockHeight = tiled_ ? writeBlockHeight_ : stripRows;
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
    for (std::uint32_t by = 0; by < height_; by += blockHeight) {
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
    const std::uint32_t rows = std::min(blockHeight, height_ - b.by);
    const std::uint32_t columns = std::min(writeBlockWidth_, width_ - b.bx);
    // Edge tiles: the part outside the picture is written as zeros.
    if (tiled_ && (rows < blockHeight || columns < writeBlockWidth_))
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
