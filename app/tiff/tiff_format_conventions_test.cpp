// Conventions of the format that writers rely on: samples of undefined format (SampleFormat 4,
// as Pillow writes it back) are read as unsigned, and tiles written without data (no place, no
// bytes, as libtiff and cloud-optimised writers leave a tile that holds nothing) are read as
// the zeros they stand for; each such photo opens, saves and saves again to the same bytes.
// Signed and floating-point samples stay refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tiff_file.h"
#include "tiff_pages_support.h"

using namespace zotifftest;

namespace {

// The test picture: colours that change along both sides.
QImage gradient(int w, int h)
{
  QImage picture(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture.setPixel(x, y, qRgb(x * 4 % 256, y * 3 % 256, (x + y) % 256));
  return picture;
}

// Writes `picture` as RGB with `sampleFormat`, in strips, or in 16 x 16 tiles of which those for
// which `written` answers false are left unwritten (no place, no bytes).
bool writeRgb(const QString& path, const QImage& picture, std::uint16_t sampleFormat, bool tiled,
              const std::function<bool(int tx, int ty)>& written = nullptr)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) return false;
  const int w = picture.width(), h = picture.height();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
  auto sample = [&](int x, int y, int c) {
    const QRgb p = picture.pixel(x, y);
    return std::uint8_t(c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p));
  };
  bool ok = true;
  if (tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint8_t> tile(16 * 16 * 3);
    for (int ty = 0; ty < h && ok; ty += 16)
      for (int tx = 0; tx < w && ok; tx += 16) {
        if (written && !written(tx / 16, ty / 16)) continue;
        std::fill(tile.begin(), tile.end(), 0);
        for (int y = ty; y < std::min(h, ty + 16); ++y)
          for (int x = tx; x < std::min(w, tx + 16); ++x)
            for (int c = 0; c < 3; ++c) tile[size_t(((y - ty) * 16 + (x - tx)) * 3 + c)] = sample(x, y, c);
        ok = TIFFWriteTile(tif, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0) > 0;
      }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<std::uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h && ok; ++y) {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = sample(x, y, c);
      ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
    }
  }
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  return ok;
}

std::uint16_t sampleFormatOf(const QString& path)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return 0;
  std::uint16_t format = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFClose(tif);
  return format;
}

TEST(ZoTiffFormatConventions, UndefinedSamplesAreUnsignedAndEmptyTilesZeros)
{
  const QImage picture = gradient(40, 36);
  // The picture with the tiles at (1, 0) and (2, 2) left empty: zeros, black.
  QImage sparse = picture;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x)
      if ((x / 16 == 1 && y / 16 == 0) || (x / 16 == 2 && y / 16 == 2)) sparse.setPixel(x, y, qRgb(0, 0, 0));
  const auto sparseTiles = [](int tx, int ty) { return !((tx == 1 && ty == 0) || (tx == 2 && ty == 2)); };
  struct Case {
    const char* name;
    std::function<bool(const QString&)> write;
    QImage first;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"undefined samples in strips",
       [&](const QString& p) { return writeRgb(p, picture, SAMPLEFORMAT_VOID, false); }, picture,
       "loaded: "},
      {"undefined samples in tiles",
       [&](const QString& p) { return writeRgb(p, picture, SAMPLEFORMAT_VOID, true); }, picture,
       "loaded: "},
      {"two tiles left empty",
       [&](const QString& p) { return writeRgb(p, picture, SAMPLEFORMAT_UINT, true, sparseTiles); },
       sparse,
       "loaded: its 2 tiles stored empty will be written as tiles of zeros, the value they stand "
       "for"},
      {"signed samples",
       [&](const QString& p) { return writeRgb(p, picture, SAMPLEFORMAT_INT, false); }, picture,
       "signed samples cannot be edited: export the photo again as 8-bit RGB"},
      {"floating-point samples of 8 bits",
       [&](const QString& p) { return writeRgb(p, picture, SAMPLEFORMAT_IEEEFP, false); }, picture,
       "floating-point samples cannot be edited: export the photo again as 8-bit RGB"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    QFile::remove(path);
    ASSERT_TRUE(c.write(path));
    const std::uint16_t format = sampleFormatOf(path);
    EXPECT_EQ(c.answer, openAndSaveAsUser(path, c.first));
    // The format the file states is written back.
    EXPECT_EQ(format, sampleFormatOf(path));
  }
}

}  // namespace
