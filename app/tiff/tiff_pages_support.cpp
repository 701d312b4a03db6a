// tiff_pages_support.cpp - the sample photo, files of several pages and a photo opened and saved
// as a user would, for the tests of pages behind a photo.
#include "tiff_pages_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tiff_file.h"
#include "tiff_test_fixtures.h"

namespace zotifftest {

QImage samplePhoto()
{
  TIFF* tif = TIFFOpen(ZO_SAMPLES_DIR "/chelsea.tif", "r");
  if (!tif) return QImage();
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint32_t> raster(size_t(w) * h);
  QImage photo(int(w), int(h), QImage::Format_ARGB32);
  // TIFFReadRGBAImageOriented with ORIENTATION_TOPLEFT gives rows top first, one packed pixel
  // each, and stops at the first error. Only R, G and B are taken, and qRgb makes every pixel
  // opaque. If the read fails, the photo is returned null, but the file is still closed.
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t p = raster[size_t(y) * w + x];
        photo.setPixel(int(x), int(y), qRgb(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p))));
      }
  } else {
    photo = QImage();
  }
  TIFFClose(tif);
  return photo;
}

// Pages are written in the order given. When any page is marked subIfd, the first directory gets a
// SubIFD tag with that many zero offsets. libtiff then writes the next that many directories as
// its SubIFDs and fills in their offsets, so those pages must come right after the first.
bool writePages(const QString& path, const std::vector<Page>& pages)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) return false;
  bool ok = true;
  const std::uint16_t subIfds = std::uint16_t(
      std::count_if(pages.begin(), pages.end(), [](const Page& p) { return p.subIfd; }));
  for (const Page& page : pages) {
    const int w = page.picture.width(), h = page.picture.height();
    if (&page == &pages.front() && subIfds) {
      const std::vector<std::uint64_t> placeholders(subIfds, 0);
      TIFFSetField(tif, TIFFTAG_SUBIFD, subIfds, placeholders.data());
    }
    // A kind of 0 leaves NewSubfileType out entirely.
    if (page.kind) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.kind);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Sixteen rows per strip is a multiple of the 16-row blocks that JPEG with 2 x 2 subsampling
    // codes.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    if (page.jpeg) {
      // Only this call is checked: it fails where libtiff has no JPEG codec. A false ok then skips
      // every row and directory after it.
      ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, page.quality);
      // With this mode libtiff converts the RGB rows to YCbCr itself, so JPEG and LZW pages are
      // given the same interleaved RGB rows.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    std::vector<std::uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h && ok; ++y) {
      for (int x = 0; x < w; ++x) {
        const QRgb p = page.picture.pixel(x, y);
        row[size_t(x) * 3] = std::uint8_t(qRed(p));
        row[size_t(x) * 3 + 1] = std::uint8_t(qGreen(p));
        row[size_t(x) * 3 + 2] = std::uint8_t(qBlue(p));
      }
      // TIFFWriteScanline answers 1 on success; any other answer ends this page's rows and the
      // rest of the file.
      ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

int pagesOf(const QString& path)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return 0;
  // Only the main chain is counted, so SubIFDs add nothing: a pyramid beneath the photo still
  // counts 1. A file that cannot be opened counts 0.
  const int n = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return n;
}

std::string openAndSaveAsUser(const QString& path, const QImage& first)
{
  // Kept to check that a refused file is left byte for byte as it was.
  const QByteArray before = readAll(path);
  QString reason;
  const auto photo = ZoTiffPhoto::load(path, &reason);
  if (!photo) {
    EXPECT_EQ(before, readAll(path));
    return reason.toStdString();
  }
  // Both sides are compared as RGB32, so differences of format or alpha do not count.
  EXPECT_EQ(first.convertToFormat(QImage::Format_RGB32),
            photo->image().convertToFormat(QImage::Format_RGB32));
  QImage alpha(first.width(), first.height(), QImage::Format_Alpha8);
  alpha.fill(200);
  EXPECT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();
  // One directory after saving means every preview or page behind the photo was dropped.
  EXPECT_EQ(1, pagesOf(path));
  // The saved photo saved again: the same bytes.
  const QByteArray saved = readAll(path);
  const auto again = ZoTiffPhoto::load(path, &reason);
  EXPECT_TRUE(again) << reason.toStdString();
  if (again) {
    const QString copy = path + QStringLiteral(".again.tif");
    // QFile::copy does not overwrite, so any copy left from before is removed first.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(path, copy));
    EXPECT_TRUE(again->save(alpha, copy, &reason)) << reason.toStdString();
    EXPECT_TRUE(saved == readAll(copy)) << "a second save changed the saved photo";
    QFile::remove(copy);
  }
  return "loaded: " + photo->notes().join(QStringLiteral("; ")).toStdString();
}

std::string previewsLoaded(int n)
{
  // The wording differs for one preview and for several; the tests compare it exactly.
  if (n == 1)
    return "loaded: its preview image will be left out when saving: it would show the photo as "
           "it was";
  return "loaded: its " + std::to_string(n) +
         " preview images will be left out when saving: they would show the photo as it was";
}

std::string severalPages(int n)
{
  return "several pages cannot be kept (a file of " + std::to_string(n) +
         " pages): save each page as a photo of its own first";
}

bool run(const std::string& command)
{
  // The shell sends output and errors to /dev/null; only an exit status of 0 counts as success.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const QString& path)
{
  return "'" + std::string(QFile::encodeName(path).constData()) + "'";
}

}  // namespace zotifftest
