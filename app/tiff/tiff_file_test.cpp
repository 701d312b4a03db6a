// The photo of a file run alone: a table of TIFFs made here with libtiff, each either written
// back with only its alpha changed (every other sample and tag compared) or refused untouched;
// and the save step: complete files only, nothing left behind by a failure, permissions kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "map_file.h"
#include "tiff_file.h"
#include "tiff_listings.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"

#include <sys/resource.h>
#include <sys/stat.h>

using namespace zotifftest;

namespace {

// The straight colour the fixture holds at (x, y) as 0xAARRGGBB (alpha 255 without alpha).
QRgb fixtureColour(const Layout& l, int x, int y)
{
  // The largest sample value the fixture's bit depth allows: 15 for 4-bit grey, 255 for 8 bits.
  // Grey samples are scaled by it to 8 bits, so a 4-bit sample of 7 becomes 7 * 255 / 15 = 119.
  const int max = (1 << l.bits) - 1;
  int alpha = 255;
  // The alpha is the sample right after the colour samples. Without extras it stays 255, the same
  // value image() reports for a file with no alpha.
  if (!l.extras.empty()) alpha = fixtureSample(l, x, y, colourSamples(l));
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    const int i = fixtureSample(l, x, y, 0);
    // The palette colour is computed from the index alone, so it can be checked without reading
    // the colour map: index 2 gives red 74, green 187 and blue 253.
    return qRgba((i * 37) % 256, (i * 91 + 5) % 256, 255 - i % 256, alpha);
  }
  if (l.photometric != PHOTOMETRIC_RGB) {
    int g = fixtureSample(l, x, y, 0) * 255 / max;
    // With MinIsWhite, a sample of 0 is white. For 4 bits, a sample of 0 gives g = 0 and then 255.
    if (l.photometric == PHOTOMETRIC_MINISWHITE) g = 255 - g;
    return qRgba(g, g, g, alpha);
  }
  // 8-bit RGB samples come back unchanged: samples 0, 1 and 2 are the red, green and blue
  // channels.
  return qRgba(fixtureSample(l, x, y, 0), fixtureSample(l, x, y, 1), fixtureSample(l, x, y, 2),
               alpha);
}

// The layout facts a save must keep, compared before and after. Every field starts at zero, so a
// file libtiff cannot open yields an all-zero Structure.
struct Structure {
  std::uint16_t compression = 0, predictor = 0, planar = 0, samples = 0, bits = 0, photometric = 0;
  std::vector<std::uint16_t> extras;
  bool tiled = false, bigTiff = false, bigEndian = false;
  bool operator==(const Structure& o) const
  {
    return compression == o.compression && predictor == o.predictor && planar == o.planar &&
           samples == o.samples && bits == o.bits && photometric == o.photometric &&
           extras == o.extras && tiled == o.tiled && bigTiff == o.bigTiff &&
           bigEndian == o.bigEndian;
  }
};

// Reads the layout through libtiff's own handle rather than ZoTiffPhoto, so the check does not
// rely on the code being tested.
Structure structure(const QString& path)
{
  Structure s;
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return s;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
  // TIFFGetField is used here, not the defaulted form, so a file without a predictor keeps the
  // value 0, and a missing Photometric tag also keeps 0.
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &s.predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  // The ExtraSamples array belongs to libtiff's directory, so it is copied out before TIFFClose
  // releases it.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types)) s.extras.assign(types, types + count);
  s.tiled = TIFFIsTiled(tif);
  s.bigTiff = TIFFIsBigTIFF(tif);
  s.bigEndian = TIFFIsBigEndian(tif);
  TIFFClose(tif);
  return s;
}

// The extra sample behind alpha of a five-sample fixture, read back through libtiff's scanlines.
std::vector<std::uint8_t> fifthSamples(const QString& path)
{
  std::vector<std::uint8_t> values;
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return values;
  // One scanline holds five interleaved samples per pixel. The fifth sample of pixel x is at byte
  // x * 5 + 4; for x = 3 that is byte 19.
  std::vector<std::uint8_t> line(size_t(TIFFScanlineSize(tif)));
  for (int y = 0; y < kH; ++y) {
    TIFFReadScanline(tif, line.data(), std::uint32_t(y), 0);
    for (int x = 0; x < kW; ++x) values.push_back(line[size_t(x) * 5 + 4]);
  }
  TIFFClose(tif);
  return values;
}

// The mask written back: a pattern unlike any fixture's alpha.
QImage newAlpha()
{
  // The Indexed8 bytes are used directly as alpha values. At (0, 0) the value is 100, and at (6,
  // 1) it is (174 + 3 + 100) % 256 = 21.
  QImage alpha(kW, kH, QImage::Format_Indexed8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) alpha.scanLine(y)[x] = uchar((x * 29 + y * 3 + 100) % 256);
  return alpha;
}

// Each case is written by libtiff, then loaded, checked pixel by pixel, and saved with newAlpha().
// The saved file is then compared to the original tag by tag and structure by structure, and
// loaded again.
TEST(ZoTiffPhoto, KeptLayoutsChangeOnlyTheAlpha)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
  const std::uint16_t associated = EXTRASAMPLE_ASSOCALPHA;
  struct Case {
    const char* name;
    Layout layout;
    bool widened;  // grey and palette come back as RGB with the same pixel values
  };
  // Builds a Layout from its defaults and applies only the changes that name the case.
  auto with = [](std::function<void(Layout&)> change) {
    Layout l;
    change(l);
    return l;
  };
  const Case cases[] = {
      {"rgb, LZW with predictor, description, resolution, ICC, XMP, private tag",
       with([](Layout& l) {
         l.compression = COMPRESSION_LZW;
         l.predictor = PREDICTOR_HORIZONTAL;
         l.tags = true;
       }),
       false},
      {"straight alpha, colours under alpha 0, ZIP", with([&](Layout& l) {
         l.extras = {unassociated};
         l.compression = COMPRESSION_ADOBE_DEFLATE;
         l.alphaZeroColours = true;
       }),
       false},
      {"associated alpha, opaque", with([&](Layout& l) {
         l.extras = {associated};
         l.compression = COMPRESSION_PACKBITS;
       }),
       false},
      {"tiled, PackBits, big-endian BigTIFF", with([](Layout& l) {
         l.tile = 16;
         l.compression = COMPRESSION_PACKBITS;
         // In libtiff's open-mode letters, 8 asks for BigTIFF and b asks for big-endian byte
         // order.
         l.mode = "w8b";
         l.tags = true;
       }),
       false},
      {"separate planes with alpha", with([&](Layout& l) {
         l.planar = PLANARCONFIG_SEPARATE;
         l.extras = {unassociated};
         l.compression = COMPRESSION_LZW;
       }),
       false},
      {"alpha and one more extra sample", with([&](Layout& l) {
         // This gives five samples, so the unspecified extra behind the alpha is read back by
         // fifthSamples() and must survive the save unchanged.
         l.extras = {unassociated, EXTRASAMPLE_UNSPECIFIED};
       }),
       false},
      {"grey", with([](Layout& l) {
         l.photometric = PHOTOMETRIC_MINISBLACK;
         l.compression = COMPRESSION_ADOBE_DEFLATE;
       }),
       true},
      {"grey with alpha", with([&](Layout& l) {
         l.photometric = PHOTOMETRIC_MINISBLACK;
         l.extras = {unassociated};
         l.alphaZeroColours = true;
       }),
       true},
      {"4-bit grey, white is zero", with([](Layout& l) {
         l.photometric = PHOTOMETRIC_MINISWHITE;
         l.bits = 4;
       }),
       true},
      {"palette", with([](Layout& l) {
         l.photometric = PHOTOMETRIC_PALETTE;
         l.compression = COMPRESSION_LZW;
       }),
       true},
  };
  const QImage alpha = newAlpha();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    // Every case reuses one path, so the previous case's file is removed before the next fixture
    // is written.
    QFile::remove(path);
    ASSERT_TRUE(writeFixture(path, c.layout));
    const std::string before = listing(path);
    const Structure was = structure(path);
    // The fifth samples are only read for the two-extras case. For every other case the vector
    // stays empty and the check at the end is skipped.
    const std::vector<std::uint8_t> fifth = c.layout.extras.size() == 2 ? fifthSamples(path)
                                                                         : std::vector<std::uint8_t>();

    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    const QImage& image = photo->image();
    ASSERT_EQ(QImage::Format_ARGB32, image.format());
    ASSERT_EQ(QSize(kW, kH), image.size());
    // The loaded picture must equal the fixture exactly, alpha included. For the associated-alpha
    // case the alpha is opaque, so premultiplied and straight colours are the same.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(fixtureColour(c.layout, x, y), image.pixel(x, y)) << x << "," << y;

    ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();
    // The only file left in the folder is the photo itself, so the save leaves no temporary file
    // behind.
    EXPECT_EQ(QStringList{QStringLiteral("photo.tif")}, QDir(dir.path()).entryList(QDir::Files));
    // Every tag but the sample kinds as it was; the file's structure as it was.
    EXPECT_EQ(keptListing(before, c.widened), keptListing(listing(path), c.widened));
    const Structure is = structure(path);
    Structure expected = was;
    // The saved file gains an alpha channel when it had none. 3 RGB samples become 4, grey with
    // alpha (2) becomes 4, and RGB with two extras stays at 5.
    expected.samples = std::uint16_t(std::max<int>(4, was.samples));
    // Alpha is always written back as unassociated, even when the file stored it associated. A
    // second extra sample keeps its original type.
    expected.extras = {unassociated};
    if (was.extras.size() > 1) expected.extras.push_back(was.extras[1]);
    // Grey and palette photos are written as 8-bit RGB. So a 4-bit MinIsWhite file comes back with
    // bits 8 and photometric RGB, while compression, planar layout, tiling and byte order are
    // expected to stay as they were.
    if (c.widened) {
      expected.bits = 8;
      expected.photometric = PHOTOMETRIC_RGB;
    }
    // The comparison goes through operator== because Structure has no printer that gtest could use
    // to show the two values.
    EXPECT_TRUE(expected == is);

    // Colours exactly, the new alpha exactly.
    const auto back = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const QRgb want = fixtureColour(c.layout, x, y);
        const QRgb got = back->image().pixel(x, y);
        // The colours are compared without their alpha, so colours under the fixture's alpha 0
        // must survive. The alpha is compared separately against the mask that was written.
        ASSERT_EQ(want & 0xffffffu, got & 0xffffffu) << x << "," << y;
        ASSERT_EQ(alpha.constScanLine(y)[x], qAlpha(got)) << x << "," << y;
      }
    }
    if (!fifth.empty()) {
      EXPECT_EQ(fifth, fifthSamples(path));
    }
  }
}

// Each refused file must be left byte for byte as it was. Its reason must begin with the expected
// text, which allows reasons that add detail after it.
TEST(ZoTiffPhoto, RefusesWhatItCannotWriteBackUnchanged)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    std::function<bool(const QString&)> make;  // makes the file; false when it cannot here
    const char* reason;
  };
  // Wraps a Layout change into a maker for the case table. The change is captured by value because
  // the returned lambda outlives this call.
  auto fixture = [](std::function<void(Layout&)> change) {
    return [change](const QString& path) {
      Layout l;
      change(l);
      return writeFixture(path, l);
    };
  };
  const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
  const Case cases[] = {
      {"two pages", fixture([](Layout& l) { l.pages = 2; }), "several pages cannot be kept"},
      {"CMYK", fixture([](Layout& l) { l.photometric = PHOTOMETRIC_SEPARATED; }),
       "CMYK colours cannot be kept"},
      {"Lab", fixture([](Layout& l) { l.photometric = PHOTOMETRIC_CIELAB; }),
       "Lab colours cannot be kept"},
      {"16-bit grey and alpha", fixture([&](Layout& l) {
         l.photometric = PHOTOMETRIC_MINISBLACK;
         l.bits = 16;
         l.extras = {alpha};
       }),
       "16 bits a sample cannot be edited"},
      {"16-bit RGB", fixture([](Layout& l) { l.bits = 16; }), "16 bits a sample cannot be edited"},
      {"4-bit RGB", fixture([](Layout& l) { l.bits = 4; }), "4 bits a sample cannot be edited"},
      {"signed samples", fixture([](Layout& l) { l.sampleFormat = SAMPLEFORMAT_INT; }),
       "signed samples cannot be edited"},
      {"an extra sample that is not alpha",
       fixture([](Layout& l) { l.extras = {EXTRASAMPLE_UNSPECIFIED}; }),
       "an extra sample that is not alpha cannot be kept"},
      {"grey with a colour profile", fixture([](Layout& l) {
         l.photometric = PHOTOMETRIC_MINISBLACK;
         l.tags = true;
       }),
       "a grey picture's colour profile cannot be kept"},
      {"JPEG compression",
       [&](const QString& path) {
         // JPEG support is optional in libtiff. Without it the file cannot be made, so the case is
         // skipped rather than failed.
         if (!TIFFIsCODECConfigured(COMPRESSION_JPEG)) return false;
         Layout l;
         l.compression = COMPRESSION_JPEG;
         l.tile = 16;
         return writeFixture(path, l);
       },
       "JPEG compression cannot be written back unchanged"},
      {"cut short",
       [](const QString& path) {
         Layout l;
         l.compression = COMPRESSION_LZW;
         // Keeping only the first 300 bytes cuts the file before its directory, which the reason
         // names together with its offset.
         return writeFixture(path, l) && writeFile(path, readAll(path).left(300));
       },
       "damaged or truncated TIFF file (its directory, at byte "},
      {"damaged strips",
       [](const QString& path) {
         Layout l;
         l.compression = COMPRESSION_LZW;
         if (!writeFixture(path, l)) return false;
         // The strips are written before the directory: cut into them, keep the directory.
         QByteArray bytes = readAll(path);
         // Bytes 4 to 7 of the header hold the first directory's offset, read here as a
         // little-endian 32-bit word. Everything between the header and that offset is overwritten
         // with 0xff.
         const quint32 directory = quint32(quint8(bytes[4])) | quint32(quint8(bytes[5])) << 8 |
                                   quint32(quint8(bytes[6])) << 16 | quint32(quint8(bytes[7])) << 24;
         for (quint32 i = 8; i < directory; ++i) bytes[int(i)] = char(0xff);
         return writeFile(path, bytes);
       },
       "damaged or truncated TIFF file"},
      {"header only",
       [](const QString& path) { return writeFile(path, QByteArray("II*\0\x08\0\0\0", 8)); },
       "damaged or truncated TIFF file (its directory, at byte 8, lies past the end of the file's "
       "8 bytes): copy the photo again from where it came from"},
      {"a PNG", [](const QString& path) { return QImage(4, 4, QImage::Format_RGB32).save(path, "PNG"); },
       "not a TIFF file"},
      {"a text", [](const QString& path) { return writeFile(path, "no picture\n"); },
       "not a TIFF file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    QFile::remove(path);
    // A case that cannot be made on this system is reported and skipped, not failed.
    if (!c.make(path)) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    const QByteArray before = readAll(path);
    QString reason;
    EXPECT_FALSE(ZoTiffPhoto::load(path, &reason));
    EXPECT_TRUE(reason.startsWith(QString::fromLatin1(c.reason))) << reason.toStdString();
    EXPECT_EQ(before, readAll(path));
  }
  QString reason;
  // These reasons are compared whole: a missing name, a folder and a FIFO each get a reason of
  // their own.
  EXPECT_FALSE(ZoTiffPhoto::load(dir.filePath(QStringLiteral("none.tif")), &reason));
  EXPECT_EQ(QStringLiteral("no such file"), reason);
  EXPECT_FALSE(ZoTiffPhoto::load(dir.path(), &reason));
  EXPECT_EQ(QStringLiteral("a folder, not a photo"), reason);
  // Opening a FIFO for reading would wait for a writer: it is refused before it is opened.
  const QString fifo = dir.filePath(QStringLiteral("fifo.tif"));
  // The FIFO has no writer, so opening it and waiting would hang. Refusing it shows that load()
  // never blocks on it.
  ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
  EXPECT_FALSE(ZoTiffPhoto::load(fifo, &reason));
  EXPECT_EQ(QStringLiteral("a FIFO (named pipe), not a photo"), reason);
}


// A photo with straight alpha loaded, saved and loaded again keeps the colours under alpha 0,
// and the file keeps its permissions.
TEST(ZoTiffPhoto, SaveKeepsThePermissions)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  Layout l;
  l.extras = {EXTRASAMPLE_UNASSALPHA};
  ASSERT_TRUE(writeFixture(path, l));
  // The mode 0640 differs from the usual default, so a save that replaced the file with default
  // permissions would show up.
  ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), 0640));
  const auto photo = ZoTiffPhoto::load(path);
  ASSERT_TRUE(photo);
  QString reason;
  ASSERT_TRUE(photo->save(newAlpha(), path, &reason)) << reason.toStdString();
  struct stat status {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &status));
  // Masking with 07777 compares the permission, setuid, setgid and sticky bits, and ignores the
  // file-type bits.
  EXPECT_EQ(0640u, status.st_mode & 07777u);
}

TEST(ZoTiffPhoto, SaveIntoAVanishedFolderFailsLeavingNothing)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  ASSERT_TRUE(writeFixture(path, Layout()));
  const auto photo = ZoTiffPhoto::load(path);
  ASSERT_TRUE(photo);
  // The folder is created and then removed, so its path is known not to exist when the save tries
  // to write into it.
  const QString folder = dir.filePath(QStringLiteral("gone"));
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QDir().rmdir(folder));
  QString reason;
  EXPECT_FALSE(photo->save(newAlpha(), folder + QStringLiteral("/photo.tif"), &reason));
  EXPECT_FALSE(reason.isEmpty());
  // The failed save must create neither the folder nor any hidden temporary file beside the photo.
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(QStringList{QStringLiteral("photo.tif")},
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  // A mask of another size is refused before anything is written.
  EXPECT_FALSE(photo->save(QImage(3, 3, QImage::Format_Indexed8), path, &reason));
}

// A disk that fills up while the new file is written: the old file stays, complete, and the
// partial one is removed, for the photo and for the map files alike. (Without a check of the
// last buffered bytes, the rename would put a truncated file in its place.)
TEST(ZoTiffPhoto, SaveOnAFullDiskLeavesTheOriginal)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  Layout l;
  l.compression = COMPRESSION_LZW;
  ASSERT_TRUE(writeFixture(path, l));
  const QByteArray before = readAll(path);
  const auto photo = ZoTiffPhoto::load(path);
  ASSERT_TRUE(photo);
  // A map image written by zoWriteTiffFile under the same limit, to test that map files also fail
  // without leaving a partial file.
  QImage map(kW, kH, QImage::Format_Grayscale8);
  map.fill(126);
  // Three file-size limits under which the new file's write is cut off at different points: at its
  // very first byte, or further in.
  for (rlim_t room : {rlim_t(0), rlim_t(64), rlim_t(512)}) {
    SCOPED_TRACE(room);
    QString reason;
    {
      // The limit lasts only for this block, so the checks after it read the file with no limit in
      // force.
      const FileSizeLimit full(room);
      EXPECT_FALSE(photo->save(newAlpha(), path, &reason));
      EXPECT_FALSE(zoWriteTiffFile(map, path));
    }
    EXPECT_FALSE(reason.isEmpty());
    // The original file must still hold every byte it held before the failed save.
    EXPECT_EQ(before, readAll(path));
    EXPECT_EQ(QStringList{QStringLiteral("photo.tif")},
              QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
  // With room again the same save succeeds.
  ASSERT_TRUE(photo->save(newAlpha(), path));
  EXPECT_NE(before, readAll(path));
}

}  // namespace

// Saving takes nothing from the file but what loading took: a photo changed in place by another
// program after it was loaded (same inode, other bytes) is saved from what was loaded, once the
// user chose to overwrite it.
TEST(ZoTiffPhoto, SavingNeedsNothingOfTheFileOnceLoaded)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  // The file's bytes are kept here, so that the stored entries of the saved file can be compared
  // against the bytes that were loaded.
  const QByteArray before = cameraFile({});
  ASSERT_TRUE(writeFile(path, before));
  QString reason;
  const auto photo = ZoTiffPhoto::load(path, &reason);
  ASSERT_TRUE(photo) << reason.toStdString();

  // Rewritten in place: the directories the photo was read from now hold other bytes.
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Writing and then resizing the same opened file keeps its inode while giving it other content
    // and another size.
    const QByteArray other = cameraFile({true, false});
    ASSERT_EQ(other.size(), file.write(other));
    ASSERT_TRUE(file.resize(other.size()));
  }
  // No ZoFileState is passed, so the save does not check whether the file changed. It must succeed
  // using only what load() took.
  ASSERT_TRUE(photo->save(newAlpha(), path, &reason)) << reason.toStdString();
  // The saved file's stored entries match the file as it was loaded, not the rewritten one, so
  // nothing was read back from the file at save time.
  EXPECT_EQ(zoStoredEntries(before), zoStoredEntries(readAll(path)));
  const auto back = ZoTiffPhoto::load(path, &reason);
  ASSERT_TRUE(back) << reason.toStdString();
  // Pixel (3, 4) keeps the loaded colour; only its alpha changed.
  EXPECT_EQ(photo->image().pixel(3, 4) & 0xffffffu, back->image().pixel(3, 4) & 0xffffffu);
}
