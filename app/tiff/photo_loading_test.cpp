// A photo's load answering once its picture is decoded: the picture may be read while the pages
// behind it are proved previews, and the load then ends as a whole load would, loaded or refused.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "photo_loading.h"
#include "tiff_file.h"
#include "tiff_pages_support.h"

using namespace zotifftest;

namespace {

QByteArray contents(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `photo` reduced to half its size by the mean of each 2 x 2 block, as overviews are made.
QImage halved(const QImage& photo)
{
  QImage half(photo.width() / 2, photo.height() / 2, QImage::Format_ARGB32);
  for (int y = 0; y < half.height(); ++y)
    for (int x = 0; x < half.width(); ++x) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const QRgb p = photo.pixel(2 * x + dx, 2 * y + dy);
          sum[0] += qRed(p);
          sum[1] += qGreen(p);
          sum[2] += qBlue(p);
        }
      half.setPixel(x, y, qRgb((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4));
    }
  return half;
}

// Every pixel of `picture`, read as the file run reads it while the load goes on.
std::vector<QRgb> pixelsOf(const QImage& picture)
{
  std::vector<QRgb> pixels(size_t(picture.width()) * size_t(picture.height()));
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(pixels.data() + size_t(y) * size_t(picture.width()), picture.constScanLine(y),
                size_t(picture.width()) * 4);
  return pixels;
}

}  // namespace

TEST(ZoTiffLoading, ThePictureIsReadWhileTheRestOfTheLoadGoesOn)
{
  const QImage photo = samplePhoto();
  ASSERT_FALSE(photo.isNull());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage other = photo.mirrored(true, false);
  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::string refusal;  // empty: loads
  };
  const Case cases[] = {
      {"a photo alone", {{photo}}, ""},
      {"with a thumbnail marked reduced", {{photo}, {halved(photo), false, 1}}, ""},
      {"with a page of its own marked reduced", {{photo}, {halved(other), false, 1}},
       severalPages(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(writePages(path, c.pages));
    const QByteArray before = contents(path);

    // Loaded whole, for what the load in two steps must give.
    QString wholeReason;
    const std::unique_ptr<ZoTiffPhoto> whole = ZoTiffPhoto::load(path, &wholeReason);
    EXPECT_EQ(c.refusal.empty(), bool(whole)) << wholeReason.toStdString();

    QString reason;
    std::unique_ptr<ZoTiffLoading> loading = ZoTiffPhoto::startLoad(QFile::encodeName(path), &reason);
    ASSERT_TRUE(loading) << reason.toStdString();
    // The picture, whatever becomes of the load.
    const std::vector<QRgb> read = pixelsOf(loading->image());
    EXPECT_EQ(pixelsOf(photo.convertToFormat(QImage::Format_ARGB32)), read);
    std::unique_ptr<ZoTiffPhoto> loaded = loading->finish(&reason);
    if (c.refusal.empty()) {
      ASSERT_TRUE(loaded) << reason.toStdString();
      // The bytes the window was built on are the photo's, which a save writes.
      EXPECT_EQ(loading->pixels(), loaded->image().constBits());
      EXPECT_EQ(read, pixelsOf(loaded->image()));
      EXPECT_EQ(whole->notes(), loaded->notes());
      EXPECT_EQ(QCryptographicHash::hash(before, QCryptographicHash::Sha256), loaded->loadedDigest());
      // It saves as the photo loaded whole does.
      const QImage alpha(loaded->image().size(), QImage::Format_Alpha8);
      QImage opaque = alpha;
      opaque.fill(255);
      const QString saved = dir.filePath(QStringLiteral("saved.tif"));
      const QString savedWhole = dir.filePath(QStringLiteral("saved whole.tif"));
      ASSERT_TRUE(QFile::copy(path, saved));
      ASSERT_TRUE(QFile::copy(path, savedWhole));
      EXPECT_TRUE(loaded->save(opaque, saved, &reason)) << reason.toStdString();
      EXPECT_TRUE(whole->save(opaque, savedWhole, &reason)) << reason.toStdString();
      EXPECT_EQ(contents(savedWhole), contents(saved));
      QFile::remove(saved);
      QFile::remove(savedWhole);
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(c.refusal, reason.toStdString());
      EXPECT_EQ(wholeReason, reason);
      // A refused load's picture stays readable until the loading goes (the window built on it
      // goes first).
      EXPECT_EQ(read, pixelsOf(loading->image()));
    }
    loading.reset();
    EXPECT_EQ(before, contents(path));
    // A load left without being finished ends with its object, the file as it was.
    {
      const std::unique_ptr<ZoTiffLoading> left = ZoTiffPhoto::startLoad(QFile::encodeName(path));
      ASSERT_TRUE(left);
    }
    EXPECT_EQ(before, contents(path));
    QFile::remove(path);
  }
  // A file refused before its picture is decoded answers no loading, with the reason.
  const QString text = dir.filePath(QStringLiteral("text.tif"));
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no picture\n");
  }
  QString reason;
  EXPECT_FALSE(ZoTiffPhoto::startLoad(QFile::encodeName(text), &reason));
  EXPECT_EQ(QStringLiteral("not a TIFF file"), reason);
}
