// The words of a refusal: what the photo holds that cannot be kept and what the user can do, in
// plain sentences, with the tags named as the standards of their blocks name them.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "stored_directories.h"
#include "tag_names.h"
#include "tiff_file.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"

using namespace zotifftest;

namespace {

// Refusals are plain sentences after "quarnpellix4: <file>: ": what the photo holds that cannot
// be kept and what the user can do, with libtiff's own words only where they are about the same
// thing. libtiff's lookup of a tag it does not know ("Internal error, unknown tag 0xfde8") was
// appended to a refusal about something else.
TEST(ZoTiffPhoto, RefusalsNameTheCauseAndTheRemedyInPlainWords)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QByteArray halfDeflated = zlibBytes(rgbSamples(kW, kH / 2));
  struct Case {
    const char* name;
    std::function<bool()> make;
    std::string reason;  // the whole reason
  };
  // A classic little-endian file of `size` bytes: its header, its first directory's offset
  // `directory` and, there when past the header, `entries` as its entry count, the rest zeros.
  auto directoryAt = [&](int size, std::uint32_t directory, std::uint16_t entries) {
    QByteArray bytes = QByteArray("II*\0", 4) + longs({directory});
    bytes.resize(size, '\0');
    if (directory >= 8 && directory + 2 <= std::uint32_t(size))
      bytes.replace(int(directory), 2, shorts({entries}));
    return [&path, bytes]() { return writeFile(path, bytes); };
  };
  const QByteArray photo = rawTiff(rgbSamples(kW, kH), rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3));
  // The photo's strip entries without `tag`, or with its value `value`.
  auto withoutTag = [&](std::uint16_t tag) {
    std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [tag](const RawEntry& e) { return e.tag == tag; }),
                  entries.end());
    return [&path, entries]() { return writeFile(path, rawTiff(rgbSamples(kW, kH), entries)); };
  };
  auto withValue = [&](std::uint16_t tag, std::uint16_t value) {
    std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
    for (RawEntry& e : entries)
      if (e.tag == tag) e = e.type == TIFF_SHORT ? shortEntry(tag, value) : longEntry(tag, value);
    return [&path, entries]() { return writeFile(path, rawTiff(rgbSamples(kW, kH), entries)); };
  };
  const Case cases[] = {
      {"16-bit RGB",
       [&]() {
         Layout l;
         l.bits = 16;
         return writeFixture(path, l);
       },
       "16 bits a sample cannot be edited: export the photo again with 8 bits a sample"},
      {"JPEG compression",
       [&]() {
         Layout l;
         l.compression = COMPRESSION_JPEG;
         l.tile = 16;
         return TIFFIsCODECConfigured(COMPRESSION_JPEG) && writeFixture(path, l);
       },
       "JPEG compression cannot be written back unchanged: export the photo again without it "
       "(uncompressed, LZW or ZIP)"},
      {"CMYK",
       [&]() {
         Layout l;
         l.photometric = PHOTOMETRIC_SEPARATED;
         return writeFixture(path, l);
       },
       "CMYK colours cannot be kept: export the photo again as 8-bit RGB"},
      {"a Deflate strip coding half its rows",
       [&]() {
         return writeFile(path, rawTiff(halfDeflated,
                                        rgbStrip(kW, kH, COMPRESSION_ADOBE_DEFLATE,
                                                 std::uint32_t(halfDeflated.size()))));
       },
       "damaged or truncated TIFF file (strip 0 cannot be decoded: its data ends before its last "
       "row)"},
      // libtiff's own words for these were the whole reason.
      {"BitsPerSample claiming a billion values",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries[2] = {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1u << 30, shorts({8, 8, 8})};
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "damaged TIFF file (its BitsPerSample tag claims more values than a file can hold)"},
      {"BitsPerSample of 8, 8 and 16",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries[2] = {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 3, shorts({8, 8, 16})};
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "a BitsPerSample that differs from sample to sample cannot be edited: export the photo "
       "again as 8-bit RGB"},
      {"PlanarConfiguration 3",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back(shortEntry(TIFFTAG_PLANARCONFIG, 3));
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "damaged TIFF file (its PlanarConfiguration tag holds 3, which TIFF does not allow)"},
      // libtiff estimates a missing StripByteCounts of compressed strips from the sizes of
      // every entry's values.
      {"a private tag of type 20 and no StripByteCounts",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_ADOBE_DEFLATE, 0);
         entries.pop_back();
         entries.push_back({65100, 20, 100, longs({8})});
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "damaged TIFF file (its tag 65100 is of type 20, which TIFF does not define)"},
      {"Software of type 52739 and no StripByteCounts",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_ADOBE_DEFLATE, 0);
         entries.pop_back();
         entries.push_back({TIFFTAG_SOFTWARE, 52739, 4, QByteArray("abc\0", 4)});
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "damaged TIFF file (its Software tag is of type 52739, which TIFF does not define)"},
      {"NewSubfileType counting 2499865089 values",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.insert(entries.begin(), {TIFFTAG_SUBFILETYPE, TIFF_LONG, 2499865089u, longs({0})});
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "damaged TIFF file (the main directory's NewSubfileType counts 2499865089 values, more "
       "than the file's " + std::to_string(photo.size() + 12) + " bytes can hold)"},
      // A directory's place: only one past the file's end is said to lie there.
      {"a directory past the end of the file",
       [&]() {
         QByteArray bytes = photo;
         bytes.replace(4, 4, longs({1000000}));
         return writeFile(path, bytes);
       },
       "damaged or truncated TIFF file (its directory, at byte 1000000, lies past the end of the "
       "file's " + std::to_string(photo.size()) + " bytes): copy the photo again from where it "
       "came from"},
      {"a 20-byte file whose directory is at byte 2", directoryAt(20, 2, 0),
       "damaged TIFF file (its directory, at byte 2, lies inside the file's 8-byte header)"},
      {"a 20-byte file whose directory claims no entries", directoryAt(20, 8, 0),
       "damaged TIFF file (its directory, at byte 8, holds no entries)"},
      {"a 310-byte file whose directory claims 30000 entries", directoryAt(310, 100, 30000),
       "damaged TIFF file (its directory, at byte 100, claims 30000 entries, where a directory "
       "holds a few dozen: its place is wrong)"},
      {"a 20-byte file whose directory claims 1 entry", directoryAt(20, 8, 1),
       "damaged or truncated TIFF file (its directory, at byte 8, claims 1 entry, reaching past "
       "the end of the file's 20 bytes): copy the photo again from where it came from"},
      {"a 310-byte file whose directory claims 40 entries", directoryAt(310, 100, 40),
       "damaged or truncated TIFF file (its directory, at byte 100, claims 40 entries, reaching "
       "past the end of the file's 310 bytes): copy the photo again from where it came from"},
      // A picture without a size: the one size missing or 0 is named.
      {"no ImageWidth", withoutTag(TIFFTAG_IMAGEWIDTH),
       "damaged TIFF file (its picture has no width: its ImageWidth tag is missing)"},
      {"ImageLength 0", withValue(TIFFTAG_IMAGELENGTH, 0),
       "damaged TIFF file (its picture has no height: its ImageLength tag holds 0)"},
      {"BitsPerSample 0", withValue(TIFFTAG_BITSPERSAMPLE, 0),
       "damaged TIFF file (its picture has no sample size: its BitsPerSample tag holds 0)"},
      {"an LZW strip of bytes that are no LZW codes",
       [&]() {
         return writeFile(path, rawTiff(QByteArray(64, char(0xff)),
                                        rgbStrip(kW, kH, COMPRESSION_LZW, 64)));
       },
       "damaged or truncated TIFF file (strip 0 cannot be decoded: its LZW data is damaged)"},
      // Tags named as the TIFF, EXIF and GPS standards name them, by number only where none
      // does; a value refused as the file stores it.
      {"ExtraSamples of a kind TIFF does not define",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 4);
         entries[2] = {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 4, shorts({8, 8, 8, 8})};
         entries[6] = shortEntry(TIFFTAG_SAMPLESPERPIXEL, 4);
         entries.push_back(shortEntry(TIFFTAG_EXTRASAMPLES, 31489));
         return writeFile(path, rawTiff(QByteArray(kW * kH * 4, '\x40'), entries));
       },
       "damaged TIFF file (its ExtraSamples tag holds 31489, which TIFF does not allow)"},
      {"Software lying outside the file",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_SOFTWARE, TIFF_ASCII, 40, longs({0x7ffffff0})});
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "damaged TIFF file (the main directory's Software lies outside the file)"},
      {"a private tag lying outside the file",
       [&]() {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({65000, TIFF_LONG, 40, longs({0x7ffffff0})});
         return writeFile(path, rawTiff(rgbSamples(kW, kH), entries));
       },
       "damaged TIFF file (the main directory's tag 65000 lies outside the file)"},
      {"GPSLatitude lying outside the file",
       [&]() {
         QByteArray bytes = cameraFile({});
         const int latitude = subEntryAt(bytes, TIFFTAG_GPSIFD, 2);
         if (latitude < 0) return false;
         bytes.replace(latitude + 8, 4, longs({0x7ffffff0}));
         return writeFile(path, bytes);
       },
       "damaged TIFF file (the GPS block's GPSLatitude lies outside the file)"},
      {"FNumber claiming a billion values",
       [&]() {
         QByteArray bytes = cameraFile({});
         const int fNumber = subEntryAt(bytes, TIFFTAG_EXIFIFD, 33437);
         if (fNumber < 0) return false;
         bytes.replace(fNumber + 4, 4, longs({1u << 30}));
         return writeFile(path, bytes);
       },
       "damaged TIFF file (the EXIF block's FNumber counts 1073741824 values, more than the "
       "file's " + std::to_string(cameraFile({}).size()) + " bytes can hold)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    if (!c.make()) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    QString reason;
    EXPECT_FALSE(ZoTiffPhoto::load(path, &reason));
    EXPECT_EQ(c.reason, reason.toStdString());
  }
}

// The same number is another tag in the GPS and interoperability blocks; libtiff's names of the
// tags it reports, its own where they differ and "Tag N" for one it does not know, lead to the
// standards' names.
TEST(ZoTiffPhoto, TagsAreNamedAsTheirBlockNamesThem)
{
  using zotiff::tagName;
  using zotiff::tagNumber;
  EXPECT_EQ("GPSLatitudeRef", tagName(zotiff::kGpsBlock, 1).toStdString());
  EXPECT_EQ("InteroperabilityIndex", tagName(zotiff::kInteropBlock, 1).toStdString());
  EXPECT_EQ("tag 1", tagName(zotiff::kMainBlock, 1).toStdString());
  EXPECT_EQ("GPSHPositioningError", tagName(zotiff::kGpsBlock, 31).toStdString());
  EXPECT_EQ("LensModel", tagName(zotiff::kExifBlock, 42036).toStdString());
  EXPECT_EQ("tag 65000", tagName(zotiff::kMainBlock, 65000).toStdString());
  const struct {
    const char* libtiffs;
    int number;
  } names[] = {{"Photometric", 262},   {"PhotometricInterpretation", 262}, {"ExtraSamples", 338},
               {"ICC Profile", 34675}, {"Tag 33434", 33434},                {"Tag 65000", 65000},
               {"Tag 70000", -1},      {"Nothing TIFF names", -1}};
  for (const auto& n : names)
    EXPECT_EQ(n.number, tagNumber(QString::fromLatin1(n.libtiffs))) << n.libtiffs;
}

}  // namespace
