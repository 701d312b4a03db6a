// tiff_test_fixtures.h - the photos the TIFF photo tests make through libtiff from a Layout (a
// kW x kH pattern in any sample layout, compression, byte order and format the photo meets),
// libtiff's listing of a file's tags to compare before and after a save, whole-file reads and
// writes, and a load in a child process of capped memory. Shared by the tiff_*_test.cpp files of
// the photo; the files written byte by byte are in tiff_test_bytes.h.
#ifndef TIFF_TEST_FIXTURES_H
#define TIFF_TEST_FIXTURES_H

#include <QByteArray>
#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zotifftest {

// The bytes of the file at `path`; empty when it cannot be read.
QByteArray readAll(const QString& path);

// Writes `bytes` as the whole file at `path`; false when it cannot be written whole.
bool writeFile(const QString& path, const QByteArray& bytes);

// How a fixture file is made.
struct Layout {
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t bits = 8;
  std::vector<std::uint16_t> extras;  // ExtraSamples
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = 0;  // 0: no Predictor tag
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t tile = 0;  // tile side; 0: strips of 7 rows
  const char* mode = "w";  // libtiff's open mode: byte order and classic or big TIFF
  int pages = 1;
  bool tags = false;  // description, resolution, ICC profile, XMP, a private tag
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool alphaZeroColours = false;  // colours under alpha 0 and 1 that are not black
  std::uint32_t rowsPerStrip = 7;
  bool preview = false;      // a reduced-resolution page behind the photo
  // That page's NewSubfileType (0: none, as raw converters write a thumbnail) and its size (a
  // thumbnail of the kW x kH picture by default).
  std::uint32_t previewKind = FILETYPE_REDUCEDIMAGE;
  std::uint32_t previewW = 4, previewH = 3;
  // Its pixels: the picture reduced, or, where it does not show the picture, black and white
  // squares (8-bit RGB fixtures); else flat grey. The picture's own samples vary pixel by pixel,
  // so that reduced it is close to a flat grey.
  bool previewShowsPicture = true;
  bool subIfdPreview = false;  // the same preview as a SubIFD of the photo
  bool sampleTags = false;   // Threshholding, SMin/SMaxSampleValue, YCbCrPositioning, InkNames
};

constexpr int kW = 37;  // not a multiple of the tile side: edge tiles are partial
constexpr int kH = 29;

// The colour samples of a pixel of `l`: 3 for RGB, 4 for CMYK, else 1.
int colourSamples(const Layout& l);

// The fixture's sample s at (x, y): a pattern within the sample's range; the alpha sample holds
// 0 and 1 at the two leftmost columns when asked.
int fixtureSample(const Layout& l, int x, int y, int s);

// The private tag a fixture with `tags` holds (three LONGs), and libtiff's description of it.
constexpr std::uint32_t kPrivateTag = 65000;
extern const TIFFFieldInfo kPrivateField;

// Writes the kW x kH fixture of `l` at `path` through libtiff; false when libtiff cannot (a
// codec missing here among the causes).
bool writeFixture(const QString& path, const Layout& l);

// libtiff's own listing of the file's first directory (tags and values, not the strips).
std::string listing(const QString& path);

// The listing without the lines that tell what a written-back photo may change: the directory's
// offset, the sample count and kinds, and (for widened pictures) the colour space.
std::string keptListing(const std::string& listing, bool widened);

// Loads `path` in a child process whose address space is capped at 1 GB: answers the reason of
// a refusal, "loaded" (with the notes) or how the child ended.
std::string loadInCappedChild(const QString& path);

// Opens the photo at `from` and saves it, with the alpha it opened with, as `to`; false with
// the reason when it cannot be opened or saved.
bool openAndSave(const QString& from, const QString& to, QString* reason);

// The photo at `path`, once saved, opened and saved again as `second`: empty when that gives
// the same bytes, else what differs (or why it could not be saved again).
std::string resavedDifference(const QString& path, const QString& second);

}  // namespace zotifftest

#endif
