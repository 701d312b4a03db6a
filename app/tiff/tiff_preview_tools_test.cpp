// Previews and pages as the tools that write them make them: GDAL's overviews (gdaladdo, each of
// its resamplings, palette, planar and transparent pictures, pyramids of five and six levels,
// cloud-optimised files, empty tiles among them), thumbnails ImageMagick makes (sharpened,
// point-sampled, in stale tones, of the photo's size, two copies of one) joined by libtiff's
// tiffcp and marked by tiffset, beside pages of their own made the same way (a mirror, a crop, a
// 1-pixel shift, a dot, a label, a cloned patch, a block replaced, another picture, a
// transparency mask, a scan's second page, a level of a pyramid from another picture, a copy
// with one byte changed or its photometric tag changed alone). The first class opens, its
// previews left out, and saves twice to the same bytes; the second is refused in words, the
// file untouched. A case whose tool is missing is skipped, and says so.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tiff_pages_support.h"
#include "tiff_test_fixtures.h"

using namespace zotifftest;

namespace {

// `picture` with a fine texture laid over it (a few levels a pixel, the same for every run):
// a point-sampled reduction of it differs from an area-averaged one at every pixel.
QImage textured(const QImage& picture)
{
  QImage result = picture.convertToFormat(QImage::Format_ARGB32);
  std::uint32_t state = 12345;
  for (int y = 0; y < result.height(); ++y)
    for (int x = 0; x < result.width(); ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = int(state >> 27) - 16;  // -16 .. 15
      const QRgb p = result.pixel(x, y);
      auto c = [noise](int v) { return std::clamp(v + noise, 0, 255); };
      result.setPixel(x, y, qRgba(c(qRed(p)), c(qGreen(p)), c(qBlue(p)), qAlpha(p)));
    }
  return result;
}

// Writes `picture` as one RGB page (RGBA, unassociated alpha, with `alpha`).
bool writePhoto(const QString& path, const QImage& picture, bool alpha = false)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) return false;
  const int w = picture.width(), h = picture.height(), samples = alpha ? 4 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  if (alpha) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  bool ok = true;
  std::vector<std::uint8_t> row(size_t(w) * samples);
  for (int y = 0; y < h && ok; ++y) {
    for (int x = 0; x < w; ++x) {
      const QRgb p = picture.pixel(x, y);
      std::uint8_t* s = &row[size_t(x) * samples];
      s[0] = std::uint8_t(qRed(p));
      s[1] = std::uint8_t(qGreen(p));
      s[2] = std::uint8_t(qBlue(p));
      if (alpha) s[3] = std::uint8_t(qAlpha(p));
    }
    ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
  }
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  return ok;
}

// Writes `picture` (at most 256 colours) as a palette page of 8 bits; `shown` receives the
// picture as the palette shows it.
bool writePalettePhoto(const QString& path, const QImage& picture, QImage* shown)
{
  const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) return false;
  const int w = indexed.width(), h = indexed.height();
  std::vector<std::uint16_t> maps(3 * 256, 0);
  const QVector<QRgb> table = indexed.colorTable();
  for (int i = 0; i < table.size() && i < 256; ++i) {
    maps[size_t(i)] = std::uint16_t(qRed(table[i]) * 257);
    maps[256 + size_t(i)] = std::uint16_t(qGreen(table[i]) * 257);
    maps[512 + size_t(i)] = std::uint16_t(qBlue(table[i]) * 257);
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(tif, TIFFTAG_COLORMAP, maps.data(), maps.data() + 256, maps.data() + 512);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  bool ok = true;
  for (int y = 0; y < h && ok; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uchar*>(indexed.constScanLine(y)), std::uint32_t(y), 0) == 1;
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  *shown = indexed.convertToFormat(QImage::Format_ARGB32);
  return ok;
}

// One file made by tools, and what opening it answers.
struct ToolCase {
  const char* name;
  // Makes the file at its path from the photo written at `base`; false when a tool is missing.
  std::function<bool(const QString& base, const QString& path)> make;
  std::string answer;  // empty: as many previews as the file holds pages behind the photo
};

// Writes the photo `first` (with alpha when asked) and runs each case over it.
void runCases(const QImage& first, bool alpha, const std::vector<ToolCase>& cases)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString base = dir.filePath(QStringLiteral("base.tif"));
  ASSERT_TRUE(writePhoto(base, first, alpha));
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("made.tif"));
    QFile::remove(path);
    if (!c.make(base, path)) {
      std::printf("skipped: %s (a tool is missing)\n", c.name);
      continue;
    }
    const std::string answer = c.answer.empty() ? previewsLoaded(pagesOf(path) - 1) : c.answer;
    EXPECT_EQ(answer, openAndSaveAsUser(path, first));
  }
}

// `base` copied to `path`, then `tool` run over `path` with `arguments` behind it.
std::function<bool(const QString&, const QString&)> copyThen(const std::string& tool,
                                                             const std::string& arguments)
{
  return [tool, arguments](const QString& base, const QString& path) {
    return QFile::copy(base, path) && run(tool + " " + quoted(path) + " " + arguments);
  };
}

// `base` with a second page ImageMagick makes of it by `operations` (the page's own file then
// joined behind the photo by tiffcp), marked as reduced-resolution by tiffset when `marked`.
std::function<bool(const QString&, const QString&)> withPage(const std::string& operations,
                                                             bool marked)
{
  return [operations, marked](const QString& base, const QString& path) {
    const QString page = path + QStringLiteral(".page.tif");
    QFile::remove(page);
    return run("convert " + quoted(base) + " " + operations + " " + quoted(page)) &&
           run("tiffcp " + quoted(base) + " " + quoted(page) + " " + quoted(path)) &&
           (!marked || run("tiffset -d 1 -s 254 1 " + quoted(path)));
  };
}

// GDAL's overviews, of each resampling it offers, and its cloud-optimised files: each level
// made from the one above it (averages) or every 2nd, 4th, ... pixel (nearest).
TEST(ZoTiffPreviewTools, OverviewsMadeByGdalAreLeftOut)
{
  if (!run("gdaladdo --version")) GTEST_SKIP() << "gdaladdo (gdal-bin) is missing";
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  const QImage square = textured(photo.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  std::vector<ToolCase> cases;
  for (const char* resampling : {"nearest", "average", "bilinear", "cubic", "gauss", "lanczos", "mode"})
    cases.push_back({resampling, copyThen(std::string("gdaladdo -q -r ") + resampling, "2 4 8"), ""});
  cases.push_back({"planar, nearest",
                   [](const QString& base, const QString& path) {
                     return run("gdal_translate -q -co INTERLEAVE=BAND " + quoted(base) + " " +
                                quoted(path)) &&
                            run("gdaladdo -q -r nearest " + quoted(path) + " 2 4 8");
                   },
                   ""});
  cases.push_back({"cloud-optimised, average",
                   [](const QString& base, const QString& path) {
                     return run("gdal_translate -q -of COG -co BLOCKSIZE=128 "
                                "-co OVERVIEW_RESAMPLING=AVERAGE " +
                                quoted(base) + " " + quoted(path));
                   },
                   ""});
  // A pyramid of levels from two pictures: the third level shows the photo upside down.
  cases.push_back({"a level from another picture",
                   [](const QString& base, const QString& path) {
                     const QString a = path + QStringLiteral(".a.tif");
                     const QString b = path + QStringLiteral(".b.tif");
                     QFile::remove(a);
                     QFile::remove(b);
                     return QFile::copy(base, a) &&
                            run("gdaladdo -q -r average " + quoted(a) + " 2 4 8") &&
                            run("convert " + quoted(base) + " -flip " + quoted(b)) &&
                            run("gdaladdo -q -r average " + quoted(b) + " 2 4 8") &&
                            run("tiffcp " + quoted(a) + ",0,1 " + quoted(b) + ",2 " + quoted(a) +
                                ",3 " + quoted(path));
                   },
                   severalPages(4)});
  runCases(square, false, cases);

  // Five and six levels, of a larger photo.
  const QImage large = textured(photo.scaled(1024, 1024, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  runCases(large, false,
           {{"five levels, nearest", copyThen("gdaladdo -q -r nearest", "2 4 8 16 32"), ""},
            {"six levels, average", copyThen("gdaladdo -q -r average", "2 4 8 16 32 64"), ""}});

  // A palette photo: its overviews are nearest-neighbour ones, the only resampling of palettes.
  {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("palette.tif"));
    QImage shown;
    ASSERT_TRUE(writePalettePhoto(path, square, &shown));
    ASSERT_TRUE(run("gdaladdo -q -r nearest " + quoted(path) + " 2 4 8 16"));
    EXPECT_EQ(previewsLoaded(4), openAndSaveAsUser(path, shown));
  }

  // A transparent quarter: bilinear and Gaussian overviews make it a pixel larger along its
  // edges, their alpha 255 levels from the area mean there.
  QImage transparent = square.copy(0, 0, 256, 256);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) transparent.setPixel(x, y, qRgba(0, 0, 0, 0));
  runCases(transparent, true,
           {{"alpha, bilinear", copyThen("gdaladdo -q -r bilinear", "2 4"), ""},
            {"alpha, Gaussian", copyThen("gdaladdo -q -r gauss", "2 4"), ""},
            {"alpha, average", copyThen("gdaladdo -q -r average", "2 4"), ""}});
}

// A cloud-optimised file leaves tiles that hold nothing without place or bytes: read as the
// zeros they stand for, in the photo and in its overviews.
TEST(ZoTiffPreviewTools, EmptyTilesOfACloudOptimisedFileAreReadAsZeros)
{
  if (!run("gdal_translate --version")) GTEST_SKIP() << "gdal_translate (gdal-bin) is missing";
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  QImage picture = textured(photo.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  {
    QPainter painter(&picture);
    painter.fillRect(0, 0, 256, 256, Qt::black);
  }
  runCases(picture, false,
           {{"sparse, with overviews",
             [](const QString& base, const QString& path) {
               return run("gdal_translate -q -of COG -co SPARSE_OK=TRUE -co BLOCKSIZE=128 " +
                          quoted(base) + " " + quoted(path));
             },
             previewsLoaded(2) +
                 "; its 4 tiles stored empty will be written as tiles of zeros, the value they "
                 "stand for"},
            {"sparse, tiles alone",
             [](const QString& base, const QString& path) {
               return run("gdal_translate -q -co TILED=YES -co BLOCKXSIZE=128 -co BLOCKYSIZE=128 "
                          "-co SPARSE_OK=TRUE " +
                          quoted(base) + " " + quoted(path));
             },
             "loaded: its 4 tiles stored empty will be written as tiles of zeros, the value they "
             "stand for"}});
}

// GDAL stores a strip that holds nothing without place or bytes as well (SPARSE_OK), also in a
// page it appends behind the photo: read as the zeros it stands for, so that a reduced copy
// opens, while the zeros are compared as any other pixels: a page of its own stored so, or one
// whose empty strips stand where the photo is not black, is refused as a page.
TEST(ZoTiffPreviewTools, EmptyStripsOfASparsePageAreReadAsZeros)
{
  if (!run("gdal_translate --version && command -v tiffset"))
    GTEST_SKIP() << "gdal_translate (gdal-bin) or libtiff's tools are missing";
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  const QImage plain =
      textured(photo.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  // Black across its top quarter: the strips there hold only zeros.
  QImage picture = plain;
  {
    QPainter painter(&picture);
    painter.fillRect(0, 0, 512, 128, Qt::black);
  }
  QTemporaryDir plainDir;
  ASSERT_TRUE(plainDir.isValid());
  const QString plainBase = plainDir.filePath(QStringLiteral("plain.tif"));
  ASSERT_TRUE(writePhoto(plainBase, plain));
  // The photo written by GDAL from `photoFrom`, then a page made by `page` from `base` appended
  // to it by GDAL; the page's strips are checked to be stored empty where it is black.
  auto sparse = [](const std::string& photoFrom, const std::string& page,
                   const std::string& options = "") {
    return [=](const QString& base, const QString& path) {
      const std::string from = photoFrom.empty() ? quoted(base) : photoFrom;
      if (!run("gdal_translate -q -co SPARSE_OK=TRUE -co BLOCKYSIZE=16 " + options + " " + from +
               " " + quoted(path)) ||
          !run("gdal_translate -q -co SPARSE_OK=TRUE -co BLOCKYSIZE=8 -co APPEND_SUBDATASET=YES " +
               options + " " + page + " " + quoted(base) + " " + quoted(path)))
        return false;
      TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
      EXPECT_TRUE(tif && TIFFSetDirectory(tif, 1) && !TIFFIsTiled(tif));
      int empty = 0;
      for (std::uint32_t i = 0; tif && i < TIFFNumberOfStrips(tif); ++i)
        empty += TIFFGetStrileByteCount(tif, i) == 0 ? 1 : 0;
      if (tif) TIFFClose(tif);
      EXPECT_GT(empty, 0) << "GDAL stored no strip of the page empty";
      return true;
    };
  };
  auto marked = [](auto make) {
    return [make](const QString& base, const QString& path) {
      return make(base, path) && run("tiffset -d 1 -s 254 1 " + quoted(path));
    };
  };
  const std::string emptyStrips =
      "; its 8 strips stored empty will be written as strips of zeros, the value they stand for";
  const std::string halved = "-outsize 50% 50% -r average";
  runCases(picture, false,
           {{"halved, appended", sparse("", halved), previewsLoaded(1) + emptyStrips},
            {"halved, appended and marked reduced", marked(sparse("", halved)),
             previewsLoaded(1) + emptyStrips},
            {"halved, each colour a plane of its own", sparse("", halved, "-co INTERLEAVE=BAND"),
             previewsLoaded(1) +
                 "; its 24 strips stored empty will be written as strips of zeros, the value "
                 "they stand for"},
            {"a crop of the photo, marked reduced", marked(sparse("", "-srcwin 0 0 256 256")),
             severalPages(2)},
            {"halved from a picture black where the photo is not",
             sparse(quoted(plainBase), halved), severalPages(2)}});
}

// A block of a picture stored a plane a colour may be empty in one plane and hold samples in
// another (GDAL leaves each plane's tile that holds only zeros empty): the page is not taken for
// zeros from its first plane. Here the page is green (no red) where the photo is black: read as
// zeros, it would pass for the photo's reduced copy and be dropped.
TEST(ZoTiffPreviewTools, ATileEmptyInSomePlanesOnlyIsNotTakenForZeros)
{
  if (!run("gdal_translate --version")) GTEST_SKIP() << "gdal_translate (gdal-bin) is missing";
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  QImage picture =
      textured(photo.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  QImage green = picture;
  {
    QPainter painter(&picture);
    painter.fillRect(0, 0, 512, 128, Qt::black);
    QPainter greenPainter(&green);
    greenPainter.fillRect(0, 0, 512, 128, QColor(0, 200, 0));
  }
  QTemporaryDir greenDir;
  ASSERT_TRUE(greenDir.isValid());
  const QString greenBase = greenDir.filePath(QStringLiteral("green.tif"));
  ASSERT_TRUE(writePhoto(greenBase, green));
  const std::string planes = "-co TILED=YES -co SPARSE_OK=TRUE -co INTERLEAVE=BAND ";
  runCases(picture, false,
           {{"green where the photo is black, its red tiles empty",
             [&](const QString& base, const QString& path) {
               return run("gdal_translate -q -co BLOCKXSIZE=128 -co BLOCKYSIZE=128 " + planes +
                          quoted(base) + " " + quoted(path)) &&
                      run("gdal_translate -q -outsize 50% 50% -r average -co BLOCKXSIZE=64 "
                          "-co BLOCKYSIZE=64 -co APPEND_SUBDATASET=YES " +
                          planes + quoted(greenBase) + " " + quoted(path));
             },
             "several pages cannot be kept (a file of 2 pages; the pixels of page 2 (its "
             "samples) cannot be decoded here to show that it is a preview of the first): save "
             "each page as a photo of its own first"}});
}

// Thumbnails as cameras and converters make them, and pages of their own, each the second page
// of the photo made by ImageMagick.
TEST(ZoTiffPreviewTools, ThumbnailsBesidePagesOfTheirOwn)
{
  if (!run("command -v convert && command -v tiffcp && command -v tiffset"))
    GTEST_SKIP() << "ImageMagick or libtiff's tools are missing";
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  const std::string half = "-resize 225x150!";
  const std::string reduced = "-resize 50%";
  const std::string preview = previewsLoaded(1);
  const std::string pages = severalPages(2);
  const std::vector<ToolCase> cases = {
      // A camera's thumbnail, strongly sharpened (22.7 dB from the area mean).
      {"sharpened, marked", withPage("-resize 112x75! -unsharp 0x1+2.5+0", true), preview},
      {"sharpened, unmarked", withPage("-resize 112x75! -unsharp 0x1+2.5+0", false), preview},
      {"sharpened harder, as JPEG",
       withPage("-resize 112x75! -unsharp 0x0.8+4+0 -compress JPEG -quality 80", true), preview},
      {"point-sampled", withPage("-sample 225x150!", false), preview},
      {"a copy of the photo's size, marked", withPage("", true), preview},
      // Stale tones: a page marked reduced may show them; one unmarked may not.
      {"darkened by 12 levels, marked", withPage(half + " -evaluate subtract 4.706%", true), preview},
      {"in another colour balance, marked",
       withPage(half + " -channel R -evaluate add 5.5% -channel B -evaluate subtract 3.9% +channel",
                true),
       preview},
      {"darkened by 12 levels, unmarked", withPage(half + " -evaluate subtract 4.706%", false), pages},
      {"in another colour balance, unmarked",
       withPage(half + " -channel R -evaluate add 5.5% -channel B -evaluate subtract 3.9% +channel",
                false),
       pages},
      // Pages of their own.
      {"a copy of the photo's size, unmarked", withPage("", false), pages},
      // Other tones than stale ones, marked as reduced all the same.
      {"in grey, marked", withPage(half + " -colorspace Gray -type TrueColor", true), pages},
      {"negated, marked", withPage(half + " -negate", true), pages},
      {"in sepia, marked", withPage(half + " -sepia-tone 80%", true), pages},
      {"a mirror", withPage(reduced + " -flop", true), pages},
      {"another picture", withPage(reduced + " -flip", true), pages},
      {"a crop", withPage("-crop 400x266+20+20 +repage " + half, true), pages},
      {"a 1-pixel shift", withPage(reduced + " -roll +1+0", true), pages},
      {"a dot", withPage(reduced + " -fill white -draw 'rectangle 100,60 101,61'", true), pages},
      {"a date label",
       withPage(reduced + " -fill yellow -pointsize 14 -annotate +10+140 2019-06-01", true), pages},
      {"a cloned patch",
       withPage(reduced + " \\( +clone -crop 24x24+40+40 +repage \\) -geometry +150+80 -composite",
                true),
       pages},
      {"a block replaced", withPage(reduced + " -fill gray50 -draw 'rectangle 60,40 91,71'", true),
       pages},
      // A transparency mask of the photo (NewSubfileType 4), as scanners and editors store one.
      {"a transparency mask",
       [](const QString& base, const QString& path) {
         const QString mask = path + QStringLiteral(".mask.tif");
         QFile::remove(mask);
         return run("convert " + quoted(base) + " -threshold 50% -monochrome " + quoted(mask)) &&
                run("tiffcp " + quoted(base) + " " + quoted(mask) + " " + quoted(path)) &&
                run("tiffset -d 1 -s 254 4 " + quoted(path));
       },
       pages},
      // Two pages of a scan, joined by ImageMagick.
      {"a scan's second page",
       [](const QString& base, const QString& path) {
         const QString second = path + QStringLiteral(".second.tif");
         QFile::remove(second);
         return run("convert -size 225x150 xc:white -fill black -pointsize 12 "
                    "-annotate +10+20 'Page 2 of the letter' " +
                    quoted(second)) &&
                run("convert " + quoted(base) + " " + quoted(second) + " -adjoin " + quoted(path));
       },
       pages},
  };
  runCases(photo, false, cases);
}

// `base` with two copies of one thumbnail ImageMagick makes of it by `operations`
// (uncompressed unless `compression` names another for the second), joined behind it by tiffcp
// and both marked as reduced-resolution by tiffset; `edit` then applied to the file.
std::function<bool(const QString&, const QString&)> withCopies(
    const std::string& operations, const std::function<bool(const QString&)>& edit = nullptr,
    const std::string& compression = "")
{
  return [operations, edit, compression](const QString& base, const QString& path) {
    const QString thumb = path + QStringLiteral(".thumb.tif");
    const QString other = path + QStringLiteral(".other.tif");
    QFile::remove(thumb);
    QFile::remove(other);
    const std::string second = compression.empty() ? quoted(thumb) : quoted(other);
    return run("convert " + quoted(base) + " " + operations + " -compress None " + quoted(thumb)) &&
           (compression.empty() ||
            run("tiffcp -c " + compression + " " + quoted(thumb) + " " + quoted(other))) &&
           run("tiffcp " + quoted(base) + " " + quoted(thumb) + " " + second + " " + quoted(path)) &&
           run("tiffset -d 1 -s 254 1 " + quoted(path)) &&
           run("tiffset -d 2 -s 254 1 " + quoted(path)) && (!edit || edit(path));
  };
}

// Changes one byte of the third page's pixels in `path` (an uncompressed RGB page, a strip a
// few rows): the green of the pixel whose neighbourhood is flattest, by 128 levels. Its picture
// then shows a dot no filter makes, where the photo shows none.
bool withOneByteChanged(const QString& path)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return false;
  std::uint32_t w = 0, h = 0, rowsPerStrip = 0;
  std::uint16_t compression = 0, samples = 0;
  std::uint64_t stripOffset = 0;
  std::vector<std::uint32_t> pixels;
  int bestX = -1, bestY = -1;
  if (TIFFSetDirectory(tif, 2) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) &&
      compression == COMPRESSION_NONE && samples == 3 && w > 16 && h > 16) {
    pixels.resize(size_t(w) * h);
    if (TIFFReadRGBAImageOriented(tif, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
      int least = 1 << 30;
      for (int y = 8; y + 8 < int(h); ++y)
        for (int x = 8; x + 8 < int(w); ++x) {
          int lo = 255, hi = 0;
          for (int dy = -7; dy <= 7; ++dy)
            for (int dx = -7; dx <= 7; ++dx) {
              const int g = int(TIFFGetG(pixels[size_t(y + dy) * w + size_t(x + dx)]));
              lo = std::min(lo, g);
              hi = std::max(hi, g);
            }
          if (hi - lo < least) {
            least = hi - lo;
            bestX = x;
            bestY = y;
          }
        }
      stripOffset = TIFFGetStrileOffset(tif, std::uint32_t(bestY) / rowsPerStrip);
    }
  }
  TIFFClose(tif);
  if (bestX < 0 || !stripOffset) return false;
  QByteArray bytes = readAll(path);
  const qint64 at = qint64(stripOffset) +
                    (qint64(std::uint32_t(bestY) % rowsPerStrip) * w + bestX) * 3 + 1;
  if (at >= bytes.size()) return false;
  bytes[at] = char(std::uint8_t(bytes[at]) ^ 0x80);
  return writeFile(path, bytes);
}

// Copies of one thumbnail are left out as previews by their bytes alone, without decoding each:
// only where every strip holds the same bytes and every tag that shapes the picture is the same.
// A copy that differs in one byte of one strip, or in a tag alone, is proved by its pixels, and
// is refused where those show a page of its own.
TEST(ZoTiffPreviewTools, CopiesOfAThumbnailAreAlikeOnlyByteForByte)
{
  if (!run("command -v convert && command -v tiffcp && command -v tiffset"))
    GTEST_SKIP() << "ImageMagick or libtiff's tools are missing";
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  const std::string half = "-resize 50%";
  runCases(photo, false,
           {{"two copies alike", withCopies(half), previewsLoaded(2)},
            {"the second stored with LZW", withCopies(half, nullptr, "lzw"), previewsLoaded(2)},
            {"the second with one byte changed", withCopies(half, withOneByteChanged),
             severalPages(3)}});
  // A grey thumbnail whose copy is told white where it holds zeros (its photometric tag alone):
  // the same bytes, the photo negated.
  const QImage grey = photo.convertToFormat(QImage::Format_Grayscale8)
                          .convertToFormat(QImage::Format_ARGB32);
  const std::string greyHalf = half + " -colorspace Gray -type Grayscale";
  runCases(grey, false,
           {{"two grey copies alike", withCopies(greyHalf), previewsLoaded(2)},
            {"the second told white where it holds zeros",
             withCopies(greyHalf,
                        [](const QString& path) {
                          return run("tiffset -d 2 -s 262 0 " + quoted(path));
                        }),
             severalPages(3)}});
}

}  // namespace
