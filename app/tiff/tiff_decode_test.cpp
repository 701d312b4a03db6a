// Decoding that must prove every byte written, stated block sizes, and the classic format's size:
// files written byte by byte whose blocks stop short of their end, go on past it or lie about
// their places and sizes, loaded over any fill of the picture's memory or in a child process of
// capped memory.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tiff_file.h"
#include "tiff_handles.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"

using namespace zotifftest;

namespace {

// The bytes libtiff's `compression` codes for the fixture's RGB rows 0 to rows - 1 of a
// `w`-wide picture (one strip), made through a scratch file at `scratch`; empty when the codec
// is missing here.
QByteArray encodedRows(const QString& scratch, std::uint16_t compression, int w, int rows)
{
  if (!TIFFIsCODECConfigured(compression)) return QByteArray();
  TIFF* tif = TIFFOpen(QFile::encodeName(scratch).constData(), "w");
  if (!tif) return QByteArray();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  QByteArray samples = rgbSamples(w, rows);
  const bool ok = TIFFWriteEncodedStrip(tif, 0, samples.data(), samples.size()) >= 0;
  TIFFClose(tif);
  if (!ok) return QByteArray();
  tif = TIFFOpen(QFile::encodeName(scratch).constData(), "r");
  if (!tif) return QByteArray();
  QByteArray raw(int(TIFFGetStrileByteCount(tif, 0)), '\0');
  if (TIFFReadRawStrip(tif, 0, raw.data(), raw.size()) != raw.size()) raw.clear();
  TIFFClose(tif);
  return raw;
}

// RGB entries of a `w` x `h` picture in strips of `rows` rows whose bytes lie one after the
// other from offset 8, of the sizes `sizes`.
std::vector<RawEntry> rgbStrips(std::uint32_t w, std::uint32_t h, std::uint16_t compression,
                                std::uint32_t rows, const std::vector<std::uint32_t>& sizes)
{
  std::vector<std::uint32_t> offsets;
  std::uint32_t at = 8;
  for (std::uint32_t size : sizes) {
    offsets.push_back(at);
    at += size;
  }
  return {longEntry(256, w),          longEntry(257, h),
          {258, 3, 3, shorts({8, 8, 8})}, shortEntry(259, compression),
          shortEntry(262, 2),         {273, 4, std::uint32_t(sizes.size()), longs(offsets)},
          shortEntry(277, 3),         longEntry(278, rows),
          {279, 4, std::uint32_t(sizes.size()), longs(sizes)}};
}

// The photo at `path` loaded with its memory filled with `fill` before decoding.
QImage loadedOver(const QString& path, int fill, QString* reason)
{
  gZoTiffDecodeFill = fill;
  const auto photo = ZoTiffPhoto::load(path, reason);
  gZoTiffDecodeFill = -1;
  return photo ? photo->image().copy() : QImage();
}

// A block whose data stops short of its end, or goes on past it, in every codec and every way
// the picture is decoded (whole strips, tiles, strips of more than 64 MB row by row, several
// threads): what loads is the same over any fill of its memory and holds what the data codes;
// what stops short is refused as damaged, naming the block. libtiff decodes Deflate through
// libdeflate by default, which accepts data that goes on past a block's end and then leaves the
// block's last bytes unwritten: those bytes reached the saved photo.
TEST(ZoTiffPhoto, EveryDecodedByteIsWrittenByTheDecodeOrTheFileIsRefused)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString scratch = dir.filePath(QStringLiteral("scratch.tif"));
  struct Case {
    const char* name;
    std::function<QByteArray()> make;  // empty: cannot be made here
    const char* refusal;               // the reason's start, or null when the photo loads
    std::function<QRgb(int x, int y)> pixel = nullptr;  // what a loaded photo holds
  };
  const int w = 4, h = 2;
  // 20 bytes, then 200 zeros: the first 24 bytes are the picture's, coded by a match that
  // runs past its end.
  const QByteArray longer = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d"
                                       "\x0e\x0f\x10\x11\x12\x13\x14", 20) + QByteArray(200, '\0');
  auto longerPixel = [longer](int x, int y) {
    const int i = (y * w + x) * 3;
    return qRgb(quint8(longer[i]), quint8(longer[i + 1]), quint8(longer[i + 2]));
  };
  // One strip of kW x kH whose codec's data codes only its first 9 rows.
  auto shortStrip = [&](std::uint16_t compression) {
    return [&, compression]() {
      const QByteArray strip = encodedRows(scratch, compression, kW, 9);
      if (strip.isEmpty()) return QByteArray();
      return rawTiff(strip, rgbStrip(kW, kH, compression, std::uint32_t(strip.size())));
    };
  };
  // The data of a 16 x 16 tile: `bytes` of the fixture's 768 bytes of samples, or when above
  // 768, its first 750 and zeros up to `bytes` (a run that a match codes across the tile's end).
  auto tileData = [](int bytes) {
    const QByteArray samples = rgbSamples(16, 16);
    return bytes <= samples.size() ? samples.left(bytes)
                                   : samples.left(750) + QByteArray(bytes - 750, '\0');
  };
  auto tilePixel = [&](int x, int y) {
    const QByteArray data = tileData(1068);
    const int i = (y * 16 + x) * 3;
    return qRgb(quint8(data[i]), quint8(data[i + 1]), quint8(data[i + 2]));
  };
  // One 16 x 16 tile of Deflate data of tileData(bytes).
  auto deflateTile = [&](int bytes) {
    const QByteArray tile = zlibBytes(tileData(bytes));
    return rawTiff(tile, {longEntry(256, 16), longEntry(257, 16), {258, 3, 3, shorts({8, 8, 8})},
                          shortEntry(259, COMPRESSION_ADOBE_DEFLATE), shortEntry(262, 2),
                          shortEntry(277, 3), longEntry(322, 16), longEntry(323, 16),
                          longEntry(324, 8), longEntry(325, std::uint32_t(tile.size()))});
  };
  // 2048 x 2048 pixels in 32 Deflate strips of 64 rows, decoded by several threads: strip 20's
  // data codes `rows20` rows; above 64, its last 20 pixels are black and more zeros follow them.
  const int bigSide = 2048, bigRows = 64;
  auto bigPattern = [](int x, int y, int s) {
    if (y == 21 * 64 - 1 && x >= 2048 - 20) return 0;
    return (x * 3 + y * 5 + s * 101 + (x >> 4)) & 255;
  };
  auto threaded = [=](int rows20) {
    return [=]() {
      QByteArray strips;
      std::vector<std::uint32_t> sizes;
      for (int strip = 0; strip < bigSide / bigRows; ++strip) {
        const int rows = strip == 20 ? std::min(rows20, bigRows) : bigRows;
        QByteArray data(bigSide * rows * 3, '\0');
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < bigSide; ++x)
            for (int s = 0; s < 3; ++s)
              data[(y * bigSide + x) * 3 + s] = char(bigPattern(x, strip * bigRows + y, s));
        if (strip == 20 && rows20 > bigRows) data += QByteArray(4096, '\0');
        if (strip == 20 && rows20 <= bigRows) data[data.size() - 1] = 1;  // no black run
        const QByteArray coded = zlibBytes(data);
        sizes.push_back(std::uint32_t(coded.size()));
        strips += coded;
      }
      return rawTiff(strips, rgbStrips(bigSide, bigSide, COMPRESSION_ADOBE_DEFLATE, bigRows, sizes));
    };
  };
  // One strip of 4800 x 4700 pixels (above 64 MB: read row by row) whose Deflate data codes
  // only its first 4000 rows.
  auto hugeShortStrip = []() {
    const QByteArray strip = zlibBytes(QByteArray(4800 * 4000 * 3, '\x5a'));
    return rawTiff(strip, rgbStrip(4800, 4700, COMPRESSION_ADOBE_DEFLATE,
                                   std::uint32_t(strip.size())));
  };
  const Case cases[] = {
      {"a Deflate strip whose data goes on past it",
       [&]() {
         const QByteArray strip = zlibBytes(longer);
         return rawTiff(strip, rgbStrip(w, h, COMPRESSION_ADOBE_DEFLATE, std::uint32_t(strip.size())));
       },
       nullptr, longerPixel},
      {"a Deflate strip coding 9 of its 29 rows", shortStrip(COMPRESSION_ADOBE_DEFLATE),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"an LZW strip coding 9 of its 29 rows", shortStrip(COMPRESSION_LZW),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"a PackBits strip coding 9 of its 29 rows", shortStrip(COMPRESSION_PACKBITS),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"a Zstandard strip coding 9 of its 29 rows", shortStrip(COMPRESSION_ZSTD),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"an LZMA strip coding 9 of its 29 rows", shortStrip(COMPRESSION_LZMA),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"a Deflate tile whose data goes on past it", [&]() { return deflateTile(1068); }, nullptr,
       tilePixel},
      {"a Deflate tile coding 400 of its 768 bytes", [&]() { return deflateTile(400); },
       "damaged or truncated TIFF file (tile 0 cannot be decoded"},
      {"threads: strip 20's data goes on past it", threaded(bigRows + 1), nullptr,
       [=](int x, int y) { return qRgb(bigPattern(x, y, 0), bigPattern(x, y, 1), bigPattern(x, y, 2)); }},
      {"threads: strip 20 codes 40 of its 64 rows", threaded(40),
       "damaged or truncated TIFF file (strip 20 cannot be decoded"},
      {"row by row: a strip of 4700 rows coding 4000", hugeShortStrip,
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    const QByteArray bytes = c.make();
    if (bytes.isEmpty()) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    ASSERT_TRUE(writeFile(path, bytes));
    QString zeroReason, onesReason;
    const QImage zeros = loadedOver(path, 0x00, &zeroReason);
    const QImage ones = loadedOver(path, 0xff, &onesReason);
    if (c.refusal) {
      EXPECT_TRUE(zeros.isNull());
      EXPECT_TRUE(zeroReason.startsWith(QString::fromLatin1(c.refusal))) << zeroReason.toStdString();
      EXPECT_EQ(zeroReason, onesReason);
      continue;
    }
    ASSERT_FALSE(zeros.isNull()) << zeroReason.toStdString();
    ASSERT_FALSE(ones.isNull()) << onesReason.toStdString();
    EXPECT_TRUE(zeros == ones);
    int wrong = 0;
    for (int y = 0; y < zeros.height(); ++y)
      for (int x = 0; x < zeros.width(); ++x) wrong += zeros.pixel(x, y) != c.pixel(x, y);
    EXPECT_EQ(0, wrong);
  }
}

// Strips whose stated places or sizes libtiff does not use as stated are refused, however many
// other things libtiff warned about first (only its first 64 warnings are kept); a missing
// byte count is taken only where libtiff computes it exactly, for an uncompressed photo.
TEST(ZoTiffPhoto, StripsAreReadOnlyWhereAndAsTheFileStatesThem)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // 65 private tags libtiff does not know, each told by a warning while the directory is read.
  auto unknownTags = [](std::vector<RawEntry> entries) {
    for (std::uint16_t tag = 65100; tag < 65165; ++tag) entries.push_back(shortEntry(tag, 1));
    return entries;
  };
  auto without = [](std::vector<RawEntry> entries, std::uint16_t tag) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [tag](const RawEntry& e) { return e.tag == tag; }),
                  entries.end());
    return entries;
  };
  const QByteArray samples = rgbSamples(kW, kH);
  const QByteArray lzw = encodedRows(dir.filePath(QStringLiteral("scratch.tif")), COMPRESSION_LZW,
                                     kW, kH);
  ASSERT_FALSE(lzw.isEmpty());
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* refusal;  // null: loads
  };
  const Case cases[] = {
      {"strips of 7 rows, the second shorter than its rows, after 65 warnings",
       rawTiff(samples, unknownTags(rgbStrips(kW, kH, COMPRESSION_NONE, 7,
                                              {7 * kW * 3, 7 * kW * 3 - 5, 7 * kW * 3, 7 * kW * 3,
                                               kW * 3}))),
       "damaged TIFF file (the size given for strip 1, 772 bytes, is less than the 777 its "
       "pixels need)"},
      {"one strip shorter than its rows, after 65 warnings",
       rawTiff(samples, unknownTags(rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3 - 40))),
       "damaged TIFF file (the size given for strip 0, 3179 bytes, is less than the 3219 its "
       "pixels need)"},
      {"an uncompressed strip without its byte count",
       rawTiff(samples, without(rgbStrip(kW, kH, COMPRESSION_NONE, 0), 279)), nullptr},
      {"an LZW strip without its byte count",
       rawTiff(lzw, without(rgbStrip(kW, kH, COMPRESSION_LZW, 0), 279)),
       "damaged TIFF file (the sizes of its compressed strips are not given)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(writeFile(path, c.bytes));
    const std::string answer = loadInCappedChild(path);
    if (c.refusal) {
      EXPECT_EQ(0u, answer.find(c.refusal)) << answer;
    } else {
      EXPECT_EQ("loaded", answer);
      const QImage image = loadedOver(path, 0xff, nullptr);
      ASSERT_FALSE(image.isNull());
      const Layout rgb;
      EXPECT_EQ(image.pixel(kW - 1, kH - 1),
                qRgb(fixtureSample(rgb, kW - 1, kH - 1, 0), fixtureSample(rgb, kW - 1, kH - 1, 1),
                     fixtureSample(rgb, kW - 1, kH - 1, 2)));
    }
  }
}

// A classic TIFF whose photo, saved, could need more than the 4 GB the format addresses is
// refused when it is loaded, with what the user can do; the same photo as BigTIFF is not.
// 40000 x 30000 grey pixels of one bit (150 MB decoded, in a Deflate strip as short as the
// codec allows) become 4.8 GB of RGBA.
TEST(ZoTiffPhoto, PhotosThatCannotBeSavedInAClassicTiffAreRefusedAtLoad)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::uint32_t w = 40000, h = 30000;
  const std::uint64_t decoded = std::uint64_t(w) / 8 * h;
  const QByteArray strip(int(decoded / 1000), '\0');
  for (const bool bigTiff : {false, true}) {
    SCOPED_TRACE(bigTiff ? "BigTIFF" : "classic");
    StoredFile file({false, bigTiff}, strip);
    const std::uint64_t main = file.directory({
        {256, TIFF_LONG, {w}},
        {257, TIFF_LONG, {h}},
        {258, TIFF_SHORT, {1}},
        {259, TIFF_SHORT, {COMPRESSION_ADOBE_DEFLATE}},
        {262, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}},
        {273, TIFF_LONG, {file.pixelsAt()}},
        {277, TIFF_SHORT, {1}},
        {278, TIFF_LONG, {h}},
        {279, TIFF_LONG, {std::uint64_t(strip.size())}},
    });
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(writeFile(path, file.finish(main)));
    const std::string answer = loadInCappedChild(path);
    if (bigTiff) {
      // Past the size, into the picture's memory (capped here at 1 GB).
      EXPECT_EQ("not enough memory for the picture", answer);
    } else {
      EXPECT_EQ(0u, answer.find("too large to be saved as a classic TIFF")) << answer;
      EXPECT_NE(std::string::npos, answer.find("save it as BigTIFF")) << answer;
    }
  }
}

}  // namespace
