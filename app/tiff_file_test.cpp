// The photo of a file run alone: which TIFFs load (and as what), and the save step: complete
// files only, nothing left behind by a failure, the file's permissions kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include "tiff_file.h"

#include <sys/stat.h>

namespace {

// A w x h picture whose colours and alpha vary with the position; alpha 0 and 255 included.
QImage patterned(int w, int h, QImage::Format format = QImage::Format_ARGB32)
{
  // Built as ARGB32 first, so every format gets the same colours; pixel (2,3), for example, is red
  // 18, green 39, blue 25, alpha 62+21 = 83.
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y,
                     qRgba(x * 9 % 256, y * 13 % 256, (x + y) * 5 % 256,
                           x == 0   ? 0
                           : x == 1 ? 255
                                    : (x * 31 + y * 7) % 256));
  // A conversion to an opaque format such as RGB32 turns every alpha into 255.
  return format == QImage::Format_ARGB32 ? image : image.convertToFormat(format);
}

// An empty array when the file cannot be opened, so a missing file compares unequal to one with
// content.
QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each layout is saved with Qt's own TIFF writer and must come back as ARGB32 of the same size.
TEST(ZoTiffFile, LoadsEveryEightBitLayoutAsStraightArgb)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QImage argb = patterned(7, 5);
  struct Case {
    const char* name;
    QImage stored;
    bool opaque;  // the stored layout has no alpha
  };
  // The premultiplied case stores alpha associated with the colours; grey and palette drop the
  // alpha.
  const Case cases[] = {
      {"rgb", argb.convertToFormat(QImage::Format_RGB32), true},
      {"rgba", argb, false},
      {"premultiplied", argb.convertToFormat(QImage::Format_ARGB32_Premultiplied), false},
      {"grey", argb.convertToFormat(QImage::Format_Grayscale8), true},
      {"palette", argb.convertToFormat(QImage::Format_Indexed8), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".tif"));
    ASSERT_TRUE(c.stored.save(path, "TIFF"));
    QString error;
    const QImage loaded = zoLoadTiff(path, &error);
    ASSERT_FALSE(loaded.isNull()) << error.toStdString();
    EXPECT_EQ(QImage::Format_ARGB32, loaded.format());
    EXPECT_EQ(argb.size(), loaded.size());
    // Colours as stored wherever they are opaque; alpha as stored (255 without alpha).
    const QImage expected = c.stored.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
      for (int x = 0; x < argb.width(); ++x) {
        const QRgb want = expected.pixel(x, y);
        const QRgb got = loaded.pixel(x, y);
        // Alpha survives premultiplication exactly, so even the premultiplied case must give back
        // the original alpha.
        EXPECT_EQ(c.opaque ? 255 : qAlpha(argb.pixel(x, y)), qAlpha(got)) << x << "," << y;
        // Colours are compared only where opaque: at lower alpha the premultiplied and palette
        // forms lose colour precision, and at alpha 0 the colour is gone.
        if (qAlpha(want) == 255) EXPECT_EQ(want, got) << x << "," << y;
      }
    }
  }
}

TEST(ZoTiffFile, LoadsPhotosBeyondTheReadersDefaultLimit)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // 6000 x 6000 x 4 bytes: 144 MB decoded, above the reader's default of 128 MB; one colour, so
  // the compressed file stays small.
  const QString path = dir.filePath(QStringLiteral("large.tif"));
  {
    // 6000 x 6000 RGB32 is 144 MB once decoded.
    QImage large(6000, 6000, QImage::Format_RGB32);
    ASSERT_FALSE(large.isNull());
    large.fill(qRgb(40, 90, 160));
    QImageWriter writer(path, "tiff");
    writer.setCompression(1);
    ASSERT_TRUE(writer.write(large)) << writer.errorString().toStdString();
  }
  const int before = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(128);
  // With the limit at 128 MB a plain reader refuses the picture, so the load below succeeds only
  // through zoLoadTiff's own lift of the limit.
  EXPECT_TRUE(QImageReader(path, "tiff").read().isNull());
  QString error;
  const QImage loaded = zoLoadTiff(path, &error);
  // Restored before the assertions, so a failing test cannot leave the process-wide limit changed
  // for later tests.
  QImageReader::setAllocationLimit(before);
  ASSERT_FALSE(loaded.isNull()) << error.toStdString();
  EXPECT_EQ(QSize(6000, 6000), loaded.size());
  EXPECT_EQ(qRgba(40, 90, 160, 255), loaded.pixel(5999, 5999));
}

TEST(ZoTiffFile, RefusesWhatAFileRunCannotEdit)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath(QStringLiteral("png.tif"));
  // A PNG under a .tif name: zoLoadTiff forces the TIFF handler and does not decide the format
  // from content, so this must be refused.
  ASSERT_TRUE(patterned(4, 4).save(png, "PNG"));
  const QString deep = dir.filePath(QStringLiteral("deep.tif"));
  ASSERT_TRUE(patterned(4, 4, QImage::Format_RGBA64).save(deep, "TIFF"));
  // Without this check a writer that fell back to 8 bits would leave the deep case testing
  // nothing.
  ASSERT_EQ(QImage::Format_RGBA64, QImageReader(deep).imageFormat()) << "16-bit fixture";
  const QString cut = dir.filePath(QStringLiteral("cut.tif"));
  const QString whole = dir.filePath(QStringLiteral("whole.tif"));
  ASSERT_TRUE(patterned(64, 64).save(whole, "TIFF"));
  // The first 40 bytes of a valid TIFF: the start looks right but the rest is cut off.
  ASSERT_TRUE(writeFile(cut, readAll(whole).left(40)));
  const QString text = dir.filePath(QStringLiteral("text.tif"));
  ASSERT_TRUE(writeFile(text, "not a picture\n"));

  for (const QString& path :
       {png, deep, cut, text, dir.filePath(QStringLiteral("missing.tif")), dir.path()}) {
    SCOPED_TRACE(path.toStdString());
    QString error;
    EXPECT_TRUE(zoLoadTiff(path, &error).isNull());
    // Every message zoLoadTiff builds begins with the path.
    EXPECT_TRUE(error.startsWith(path)) << error.toStdString();
  }
}

TEST(ZoTiffFile, SaveKeepsAlphaAndColoursAndThePermissions)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  // The original has no alpha, so the save must add a fourth sample.
  ASSERT_TRUE(patterned(6, 3).convertToFormat(QImage::Format_RGB32).save(path, "TIFF"));
  // An unusual mode, so keeping it cannot happen by the default umask alone.
  ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), 0640));

  const QImage image = patterned(6, 3);
  QString error;
  ASSERT_TRUE(zoSaveTiff(image, path, &error)) << error.toStdString();
  struct stat status {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &status));
  // The mask keeps the permission and special bits and drops the file-type bits of st_mode.
  EXPECT_EQ(0640u, status.st_mode & 07777u);
  // A single entry shows the temporary file was renamed over the photo, not left beside it.
  EXPECT_EQ(QStringList{QStringLiteral("photo.tif")}, QDir(dir.path()).entryList(QDir::Files));

  // Four samples, the alpha associated (Qt's TIFF writer): alpha exactly, opaque colours
  // exactly, the others as premultiplied values.
  EXPECT_EQ(QImage::Format_ARGB32_Premultiplied, QImageReader(path).imageFormat());
  const QImage loaded = zoLoadTiff(path, &error);
  ASSERT_FALSE(loaded.isNull()) << error.toStdString();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb want = image.pixel(x, y);
      const QRgb got = loaded.pixel(x, y);
      EXPECT_EQ(qAlpha(want), qAlpha(got));
      if (qAlpha(want) == 255) {
        EXPECT_EQ(want, got);
      } else {
        // Compared as premultiplied values within 1: the associated alpha in the file cannot give
        // back straight colours exactly, and at alpha 0 both sides become zero.
        const QRgb a = qPremultiply(want);
        const QRgb b = qPremultiply(got);
        EXPECT_NEAR(qRed(a), qRed(b), 1);
        EXPECT_NEAR(qGreen(a), qGreen(b), 1);
        EXPECT_NEAR(qBlue(a), qBlue(b), 1);
      }
    }
  }
}

TEST(ZoTiffFile, SaveIntoAVanishedFolderFailsLeavingNothing)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Made and removed at once, giving a folder path that surely does not exist.
  const QString folder = dir.filePath(QStringLiteral("gone"));
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QDir().rmdir(folder));
  QString error;
  EXPECT_FALSE(zoSaveTiff(patterned(4, 4), folder + QStringLiteral("/photo.tif"), &error));
  EXPECT_FALSE(error.isEmpty());
  // The failed save must not create the folder.
  EXPECT_FALSE(QFileInfo::exists(folder));
  // Hidden entries are included so that a leftover temporary file would also be caught.
  EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(ZoTiffFile, FailedSaveLeavesTheOriginal)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  ASSERT_TRUE(patterned(5, 5).save(path, "TIFF"));
  const QByteArray before = readAll(path);
  // Only straight ARGB may be written: anything else is refused before the file is touched.
  QString error;
  // RGB32 and a null image both fail the format check before QSaveFile opens anything.
  EXPECT_FALSE(zoSaveTiff(patterned(5, 5, QImage::Format_RGB32), path, &error));
  EXPECT_FALSE(zoSaveTiff(QImage(), path, &error));
  EXPECT_EQ(before, readAll(path));
  // Hidden is included so that a temporary file left behind would show up here.
  EXPECT_EQ(QStringList{QStringLiteral("photo.tif")},
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
}

}  // namespace
