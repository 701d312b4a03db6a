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
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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


// Photos of camera blocks as programs that save them again leave them, in the block's byte
// order: directories and values appended behind what the photo holds.
class EditedPhoto {
 public:
  explicit EditedPhoto(QByteArray photo) : bytes(std::move(photo)), big_(bytes.startsWith("MM")) {}

  QByteArray bytes;

  std::uint64_t number(qsizetype at, unsigned width) const
  {
    return zotiff::readNumber(bytes.constData() + at, width, big_);
  }
  void put(qsizetype at, std::uint64_t value, unsigned width)
  {
    zotiff::writeNumber(bytes.data() + at, value, width, big_);
  }
  // Where the entry `tag` of the directory at `directory` lies; -1 for none.
  qsizetype entryOf(qsizetype directory, std::uint16_t tag) const
  {
    for (std::uint64_t i = 0, n = number(directory, 2); i < n; ++i)
      if (number(directory + 2 + qsizetype(i) * 12, 2) == tag)
        return directory + 2 + qsizetype(i) * 12;
    return -1;
  }
  // The main directory's entry `tag`, and that of the EXIF block it leads to.
  qsizetype mainEntry(std::uint16_t tag) const { return entryOf(qsizetype(number(4, 4)), tag); }
  qsizetype exifEntry(std::uint16_t tag) const
  {
    const qsizetype pointer = mainEntry(34665);
    return pointer < 0 ? -1 : entryOf(qsizetype(number(pointer + 8, 4)), tag);
  }
  // Appends `data` at an even offset; answers it.
  qsizetype append(const QByteArray& data)
  {
    if (bytes.size() % 2) bytes.append('\0');
    const qsizetype at = bytes.size();
    bytes += data;
    return at;
  }
  // One entry of 12 bytes holding `value` (a LONG, or an offset).
  QByteArray entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
  {
    QByteArray e(12, '\0');
    zotiff::writeNumber(e.data(), tag, 2, big_);
    zotiff::writeNumber(e.data() + 2, type, 2, big_);
    zotiff::writeNumber(e.data() + 4, count, 4, big_);
    zotiff::writeNumber(e.data() + 8, value, 4, big_);
    return e;
  }
  // Appends a directory of the 12-byte `entries` and a next link of 0; answers its offset.
  qsizetype appendDirectory(const std::vector<QByteArray>& entries)
  {
    QByteArray table(2, '\0');
    zotiff::writeNumber(table.data(), entries.size(), 2, big_);
    for (const QByteArray& e : entries) table += e;
    return append(table + QByteArray(4, '\0'));
  }

 private:
  bool big_;
};

// The camera's EXIF block chained behind an EXIF block of an editor's own (holding its
// CameraOwnerName), as an editor saving the camera's photo again writes it.
QByteArray chainedByAnEditor(const QByteArray& photo)
{
  EditedPhoto p(photo);
  const qsizetype pointer = p.mainEntry(34665);
  if (pointer < 0) return QByteArray();
  const qsizetype text = p.append(QByteArray("editor", 7));
  const qsizetype editors = p.appendDirectory(
      {p.entry(34665, zotiff::kTypeLong, 1, std::uint32_t(p.number(pointer + 8, 4))),
       p.entry(42032, 2, 7, std::uint32_t(text))});
  p.put(pointer + 8, std::uint64_t(editors), 4);
  return p.bytes;
}

// The camera's interoperability block behind the main directory, the EXIF block's own pointer
// leading to a block of no entries, as a photo organiser writes it; empty when the camera wrote
// no interoperability block.
QByteArray movedByAnOrganiser(const QByteArray& photo)
{
  EditedPhoto p(photo);
  const qsizetype pointer = p.exifEntry(40965);
  if (pointer < 0) return QByteArray();
  const auto interop = std::uint32_t(p.number(pointer + 8, 4));
  p.put(pointer + 8, std::uint64_t(p.appendDirectory({})), 4);
  // The main directory again, the pointer among its entries in the order of the tags.
  const auto main = qsizetype(p.number(4, 4));
  std::vector<std::pair<std::uint64_t, QByteArray>> entries;
  for (std::uint64_t i = 0, n = p.number(main, 2); i < n; ++i) {
    const qsizetype at = main + 2 + qsizetype(i) * 12;
    entries.emplace_back(p.number(at, 2), p.bytes.mid(at, 12));
  }
  entries.emplace_back(40965, p.entry(40965, zotiff::kTypeLong, 1, interop));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QByteArray> table;
  for (const auto& e : entries) table.push_back(e.second);
  p.put(4, std::uint64_t(p.appendDirectory(table)), 4);
  return p.bytes;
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

// Real camera blocks as an editor saving the photo again chains them (the camera's EXIF block,
// maker note and all, behind an EXIF block of the editor's) and as a photo organiser moves the
// interoperability block (behind the main directory, the EXIF block's own pointer leading to a
// block of no entries): every value exiftool and exiv2 list, the maker note's included, comes
// back with no new warning, every entry keeps its bytes, and saved again the photo gives the
// same bytes.
TEST(ZoCameraPhotos, BlocksChainedByEditorsAndOrganisersComeBackWhole)
{
  if (!zoHaveTool("exiftool") || !zoHaveTool("exiv2"))
    GTEST_SKIP() << "exiftool or exiv2 missing (install libimage-exiftool-perl and exiv2, as "
                    "scripts/setup.sh does)";
  const QDir cameras(QStringLiteral(ZO_CAMERA_FIXTURES_DIR));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString again = dir.filePath(QStringLiteral("again.tif"));
  const std::string options = "-a -G1 -u -n -s";
  // Notes counting from inside themselves (Nikon's) and from the file's start (Canon's,
  // Panasonic's), big-endian (Pentax's) and little-endian blocks.
  const char* const names[] = {"nikon-d7000.exif", "nikon-d80.exif", "canon-eos-550d.exif",
                               "canon-eos-40d.exif", "panasonic-dmc-gf1.exif", "pentax-k-7.exif"};
  int chained = 0, moved = 0;
  for (const char* name : names) {
    QFile block(cameras.filePath(QString::fromLatin1(name)));
    if (!block.open(QIODevice::ReadOnly)) continue;
    const QByteArray photo = zoGraftExifBlock(block.readAll(), kW, kH, pixels());
    ASSERT_FALSE(photo.isEmpty()) << name;
    const std::pair<const char*, QByteArray> variants[] = {
        {"chained by an editor", chainedByAnEditor(photo)},
        {"moved by an organiser", movedByAnOrganiser(photo)}};
    for (const auto& [how, before] : variants) {
      if (before.isEmpty()) continue;
      SCOPED_TRACE(std::string(name) + ", " + how);
      {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(before.size(), file.write(before));
      }
      const std::string toolBefore = zoExiftoolListing(path, {"PreviewImageStart"}, options, true);
      const std::string exiv2Before = zoExiv2Listing(path);
      // The photo shows what it was made to show.
      const bool editor = std::string(how).find("editor") != std::string::npos;
      EXPECT_NE(std::string::npos, toolBefore.find(editor ? ": editor" : "InteropIndex"))
          << toolBefore;
      ++(editor ? chained : moved);

      QString reason;
      const auto loaded = ZoTiffPhoto::load(path, &reason);
      ASSERT_TRUE(loaded) << reason.toStdString();
      EXPECT_TRUE(loaded->notes().isEmpty());
      QImage alpha(kW, kH, QImage::Format_Alpha8);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) alpha.scanLine(y)[x] = uchar(x * 5 + y * 2);
      ASSERT_TRUE(loaded->save(alpha, path, &reason)) << reason.toStdString();
      QFile saved(path);
      ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
      const QByteArray after = saved.readAll();
      EXPECT_EQ(zoStoredEntries(before, false), zoStoredEntries(after, false));
      EXPECT_EQ("", changes(toolBefore,
                            zoExiftoolListing(path, {"PreviewImageStart"}, options, true)));
      EXPECT_EQ("", changes(exiv2Before, zoExiv2Listing(path)));

      const auto back = ZoTiffPhoto::load(path, &reason);
      ASSERT_TRUE(back) << reason.toStdString();
      ASSERT_TRUE(back->save(alpha, again, &reason)) << reason.toStdString();
      QFile second(again);
      ASSERT_TRUE(second.open(QIODevice::ReadOnly));
      EXPECT_TRUE(after == second.readAll()) << "saved again, the bytes differ";
    }
  }
  EXPECT_GE(chained, 5);
  EXPECT_GE(moved, 3);
}
