// A photo whose saved file passes 2 GiB: every offset and size of the writer is 64-bit. Slow
// (gigabytes of memory and disk), so it runs only when slow tests are asked for.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tiff_file.h"

namespace {

// Samples of pixel (x, y), channel s: different along both axes and across channels.
std::uint8_t sample(std::uint32_t x, std::uint32_t y, int s)
{
  return std::uint8_t((x * 7 + y * 13 + std::uint32_t(s) * 71 + (x ^ y)) & 255);
}

}  // namespace

TEST(ZoTiffPhotoLarge, APhotoSavedPastTwoGigabytesKeepsItsTagsAndPixels)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.tif"));
  // 24000 x 24000 RGB in strips of 64 rows, uncompressed: 1.7 GB read, 2.3 GB written with alpha.
  const std::uint32_t w = 24000, h = 24000;
  const char description[] = "scan of a plate";
  {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
    std::vector<std::uint8_t> row(size_t(w) * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x)
        for (int s = 0; s < 3; ++s) row[size_t(x) * 3 + s] = sample(x, y, s);
      ASSERT_EQ(1, TIFFWriteScanline(tif, row.data(), y, 0));
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
  }
  QString reason;
  auto photo = ZoTiffPhoto::load(path, &reason);
  ASSERT_TRUE(photo) << reason.toStdString();
  QImage alpha(int(w), int(h), QImage::Format_Alpha8);
  ASSERT_FALSE(alpha.isNull());
  for (std::uint32_t y = 0; y < h; ++y)
    std::fill_n(alpha.scanLine(int(y)), w, std::uint8_t(y % 251));
  ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();
  photo.reset();
  EXPECT_GT(QFile(path).size(), qint64(1) << 31);

  {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    ASSERT_TRUE(tif);
    char* text = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text));
    EXPECT_STREQ(description, text);
    TIFFClose(tif);
  }
  const auto back = ZoTiffPhoto::load(path, &reason);
  ASSERT_TRUE(back) << reason.toStdString();
  for (const std::uint32_t y : {0u, 1u, 12345u, h - 1}) {
    for (const std::uint32_t x : {0u, 777u, w - 1}) {
      const QRgb p = back->image().pixel(int(x), int(y));
      EXPECT_EQ(qRgba(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2), int(y % 251)), p)
          << x << "," << y;
    }
  }
}
