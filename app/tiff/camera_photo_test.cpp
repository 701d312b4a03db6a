// Photos with real cameras' EXIF blocks (testdata/cameras/): each opens, saves, and reads the
// same before and after in exiftool (every tag, maker notes included, unknown ones too, as
// stored numbers, and no new warning) and in exiv2; the stored entries of the EXIF, GPS and
// interoperability blocks keep their tag, type, count and value bytes. Without exiftool or exiv2
// the test is skipped, once everything that needs neither was checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_graft.h"
#include "tiff_file.h"
#include "tiff_listings.h"
#include "tiff_types.h"

namespace {

constexpr int kW = 32, kH = 24;

QByteArray pixels()
{
  QByteArray rgb;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      rgb.append(char(x * 7 + y * 3)).append(char(x * 5 + y * 11)).append(char((x ^ y) * 3));
  return rgb;
}

// What `after` says that `before` does not: lines of its listing not in the other's, but for
// warnings `before` had and `after` lost (a directory's stray next pointer is written as 0).
// exiftool's guess at how far a note's offsets are off ("fix by 4140?") counts from where the
// note's values lie to its directory's end, which changes when values lying apart from the note
// travel with it as pieces of their own: the warning is compared without the number.
std::string changes(const std::string& before, const std::string& after)
{
  auto lines = [](const std::string& text) {
    std::vector<std::string> all;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      std::string line = text.substr(start, end - start);
      const size_t guess = line.find("(fix by ");
      if (guess != std::string::npos) line = line.substr(0, guess) + "(fix by ...)";
      all.push_back(line);
      start = end + 1;
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> was = lines(before), is = lines(after);
  std::string changed;
  for (const std::string& line : was)
    if (!std::binary_search(is.begin(), is.end(), line) && line.find("Warning") == std::string::npos)
      changed += "lost: " + line.substr(0, 160) + "\n";
  for (const std::string& line : is)
    if (!std::binary_search(was.begin(), was.end(), line))
      changed += "new:  " + line.substr(0, 160) + "\n";
  return changed;
}

}  // namespace

TEST(ZoCameraPhotos, EveryCameraBlockOpensAndComesBackWhole)
{
  const QDir cameras(QStringLiteral(ZO_CAMERA_FIXTURES_DIR));
  const QStringList blocks = cameras.entryList({QStringLiteral("*.exif")}, QDir::Files);
  ASSERT_GE(blocks.size(), 15);
  const bool exiftool = zoHaveTool("exiftool");
  const bool exiv2 = zoHaveTool("exiv2");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string options = "-a -G1 -u -n -s";
  // exiftool lists an Olympus note's PreviewImageStart as the note's place plus the offset it
  // holds: it changes with the note's place, while the bytes stay as they were (the preview
  // itself lies outside the EXIF blocks, in the camera's JPEG).
  const std::vector<std::string> placeOfTheNote = {"PreviewImageStart"};
  for (const QString& name : blocks) {
    SCOPED_TRACE(name.toStdString());
    QFile block(cameras.filePath(name));
    ASSERT_TRUE(block.open(QIODevice::ReadOnly));
    QString error;
    const QByteArray before = zoGraftExifBlock(block.readAll(), kW, kH, pixels(), &error);
    ASSERT_FALSE(before.isEmpty()) << error.toStdString();
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(before.size(), file.write(before));
    }
    const std::string toolBefore = exiftool ? zoExiftoolListing(path, placeOfTheNote, options, true) : "";
    const std::string exiv2Before = exiv2 ? zoExiv2Listing(path) : "";
    // The preview image a note points at (a Casio's, a Pentax's), whose place the listings leave
    // out: its bytes.
    const std::string previewBefore = exiftool ? zoExiftoolBinary(path, "PreviewImage") : "";

    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    EXPECT_TRUE(photo->notes().isEmpty());
    QImage alpha(kW, kH, QImage::Format_Alpha8);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) alpha.scanLine(y)[x] = uchar(x * 8 + y);
    ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();

    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(zoStoredEntries(before, false), zoStoredEntries(saved.readAll(), false));
    if (exiftool) {
      EXPECT_EQ("", changes(toolBefore, zoExiftoolListing(path, placeOfTheNote, options, true)));
    }
    if (exiv2) {
      EXPECT_EQ("", changes(exiv2Before, zoExiv2Listing(path)));
    }
    if (exiftool) {
      EXPECT_TRUE(previewBefore == zoExiftoolBinary(path, "PreviewImage"))
          << "preview: " << previewBefore.size() << " bytes before";
    }

    const auto back = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    const QByteArray rgb = pixels();
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const char* p = rgb.constData() + (y * kW + x) * 3;
        ASSERT_EQ(qRgba(quint8(p[0]), quint8(p[1]), quint8(p[2]), x * 8 + y),
                  back->image().pixel(x, y));
      }
    }
  }
  // What could be checked without them was; the test does not pass without the listings.
  if (!exiftool || !exiv2)
    GTEST_SKIP() << (exiftool ? "exiv2" : exiv2 ? "exiftool" : "exiftool and exiv2")
                 << " missing: the listings before and after were not compared (install "
                    "libimage-exiftool-perl and exiv2, as scripts/setup.sh does)";
}

// Every camera block's photo, saved: saved again, it gives the same bytes (each piece lands where
// it landed before, a maker note moved once stays), and it is no larger than the same picture
// saved without metadata plus the block's bytes plus one strip (which a maker note keeping its
// place may leave unused in front of it).
TEST(ZoCameraPhotos, SavedAgainTheSameBytesAndNoLargerThanPictureAndMetadata)
{
  const QDir cameras(QStringLiteral(ZO_CAMERA_FIXTURES_DIR));
  const QStringList blocks = cameras.entryList({QStringLiteral("*.exif")}, QDir::Files);
  ASSERT_GE(blocks.size(), 15);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage alpha(kW, kH, QImage::Format_Alpha8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) alpha.scanLine(y)[x] = uchar(255 - x * 3 - y);
  // Writes `photo` to `name` and saves it through the photo code; answers the saved bytes.
  auto saved = [&](const QByteArray& photo, const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(photo) != photo.size())
      return QByteArray();
    file.close();
    QString reason;
    const auto loaded = ZoTiffPhoto::load(path, &reason);
    EXPECT_TRUE(loaded) << reason.toStdString();
    if (!loaded || !loaded->save(alpha, path, &reason)) return QByteArray();
    QFile back(path);
    return back.open(QIODevice::ReadOnly) ? back.readAll() : QByteArray();
  };
  // The picture alone: a block of a header and an empty IFD0.
  const QByteArray bare = zoGraftExifBlock(QByteArray("II*\0\x08\0\0\0\0\0\0\0\0\0", 14), kW, kH,
                                           pixels());
  const qsizetype pictureOnly = saved(bare, QStringLiteral("bare.tif")).size();
  ASSERT_GT(pictureOnly, 0);
  const qsizetype strip = qsizetype(kW) * kH * 4;
  // The Sony DSC-S600's note was moved by a program that left its offsets: they point 1026 to
  // 2500, in front of the note (at 4852), at the block's own IFD0 texts, which readers list as
  // the note's values. Those 1474 bytes go with the note, a second time.
  const std::map<QString, qsizetype> carriedTwice = {{QStringLiteral("sony-dsc-s600.exif"), 1474}};
  for (const QString& name : blocks) {
    SCOPED_TRACE(name.toStdString());
    QFile block(cameras.filePath(name));
    ASSERT_TRUE(block.open(QIODevice::ReadOnly));
    const QByteArray exif = block.readAll();
    const QByteArray once = saved(zoGraftExifBlock(exif, kW, kH, pixels()), QStringLiteral("once.tif"));
    ASSERT_FALSE(once.isEmpty());
    const QByteArray twice = saved(once, QStringLiteral("twice.tif"));
    EXPECT_TRUE(once == twice) << "saved again: " << twice.size() << " bytes, " << once.size()
                               << " before";
    const auto twiceCarried = carriedTwice.find(name);
    EXPECT_LE(once.size(), pictureOnly + exif.size() + strip +
                               (twiceCarried != carriedTwice.end() ? twiceCarried->second : 0));
  }
}

// Geotagging tools that store the GPS pointer as SLONG: each real camera block with a GPS block,
// its pointer made SLONG and laid into the photo as the camera wrote it, keeps every GPS value
// in exiftool's and exiv2's listings, with no new warning.
TEST(ZoCameraPhotos, AGpsBlockBehindAnSlongPointerComesBackWhole)
{
  if (!zoHaveTool("exiftool") || !zoHaveTool("exiv2"))
    GTEST_SKIP() << "exiftool or exiv2 missing (install libimage-exiftool-perl and exiv2, as "
                    "scripts/setup.sh does)";
  const QDir cameras(QStringLiteral(ZO_CAMERA_FIXTURES_DIR));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const std::string options = "-a -G1 -u -n -s";
  int geotagged = 0;
  for (const QString& name : cameras.entryList({QStringLiteral("*.exif")}, QDir::Files)) {
    SCOPED_TRACE(name.toStdString());
    QFile block(cameras.filePath(name));
    ASSERT_TRUE(block.open(QIODevice::ReadOnly));
    QByteArray photo = zoGraftExifBlock(block.readAll(), kW, kH, pixels());
    ASSERT_FALSE(photo.isEmpty());
    // The main directory's GPS pointer, made SLONG.
    const bool bigEndian = photo.startsWith("MM");
    auto number = [&](qsizetype at, unsigned width) {
      return zotiff::readNumber(photo.constData() + at, width, bigEndian);
    };
    const auto main = qsizetype(number(4, 4));
    bool found = false;
    for (std::uint64_t i = 0, n = number(main, 2); i < n && !found; ++i) {
      const qsizetype entry = main + 2 + qsizetype(i) * 12;
      if (number(entry, 2) != 34853 || number(entry + 4, 4) != 1) continue;
      zotiff::writeNumber(photo.data() + entry + 2, zotiff::kTypeSLong, 2, bigEndian);
      found = true;
    }
    if (!found) continue;
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(photo.size(), file.write(photo));
    }
    const std::string toolBefore = zoExiftoolListing(path, {"PreviewImageStart"}, options, true);
    const std::string exiv2Before = zoExiv2Listing(path);
    // Some pointers lead to no GPS value (an iPhone 7's): those photos are kept all the same.
    if (toolBefore.find("[GPS]") != std::string::npos) ++geotagged;
    QString reason;
    const auto loaded = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(loaded) << reason.toStdString();
    QImage alpha(kW, kH, QImage::Format_Alpha8);
    alpha.fill(200);
    ASSERT_TRUE(loaded->save(alpha, path, &reason)) << reason.toStdString();
    EXPECT_EQ("", changes(toolBefore, zoExiftoolListing(path, {"PreviewImageStart"}, options, true)));
    EXPECT_EQ("", changes(exiv2Before, zoExiv2Listing(path)));
  }
  EXPECT_GE(geotagged, 5);
}
