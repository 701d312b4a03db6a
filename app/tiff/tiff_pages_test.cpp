// Pages behind the photo and its SubIFDs: a page, marked as a reduced-resolution picture or not,
// or a SubIFD is left out as a preview only when its pixels show the first page reduced (inside
// uniform bars for a thumbnail of another shape). Real thumbnails (made here with filters other
// than the area average the photo code compares with, stored plain and as JPEG) open and are left
// out, as many as the file holds, a pyramid beneath the photo level by level; pages of their own
// (files joined, several pages as Pillow writes them, a scan at two resolutions, a thumbnail
// edited, a level of another picture) are refused, the file untouched. The tools' own previews
// and pages are in tiff_preview_tools_test.cpp.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tiff_file.h"
#include "tiff_pages_support.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"

using namespace zotifftest;

namespace {

// The filters thumbnails are made with here: none of them the area average the photo code
// compares with. Each is widened by the reduction factor, as image programs do when reducing.
enum class Filter { kTent, kLanczos3, kLanczos3Sharpened };

double kernel(Filter f, double x)
{
  x = std::abs(x);
  if (f == Filter::kTent) return std::max(0.0, 1 - x);
  if (x >= 3) return 0;
  if (x < 1e-9) return 1;
  const double pi = 3.14159265358979323846;
  return 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
}

// `source` reduced to w x h by `filter`, separably, rounded to 8 bits.
QImage resampled(const QImage& source, int w, int h, Filter filter)
{
  const double support = filter == Filter::kTent ? 1 : 3;
  auto axis = [&](int from, int to) {
    const double scale = double(from) / to;
    std::vector<std::vector<std::pair<int, double>>> weights(static_cast<size_t>(to));
    for (int o = 0; o < to; ++o) {
      const double centre = (o + 0.5) * scale - 0.5;
      double total = 0;
      for (int i = int(std::floor(centre - support * scale));
           i <= int(std::ceil(centre + support * scale)); ++i) {
        const double k = kernel(filter, (i - centre) / scale);
        if (k == 0) continue;
        weights[size_t(o)].push_back({std::clamp(i, 0, from - 1), k});
        total += k;
      }
      for (auto& [i, k] : weights[size_t(o)]) k /= total;
    }
    return weights;
  };
  const auto across = axis(source.width(), w);
  const auto down = axis(source.height(), h);
  std::vector<double> rows(size_t(source.height()) * w * 3);
  for (int y = 0; y < source.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    for (int x = 0; x < w; ++x)
      for (const auto& [i, k] : across[size_t(x)]) {
        double* out = &rows[(size_t(y) * w + x) * 3];
        out[0] += k * qRed(line[i]);
        out[1] += k * qGreen(line[i]);
        out[2] += k * qBlue(line[i]);
      }
  }
  QImage result(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double c[3] = {0, 0, 0};
      for (const auto& [j, k] : down[size_t(y)])
        for (int s = 0; s < 3; ++s) c[s] += k * rows[(size_t(j) * w + x) * 3 + s];
      auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
      result.setPixel(x, y, qRgb(byte(c[0]), byte(c[1]), byte(c[2])));
    }
  if (filter == Filter::kLanczos3Sharpened) {
    // An unsharp mask over the 3 x 3 pixels around each, as cameras and converters sharpen
    // their thumbnails.
    const QImage soft = result;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int blur[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const QRgb b = soft.pixel(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
            blur[0] += qRed(b);
            blur[1] += qGreen(b);
            blur[2] += qBlue(b);
          }
        const QRgb a = soft.pixel(x, y);
        auto sharp = [](int v, int sum) { return std::clamp(v + (v - sum / 9) * 6 / 10, 0, 255); };
        result.setPixel(
            x, y,
            qRgb(sharp(qRed(a), blur[0]), sharp(qGreen(a), blur[1]), sharp(qBlue(a), blur[2])));
      }
  }
  return result;
}

// A page of a letter: lines of text in black on white, the lines of `text` repeated, and a page
// number at its foot when given.
QImage letterPage(int w, int h, const QString& text, const QString& number = QString())
{
  QImage page(w, h, QImage::Format_ARGB32);
  page.fill(Qt::white);
  QPainter painter(&page);
  QFont font(QStringLiteral("Open Sans"));
  font.setPixelSize(h / 60);
  painter.setFont(font);
  painter.setPen(Qt::black);
  const int line = h / 40;
  for (int i = 0, y = h / 12; y < h * 5 / 6; ++i, y += line)
    painter.drawText(w / 10, y, text.mid((i * 17) % std::max(1, int(text.size()) - 60), 60));
  if (!number.isEmpty()) painter.drawText(w / 2, h * 19 / 20, number);
  painter.end();
  return page;
}

// A photo of saturated colours side by side, of like brightness, over a soft gradient: the
// edges between them are where JPEG's colour differences, kept once a 2 x 2 block, stray most
// from the photo's own colours.
QImage colourfulPhoto()
{
  QImage photo(600, 400, QImage::Format_RGB32);
  const QRgb patches[] = {qRgb(220, 40, 40),  qRgb(40, 160, 40),  qRgb(60, 60, 230),
                          qRgb(200, 180, 20), qRgb(160, 40, 200), qRgb(30, 170, 170)};
  for (int y = 0; y < photo.height(); ++y) {
    for (int x = 0; x < photo.width(); ++x) {
      const QRgb patch = patches[size_t((x / 100 + y / 100) % 6)];
      // Each patch fades a little towards its lower right corner.
      const int fade = (x % 100 + y % 100) / 8;
      photo.setPixel(x, y,
                     qRgb(std::max(0, qRed(patch) - fade), std::max(0, qGreen(patch) - fade),
                          std::max(0, qBlue(patch) - fade)));
    }
  }
  return photo;
}

// `picture` with the colours of `area` turned to their opposites around grey, each pixel's
// brightness (luma, as JPEG codes it) kept: a page alike in every grey but of other colours.
QImage withColoursTurned(QImage picture, const QRect& area)
{
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = picture.pixel(x, y);
      const double luma = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
      auto turned = [&](int c) { return std::clamp(int(std::lround(2 * luma - c)), 0, 255); };
      picture.setPixel(x, y, qRgb(turned(qRed(p)), turned(qGreen(p)), turned(qBlue(p))));
    }
  }
  return picture;
}

const std::string kOnePreview = previewsLoaded(1);
const std::string kTwoPreviews = previewsLoaded(2);

TEST(ZoTiffPages, OnlyAPageShowingTheFirstReducedIsLeftOutAsAPreview)
{
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  const int w = photo.width(), h = photo.height();
  // Another photo of the same kind: the cat turned round, its colours turned.
  QImage other = photo.mirrored(true, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = other.pixel(x, y);
      other.setPixel(x, y, qRgb(qBlue(p), qRed(p), qGreen(p)));
    }
  // The thumbnail with a label a user wrote on it: a page of its own, alike but for a corner.
  QImage labelled = resampled(photo, w / 2, h / 2, Filter::kLanczos3);
  {
    QPainter painter(&labelled);
    painter.fillRect(8, 8, 14, 9, Qt::white);
  }
  // A scan of a letter's page at 200 dpi (A4 reduced, to keep the test quick) with its
  // second page at 100 dpi behind it.
  const QString firstText = QStringLiteral(
      "Dear Anne, the garden is green again and the cat sleeps on the sofa all day long, waking "
      "only for dinner and for the birds at the window; we hope to see you in the spring.");
  const QString secondText = QStringLiteral(
      "On Sunday we took the train along the river to the old town, walked through the market "
      "and came home in the rain; next week the roof will be mended at last, so do come.");
  const int scanW = 827, scanH = 1169;
  const QImage letter = letterPage(scanW, scanH, firstText);
  const QImage colours = colourfulPhoto();
  const QImage coloursReduced = resampled(colours, 300, 200, Filter::kLanczos3);

  struct Case {
    const char* name;
    std::function<std::vector<Page>()> pages;
    QImage first;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a thumbnail half the size, Lanczos",
       [&] {
         return std::vector<Page>{{photo}, {resampled(photo, w / 2, h / 2, Filter::kLanczos3)}};
       },
       photo, kOnePreview},
      {"a thumbnail of 160 x 106, tent, JPEG",
       [&] {
         return std::vector<Page>{{photo}, {resampled(photo, 160, 106, Filter::kTent), true}};
       },
       photo, kOnePreview},
      {"a sharpened thumbnail of 112 x 75, JPEG",
       [&] {
         return std::vector<Page>{{photo},
                                  {resampled(photo, 112, 75, Filter::kLanczos3Sharpened), true}};
       },
       photo, kOnePreview},
      {"two thumbnails, half and a quarter",
       [&] {
         return std::vector<Page>{{photo},
                                  {resampled(photo, w / 2, h / 2, Filter::kLanczos3)},
                                  {resampled(photo, w / 4, h / 4, Filter::kTent), true}};
       },
       photo, kTwoPreviews},
      {"a scan with its page reduced to half the resolution",
       [&] {
         return std::vector<Page>{{letter},
                                  {resampled(letter, scanW / 2, scanH / 2, Filter::kTent)}};
       },
       letter, kOnePreview},
      {"a scan with its page reduced, JPEG",
       [&] {
         return std::vector<Page>{
             {letter}, {resampled(letter, scanW / 2, scanH / 2, Filter::kLanczos3), true}};
       },
       letter, kOnePreview},
      {"four thumbnails",
       [&] {
         std::vector<Page> pages{{photo}};
         for (int i = 2; i <= 5; ++i)
           pages.push_back({resampled(photo, w / i, h / i, Filter::kTent)});
         return pages;
       },
       photo,
       "loaded: its 4 preview images will be left out when saving: they would show the "
       "photo as it was"},
      // JPEG keeps one colour of each 2 x 2 block: at the edges between saturated colours a
      // thumbnail's pixels stray far from the photo's, by colour, not by brightness.
      {"a thumbnail of saturated colours, JPEG of quality 90",
       [&] {
         return std::vector<Page>{{colours}, {coloursReduced, true, 0, false, 90}};
       },
       colours, kOnePreview},
      {"a thumbnail of saturated colours, JPEG of quality 75",
       [&] {
         return std::vector<Page>{{colours}, {coloursReduced, true, 0, false, 75}};
       },
       colours, kOnePreview},
      {"a thumbnail of saturated colours, a part of it in other colours of like brightness",
       [&] {
         return std::vector<Page>{
             {colours},
             {withColoursTurned(coloursReduced, QRect(10, 10, 30, 30)), true, 0, false, 90}};
       },
       colours, severalPages(2)},
      // As many as a writer makes: each compared with the smallest proved above it.
      {"five thumbnails",
       [&] {
         std::vector<Page> pages{{photo}};
         for (int i = 2; i <= 6; ++i)
           pages.push_back({resampled(photo, w / i, h / i, Filter::kTent)});
         return pages;
       },
       photo,
       "loaded: its 5 preview images will be left out when saving: they would show the "
       "photo as it was"},
      // Pages of their own.
      {"files joined: another photo half the size",
       [&] {
         return std::vector<Page>{{photo}, {resampled(other, w / 2, h / 2, Filter::kLanczos3)}};
       },
       photo, severalPages(2)},
      {"files joined: another photo, JPEG",
       [&] {
         return std::vector<Page>{{photo}, {resampled(other, 160, 106, Filter::kTent), true}};
       },
       photo, severalPages(2)},
      {"the thumbnail labelled",
       [&] {
         return std::vector<Page>{{photo}, {labelled}};
       },
       photo, severalPages(2)},
      {"three pages: a thumbnail and another photo",
       [&] {
         return std::vector<Page>{{photo},
                                  {resampled(photo, w / 2, h / 2, Filter::kLanczos3)},
                                  {resampled(other, w / 4, h / 4, Filter::kLanczos3)}};
       },
       photo, severalPages(3)},
      {"three pages of their own",
       [&] {
         return std::vector<Page>{{photo},
                                  {resampled(other, w / 2, h / 2, Filter::kLanczos3)},
                                  {resampled(other.mirrored(), w / 4, h / 4, Filter::kTent)}};
       },
       photo, severalPages(3)},
      {"a scan whose second page, at half the resolution, is another page",
       [&] {
         return std::vector<Page>{{letter},
                                  {resampled(letterPage(scanW, scanH, secondText), scanW / 2,
                                             scanH / 2, Filter::kTent)}};
       },
       letter, severalPages(2)},
      {"a scan whose second page is the first with a page number",
       [&] {
         return std::vector<Page>{{letter},
                                  {resampled(letterPage(scanW, scanH, firstText, "2"), scanW / 2,
                                             scanH / 2, Filter::kTent)}};
       },
       letter, severalPages(2)},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("pages.tif"));
    QFile::remove(path);
    ASSERT_TRUE(writePages(path, c.pages()));
    EXPECT_EQ(c.answer, openAndSaveAsUser(path, c.first));
  }
}

std::uint32_t littleLong(const QByteArray& bytes, int at)
{
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(bytes[at + i]);
  return v;
}

// Where the entry of `tag` lies in the classic little-endian directory at `directory`; -1 when
// it holds none.
int entryIn(const QByteArray& bytes, std::uint32_t directory, std::uint16_t tag)
{
  const int count = std::uint8_t(bytes[int(directory)]) | std::uint8_t(bytes[int(directory) + 1])
                                                              << 8;
  for (int i = 0; i < count; ++i) {
    const int at = int(directory) + 2 + 12 * i;
    if ((std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8) == tag) return at;
  }
  return -1;
}

// The file at `path` (written by writePages, one SubIFD behind its first page) with its SubIFD
// replaced by an old-style JPEG picture of `thumbnail` as cameras write one: a JPEG stream named
// by JPEGInterchangeFormat and its length alone, without strips. False when Qt cannot write JPEG.
bool withOldStyleJpegSubIfd(const QString& path, const QImage& thumbnail)
{
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  if (!buffer.open(QIODevice::WriteOnly) || !thumbnail.save(&buffer, "JPG", 85)) return false;
  QByteArray bytes = readAll(path);
  if (bytes.size() < 8 || bytes.left(2) != "II") return false;
  bytes.append(QByteArray(bytes.size() % 2, '\0'));
  const std::uint32_t jpegAt = std::uint32_t(bytes.size());
  bytes += jpeg;
  bytes.append(QByteArray(bytes.size() % 2, '\0'));
  const std::uint32_t bitsAt = std::uint32_t(bytes.size());
  bytes += shorts({8, 8, 8});
  const std::uint32_t directory = std::uint32_t(bytes.size());
  const std::vector<RawEntry> entries = {
      longEntry(TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE),
      longEntry(TIFFTAG_IMAGEWIDTH, std::uint32_t(thumbnail.width())),
      longEntry(TIFFTAG_IMAGELENGTH, std::uint32_t(thumbnail.height())),
      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 3, longs({bitsAt})},
      shortEntry(TIFFTAG_COMPRESSION, COMPRESSION_OJPEG),
      shortEntry(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR),
      shortEntry(TIFFTAG_SAMPLESPERPIXEL, 3),
      longEntry(TIFFTAG_JPEGIFOFFSET, jpegAt),
      longEntry(TIFFTAG_JPEGIFBYTECOUNT, std::uint32_t(jpeg.size())),
      {TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, 2, shorts({2, 2})},
  };
  bytes += shorts({std::uint16_t(entries.size())});
  for (const RawEntry& e : entries) {
    bytes += shorts({e.tag, e.type}) + longs({e.count});
    bytes += (e.value + QByteArray(4, '\0')).left(4);
  }
  bytes += longs({0});
  const int subIfds = entryIn(bytes, littleLong(bytes, 4), TIFFTAG_SUBIFD);
  if (subIfds < 0 || littleLong(bytes, subIfds + 4) != 1) return false;
  bytes.replace(subIfds + 8, 4, longs({directory}));
  return writeFile(path, bytes);
}

// The file at `path` (written by writePages) with its second page's Compression set to
// `compression`, its bytes as they were.
bool withSecondPageCompression(const QString& path, std::uint16_t compression)
{
  QByteArray bytes = readAll(path);
  if (bytes.size() < 8 || bytes.left(2) != "II") return false;
  const std::uint32_t first = littleLong(bytes, 4);
  const int count = std::uint8_t(bytes[int(first)]) | std::uint8_t(bytes[int(first) + 1]) << 8;
  const std::uint32_t second = littleLong(bytes, int(first) + 2 + 12 * count);
  const int entry = second ? entryIn(bytes, second, TIFFTAG_COMPRESSION) : -1;
  if (entry < 0) return false;
  bytes.replace(entry + 8, 2, shorts({compression}));
  return writeFile(path, bytes);
}

// `inside` centred in a w x h picture of `bar`, in bars above and below or left and right.
QImage letterboxed(const QImage& inside, int w, int h, QColor bar)
{
  QImage result(w, h, QImage::Format_ARGB32);
  result.fill(bar);
  QPainter painter(&result);
  painter.drawImage((w - inside.width()) / 2, (h - inside.height()) / 2, inside);
  painter.end();
  return result;
}

// Pages marked as reduced-resolution pictures and the first page's SubIFDs are left out as its
// previews only when their pixels show it reduced, the photo whole or inside uniform bars as a
// camera fits it into a thumbnail of another shape; else the file is refused, untouched.
TEST(ZoTiffPages, MarkedPreviewsAndSubIfdsAreLeftOutOnlyWhenTheirPixelsShowThePhoto)
{
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  const int w = photo.width(), h = photo.height();
  const QImage other = photo.mirrored(true, false);
  constexpr std::uint32_t kReduced = FILETYPE_REDUCEDIMAGE;
  // 451 x 300 fitted into 160 x 120 (bars above and below) and 200 x 100 (left and right).
  const QImage wide = resampled(photo, 160, 106, Filter::kLanczos3Sharpened);
  const QImage tall = resampled(photo, 150, 100, Filter::kTent);
  QImage captioned = letterboxed(tall, 200, 100, QColor(40, 40, 40));
  {
    QPainter painter(&captioned);
    painter.fillRect(4, 40, 12, 20, QColor(90, 90, 90));
  }
  // A mark in a bar a few rows from the picture, where JPEG rings.
  QImage markedBar = letterboxed(wide, 160, 120, Qt::black);
  {
    QPainter painter(&markedBar);
    painter.fillRect(60, 2, 30, 3, QColor(100, 100, 100));
  }
  // A thumbnail in stale tones: 12 levels darker.
  QImage darkened = resampled(photo, w / 2, h / 2, Filter::kLanczos3);
  for (int y = 0; y < darkened.height(); ++y)
    for (int x = 0; x < darkened.width(); ++x) {
      const QRgb p = darkened.pixel(x, y);
      auto dark = [](int c) { return std::max(0, c - 12); };
      darkened.setPixel(x, y, qRgb(dark(qRed(p)), dark(qGreen(p)), dark(qBlue(p))));
    }
  const std::string subIfdOther =
      "a picture stored beneath the photo (SubIFD 1 of 1) cannot be kept, and it is not a preview "
      "of the photo: save it as a photo of its own first, or remove it with a TIFF tool";

  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::string answer;
    std::function<bool(const QString&)> edit = nullptr;  // then applied to the file written
  };
  const std::vector<Case> cases = {
      {"a page marked reduced showing the photo",
       {{photo}, {resampled(photo, w / 3, h / 3, Filter::kLanczos3), false, kReduced}},
       kOnePreview},
      {"a page marked reduced showing the photo, JPEG",
       {{photo}, {resampled(photo, 160, 106, Filter::kTent), true, kReduced}},
       kOnePreview},
      {"a page marked reduced showing another photo",
       {{photo}, {resampled(other, w / 3, h / 3, Filter::kLanczos3), false, kReduced}},
       severalPages(2)},
      {"a page marked reduced showing another photo, JPEG",
       {{photo}, {resampled(other, 160, 106, Filter::kTent), true, kReduced}},
       severalPages(2)},
      {"the photo in black bars above and below, JPEG",
       {{photo}, {letterboxed(wide, 160, 120, Qt::black), true, kReduced}},
       kOnePreview},
      {"the photo in grey bars left and right",
       {{photo}, {letterboxed(tall, 200, 100, QColor(40, 40, 40)), false, kReduced}},
       kOnePreview},
      {"another photo in black bars above and below, JPEG",
       {{photo},
        {letterboxed(resampled(other, 160, 106, Filter::kTent), 160, 120, Qt::black), true,
         kReduced}},
       severalPages(2)},
      {"the photo in black bars, one of which holds a mark by the picture, JPEG",
       {{photo}, {markedBar, true, kReduced}},
       severalPages(2)},
      {"the photo in bars, one of which holds a mark",
       {{photo}, {captioned, false, kReduced}},
       severalPages(2)},
      {"the photo squeezed into another shape, unbarred",
       {{photo}, {resampled(photo, 160, 120, Filter::kTent), true, kReduced}},
       kOnePreview},
      {"a SubIFD showing the photo",
       {{photo}, {resampled(photo, w / 4, h / 4, Filter::kLanczos3), false, kReduced, true}},
       kOnePreview},
      {"a SubIFD showing the photo, JPEG",
       {{photo}, {resampled(photo, 160, 106, Filter::kLanczos3Sharpened), true, kReduced, true}},
       kOnePreview},
      {"a SubIFD showing the photo in bars, old-style JPEG",
       {{photo}, {resampled(photo, 4, 3, Filter::kTent), false, kReduced, true}},
       kOnePreview,
       [&](const QString& path) {
         return withOldStyleJpegSubIfd(path, letterboxed(wide, 160, 120, Qt::black));
       }},
      {"an unmarked SubIFD showing another photo",
       {{photo}, {resampled(other, w / 4, h / 4, Filter::kLanczos3), false, 0, true}},
       subIfdOther},
      // A raw converter's or scanner's full picture beneath its preview.
      {"a SubIFD larger than the photo",
       {{resampled(photo, w / 2, h / 2, Filter::kTent)}, {photo, false, 0, true}},
       subIfdOther},
      {"a first page marked reduced, the full picture in its SubIFD",
       {{resampled(photo, w / 2, h / 2, Filter::kTent), false, kReduced}, {photo, false, 0, true}},
       "several pages cannot be kept (the first page is a preview of another): save the "
       "full-size page as a photo of its own first"},
      {"a SubIFD showing another photo in bars, old-style JPEG",
       {{photo}, {resampled(photo, 4, 3, Filter::kTent), false, kReduced, true}},
       subIfdOther,
       [&](const QString& path) {
         return withOldStyleJpegSubIfd(
             path, letterboxed(resampled(other, 160, 106, Filter::kTent), 160, 120, Qt::black));
       }},
      {"a page marked reduced whose pixels cannot be decoded here",
       {{photo}, {resampled(photo, w / 3, h / 3, Filter::kTent), false, kReduced}},
       "several pages cannot be kept (a file of 2 pages; the pixels of page 2 (compression type "
       "34712) cannot be decoded here to show that it is a preview of the first): save each page "
       "as a photo of its own first",
       [](const QString& path) { return withSecondPageCompression(path, 34712); }},
      // Copies of one thumbnail stored byte for byte alike: the copy is proved by its bytes, not
      // decoded again; a copy unmarked is proved by its pixels, its tones then held to the photo's.
      {"two copies of one thumbnail, marked",
       {{photo},
        {resampled(photo, w / 2, h / 2, Filter::kLanczos3), false, kReduced},
        {resampled(photo, w / 2, h / 2, Filter::kLanczos3), false, kReduced}},
       kTwoPreviews},
      {"a darkened thumbnail marked, and a copy of it unmarked",
       {{photo}, {darkened, false, kReduced}, {darkened}},
       severalPages(3)},
      {"a darkened thumbnail marked",
       {{photo}, {darkened, false, kReduced}},
       kOnePreview},
      {"a marked page and a SubIFD, each showing the photo",
       {{photo},
        {resampled(photo, w / 4, h / 4, Filter::kTent), true, kReduced, true},
        {resampled(photo, w / 2, h / 2, Filter::kLanczos3), false, kReduced}},
       kTwoPreviews},
      {"a marked page showing the photo and a SubIFD showing another",
       {{photo},
        {resampled(other, w / 4, h / 4, Filter::kTent), true, kReduced, true},
        {resampled(photo, w / 2, h / 2, Filter::kLanczos3), false, kReduced}},
       subIfdOther},
      {"three marked pages and two SubIFDs, each showing the photo",
       {{photo},
        {resampled(photo, w / 6, h / 6, Filter::kTent), false, kReduced, true},
        {resampled(photo, w / 5, h / 5, Filter::kTent), false, kReduced, true},
        {resampled(photo, w / 4, h / 4, Filter::kTent), false, kReduced},
        {resampled(photo, w / 3, h / 3, Filter::kTent), false, kReduced},
        {resampled(photo, w / 2, h / 2, Filter::kTent), false, kReduced}},
       "loaded: its 5 preview images will be left out when saving: they would show the photo as "
       "it was"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("previews.tif"));
    QFile::remove(path);
    ASSERT_TRUE(writePages(path, c.pages));
    if (c.edit && !c.edit(path)) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    EXPECT_EQ(c.answer, openAndSaveAsUser(path, photo));
  }
}

// The entries of the classic little-endian directory at `at`, 12 bytes each.
std::vector<QByteArray> entriesAt(const QByteArray& bytes, std::uint32_t at)
{
  const int count = std::uint8_t(bytes[int(at)]) | std::uint8_t(bytes[int(at) + 1]) << 8;
  std::vector<QByteArray> entries;
  for (int i = 0; i < count; ++i) entries.push_back(bytes.mid(int(at) + 2 + 12 * i, 12));
  return entries;
}

// Writes `levels` (the photo first, then each smaller level, each marked reduced-resolution) as
// a pyramid beneath the photo, as image editors store one: each level a SubIFD of the one above
// it (`nested`), or the levels one chain of directories, the first of them the photo's SubIFD.
// libtiff writes them side by side beneath the photo; they are then linked. False when libtiff
// cannot.
bool writeSubIfdPyramid(const QString& path, const std::vector<QImage>& levels, bool nested)
{
  std::vector<Page> pages{{levels.front()}};
  for (size_t i = 1; i < levels.size(); ++i)
    pages.push_back({levels[i], false, FILETYPE_REDUCEDIMAGE, true});
  if (!writePages(path, pages)) return false;
  QByteArray bytes = readAll(path);
  if (bytes.left(2) != "II") return false;
  const int entry = entryIn(bytes, littleLong(bytes, 4), TIFFTAG_SUBIFD);
  if (entry < 0) return false;
  const std::uint32_t count = littleLong(bytes, entry + 4);
  std::vector<std::uint32_t> offsets;
  if (count == 1) offsets.push_back(littleLong(bytes, entry + 8));
  for (std::uint32_t i = 0; count > 1 && i < count; ++i)
    offsets.push_back(littleLong(bytes, int(littleLong(bytes, entry + 8) + 4 * i)));
  if (!nested) {
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
      const int entries = int(entriesAt(bytes, offsets[i]).size());
      bytes.replace(int(offsets[i]) + 2 + 12 * entries, 4, longs({offsets[i + 1]}));
    }
  } else {
    // From the lowest up: each level's directory written again with a SubIFD entry for the one
    // below it (in the order of tags), the level above it then pointing at the new one.
    for (size_t i = offsets.size() - 1; i-- > 0;) {
      std::vector<QByteArray> entries = entriesAt(bytes, offsets[i]);
      const QByteArray below = shorts({TIFFTAG_SUBIFD, TIFF_IFD}) + longs({1, offsets[i + 1]});
      auto at = std::find_if(entries.begin(), entries.end(), [](const QByteArray& e) {
        return (std::uint8_t(e[0]) | std::uint8_t(e[1]) << 8) > TIFFTAG_SUBIFD;
      });
      entries.insert(at, below);
      bytes.append(QByteArray(bytes.size() % 2, '\0'));
      offsets[i] = std::uint32_t(bytes.size());
      bytes += shorts({std::uint16_t(entries.size())});
      for (const QByteArray& e : entries) bytes += e;
      bytes += longs({0});
    }
  }
  bytes.replace(entry + 4, 8, longs({1, offsets[0]}));
  return writeFile(path, bytes);
}

// A pyramid beneath the photo, as image editors store one, is proved level by level: each level
// against the one above it; one level of another picture refuses the file in the words of the
// SubIFD it lies beneath.
TEST(ZoTiffPages, PyramidsBeneathThePhotoAreProvedLevelByLevel)
{
  const QImage sample = samplePhoto();
  ASSERT_FALSE(sample.isNull());
  auto scaled = [](const QImage& from, int w, int h) {
    return from.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
  };
  const QImage photo = scaled(sample, 64, 48);
  const QImage half = scaled(photo, 32, 24), quarter = scaled(half, 16, 12);
  const QImage large = scaled(sample, 400, 266);
  std::vector<QImage> deep{large};
  for (int i = 0; i < 5; ++i)
    deep.push_back(scaled(deep.back(), deep.back().width() / 2, deep.back().height() / 2));
  const std::string otherLevel =
      "a picture stored beneath the photo (SubIFD 1 of 1) cannot be kept, and it is not a preview "
      "of the photo: save it as a photo of its own first, or remove it with a TIFF tool";
  struct Case {
    const char* name;
    std::vector<QImage> levels;
    bool nested;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"two levels, each beneath the one above", {photo, half, quarter}, true, previewsLoaded(2)},
      {"two levels, one chain beneath the photo", {photo, half, quarter}, false, previewsLoaded(2)},
      {"five levels, each beneath the one above", deep, true, previewsLoaded(5)},
      {"five levels, one chain beneath the photo", deep, false, previewsLoaded(5)},
      {"the lowest level another picture, nested",
       {photo, half, quarter.mirrored(true, false)}, true, otherLevel},
      {"the lowest level another picture, chained",
       {photo, half, quarter.mirrored(true, false)}, false, otherLevel},
      {"a level larger than the one above it",
       {photo, quarter, half}, true, previewsLoaded(2)},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("pyramid.tif"));
    QFile::remove(path);
    ASSERT_TRUE(writeSubIfdPyramid(path, c.levels, c.nested));
    EXPECT_EQ(1, pagesOf(path));
    EXPECT_EQ(c.answer, openAndSaveAsUser(path, c.levels.front()));
  }
}

// Pages joined by the tools users join them with: libtiff's tiffcp and Pillow. Skipped where
// the tool is missing.
TEST(ZoTiffPages, PagesJoinedByToolsAreRefused)
{
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("a.tif"));
  const QString second = dir.filePath(QStringLiteral("b.tif"));
  const QString joined = dir.filePath(QStringLiteral("joined.tif"));
  ASSERT_TRUE(writePages(first, {{photo}}));
  ASSERT_TRUE(writePages(second, {{resampled(photo.mirrored(true, false), photo.width() / 2,
                                             photo.height() / 2, Filter::kTent)}}));
  auto quoted = [](const QString& p) { return "'" + std::string(QFile::encodeName(p)) + "'"; };
  if (std::system(
          ("tiffcp " + quoted(first) + " " + quoted(second) + " " + quoted(joined) + " 2>/dev/null")
              .c_str()) == 0) {
    EXPECT_EQ(2, pagesOf(joined));
    EXPECT_EQ(severalPages(2), openAndSaveAsUser(joined, photo));
  } else {
    std::printf("skipped: tiffcp is missing\n");
  }
  QFile::remove(joined);
  const std::string pillow =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
      "a = Image.open(sys.argv[1]); b = Image.open(sys.argv[2]); "
      "a.save(sys.argv[3], save_all=True, append_images=[b])\" " +
      quoted(first) + " " + quoted(second) + " " + quoted(joined) + " 2>/dev/null";
  if (std::system(pillow.c_str()) == 0) {
    EXPECT_EQ(2, pagesOf(joined));
    EXPECT_EQ(severalPages(2), openAndSaveAsUser(joined, photo));
  } else {
    std::printf("skipped: Pillow is missing\n");
  }
}

}  // namespace
