// Photos large enough to be decoded and saved by several threads: every pixel lands where it
// belongs, damage is refused whichever thread meets it, every block holds the bytes libtiff's own
// writer gives for it, and the work goes on with fewer threads when the system will not start them.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

#include "tiff_file.h"
#include "tiff_test_fixtures.h"
#include "worker_threads.h"

using namespace zotifftest;

namespace {

// How many times the file at `path` is opened while `work` runs (inotify's open events).
int opensDuring(const QString& path, const std::function<void()>& work)
{
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  if (::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
    ::close(watch);
    return -1;
  }
  work();
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      opens += (event->mask & IN_OPEN) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  return opens;
}

// A photo large enough to be decoded by several threads: every pixel lands where it belongs,
// and a damaged one is refused, whichever thread meets the damage. Either is opened once: the
// threads, the digest of its bytes and the words of a refusal all read through that one
// descriptor, so that all of them read the same file.
TEST(ZoTiffPhoto, LargePhotosReadWholeAndDamagedOnesAreRefused)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.tif"));
  const int w = 2101, h = 2003;
  auto sample = [](int x, int y, int s) { return (x * 3 + y * 11 + s * 71 + (x ^ y)) & 255; };
  {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_TRUE(tif);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        for (int s = 0; s < 4; ++s) row[size_t(x) * 4 + s] = std::uint8_t(sample(x, y, s));
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0), 0);
    }
    TIFFClose(tif);
  }
  QString reason;
  std::unique_ptr<ZoTiffPhoto> photo;
  EXPECT_EQ(1, opensDuring(path, [&] { photo = ZoTiffPhoto::load(path, &reason); }));
  ASSERT_TRUE(photo) << reason.toStdString();
  EXPECT_EQ(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256),
            photo->loadedDigest());
  const QImage& image = photo->image();
  ASSERT_EQ(image.size(), QSize(w, h));
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = image.pixel(x, y);
      wrong += p != qRgba(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2), sample(x, y, 3));
    }
  EXPECT_EQ(wrong, 0);
  photo.reset();

  QByteArray bytes = readAll(path);
  ASSERT_GT(bytes.size(), 1000);
  // libtiff writes the directory after the strips: strips in the middle of the file are
  // overwritten with codes their LZW table cannot hold, the directory stays readable.
  for (qsizetype i = bytes.size() * 2 / 5; i < bytes.size() * 3 / 5; ++i) bytes[i] = char(0xff);
  const QString damaged = dir.filePath(QStringLiteral("damaged.tif"));
  ASSERT_TRUE(writeFile(damaged, bytes));
  reason.clear();
  EXPECT_EQ(1, opensDuring(damaged, [&] { EXPECT_FALSE(ZoTiffPhoto::load(damaged, &reason)); }));
  EXPECT_TRUE(reason.startsWith(QStringLiteral("damaged or truncated TIFF file"))) << reason.toStdString();
}

// A photo large enough to be compressed by several threads when saved: every strip or tile
// holds the bytes libtiff's own writer gives for it (same codec, predictor and byte order),
// the blocks lie in the file in their order, and the photo reads back with the new alpha.
TEST(ZoTiffPhoto, LargePhotosSaveTheBlocksLibtiffWouldWrite)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const int w = 2101, h = 2003;
  auto sample = [](int x, int y, int s) { return (x * 5 + y * 7 + s * 53 + ((x * y) >> 6)) & 255; };
  struct Case {
    const char* name;
    const char* mode;
    std::uint16_t compression;
    std::uint16_t predictor;  // 0: no Predictor tag
    std::uint16_t planar;
    std::uint32_t tile;  // 0: strips of 16 rows
  };
  const Case cases[] = {
      {"strips, LZW with predictor", "w", COMPRESSION_LZW, PREDICTOR_HORIZONTAL,
       PLANARCONFIG_CONTIG, 0},
      {"tiles, ZIP with predictor, big-endian BigTIFF", "w8b", COMPRESSION_ADOBE_DEFLATE,
       PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 256},
      {"separate planes, PackBits", "w", COMPRESSION_PACKBITS, 0, PLANARCONFIG_SEPARATE, 0},
  };
  QImage alpha(w, h, QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) alpha.scanLine(y)[x] = uchar((x * 13 + y * 3 + (x ^ y)) % 256);

  // The layout tags of `from` on the writer `to`.
  auto sameLayout = [](TIFF* from, TIFF* to) {
    std::uint32_t u32 = 0, u32b = 0;
    std::uint16_t u16 = 0, *extras = nullptr;
    TIFFGetField(from, TIFFTAG_IMAGEWIDTH, &u32);
    TIFFSetField(to, TIFFTAG_IMAGEWIDTH, u32);
    TIFFGetField(from, TIFFTAG_IMAGELENGTH, &u32);
    TIFFSetField(to, TIFFTAG_IMAGELENGTH, u32);
    TIFFSetField(to, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFGetField(from, TIFFTAG_SAMPLESPERPIXEL, &u16);
    TIFFSetField(to, TIFFTAG_SAMPLESPERPIXEL, u16);
    TIFFGetField(from, TIFFTAG_EXTRASAMPLES, &u16, &extras);
    TIFFSetField(to, TIFFTAG_EXTRASAMPLES, u16, extras);
    TIFFSetField(to, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFGetField(from, TIFFTAG_PLANARCONFIG, &u16);
    TIFFSetField(to, TIFFTAG_PLANARCONFIG, u16);
    TIFFGetField(from, TIFFTAG_COMPRESSION, &u16);
    TIFFSetField(to, TIFFTAG_COMPRESSION, u16);
    if (TIFFGetField(from, TIFFTAG_PREDICTOR, &u16)) TIFFSetField(to, TIFFTAG_PREDICTOR, u16);
    if (TIFFIsTiled(from)) {
      TIFFGetField(from, TIFFTAG_TILEWIDTH, &u32);
      TIFFGetField(from, TIFFTAG_TILELENGTH, &u32b);
      TIFFSetField(to, TIFFTAG_TILEWIDTH, u32);
      TIFFSetField(to, TIFFTAG_TILELENGTH, u32b);
    } else {
      TIFFGetField(from, TIFFTAG_ROWSPERSTRIP, &u32);
      TIFFSetField(to, TIFFTAG_ROWSPERSTRIP, u32);
    }
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("large.tif"));
    const QString reference = dir.filePath(QStringLiteral("reference.tif"));
    QFile::remove(path);
    QFile::remove(reference);
    const bool separate = c.planar == PLANARCONFIG_SEPARATE;
    {
      TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), c.mode);
      ASSERT_TRUE(tif);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
      if (c.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
      std::vector<std::uint8_t> block;
      if (c.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tile);
        block.resize(size_t(c.tile) * c.tile * 3);
        for (std::uint32_t ty = 0; ty < std::uint32_t(h); ty += c.tile)
          for (std::uint32_t tx = 0; tx < std::uint32_t(w); tx += c.tile) {
            for (std::uint32_t y = 0; y < c.tile; ++y)
              for (std::uint32_t x = 0; x < c.tile; ++x)
                for (int s = 0; s < 3; ++s)
                  block[(size_t(y) * c.tile + x) * 3 + s] = std::uint8_t(sample(tx + x, ty + y, s));
            ASSERT_GE(TIFFWriteTile(tif, block.data(), tx, ty, 0, 0), 0);
          }
      } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        block.resize(size_t(w) * 3);
        for (int plane = 0; plane < (separate ? 3 : 1); ++plane)
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
              for (int s = 0; s < 3; ++s)
                block[separate ? size_t(x) : size_t(x) * 3 + s] =
                    std::uint8_t(sample(x, y, separate ? plane : s));
            ASSERT_GE(TIFFWriteScanline(tif, block.data(), std::uint32_t(y), std::uint16_t(plane)),
                      0);
          }
      }
      TIFFClose(tif);
    }
    QString reason;
    {
      const auto photo = ZoTiffPhoto::load(path, &reason);
      ASSERT_TRUE(photo) << reason.toStdString();
      ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();
    }

    // Every block decoded and written again by libtiff, one after the other, into a file of
    // the same layout: the same compressed bytes, block by block.
    TIFF* saved = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_TRUE(saved);
    TIFF* again = TIFFOpen(QFile::encodeName(reference).constData(), c.mode);
    ASSERT_TRUE(again);
    sameLayout(saved, again);
    const bool tiled = TIFFIsTiled(saved);
    EXPECT_EQ(c.tile != 0, bool(tiled));
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(saved) : TIFFNumberOfStrips(saved);
    EXPECT_GE(blocks, 16u);
    const tmsize_t blockBytes = tiled ? TIFFTileSize(saved) : TIFFStripSize(saved);
    std::vector<std::uint8_t> decoded(size_t(blockBytes) + 16);
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const tmsize_t n = tiled ? TIFFReadEncodedTile(saved, i, decoded.data(), blockBytes)
                               : TIFFReadEncodedStrip(saved, i, decoded.data(), blockBytes);
      ASSERT_GT(n, 0) << i;
      ASSERT_GE(tiled ? TIFFWriteEncodedTile(again, i, decoded.data(), n)
                      : TIFFWriteEncodedStrip(again, i, decoded.data(), n),
                0);
    }
    TIFFClose(again);
    again = TIFFOpen(QFile::encodeName(reference).constData(), "r");
    ASSERT_TRUE(again);
    std::vector<std::uint8_t> raw(size_t(blockBytes) * 2 + 1024), rawAgain(raw.size());
    int differing = 0;
    std::uint64_t lastOffset = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const tmsize_t n = tiled ? TIFFReadRawTile(saved, i, raw.data(), tmsize_t(raw.size()))
                               : TIFFReadRawStrip(saved, i, raw.data(), tmsize_t(raw.size()));
      const tmsize_t m = tiled ? TIFFReadRawTile(again, i, rawAgain.data(), tmsize_t(raw.size()))
                               : TIFFReadRawStrip(again, i, rawAgain.data(), tmsize_t(raw.size()));
      ASSERT_GT(n, 0) << i;
      differing += n != m || std::memcmp(raw.data(), rawAgain.data(), size_t(n)) != 0;
      const std::uint64_t offset = TIFFGetStrileOffset(saved, i);
      EXPECT_GT(offset, lastOffset) << i;
      lastOffset = offset;
    }
    EXPECT_EQ(differing, 0);
    TIFFClose(again);
    TIFFClose(saved);

    // The colours as they were, the alpha as given, each pixel where it belongs.
    const auto back = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        wrong += back->image().pixel(x, y) != qRgba(sample(x, y, 0), sample(x, y, 1),
                                                    sample(x, y, 2), alpha.constScanLine(y)[x]);
    EXPECT_EQ(wrong, 0);
  }
}

// Decoding and saving a photo large enough for several threads goes on with fewer threads, down
// to the calling thread alone, when the system will not start them: the same picture, the same
// file.
TEST(ZoTiffPhoto, ThreadsTheSystemWillNotStartLeaveTheWorkToFewer)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.tif"));
  const int w = 2101, h = 2003;
  {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
    std::vector<std::uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t((i * 7 + size_t(y) * 3) >> 2);
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0), 0);
    }
    TIFFClose(tif);
  }
  QImage alpha(w, h, QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) alpha.scanLine(y)[x] = uchar((x ^ y) & 255);

  // Loads and saves the photo; answers the picture and the saved file's bytes.
  auto loadAndSave = [&](QImage* picture, QByteArray* saved) {
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    *picture = photo->image().copy();
    const QString out = dir.filePath(QStringLiteral("saved.tif"));
    ASSERT_TRUE(photo->save(alpha, out, &reason)) << reason.toStdString();
    *saved = readAll(out);
  };
  QImage picture;
  QByteArray saved;
  loadAndSave(&picture, &saved);
  ASSERT_FALSE(saved.isEmpty());

  static int starts = 0;
  static int allowed = 0;
  for (const int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    starts = 0;
    allowed = threads;
    gZoThreadStartFault = [](int index) {
      ++starts;
      return index >= allowed;
    };
    QImage pictureNow;
    QByteArray savedNow;
    loadAndSave(&pictureNow, &savedNow);
    gZoThreadStartFault = nullptr;
    EXPECT_GT(starts, 0) << "the threaded decoding and encoding were not reached";
    EXPECT_TRUE(pictureNow == picture);
    EXPECT_TRUE(savedNow == saved);
  }
}

}  // namespace
