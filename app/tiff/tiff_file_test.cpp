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
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "map_file.h"
#include "stored_directories.h"
#include "tag_names.h"
#include "tiff_listings.h"
#include "tiff_types.h"
#include "tiff_file.h"
#include "tiff_handles.h"
#include "worker_threads.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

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
  bool subIfdPreview = false;  // the same preview as a SubIFD of the photo
  bool sampleTags = false;   // Threshholding, SMin/SMaxSampleValue, YCbCrPositioning, InkNames
};

constexpr int kW = 37;  // not a multiple of the tile side: edge tiles are partial
constexpr int kH = 29;

int colourSamples(const Layout& l)
{
  return l.photometric == PHOTOMETRIC_RGB ? 3 : l.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
}

// The fixture's sample s at (x, y): a pattern within the sample's range; the alpha sample holds
// 0 and 1 at the two leftmost columns when asked.
int fixtureSample(const Layout& l, int x, int y, int s)
{
  const int max = (1 << l.bits) - 1;
  // Associated alpha stays opaque: premultiplied colours are then the colours themselves.
  if (s == colourSamples(l) && !l.extras.empty() && l.extras[0] == EXTRASAMPLE_ASSOCALPHA)
    return max;
  if (l.alphaZeroColours && s == colourSamples(l) && x < 2) return x;
  if (l.alphaZeroColours && s < 3 && x == 0) return s == 0 ? 204 : s == 1 ? 0 : 51;
  return (x * 7 + y * 13 + s * 61 + x * y) % (max + 1);
}

QByteArray iccProfile()
{
  QByteArray profile(132, '\0');
  profile[3] = char(132);
  std::memcpy(profile.data() + 16, "RGB ", 4);
  std::memcpy(profile.data() + 36, "acsp", 4);
  return profile;
}

constexpr std::uint32_t kPrivateTag = 65000;

const TIFFFieldInfo kPrivateField = {kPrivateTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG,
                                     FIELD_CUSTOM, 1, 1, const_cast<char*>("FixturePrivate")};

bool writeFixture(const QString& path, const Layout& l)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), l.mode);
  if (!tif) return false;
  const int samples = colourSamples(l) + int(l.extras.size());
  bool ok = true;
  if (l.tags) ok = TIFFMergeFieldInfo(tif, &kPrivateField, 1) == 0;
  for (int page = 0; page < l.pages && ok; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    if (l.sampleFormat != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
    if (l.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
    if (!l.extras.empty())
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, int(l.extras.size()), l.extras.data());
    if (l.photometric == PHOTOMETRIC_PALETTE) {
      std::vector<std::uint16_t> r(1u << l.bits), g(r.size()), b(r.size());
      for (size_t i = 0; i < r.size(); ++i) {
        r[i] = std::uint16_t(((i * 37) % 256) * 257);
        g[i] = std::uint16_t(((i * 91 + 5) % 256) * 257);
        b[i] = std::uint16_t((255 - i % 256) * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (l.tags) {
      TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "A cat on a sofa");
      TIFFSetField(tif, TIFFTAG_SOFTWARE, "fixture maker 1.0");
      TIFFSetField(tif, TIFFTAG_ARTIST, "Nobody");
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0);
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
      const QByteArray profile = iccProfile();
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.constData());
      const QByteArray xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
      TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(xmp.size()), xmp.constData());
      const std::uint32_t privateValues[3] = {7, 8, 9};
      TIFFSetField(tif, kPrivateTag, 3u, privateValues);
    }
    if (l.sampleTags) {
      TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
      TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 3.0);
      TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 250.0);
      TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
      TIFFSetField(tif, TIFFTAG_INKNAMES, 6, "r\0g\0b\0");
    }
    if (l.subIfdPreview) {
      std::uint64_t placeholder = 0;
      TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &placeholder);
    }
    if (l.pages > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, l.pages);
    }
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const int blockSamples = separate ? 1 : samples;
    const std::uint32_t bw = l.tile ? l.tile : kW;
    const std::uint32_t bh = l.tile ? l.tile : l.rowsPerStrip;
    if (l.tile) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, bw);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, bh);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bh);
    }
    const int bytesPerSample = l.bits > 8 ? 2 : 1;
    const size_t rowBytes = l.bits >= 8 ? size_t(bw) * blockSamples * bytesPerSample
                                        : (size_t(bw) * l.bits + 7) / 8;
    std::vector<std::uint8_t> block(rowBytes * bh);
    for (int plane = 0; plane < (separate ? samples : 1); ++plane) {
      for (std::uint32_t by = 0; by < std::uint32_t(kH); by += bh) {
        for (std::uint32_t bx = 0; bx < std::uint32_t(kW); bx += bw) {
          std::fill(block.begin(), block.end(), 0);
          const std::uint32_t rows = std::min<std::uint32_t>(bh, kH - by);
          for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < std::min<std::uint32_t>(bw, kW - bx); ++c) {
              for (int s = 0; s < blockSamples; ++s) {
                const int v = fixtureSample(l, int(bx + c), int(by + r), separate ? plane : s);
                std::uint8_t* row = block.data() + r * rowBytes;
                if (l.bits == 8) {
                  row[c * blockSamples + s] = std::uint8_t(v);
                } else if (l.bits == 16) {
                  reinterpret_cast<std::uint16_t*>(row)[c * blockSamples + s] = std::uint16_t(v);
                } else {
                  const size_t bit = size_t(c) * l.bits;
                  row[bit / 8] |= std::uint8_t(v << (8 - l.bits - int(bit % 8)));
                }
              }
            }
          }
          const tmsize_t n =
              l.tile ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, bx, by, 0, plane),
                                            block.data(), tmsize_t(block.size()))
                     : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, by, plane), block.data(),
                                             tmsize_t(rows * rowBytes));
          ok = ok && n >= 0;
        }
      }
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  if (ok && (l.preview || l.subIfdPreview)) {
    // A 4 x 3 grey thumbnail.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
    std::vector<std::uint8_t> rows(4 * 3 * 3, 128);
    ok = TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size())) >= 0 &&
         TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

// libtiff's own listing of the file's first directory (tags and values, not the strips).
std::string listing(const QString& path)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
  if (!tif) return "unreadable";
  TIFFMergeFieldInfo(tif, &kPrivateField, 1);
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  TIFFPrintDirectory(tif, stream, TIFFPRINT_NONE);
  std::fclose(stream);
  TIFFClose(tif);
  std::string result(text, size);
  std::free(text);
  return result;
}

// The listing without the lines that tell what a written-back photo may change: the directory's
// offset, the sample count and kinds, and (for widened pictures) the colour space.
std::string keptListing(const std::string& listing, bool widened)
{
  std::string kept;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    auto has = [&line](const char* what) { return line.find(what) != std::string::npos; };
    if (has("TIFF Directory at offset") || has("Samples/Pixel") || has("Extra Samples")) continue;
    if (widened && (has("Bits/Sample") || has("Photometric") || has("Color Map"))) continue;
    kept += line + "\n";
  }
  return kept;
}

// The straight colour the fixture holds at (x, y) as 0xAARRGGBB (alpha 255 without alpha).
QRgb fixtureColour(const Layout& l, int x, int y)
{
  const int max = (1 << l.bits) - 1;
  int alpha = 255;
  if (!l.extras.empty()) alpha = fixtureSample(l, x, y, colourSamples(l));
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    const int i = fixtureSample(l, x, y, 0);
    return qRgba((i * 37) % 256, (i * 91 + 5) % 256, 255 - i % 256, alpha);
  }
  if (l.photometric != PHOTOMETRIC_RGB) {
    int g = fixtureSample(l, x, y, 0) * 255 / max;
    if (l.photometric == PHOTOMETRIC_MINISWHITE) g = 255 - g;
    return qRgba(g, g, g, alpha);
  }
  return qRgba(fixtureSample(l, x, y, 0), fixtureSample(l, x, y, 1), fixtureSample(l, x, y, 2),
               alpha);
}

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

Structure structure(const QString& path)
{
  Structure s;
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return s;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &s.predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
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
  QImage alpha(kW, kH, QImage::Format_Indexed8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) alpha.scanLine(y)[x] = uchar((x * 29 + y * 3 + 100) % 256);
  return alpha;
}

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
    QFile::remove(path);
    ASSERT_TRUE(writeFixture(path, c.layout));
    const std::string before = listing(path);
    const Structure was = structure(path);
    const std::vector<std::uint8_t> fifth = c.layout.extras.size() == 2 ? fifthSamples(path)
                                                                         : std::vector<std::uint8_t>();

    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    const QImage& image = photo->image();
    ASSERT_EQ(QImage::Format_ARGB32, image.format());
    ASSERT_EQ(QSize(kW, kH), image.size());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(fixtureColour(c.layout, x, y), image.pixel(x, y)) << x << "," << y;

    ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();
    EXPECT_EQ(QStringList{QStringLiteral("photo.tif")}, QDir(dir.path()).entryList(QDir::Files));
    // Every tag but the sample kinds as it was; the file's structure as it was.
    EXPECT_EQ(keptListing(before, c.widened), keptListing(listing(path), c.widened));
    const Structure is = structure(path);
    Structure expected = was;
    expected.samples = std::uint16_t(std::max<int>(4, was.samples));
    expected.extras = {unassociated};
    if (was.extras.size() > 1) expected.extras.push_back(was.extras[1]);
    if (c.widened) {
      expected.bits = 8;
      expected.photometric = PHOTOMETRIC_RGB;
    }
    EXPECT_TRUE(expected == is);

    // Colours exactly, the new alpha exactly.
    const auto back = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const QRgb want = fixtureColour(c.layout, x, y);
        const QRgb got = back->image().pixel(x, y);
        ASSERT_EQ(want & 0xffffffu, got & 0xffffffu) << x << "," << y;
        ASSERT_EQ(alpha.constScanLine(y)[x], qAlpha(got)) << x << "," << y;
      }
    }
    if (!fifth.empty()) {
      EXPECT_EQ(fifth, fifthSamples(path));
    }
  }
}

TEST(ZoTiffPhoto, RefusesWhatItCannotWriteBackUnchanged)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    std::function<bool(const QString&)> make;  // makes the file; false when it cannot here
    const char* reason;
  };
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
         const quint32 directory = quint32(quint8(bytes[4])) | quint32(quint8(bytes[5])) << 8 |
                                   quint32(quint8(bytes[6])) << 16 | quint32(quint8(bytes[7])) << 24;
         for (quint32 i = 8; i < directory; ++i) bytes[int(i)] = char(0xff);
         return writeFile(path, bytes);
       },
       "damaged or truncated TIFF file"},
      {"header only",
       [](const QString& path) { return writeFile(path, QByteArray("II*\0\x08\0\0\0", 8)); },
       "damaged or truncated TIFF file (its directory, at byte 8, lies past the end of the file or "
       "cannot be read): copy the photo again from where it came from"},
      {"a PNG", [](const QString& path) { return QImage(4, 4, QImage::Format_RGB32).save(path, "PNG"); },
       "not a TIFF file"},
      {"a text", [](const QString& path) { return writeFile(path, "no picture\n"); },
       "not a TIFF file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    QFile::remove(path);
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
  EXPECT_FALSE(ZoTiffPhoto::load(dir.filePath(QStringLiteral("none.tif")), &reason));
  EXPECT_EQ(QStringLiteral("no such file"), reason);
  EXPECT_FALSE(ZoTiffPhoto::load(dir.path(), &reason));
  EXPECT_EQ(QStringLiteral("a folder, not a photo"), reason);
}

// A photo with straight alpha loaded, saved and loaded again keeps the colours under alpha 0,
// and the file keeps its permissions.
// A photo large enough to be decoded by several threads: every pixel lands where it belongs,
// and a damaged one is refused, whichever thread meets the damage.
TEST(ZoTiffPhoto, LargePhotosReadWholeAndDamagedOnesAreRefused)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.tif"));
  const int w = 2101, h = 2003;
  auto sample = [](int x, int y, int s) { return (x * 3 + y * 11 + s * 71 + (x ^ y)) & 255; };
  {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_TRUE(tif);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        for (int s = 0; s < 4; ++s) row[size_t(x) * 4 + s] = std::uint8_t(sample(x, y, s));
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0), 0);
    }
    TIFFClose(tif);
  }
  QString reason;
  std::unique_ptr<ZoTiffPhoto> photo = ZoTiffPhoto::load(path, &reason);
  ASSERT_TRUE(photo) << reason.toStdString();
  const QImage& image = photo->image();
  ASSERT_EQ(image.size(), QSize(w, h));
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = image.pixel(x, y);
      wrong += p != qRgba(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2), sample(x, y, 3));
    }
  EXPECT_EQ(wrong, 0);
  photo.reset();

  QByteArray bytes = readAll(path);
  ASSERT_GT(bytes.size(), 1000);
  // libtiff writes the directory after the strips: strips in the middle of the file are
  // overwritten with codes their LZW table cannot hold, the directory stays readable.
  for (qsizetype i = bytes.size() * 2 / 5; i < bytes.size() * 3 / 5; ++i) bytes[i] = char(0xff);
  const QString damaged = dir.filePath(QStringLiteral("damaged.tif"));
  ASSERT_TRUE(writeFile(damaged, bytes));
  reason.clear();
  EXPECT_FALSE(ZoTiffPhoto::load(damaged, &reason));
  EXPECT_TRUE(reason.startsWith(QStringLiteral("damaged or truncated TIFF file"))) << reason.toStdString();
}

// A photo large enough to be compressed by several threads when saved: every strip or tile
// holds the bytes libtiff's own writer gives for it (same codec, predictor and byte order),
// the blocks lie in the file in their order, and the photo reads back with the new alpha.
TEST(ZoTiffPhoto, LargePhotosSaveTheBlocksLibtiffWouldWrite)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const int w = 2101, h = 2003;
  auto sample = [](int x, int y, int s) { return (x * 5 + y * 7 + s * 53 + ((x * y) >> 6)) & 255; };
  struct Case {
    const char* name;
    const char* mode;
    std::uint16_t compression;
    std::uint16_t predictor;  // 0: no Predictor tag
    std::uint16_t planar;
    std::uint32_t tile;  // 0: strips of 16 rows
  };
  const Case cases[] = {
      {"strips, LZW with predictor", "w", COMPRESSION_LZW, PREDICTOR_HORIZONTAL,
       PLANARCONFIG_CONTIG, 0},
      {"tiles, ZIP with predictor, big-endian BigTIFF", "w8b", COMPRESSION_ADOBE_DEFLATE,
       PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 256},
      {"separate planes, PackBits", "w", COMPRESSION_PACKBITS, 0, PLANARCONFIG_SEPARATE, 0},
  };
  QImage alpha(w, h, QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) alpha.scanLine(y)[x] = uchar((x * 13 + y * 3 + (x ^ y)) % 256);

  // The layout tags of `from` on the writer `to`.
  auto sameLayout = [](TIFF* from, TIFF* to) {
    std::uint32_t u32 = 0, u32b = 0;
    std::uint16_t u16 = 0, *extras = nullptr;
    TIFFGetField(from, TIFFTAG_IMAGEWIDTH, &u32);
    TIFFSetField(to, TIFFTAG_IMAGEWIDTH, u32);
    TIFFGetField(from, TIFFTAG_IMAGELENGTH, &u32);
    TIFFSetField(to, TIFFTAG_IMAGELENGTH, u32);
    TIFFSetField(to, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFGetField(from, TIFFTAG_SAMPLESPERPIXEL, &u16);
    TIFFSetField(to, TIFFTAG_SAMPLESPERPIXEL, u16);
    TIFFGetField(from, TIFFTAG_EXTRASAMPLES, &u16, &extras);
    TIFFSetField(to, TIFFTAG_EXTRASAMPLES, u16, extras);
    TIFFSetField(to, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFGetField(from, TIFFTAG_PLANARCONFIG, &u16);
    TIFFSetField(to, TIFFTAG_PLANARCONFIG, u16);
    TIFFGetField(from, TIFFTAG_COMPRESSION, &u16);
    TIFFSetField(to, TIFFTAG_COMPRESSION, u16);
    if (TIFFGetField(from, TIFFTAG_PREDICTOR, &u16)) TIFFSetField(to, TIFFTAG_PREDICTOR, u16);
    if (TIFFIsTiled(from)) {
      TIFFGetField(from, TIFFTAG_TILEWIDTH, &u32);
      TIFFGetField(from, TIFFTAG_TILELENGTH, &u32b);
      TIFFSetField(to, TIFFTAG_TILEWIDTH, u32);
      TIFFSetField(to, TIFFTAG_TILELENGTH, u32b);
    } else {
      TIFFGetField(from, TIFFTAG_ROWSPERSTRIP, &u32);
      TIFFSetField(to, TIFFTAG_ROWSPERSTRIP, u32);
    }
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("large.tif"));
    const QString reference = dir.filePath(QStringLiteral("reference.tif"));
    QFile::remove(path);
    QFile::remove(reference);
    const bool separate = c.planar == PLANARCONFIG_SEPARATE;
    {
      TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), c.mode);
      ASSERT_TRUE(tif);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
      if (c.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
      std::vector<std::uint8_t> block;
      if (c.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tile);
        block.resize(size_t(c.tile) * c.tile * 3);
        for (std::uint32_t ty = 0; ty < std::uint32_t(h); ty += c.tile)
          for (std::uint32_t tx = 0; tx < std::uint32_t(w); tx += c.tile) {
            for (std::uint32_t y = 0; y < c.tile; ++y)
              for (std::uint32_t x = 0; x < c.tile; ++x)
                for (int s = 0; s < 3; ++s)
                  block[(size_t(y) * c.tile + x) * 3 + s] = std::uint8_t(sample(tx + x, ty + y, s));
            ASSERT_GE(TIFFWriteTile(tif, block.data(), tx, ty, 0, 0), 0);
          }
      } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        block.resize(size_t(w) * 3);
        for (int plane = 0; plane < (separate ? 3 : 1); ++plane)
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
              for (int s = 0; s < 3; ++s)
                block[separate ? size_t(x) : size_t(x) * 3 + s] =
                    std::uint8_t(sample(x, y, separate ? plane : s));
            ASSERT_GE(TIFFWriteScanline(tif, block.data(), std::uint32_t(y), std::uint16_t(plane)),
                      0);
          }
      }
      TIFFClose(tif);
    }
    QString reason;
    {
      const auto photo = ZoTiffPhoto::load(path, &reason);
      ASSERT_TRUE(photo) << reason.toStdString();
      ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();
    }

    // Every block decoded and written again by libtiff, one after the other, into a file of
    // the same layout: the same compressed bytes, block by block.
    TIFF* saved = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_TRUE(saved);
    TIFF* again = TIFFOpen(QFile::encodeName(reference).constData(), c.mode);
    ASSERT_TRUE(again);
    sameLayout(saved, again);
    const bool tiled = TIFFIsTiled(saved);
    EXPECT_EQ(c.tile != 0, bool(tiled));
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(saved) : TIFFNumberOfStrips(saved);
    EXPECT_GE(blocks, 16u);
    const tmsize_t blockBytes = tiled ? TIFFTileSize(saved) : TIFFStripSize(saved);
    std::vector<std::uint8_t> decoded(size_t(blockBytes) + 16);
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const tmsize_t n = tiled ? TIFFReadEncodedTile(saved, i, decoded.data(), blockBytes)
                               : TIFFReadEncodedStrip(saved, i, decoded.data(), blockBytes);
      ASSERT_GT(n, 0) << i;
      ASSERT_GE(tiled ? TIFFWriteEncodedTile(again, i, decoded.data(), n)
                      : TIFFWriteEncodedStrip(again, i, decoded.data(), n),
                0);
    }
    TIFFClose(again);
    again = TIFFOpen(QFile::encodeName(reference).constData(), "r");
    ASSERT_TRUE(again);
    std::vector<std::uint8_t> raw(size_t(blockBytes) * 2 + 1024), rawAgain(raw.size());
    int differing = 0;
    std::uint64_t lastOffset = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const tmsize_t n = tiled ? TIFFReadRawTile(saved, i, raw.data(), tmsize_t(raw.size()))
                               : TIFFReadRawStrip(saved, i, raw.data(), tmsize_t(raw.size()));
      const tmsize_t m = tiled ? TIFFReadRawTile(again, i, rawAgain.data(), tmsize_t(raw.size()))
                               : TIFFReadRawStrip(again, i, rawAgain.data(), tmsize_t(raw.size()));
      ASSERT_GT(n, 0) << i;
      differing += n != m || std::memcmp(raw.data(), rawAgain.data(), size_t(n)) != 0;
      const std::uint64_t offset = TIFFGetStrileOffset(saved, i);
      EXPECT_GT(offset, lastOffset) << i;
      lastOffset = offset;
    }
    EXPECT_EQ(differing, 0);
    TIFFClose(again);
    TIFFClose(saved);

    // The colours as they were, the alpha as given, each pixel where it belongs.
    const auto back = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        wrong += back->image().pixel(x, y) != qRgba(sample(x, y, 0), sample(x, y, 1),
                                                    sample(x, y, 2), alpha.constScanLine(y)[x]);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ZoTiffPhoto, SaveKeepsThePermissions)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  Layout l;
  l.extras = {EXTRASAMPLE_UNASSALPHA};
  ASSERT_TRUE(writeFixture(path, l));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), 0640));
  const auto photo = ZoTiffPhoto::load(path);
  ASSERT_TRUE(photo);
  QString reason;
  ASSERT_TRUE(photo->save(newAlpha(), path, &reason)) << reason.toStdString();
  struct stat status {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &status));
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
  const QString folder = dir.filePath(QStringLiteral("gone"));
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QDir().rmdir(folder));
  QString reason;
  EXPECT_FALSE(photo->save(newAlpha(), folder + QStringLiteral("/photo.tif"), &reason));
  EXPECT_FALSE(reason.isEmpty());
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
  QImage map(kW, kH, QImage::Format_Grayscale8);
  map.fill(126);
  for (rlim_t room : {rlim_t(0), rlim_t(64), rlim_t(512)}) {
    SCOPED_TRACE(room);
    QString reason;
    {
      const FileSizeLimit full(room);
      EXPECT_FALSE(photo->save(newAlpha(), path, &reason));
      EXPECT_FALSE(zoWriteTiffFile(map, path));
    }
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(before, readAll(path));
    EXPECT_EQ(QStringList{QStringLiteral("photo.tif")},
              QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
  // With room again the same save succeeds.
  ASSERT_TRUE(photo->save(newAlpha(), path));
  EXPECT_NE(before, readAll(path));
}

// --- Files that lie about their size, camera files, previews, and the tags libtiff keeps apart.

// One directory entry of a file written byte by byte: its values as little-endian bytes.
struct RawEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::uint32_t count;
  QByteArray value;
};

QByteArray shorts(std::initializer_list<std::uint16_t> values)
{
  QByteArray bytes;
  for (std::uint16_t v : values) bytes.append(char(v & 0xff)).append(char(v >> 8));
  return bytes;
}

QByteArray longs(const std::vector<std::uint32_t>& values)
{
  QByteArray bytes;
  for (std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xff));
  return bytes;
}

RawEntry shortEntry(std::uint16_t tag, std::uint16_t value) { return {tag, 3, 1, shorts({value})}; }
RawEntry longEntry(std::uint16_t tag, std::uint32_t value) { return {tag, 4, 1, longs({value})}; }

// A classic little-endian TIFF: `pixels` from offset 8, then the values that do not fit their
// entries, then the one directory.
QByteArray rawTiff(const QByteArray& pixels, std::vector<RawEntry> entries)
{
  QByteArray bytes("II*\0\0\0\0\0", 8);
  bytes += pixels;
  std::sort(entries.begin(), entries.end(),
            [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
  std::vector<std::uint32_t> places;
  for (const RawEntry& e : entries) {
    if (bytes.size() % 2) bytes.append('\0');
    places.push_back(std::uint32_t(bytes.size()));
    if (e.value.size() > 4) bytes += e.value;
  }
  if (bytes.size() % 2) bytes.append('\0');
  const QByteArray directory = longs({std::uint32_t(bytes.size())});
  bytes.replace(4, 4, directory);
  bytes += shorts({std::uint16_t(entries.size())});
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    bytes += shorts({e.tag, e.type}) + longs({e.count});
    bytes += e.value.size() > 4 ? longs({places[i]}) : e.value.leftJustified(4, '\0');
  }
  return bytes + longs({0});
}

// RGB entries of a `w` x `h` picture in one uncompressed or deflated strip at offset 8.
std::vector<RawEntry> rgbStrip(std::uint32_t w, std::uint32_t h, std::uint16_t compression,
                               std::uint32_t byteCount)
{
  return {longEntry(256, w),          longEntry(257, h),        {258, 3, 3, shorts({8, 8, 8})},
          shortEntry(259, compression), shortEntry(262, 2),       longEntry(273, 8),
          shortEntry(277, 3),           longEntry(278, h),        longEntry(279, byteCount)};
}

// The fixture's RGB samples of a `w` x `h` picture, row after row, or in `tile` x `tile` tiles.
QByteArray rgbSamples(int w, int h, int tile = 0)
{
  const Layout rgb;
  QByteArray bytes;
  auto pixel = [&](int x, int y) {
    for (int s = 0; s < 3; ++s)
      bytes.append(char(x < w && y < h ? fixtureSample(rgb, x, y, s) : 0));
  };
  if (!tile) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixel(x, y);
    return bytes;
  }
  for (int ty = 0; ty < h; ty += tile)
    for (int tx = 0; tx < w; tx += tile)
      for (int y = ty; y < ty + tile; ++y)
        for (int x = tx; x < tx + tile; ++x) pixel(x, y);
  return bytes;
}

// The entry `tag` of a classic little-endian file's first directory: where its values are.
int entryAt(const QByteArray& bytes, std::uint16_t tag)
{
  auto u16 = [&](int at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
  auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  const int directory = u32(4);
  for (int i = 0, n = u16(directory); i < n; ++i) {
    const int entry = directory + 2 + 12 * i;
    if (u16(entry) == tag) return entry;
  }
  return -1;
}

// The entry `tag` of the directory that the first directory's one-value pointer `pointer` of a
// classic little-endian file leads to, or -1.
int subEntryAt(const QByteArray& bytes, std::uint16_t pointer, std::uint16_t tag)
{
  auto u16 = [&](int at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
  auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  const int entry = entryAt(bytes, pointer);
  if (entry < 0) return -1;
  const int directory = u32(entry + 8);
  for (int i = 0, n = u16(directory); i < n; ++i) {
    const int at = directory + 2 + 12 * i;
    if (u16(at) == tag) return at;
  }
  return -1;
}

// Changes value `index` of the SHORT or LONG entry `tag`.
bool patchValue(QByteArray& bytes, std::uint16_t tag, int index, std::uint32_t value)
{
  const int entry = entryAt(bytes, tag);
  if (entry < 0) return false;
  const int type = int(quint8(bytes[entry + 2]));
  const int size = type == 3 ? 2 : 4;
  const std::uint32_t count = std::uint32_t(quint8(bytes[entry + 4])) |
                              std::uint32_t(quint8(bytes[entry + 5])) << 8;
  int at = entry + 8;
  if (count * size > 4)
    at = int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8 | int(quint8(bytes[at + 2])) << 16;
  at += index * size;
  for (int i = 0; i < size; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xff);
  return true;
}

// Loads `path` in a child process whose address space is capped at 1 GB: answers the reason of
// a refusal, "loaded" (with the notes) or how the child ended.
std::string loadInCappedChild(const QString& path)
{
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const rlimit cap{rlim_t(1) << 30, rlim_t(1) << 30};
    setrlimit(RLIMIT_AS, &cap);
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    const QByteArray answer = photo ? QByteArray("loaded") : reason.toUtf8();
    const ssize_t written = write(channel[1], answer.constData(), size_t(answer.size()));
    _exit(written == answer.size() ? 0 : 1);
  }
  close(channel[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended with status " + std::to_string(status) + ": " + answer;
  return answer;
}

std::uint32_t fieldOf(const QString& path, std::uint32_t tag)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
  std::uint32_t value = 0;
  if (tif) {
    TIFFGetField(tif, tag, &value);
    TIFFClose(tif);
  }
  return value;
}

int directoriesOf(const QString& path)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return 0;
  const int n = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return n;
}

// --- Stored numbers: files written byte by byte in either byte order, classic or big, and read
// back entry by entry, past libtiff (which holds rationals as floats).

struct StoredFormat {
  bool bigEndian = false;
  bool bigTiff = false;
};

// One entry: its values as numbers of the type's width (for RATIONAL and SRATIONAL, numerator
// and denominator in turn).
struct NumberEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint64_t> values;
};

// The width of one number of an entry of `type`, as NumberEntry lists them: a fraction is two.
unsigned numberWidth(std::uint16_t type)
{
  const unsigned width = std::max(1u, zotiff::typeWidth(type));
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL ? width / 2 : width;
}

// A TIFF being written: header, pixels, then directories, each after the values that do not
// fit inside its entries.
class StoredFile {
 public:
  StoredFile(StoredFormat format, const QByteArray& pixels) : f_(format)
  {
    bytes_ = QByteArray(f_.bigEndian ? "MM" : "II");
    put(f_.bigTiff ? 43 : 42, 2);
    if (f_.bigTiff) {
      put(8, 2);
      put(0, 2);
    }
    put(0, f_.bigTiff ? 8 : 4);  // the first directory, given by finish()
    pixelsAt_ = std::uint64_t(bytes_.size());
    bytes_ += pixels;
  }

  std::uint64_t pixelsAt() const { return pixelsAt_; }

  // Appends a directory of `entries`; answers its offset.
  std::uint64_t directory(std::vector<NumberEntry> entries)
  {
    std::sort(entries.begin(), entries.end(),
              [](const NumberEntry& a, const NumberEntry& b) { return a.tag < b.tag; });
    const unsigned inside = f_.bigTiff ? 8 : 4;
    std::vector<std::uint64_t> places;
    for (const NumberEntry& e : entries) {
      if (bytes_.size() % 2) bytes_.append('\0');
      places.push_back(std::uint64_t(bytes_.size()));
      if (e.values.size() * numberWidth(e.type) > inside)
        for (std::uint64_t v : e.values) put(v, numberWidth(e.type));
    }
    if (bytes_.size() % 2) bytes_.append('\0');
    const std::uint64_t at = std::uint64_t(bytes_.size());
    put(entries.size(), f_.bigTiff ? 8 : 2);
    for (size_t i = 0; i < entries.size(); ++i) {
      const NumberEntry& e = entries[i];
      const bool rational = e.type == TIFF_RATIONAL || e.type == TIFF_SRATIONAL;
      put(e.tag, 2);
      put(e.type, 2);
      put(e.values.size() / (rational ? 2 : 1), inside);
      const int start = bytes_.size();
      if (e.values.size() * numberWidth(e.type) > inside) {
        put(places[i], inside);
      } else {
        for (std::uint64_t v : e.values) put(v, numberWidth(e.type));
        bytes_.append(QByteArray(int(inside) - (bytes_.size() - start), '\0'));
      }
    }
    put(0, inside);
    return at;
  }

  // The file, its first directory at `first`.
  QByteArray finish(std::uint64_t first)
  {
    const int at = f_.bigTiff ? 8 : 4;
    const int end = bytes_.size();
    put(first, f_.bigTiff ? 8 : 4);
    bytes_.replace(at, f_.bigTiff ? 8 : 4, bytes_.mid(end));
    bytes_.truncate(end);
    return bytes_;
  }

 private:
  void put(std::uint64_t value, unsigned width)
  {
    for (unsigned i = 0; i < width; ++i)
      bytes_.append(char((value >> (8 * (f_.bigEndian ? width - 1 - i : i))) & 0xff));
  }

  StoredFormat f_;
  QByteArray bytes_;
  std::uint64_t pixelsAt_ = 0;
};

// The main directory's entries that describe the kW x kH RGB fixture pixels of `file`, in one
// uncompressed strip.
std::vector<NumberEntry> fixtureStrip(const StoredFile& file)
{
  return {
      {256, TIFF_SHORT, {kW}},
      {257, TIFF_SHORT, {kH}},
      {258, TIFF_SHORT, {8, 8, 8}},
      {259, TIFF_SHORT, {COMPRESSION_NONE}},
      {262, TIFF_SHORT, {PHOTOMETRIC_RGB}},
      {273, TIFF_LONG, {file.pixelsAt()}},
      {277, TIFF_SHORT, {3}},
      {278, TIFF_SHORT, {kH}},
      {279, TIFF_LONG, {kW * kH * 3}},
  };
}

// A camera photo of kW x kH fixture pixels whose directories hold numbers libtiff keeps only
// approximately: rationals such as 7200/254, 1/250 and 28/10, GPS degrees, a negative SRATIONAL
// exposure bias, 0/0, and private RATIONAL and SRATIONAL tags; and dates of 20 bytes that hold
// shorter texts, which libtiff keeps only up to their first NUL. With `shortLatitude`, the GPS
// latitude has two values instead of three; `edit` changes the directories' entries before they
// are written; `afterPixels` (bytes nothing points at) lie between the pixels and the directories.
struct CameraEntries {
  std::vector<NumberEntry> main, exif, gps, interop;
};
QByteArray cameraFile(StoredFormat format, bool shortLatitude = false,
                      const std::function<void(CameraEntries&)>& edit = nullptr,
                      const QByteArray& afterPixels = QByteArray())
{
  StoredFile file(format, rgbSamples(kW, kH) + afterPixels);
  auto text = [](const std::string& t, size_t size) {
    std::vector<std::uint64_t> bytes(t.begin(), t.end());
    bytes.resize(size, 0);
    return bytes;
  };
  const std::uint16_t pointerType = format.bigTiff ? TIFF_IFD8 : TIFF_LONG;
  CameraEntries e;
  e.interop = {
      {1, TIFF_ASCII, {'R', '9', '8', 0}},
      {2, TIFF_UNDEFINED, {'0', '1', '0', '0'}},
  };
  e.exif = {
      {33434, TIFF_RATIONAL, {1, 250}},            // ExposureTime
      {33437, TIFF_RATIONAL, {28, 10}},            // FNumber
      {34855, TIFF_SHORT, {200}},                  // ISO
      {36864, TIFF_UNDEFINED, {'0', '2', '3', '0'}},
      {36867, TIFF_ASCII, text("2024:01:02", 20)},  // DateTimeOriginal
      {36868, TIFF_ASCII, text("", 20)},            // DateTimeDigitized
      {37377, TIFF_SRATIONAL, {7965784, 1000000}},  // ShutterSpeedValue
      {37380, TIFF_SRATIONAL, {std::uint32_t(-1), 3}},  // ExposureBiasValue
      {37386, TIFF_RATIONAL, {50, 1}},             // FocalLength
      {41988, TIFF_RATIONAL, {0, 0}},              // DigitalZoomRatio: not used
  };
  e.gps = {
      {0, TIFF_BYTE, {2, 3, 0, 0}},
      {1, TIFF_ASCII, {'N', 0}},
      {2, TIFF_RATIONAL,
       shortLatitude ? std::vector<std::uint64_t>{51, 1, 30, 1}
                     : std::vector<std::uint64_t>{51, 1, 30, 1, 1234, 100}},
      {3, TIFF_ASCII, {'W', 0}},
      {4, TIFF_RATIONAL, {0, 1, 7, 1, 3959, 100}},
      {5, TIFF_BYTE, {0}},
      {6, TIFF_RATIONAL, {35, 10}},
      {7, TIFF_RATIONAL, {12, 1, 34, 1, 5678, 100}},
      {29, TIFF_ASCII, text("2024:01:02", 11)},  // GPSDateStamp
  };
  e.main = fixtureStrip(file);
  e.main.insert(e.main.end(), {
      {282, TIFF_RATIONAL, {7200, 254}},        // XResolution
      {283, TIFF_RATIONAL, {720000, 2540}},     // YResolution
      {286, TIFF_RATIONAL, {1, 3}},             // XPosition
      {287, TIFF_RATIONAL, {20, 30}},           // YPosition
      {296, TIFF_SHORT, {RESUNIT_INCH}},
      {306, TIFF_ASCII, text("2024:01:02 03:04:0", 20)},  // DateTime
      {65001, TIFF_RATIONAL, {22, 7, 355, 113}},
      {65002, TIFF_SRATIONAL, {std::uint32_t(-7), 9}},
  });
  if (edit) edit(e);
  const std::uint64_t interop = file.directory(e.interop);
  e.exif.push_back({40965, pointerType, {interop}});
  const std::uint64_t exif = file.directory(e.exif);
  const std::uint64_t gps = file.directory(e.gps);
  e.main.push_back({34665, pointerType, {exif}});
  e.main.push_back({34853, pointerType, {gps}});
  const std::uint64_t main = file.directory(e.main);
  return file.finish(main);
}

// A photo of kW x kH fixture pixels whose main directory's private entry of type IFD starts a
// chain of `below` directories, each leading on to the next by the same entry and holding its
// place in the chain as a SHORT.
QByteArray directoryChain(int below)
{
  constexpr std::uint16_t kChainTag = 65010;
  StoredFile file({}, rgbSamples(kW, kH));
  std::uint64_t next = 0;
  for (int place = below; place > 0; --place) {
    std::vector<NumberEntry> entries = {{65011, TIFF_SHORT, {std::uint64_t(place)}}};
    if (next) entries.push_back({kChainTag, TIFF_IFD, {next}});
    next = file.directory(entries);
  }
  std::vector<NumberEntry> main = fixtureStrip(file);
  main.push_back({kChainTag, TIFF_IFD, {next}});
  return file.finish(file.directory(main));
}

// The main directory's pointers and every entry of the directories they lead to, as a plain
// walk of the file's bytes finds them (the pointers without their values), sorted.
std::vector<std::string> entriesBelowMain(const QByteArray& bytes)
{
  std::vector<std::string> lines;
  for (const ZoWalkedEntry& e : zoWalkEntries(bytes)) {
    if (e.where == "main" && !e.pointer) continue;
    lines.push_back(e.where + " " + std::to_string(e.tag) + " " + std::to_string(e.type) + " " +
                    std::to_string(e.count) + " " +
                    (e.pointer ? std::string("pointer") : e.values.toHex().toStdString()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// --- Maker notes built byte by byte, and read back by a walk of their own.

// How a test note counts its offsets: from its note position `base`, or from the file's start.
struct NoteShape {
  const char* make;     // IFD0 Make
  QByteArray prefix;    // the signature (and header) in front of the directory
  std::uint32_t root;   // where the directory starts in the note
  std::uint32_t base;   // the note position offsets count from
  bool fileBased;       // offsets count from the file's start instead
};

// The texts a test note's directories lead to.
const QByteArray kRootText("a value of the note's own directory");
const QByteArray kSubText("a value of its sub-directory");
const QByteArray kLinkedText("a value of the directory its next link leads to");

// A little-endian note of `shape` for the file offset `at`: its directory holds a text and a
// sub-directory (an IFD-type entry) holding another, and links to a third directory holding a
// third; each text lies behind its directory, every offset points past the note's start. The
// tags are none the makers use, so that metadata tools list no value of them.
QByteArray shapedNote(const NoteShape& shape, std::uint32_t at)
{
  QByteArray note = shape.prefix;
  note.resize(int(shape.root), '\0');
  auto offset = [&](std::uint32_t position) {
    return shape.fileBased ? at + position : position - shape.base;
  };
  auto directory = [&](std::uint32_t where, std::vector<std::array<std::uint32_t, 4>> entries,
                       std::uint32_t next) {
    QByteArray bytes = shorts({std::uint16_t(entries.size())});
    for (const auto& e : entries)
      bytes += shorts({std::uint16_t(e[0]), std::uint16_t(e[1])}) + longs({e[2], e[3]});
    bytes += longs({next});
    note.replace(int(where), bytes.size(), bytes);
  };
  const std::uint32_t rootText = shape.root + 2 + 2 * 12 + 4;
  const std::uint32_t sub = rootText + std::uint32_t(kRootText.size()) + 1;
  const std::uint32_t subText = sub + 2 + 12 + 4;
  const std::uint32_t linked = subText + std::uint32_t(kSubText.size()) + 1;
  const std::uint32_t linkedText = linked + 2 + 12 + 4;
  note.resize(int(linkedText + kLinkedText.size()), '\0');
  directory(shape.root,
            {{{0x7701, TIFF_ASCII, std::uint32_t(kRootText.size()), offset(rootText)}},
             {{0x7702, TIFF_IFD, 1, offset(sub)}}},
            offset(linked));
  note.replace(int(rootText), kRootText.size(), kRootText);
  directory(sub, {{{1, TIFF_ASCII, std::uint32_t(kSubText.size()), offset(subText)}}}, 0);
  note.replace(int(subText), kSubText.size(), kSubText);
  directory(linked, {{{1, TIFF_ASCII, std::uint32_t(kLinkedText.size()), offset(linkedText)}}}, 0);
  note.replace(int(linkedText), kLinkedText.size(), kLinkedText);
  return note;
}

// Where the MakerNote entries of a classic little-endian file's EXIF block lie.
std::vector<int> noteEntries(const QByteArray& bytes)
{
  auto u = [&](int at, unsigned width) { return int(zotiff::readNumber(bytes.constData() + at, width, false)); };
  std::vector<int> found;
  const int exif = subEntryAt(bytes, TIFFTAG_EXIFIFD, 37500) >= 0 ? u(entryAt(bytes, TIFFTAG_EXIFIFD) + 8, 4) : -1;
  if (exif < 0) return found;
  for (int i = 0, n = u(exif, 2); i < n; ++i)
    if (u(exif + 2 + 12 * i, 2) == 37500) found.push_back(exif + 2 + 12 * i);
  return found;
}

// A camera photo of `make` whose EXIF block holds the notes `notes(at)` gives for where each
// lies; `declared` bytes fewer than the note holds are its stated size (the rest runs past it).
QByteArray photoWithNotes(const char* make, int count, int size,
                          const std::function<QByteArray(std::uint32_t at)>& notes, int declared = 0)
{
  QByteArray bytes = cameraFile({}, false, [&](CameraEntries& e) {
    std::vector<std::uint64_t> text(make, make + std::strlen(make) + 1);
    e.main.push_back({271, TIFF_ASCII, text});
    for (int i = 0; i < count; ++i)
      e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(size_t(size), 0)});
  });
  for (const int entry : noteEntries(bytes)) {
    const auto at = std::uint32_t(zotiff::readNumber(bytes.constData() + entry + 8, 4, false));
    const QByteArray note = notes(at);
    bytes.replace(int(at), note.size(), note);
    bytes.replace(entry + 4, 4, longs({std::uint32_t(size - declared)}));
  }
  return bytes;
}

// The text of the first entry of the directory at `at` in a note of `shape` that the file holds
// at `note`, read by following the offsets as the shape counts them.
QByteArray noteText(const QByteArray& bytes, const NoteShape& shape, std::uint32_t note, std::uint32_t at)
{
  auto u = [&](std::uint32_t where, unsigned width) {
    return where + width <= std::uint32_t(bytes.size())
               ? std::uint32_t(zotiff::readNumber(bytes.constData() + where, width, false))
               : 0;
  };
  const std::uint32_t offset = u(at + 2 + 8, 4);
  const std::uint32_t where = shape.fileBased ? offset : note + shape.base + offset;
  return bytes.mid(int(where), int(u(at + 2 + 4, 4)));
}

// Reads a saved photo's note of `shape` back: its three texts where its offsets now lead.
void expectNoteTexts(const QByteArray& bytes, const NoteShape& shape)
{
  const std::vector<int> entries = noteEntries(bytes);
  ASSERT_EQ(1u, entries.size());
  const auto note = std::uint32_t(zotiff::readNumber(bytes.constData() + entries[0] + 8, 4, false));
  auto resolve = [&](std::uint32_t offset) {
    return shape.fileBased ? offset : note + shape.base + offset;
  };
  const std::uint32_t root = note + shape.root;
  EXPECT_EQ(kRootText, noteText(bytes, shape, note, root));
  const auto sub = std::uint32_t(zotiff::readNumber(bytes.constData() + root + 2 + 12 + 8, 4, false));
  EXPECT_EQ(kSubText, noteText(bytes, shape, note, resolve(sub)));
  const auto linked = std::uint32_t(zotiff::readNumber(bytes.constData() + root + 2 + 24, 4, false));
  EXPECT_EQ(kLinkedText, noteText(bytes, shape, note, resolve(linked)));
}

// A Nikon note whose preview directory (tag 0x0011, a LONG) points at kPreview by an offset and
// a length (0x0201, 0x0202); the preview lies behind the note's directories, past its declared
// size when the note's entry says so, as Nikon's compact cameras store it.
const QByteArray kPreview("a JPEG preview the note's preview directory points at");
constexpr std::uint32_t kNikonBase = 10;  // the note's own TIFF header
QByteArray nikonPreviewNote()
{
  QByteArray note("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18);
  const std::uint32_t previewDirectory = 18 + 2 + 12 + 4;
  const std::uint32_t preview = previewDirectory + 2 + 2 * 12 + 4;
  note += shorts({1}) + shorts({0x0011, TIFF_LONG}) + longs({1, previewDirectory - kNikonBase, 0});
  note += shorts({2}) + shorts({0x0201, TIFF_LONG}) + longs({1, preview - kNikonBase}) +
          shorts({0x0202, TIFF_LONG}) + longs({1, std::uint32_t(kPreview.size()), 0});
  return note + kPreview;
}

// The preview a saved photo's Nikon note leads to, by its preview directory's offset and length.
QByteArray nikonPreviewOf(const QByteArray& bytes)
{
  const std::vector<int> entries = noteEntries(bytes);
  if (entries.size() != 1) return QByteArray();
  auto u = [&](std::uint32_t where) {
    return where + 4 <= std::uint32_t(bytes.size())
               ? std::uint32_t(zotiff::readNumber(bytes.constData() + where, 4, false))
               : 0;
  };
  const std::uint32_t base = u(std::uint32_t(entries[0]) + 8) + kNikonBase;
  const std::uint32_t directory = base + u(base + 8 + 2 + 8);
  return bytes.mid(int(base + u(directory + 2 + 8)), int(u(directory + 2 + 12 + 8)));
}

// --- A maker note that keeps its place, behind the pixels: what fills the space in front of it.

QByteArray zlibBytes(const QByteArray& data);

// A `w` x `h` photo of the fixture's RGB samples in one strip at the file's start (deflated with
// `deflate`), and behind it, as some editors write them, its EXIF block holding `note` as a maker
// note of a camera whose notes no program can tell, and its main directory.
QByteArray photoWithNoteBehindPixels(int w, int h, bool deflate, const QByteArray& note)
{
  const QByteArray pixels = deflate ? zlibBytes(rgbSamples(w, h)) : rgbSamples(w, h);
  StoredFile file({}, pixels);
  std::vector<std::uint64_t> noteBytes(note.begin(), note.end());
  for (std::uint64_t& b : noteBytes) b &= 0xff;
  const std::uint64_t exif = file.directory({
      {33434, TIFF_RATIONAL, {1, 250}},
      {37500, TIFF_UNDEFINED, noteBytes},
  });
  const std::uint16_t compression = deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
  return file.finish(file.directory({
      {256, TIFF_SHORT, {std::uint64_t(w)}},
      {257, TIFF_SHORT, {std::uint64_t(h)}},
      {258, TIFF_SHORT, {8, 8, 8}},
      {259, TIFF_SHORT, {compression}},
      {262, TIFF_SHORT, {PHOTOMETRIC_RGB}},
      {271, TIFF_ASCII, {'M', 'a', 'k', 'e', 'r', 0}},
      {273, TIFF_LONG, {file.pixelsAt()}},
      {277, TIFF_SHORT, {3}},
      {278, TIFF_SHORT, {std::uint64_t(h)}},
      {279, TIFF_LONG, {std::uint64_t(pixels.size())}},
      {34665, TIFF_LONG, {exif}},
  }));
}

// The byte counts of the strips of the photo at `path`, as its directory states them.
std::vector<std::uint64_t> stripSizes(const QString& path)
{
  std::vector<std::uint64_t> sizes;
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
  if (!tif) return sizes;
  for (std::uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i)
    sizes.push_back(TIFFGetStrileByteCount(tif, i));
  TIFFClose(tif);
  return sizes;
}

TEST(ZoTiffPhoto, LyingCameraAndPreviewFilesAreKeptOrRefusedWithTheirReason)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    std::function<bool(const QString&)> make;  // false: cannot be made here
    const char* refusal;      // the reason's start, or null when the photo is kept
    int w = kW, h = kH;
    const char* note = "";  // what the load tells will change
    std::vector<std::string> changedLines = {};  // listing lines allowed to change
    // More on the file written back, given the file's bytes before.
    std::function<void(const QByteArray&, const QString&)> check = nullptr;
  };
  auto fixture = [](std::function<void(Layout&)> change, std::function<bool(QByteArray&)> patch =
                                                             nullptr) {
    return [change, patch](const QString& path) {
      Layout l;
      change(l);
      if (!writeFixture(path, l)) return false;
      if (!patch) return true;
      QByteArray bytes = readAll(path);
      return patch(bytes) && writeFile(path, bytes);
    };
  };
  auto raw = [](QByteArray bytes) { return [bytes](const QString& path) { return writeFile(path, bytes); }; };

  // 40000 x 40000 RGB pixels (4.8 GB) claimed by a 20-byte deflate strip.
  QByteArray deflated(64, '\0');
  {
    const QByteArray zeros(4096, '\0');
    uLongf size = uLongf(deflated.size());
    compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
             reinterpret_cast<const Bytef*>(zeros.constData()), uLong(zeros.size()));
    deflated.truncate(20);
  }
  const int tileW = 21, tileH = 13;  // 3 x 2 tiles of 8 x 8
  const std::uint32_t tileBytes = 8 * 8 * 3;
  std::vector<RawEntry> tiles = {longEntry(256, tileW),    longEntry(257, tileH),
                                 {258, 3, 3, shorts({8, 8, 8})}, shortEntry(259, 1),
                                 shortEntry(262, 2),       shortEntry(277, 3),
                                 longEntry(322, 8),        longEntry(323, 8),
                                 {324, 4, 6, longs({8, 8 + tileBytes, 8 + 2 * tileBytes, 8 + 3 * tileBytes,
                                                    8 + 4 * tileBytes, 8 + 5 * tileBytes})},
                                 {325, 4, 6, longs(std::vector<std::uint32_t>(6, tileBytes))}};
  const int bigW = 300, bigH = 200;  // one uncompressed strip of 180000 bytes
  // Every entry kept as the file stores it: each rational's numerator and denominator.
  auto storedNumbersKept = [](const QByteArray& before, const QString& path) {
    EXPECT_EQ(zoStoredEntries(before), zoStoredEntries(readAll(path)));
  };

  // Maker notes of each kind the photo code tells apart, and of none.
  const NoteShape canon{"Canon", QByteArray(), 0, 0, true};
  const NoteShape olympus{"OLYMPUS IMAGING CORP.", QByteArray("OLYMPUS\0II\x03\0", 12), 12, 0, false};
  const NoteShape nikon{"NIKON CORPORATION", QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18), 18, 10,
                        false};
  const NoteShape fujifilm{"FUJIFILM", QByteArray("FUJIFILM\x0c\0\0\0", 12), 12, 0, false};
  auto shaped = [raw](const NoteShape& shape, int runsPast = 0) {
    return raw(photoWithNotes(shape.make, 1, shapedNote(shape, 0).size(),
                              [shape](std::uint32_t at) { return shapedNote(shape, at); }, runsPast));
  };
  // Saved once more, the saved photo gives the same bytes.
  auto sameBytesSavedAgain = [](const QString& path) {
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    const QString again = path + QStringLiteral(".again.tif");
    ASSERT_TRUE(photo->save(photo->image().convertToFormat(QImage::Format_Alpha8), again, &reason))
        << reason.toStdString();
    EXPECT_EQ(readAll(path), readAll(again));
    QFile::remove(again);
  };
  auto textsFound = [&](const NoteShape& shape) {
    return [shape, sameBytesSavedAgain](const QByteArray& before, const QString& path) {
      expectNoteTexts(before, shape);
      expectNoteTexts(readAll(path), shape);
      sameBytesSavedAgain(path);
    };
  };
  const QByteArray kodakNote = QByteArray("KDK INFO", 8) + QByteArray(120, '\x5a');
  const QByteArray unknownNote = QByteArray("\x11\x02\x04\x09\xaa\x0c\0\0", 8) + QByteArray(200, '\x33');
  // The notes as the file holds them, and where: [offset, bytes].
  auto notesOf = [](const QByteArray& bytes) {
    std::vector<std::pair<std::uint32_t, QByteArray>> notes;
    for (const int entry : noteEntries(bytes)) {
      const auto at = std::uint32_t(zotiff::readNumber(bytes.constData() + entry + 8, 4, false));
      const auto size = int(zotiff::readNumber(bytes.constData() + entry + 4, 4, false));
      notes.emplace_back(at, bytes.mid(int(at), size));
    }
    return notes;
  };
  // Notes of no kind keep their place and bytes; the photo's blocks fill the space in front of
  // them, and the file is no larger than the last note's end, one strip and its main directory.
  auto keptInPlace = [notesOf, sameBytesSavedAgain](const QByteArray& before, const QString& path) {
    const QByteArray after = readAll(path);
    const auto notes = notesOf(before);
    EXPECT_EQ(notes, notesOf(after));
    std::uint32_t end = 0;
    for (const auto& [at, bytes] : notes) end = std::max(end, at + std::uint32_t(bytes.size()));
    EXPECT_LE(after.size(), int(end) + kW * kH * 4 + 1024);
    sameBytesSavedAgain(path);
  };

  // A picture of 720,000 bytes in one strip with a note of no kind behind it. The saved photo
  // is no larger than its strips, its other bytes and one strip more (the most that cannot fill
  // the space in front of the note), its strips a small part of the picture; the note keeps its
  // offset and bytes, and a second save gives the same bytes.
  const int noteW = 600, noteH = 400;
  const std::vector<std::string> stripLines = {"Rows/Strip", "RowsPerStrip"};
  auto noteFilledAround = [notesOf, sameBytesSavedAgain](bool deflated) {
    return [=](const QByteArray& before, const QString& path) {
      const QByteArray after = readAll(path);
      EXPECT_EQ(notesOf(before), notesOf(after));
      QTemporaryDir scratch;
      ASSERT_TRUE(scratch.isValid());
      const QString original = scratch.filePath(QStringLiteral("before.tif"));
      ASSERT_TRUE(writeFile(original, before));
      const std::vector<std::uint64_t> strips = stripSizes(path);
      const std::vector<std::uint64_t> stripsBefore = stripSizes(original);
      ASSERT_EQ(1u, stripsBefore.size());
      ASSERT_FALSE(strips.empty());
      std::uint64_t picture = 0, largest = 0;
      for (const std::uint64_t size : strips) {
        picture += size;
        largest = std::max(largest, size);
      }
      if (!deflated) {
        EXPECT_EQ(std::uint64_t(noteW) * noteH * 4, picture);
      }
      EXPECT_LE(largest * 4, picture);
      const std::uint64_t others = std::uint64_t(before.size()) - stripsBefore[0];
      // Each strip and block at an even offset, each strip's place and size in the directory.
      const std::uint64_t padding = strips.size() * 9 + 64;
      EXPECT_LE(std::uint64_t(after.size()), picture + others + largest + padding);
      sameBytesSavedAgain(path);
    };
  };

  const Case cases[] = {
      {"a deflate bomb: 40000 x 40000 pixels in 20 bytes",
       raw(rawTiff(deflated, rgbStrip(40000, 40000, COMPRESSION_ADOBE_DEFLATE, 20))),
       "damaged TIFF file (strip 0 claims 4800000000 bytes of pixels from 20 bytes"},
      {"a truncated huge strip: 20000 x 20000 uncompressed pixels in a 150-byte file",
       raw(rawTiff(QByteArray(20, '\0'), rgbStrip(20000, 20000, COMPRESSION_NONE, 1200000000))),
       "damaged or truncated TIFF file (strip 0 lies outside the file's"},
      {"the last strip shorter than its row",
       fixture([](Layout&) {}, [](QByteArray& b) { return patchValue(b, 279, 4, kW * 3 - 5); }),
       "damaged TIFF file (strip 4 holds 106 bytes of the 111 its pixels need)"},
      {"a strip shorter than its rows, before others",
       fixture([](Layout&) {}, [](QByteArray& b) { return patchValue(b, 279, 1, 7 * kW * 3 - 5); }),
       "damaged TIFF file (the size given for strip 1, 772 bytes, is less than the 777 its pixels "
       "need)"},
      {"a strip that lies past the end of the file",
       fixture([](Layout&) {}, [](QByteArray& b) { return patchValue(b, 273, 2, 1u << 30); }),
       "damaged or truncated TIFF file (strip 2 lies outside the file's"},
      {"one strip of all rows, shorter than they are",
       fixture([](Layout& l) { l.rowsPerStrip = kH; },
               [](QByteArray& b) { return patchValue(b, 279, 0, kH * kW * 3 - 40); }),
       "damaged TIFF file (the size given for strip 0, 3179 bytes, is less than the 3219 its "
       "pixels need)"},
      {"a private tag without values, kept as stored", fixture([](Layout& l) { l.tags = true; },
                                                [](QByteArray& b) {
                                                  const int entry = entryAt(b, kPrivateTag);
                                                  if (entry < 0) return false;
                                                  b.replace(entry + 4, 4, longs({0}));
                                                  return true;
                                                }),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"a resolution of two values, which libtiff would write back as one, kept as stored",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 2, longs({7200, 254, 300, 1})});
         return entries;
       }())),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"an orientation of two values, which libtiff leaves out, kept as stored",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_ORIENTATION, TIFF_SHORT, 2, shorts({1, 1})});
         return entries;
       }())),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"a resolution unit given as a text, which libtiff leaves out, kept as stored",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_RESOLUTIONUNIT, TIFF_ASCII, 2, QByteArray("2\0\0\0", 4)});
         return entries;
       }())),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"a date whose text lies past the end of the file",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_DATETIME, TIFF_ASCII, 1u << 24, longs({8})});
         return entries;
       }())),
       "damaged TIFF file (the main directory's DateTime lies outside the file)"},
      {"a GPS latitude of two values, kept as stored", raw(cameraFile({}, true)), nullptr, kW, kH,
       "", {}, storedNumbersKept},
      // Entries whose count or type libtiff's field lists do not expect, carried as stored.
      {"PixelXDimension and PixelYDimension as SHORT, GainControl, a private text without its NUL",
       raw(cameraFile({}, false, [](CameraEntries& e) {
         e.exif.push_back({40962, TIFF_SHORT, {kW}});
         e.exif.push_back({40963, TIFF_SHORT, {kH}});
         e.exif.push_back({41991, TIFF_SHORT, {1}});
         e.main.push_back({65003, TIFF_ASCII, {'a', 'b', 'c', 'd'}});
       })),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"GPSLatitudeRef of 8 bytes, ExifVersion of 8, GPSVersionID of 5, a GPS tag stored twice",
       raw(cameraFile({}, false, [](CameraEntries& e) {
         for (NumberEntry& n : e.gps) {
           if (n.tag == 1) n.values = {'N', 0, 0, 0, 0, 0, 0, 0};
           if (n.tag == 0) n.values = {2, 3, 0, 0, 0};
         }
         for (NumberEntry& n : e.exif)
           if (n.tag == 36864) n.values = {'0', '2', '3', '0', 0, 0, 0, 0};
         e.gps.push_back({6, TIFF_RATIONAL, {36, 10}});
       })),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"InkNames with fewer names than colours", raw(cameraFile({}, false, [](CameraEntries& e) {
         e.main.push_back({TIFFTAG_INKNAMES, TIFF_ASCII, {'C', 'y', 'a', 'n', 0}});
       })),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"an interoperability pointer aimed at the main directory, and a tag without values",
       raw([] {
         QByteArray bytes = cameraFile({}, false, [](CameraEntries& e) {
           e.interop.push_back({3, TIFF_LONG, {}});
         });
         const int pointer = subEntryAt(bytes, TIFFTAG_EXIFIFD, 40965);
         if (pointer >= 0) bytes.replace(pointer + 8, 4, bytes.mid(4, 4));
         return bytes;
       }()),
       "damaged TIFF file (the EXIF interoperability block points back at a directory read "
       "before)"},
      {"a Canon note counting from the file's start, with a sub-directory and a next link",
       shaped(canon), nullptr, kW, kH, "", {}, textsFound(canon)},
      {"an Olympus note counting from its start, whose last value runs past its declared size",
       shaped(olympus, 6), nullptr, kW, kH, "", {}, textsFound(olympus)},
      {"a Nikon note counting from a TIFF header of its own", shaped(nikon), nullptr, kW, kH, "",
       {}, textsFound(nikon)},
      {"a FUJIFILM note whose directory's offset it holds", shaped(fujifilm), nullptr, kW, kH, "",
       {}, textsFound(fujifilm)},
      {"a Nikon note whose preview, pointed at by offset and length, lies past its declared size",
       raw(photoWithNotes("NIKON", 1, nikonPreviewNote().size(),
                          [](std::uint32_t) { return nikonPreviewNote(); }, kPreview.size())),
       // exiftool gives the preview's start as a place in the file, which moves with the note.
       nullptr, kW, kH, "", {"PreviewImageStart"},
       [sameBytesSavedAgain](const QByteArray& before, const QString& path) {
         EXPECT_EQ(kPreview, nikonPreviewOf(before));
         EXPECT_EQ(kPreview, nikonPreviewOf(readAll(path)));
         sameBytesSavedAgain(path);
       }},
      {"a Kodak note of binary data", raw(photoWithNotes("EASTMAN KODAK COMPANY", 1, kodakNote.size(),
                                                         [&](std::uint32_t) { return kodakNote; })),
       nullptr, kW, kH, "", {},
       [notesOf, sameBytesSavedAgain, kodakNote](const QByteArray&, const QString& path) {
         const auto notes = notesOf(readAll(path));
         ASSERT_EQ(1u, notes.size());
         EXPECT_EQ(kodakNote, notes[0].second);
         sameBytesSavedAgain(path);
       }},
      {"a note of no kind, after the pixels",
       raw(photoWithNotes("Maker", 1, unknownNote.size(), [&](std::uint32_t) { return unknownNote; })),
       nullptr, kW, kH, "", {}, keptInPlace},
      {"two notes of no kind", raw(photoWithNotes("Maker", 2, unknownNote.size(),
                                                  [&](std::uint32_t) { return unknownNote; })),
       nullptr, kW, kH, "", {}, keptInPlace},
      {"a maker note lying over the file's header", raw([] {
         QByteArray bytes = cameraFile({}, false, [](CameraEntries& e) {
           e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(40, 0)});
         });
         const int note = subEntryAt(bytes, TIFFTAG_EXIFIFD, 37500);
         if (note >= 0) bytes.replace(note + 8, 4, longs({0}));
         return bytes;
       }()),
       "its maker note, whose offsets count in a way this program cannot tell, cannot keep its "
       "place in the file"},
      {"an EXIF value lying outside the file", raw([] {
         QByteArray bytes = cameraFile({});
         const int exposure = subEntryAt(bytes, TIFFTAG_EXIFIFD, 33434);
         if (exposure >= 0) bytes.replace(exposure + 8, 4, longs({0x7ffffff0}));
         return bytes;
       }()),
       "damaged TIFF file (the EXIF block's ExposureTime lies outside the file)"},
      // Directories read and written one below another without recursion, as deep as a file
      // is let to nest them.
      {"a chain of directories as deep as a photo's may go",
       raw(directoryChain(int(zotiff::kDeepestDirectory) - 1)), nullptr, kW, kH, "",
       {"Tag 65010"},  // libtiff lists the pointer's value, which moves with its directory
       [](const QByteArray& before, const QString& path) {
         const std::vector<std::string> was = entriesBelowMain(before);
         EXPECT_EQ(2 * (zotiff::kDeepestDirectory - 1), was.size());
         EXPECT_EQ(was, entriesBelowMain(readAll(path)));
       }},
      {"a chain of directories one deeper than a photo's may go",
       raw(directoryChain(int(zotiff::kDeepestDirectory))),
       "damaged TIFF file (its directories lead on to one another more than 32 deep, where a "
       "photo's go a few deep)"},
      // 1.2 MB: a reader that recursed once a directory ran out of stack.
      {"a chain of 40000 directories", raw(directoryChain(40000)),
       "damaged TIFF file (its directories lead on to one another more than 32 deep"},
      {"8 x 8 tiles", raw(rawTiff(rgbSamples(tileW, tileH, 8), tiles)), nullptr, tileW, tileH,
       "its 8 x 8 tiles will be written as 16 x 16 tiles", {"Tile Width", "TileWidth", "TileLength"},
       [](const QByteArray&, const QString& path) {
         EXPECT_EQ(16u, fieldOf(path, TIFFTAG_TILEWIDTH));
       }},
      {"EXIF, GPS, interoperability, ICC and XMP together",
       [&](const QString& path) {
         Layout l;
         l.tags = true;
         l.compression = COMPRESSION_LZW;
         if (!zoHaveTool("exiftool") || !writeFixture(path, l)) return false;
         const std::string command =
             "exiftool -q -overwrite_original -Make=Maker -Model=M1 -ExposureTime=1/250 -FNumber=4 "
             "-ISO=200 '-DateTimeOriginal=2024:01:02 03:04:05' -GPSLatitude=48.5 "
             "-GPSLatitudeRef=N -GPSLongitude=2.25 -GPSLongitudeRef=E -GPSAltitude=35 "
             "-InteropIndex=R98 '" + std::string(QFile::encodeName(path).constData()) + "'";
         return std::system(command.c_str()) == 0;
       },
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"camera rationals, little-endian", raw(cameraFile({})), nullptr, kW, kH, "", {},
       storedNumbersKept},
      {"camera rationals, big-endian", raw(cameraFile({true, false})), nullptr, kW, kH, "", {},
       storedNumbersKept},
      {"camera rationals, BigTIFF", raw(cameraFile({false, true})), nullptr, kW, kH, "", {},
       storedNumbersKept},
      {"a thumbnail page", fixture([](Layout& l) { l.preview = true; }), nullptr, kW, kH,
       "its preview image will be left out when saving", {"[IFD1]"},
       [](const QByteArray&, const QString& path) { EXPECT_EQ(1, directoriesOf(path)); }},
      {"a SubIFD preview", fixture([](Layout& l) { l.subIfdPreview = true; }), nullptr, kW, kH,
       "its preview image will be left out when saving", {"SubIFD"},
       [](const QByteArray&, const QString& path) { EXPECT_EQ(1, directoriesOf(path)); }},
      {"Threshholding, SMin and SMaxSampleValue, YCbCrPositioning and InkNames",
       fixture([](Layout& l) {
         l.sampleTags = true;
         l.compression = COMPRESSION_ADOBE_DEFLATE;
       }),
       nullptr},
      {"one uncompressed strip of all rows",
       raw(rawTiff(rgbSamples(bigW, bigH), rgbStrip(bigW, bigH, COMPRESSION_NONE, bigW * bigH * 3))),
       nullptr, bigW, bigH, "", {},
       [](const QByteArray&, const QString& path) {
         EXPECT_EQ(std::uint32_t(bigH), fieldOf(path, TIFFTAG_ROWSPERSTRIP));
         TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
         ASSERT_TRUE(tif);
         EXPECT_EQ(1u, TIFFNumberOfStrips(tif));
         TIFFClose(tif);
       }},
      // A note of no kind behind a picture of one strip: the strip is cut at row boundaries so
      // that the picture fills the space in front of the note, the rest going behind it.
      {"a note of no kind behind one uncompressed strip",
       raw(photoWithNoteBehindPixels(noteW, noteH, false, unknownNote)), nullptr, noteW, noteH, "",
       stripLines, noteFilledAround(false)},
      {"a note of no kind behind one deflated strip",
       raw(photoWithNoteBehindPixels(noteW, noteH, true, unknownNote)), nullptr, noteW, noteH, "",
       stripLines, noteFilledAround(true)},
  };
  const bool exiftool = zoHaveTool("exiftool");
  if (!exiftool) std::printf("exiftool is missing: the listings are compared through libtiff only\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    QFile::remove(path);
    if (!c.make(path)) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    const QByteArray before = readAll(path);
    if (c.refusal) {
      const std::string answer = loadInCappedChild(path);
      EXPECT_EQ(0u, answer.find(c.refusal)) << answer;
      EXPECT_EQ(before, readAll(path));
      continue;
    }
    const std::string listedBefore = listing(path);
    const std::string exifBefore = exiftool ? zoExiftoolListing(path, c.changedLines) : "";
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    if (*c.note) {
      EXPECT_TRUE(photo->notes().join(QStringLiteral("; ")).startsWith(QString::fromLatin1(c.note)))
          << photo->notes().join(QStringLiteral("; ")).toStdString();
    } else {
      EXPECT_TRUE(photo->notes().isEmpty());
    }
    QImage alpha(c.w, c.h, QImage::Format_Alpha8);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) alpha.scanLine(y)[x] = uchar((x * 29 + y * 3 + 100) % 256);
    ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();

    auto keep = [&](const std::string& text) {
      std::string kept;
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        bool drop = line.find("SubIFD") != std::string::npos ||
                    line.find("IFDOffset") != std::string::npos ||
                    line.find("Subfile Type") != std::string::npos;
        for (const std::string& what : c.changedLines)
          drop = drop || line.find(what) != std::string::npos;
        if (!drop) kept += line + "\n";
      }
      return kept;
    };
    EXPECT_EQ(keep(keptListing(listedBefore, false)), keep(keptListing(listing(path), false)));
    if (exiftool) {
      EXPECT_EQ(exifBefore, zoExiftoolListing(path, c.changedLines));
    }
    if (c.check) c.check(before, path);

    const auto back = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    EXPECT_TRUE(back->notes().isEmpty() || !QString::fromLatin1(c.note).contains("tiles"));
    const Layout rgb;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const QRgb want = qRgb(fixtureSample(rgb, x, y, 0), fixtureSample(rgb, x, y, 1),
                               fixtureSample(rgb, x, y, 2));
        const QRgb got = back->image().pixel(x, y);
        ASSERT_EQ(want & 0xffffffu, got & 0xffffffu) << x << "," << y;
        ASSERT_EQ(alpha.constScanLine(y)[x], qAlpha(got)) << x << "," << y;
      }
    }
  }
}

// --- Maker notes whose entries point anywhere: every range they point at travels as a piece of
// its own, read back value by value by the tests' own walk of the note (zoWalkNoteEntries).

// An entry of a crafted note's directory: tag, type, count, and the value or offset it holds.
using NoteEntry = std::array<std::uint32_t, 4>;

// Writes at file offset `at` of `file` a directory of `entries` and its next link, in the given
// order (a SHORT held in the entry lies in its first two bytes).
void putNoteDirectory(QByteArray& file, std::uint32_t at, const std::vector<NoteEntry>& entries,
                      std::uint32_t next = 0, bool bigEndian = false)
{
  QByteArray table(int(2 + 12 * entries.size() + 4), '\0');
  auto* t = reinterpret_cast<std::uint8_t*>(table.data());
  zotiff::writeNumber(t, entries.size(), 2, bigEndian);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = t + 2 + 12 * i;
    const auto& [tag, type, count, value] = entries[i];
    zotiff::writeNumber(e, tag, 2, bigEndian);
    zotiff::writeNumber(e + 2, type, 2, bigEndian);
    zotiff::writeNumber(e + 4, count, 4, bigEndian);
    const bool shortHeld = type == TIFF_SHORT && count == 1 && bigEndian;
    zotiff::writeNumber(e + 8, shortHeld ? std::uint64_t(value) << 16 : value, 4, bigEndian);
  }
  zotiff::writeNumber(t + 2 + 12 * entries.size(), next, 4, bigEndian);
  file.replace(int(at), table.size(), table);
}

void putBytes(QByteArray& file, std::uint32_t at, const QByteArray& bytes)
{
  file.replace(int(at), bytes.size(), bytes);
}

// Where a crafted photo holds its note, the free bytes (nothing points at them but the note)
// between its pixels and its directories, and those behind its end, which the file ends with.
struct NotePlaces {
  std::uint32_t note;
  std::uint32_t freeAt;
  std::uint32_t behindAt;
  std::uint32_t end;
};

// A photo of `make` whose EXIF block holds a note of `noteSize` bytes, `freeSize` free bytes
// between its pixels and directories and `behindSize` behind its end: `fill` writes the note and
// what it points at. The note states `runsPast` bytes fewer than it holds.
struct CraftedNote {
  const char* name;
  const char* make;
  std::uint32_t noteSize;
  std::uint32_t freeSize;
  std::uint32_t behindSize;
  std::function<void(QByteArray&, const NotePlaces&)> fill;
  ZoNoteShape shape;
  bool pinned;     // the note keeps its place and bytes, and nothing else
  size_t entries;  // how many entries the walk of the note lists
  std::vector<std::string> changedLines = {};  // exiftool lines that tell the note's place
  // More on the photo as built (e.g. its walk counted), given its bytes and places.
  std::function<void(const QByteArray&, const NotePlaces&)> more = nullptr;
};

QByteArray craftedNotePhoto(const CraftedNote& c, NotePlaces* places)
{
  QByteArray bytes = cameraFile(
      {}, false,
      [&](CameraEntries& e) {
        std::vector<std::uint64_t> text(c.make, c.make + std::strlen(c.make) + 1);
        e.main.push_back({271, TIFF_ASCII, text});
        e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(c.noteSize, 0)});
      },
      QByteArray(int(c.freeSize), '\x5a'));
  const std::vector<int> entries = noteEntries(bytes);
  if (entries.size() != 1) return QByteArray();
  places->note = std::uint32_t(zotiff::readNumber(bytes.constData() + entries[0] + 8, 4, false));
  places->freeAt = 8 + kW * kH * 3;
  if (bytes.size() % 2) bytes.append('\0');
  places->behindAt = std::uint32_t(bytes.size());
  bytes += QByteArray(int(c.behindSize), '\x66');
  places->end = std::uint32_t(bytes.size());
  c.fill(bytes, *places);
  return bytes;
}

// The MakerNote layout the photo code tells for the note of a crafted photo.
zotiff::MakerNoteLayout craftedLayout(const QByteArray& bytes, const NotePlaces& p,
                                      const char* make, std::uint32_t noteSize)
{
  return zotiff::analyseMakerNote(
      bytes.mid(int(p.note), int(noteSize)), p.note, make, false, std::uint64_t(bytes.size()),
      [&bytes](std::uint64_t at, std::uint64_t size, QByteArray* out) {
        if (at > std::uint64_t(bytes.size()) || size > std::uint64_t(bytes.size()) - at)
          return false;
        *out = bytes.mid(int(at), int(size));
        return true;
      });
}

TEST(ZoTiffPhoto, MakerNoteRangesTravelAsPiecesOfTheirOwnAndNoNoteCostsMoreThanItsSize)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray one("a value of the note's own directory");
  const QByteArray two("a value of one of its sub-directories");
  auto text = [](const QByteArray& t) { return std::uint32_t(t.size()); };
  const ZoNoteShape fromFile{0, -1, false, {}, false};  // a directory at its start, file offsets
  constexpr std::uint32_t kOneMb = 1u << 20;
  // A Canon note of many sub-directories, reached through offset arrays: `entries` IFD-type
  // entries of `offsets` offsets each, all of one array (`shared`) or each its own, one offset
  // further on, so that they overlap; the offsets lead to distinct sub-directories.
  auto arrays = [](std::uint32_t entries, std::uint32_t offsets, bool shared) {
    return [=](QByteArray& file, const NotePlaces& p) {
      const std::uint32_t array = p.note + 2 + 12 * entries + 4;
      const std::uint32_t subs = array + 4 * (offsets + (shared ? 0 : entries));
      std::vector<NoteEntry> root;
      for (std::uint32_t i = 0; i < entries; ++i)
        root.push_back({0x7000 + i, TIFF_IFD, offsets, array + (shared ? 0 : 4 * i)});
      putNoteDirectory(file, p.note, root);
      std::vector<std::uint32_t> targets;
      for (std::uint32_t k = 0; k < offsets + (shared ? 0 : entries); ++k)
        targets.push_back(subs + 18 * (k % offsets));
      putBytes(file, array, longs(targets));
      for (std::uint32_t k = 0; k < offsets; ++k)
        putNoteDirectory(file, subs + 18 * k, {{1, TIFF_SHORT, 1, k}});
    };
  };

  const std::vector<CraftedNote> rows = {
      {"an IFD-type entry holding 0 beside one leading to a sub-directory", "Canon", 200, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, text(one), p.note + 100},
                           {0x7702, TIFF_IFD, 1, 0},
                           {0x7703, TIFF_IFD, 1, p.note + 140}});
         putBytes(f, p.note + 100, one);
         putNoteDirectory(f, p.note + 140, {{1, TIFF_ASCII, text(two), p.note + 160}});
         putBytes(f, p.note + 160, two);
       },
       fromFile, false, 4},
      {"a sub-directory and a value in front of the note, free bytes between", "Canon", 60, 8000, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, text(one), p.freeAt + 4001},
                           {0x7702, TIFF_IFD, 1, p.freeAt + 1}});
         putBytes(f, p.freeAt + 4001, one);
         putNoteDirectory(f, p.freeAt + 1, {{1, TIFF_ASCII, text(two), p.freeAt + 41}});
         putBytes(f, p.freeAt + 41, two);
       },
       fromFile, false, 3},
      {"a value and a sub-directory just past the end of the file", "Canon", 100, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, 40, p.end + 100},
                           {0x7702, TIFF_IFD, 1, p.end + 300},
                           {0x7703, TIFF_ASCII, text(one), p.note + 50}});
         putBytes(f, p.note + 50, one);
       },
       fromFile, false, 3},
      {"values more than 1 MB in front of and behind the note", "Canon", 60, kOneMb + 4000,
       kOneMb + 4000,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, text(one), p.freeAt + 1},
                           {0x7702, TIFF_ASCII, text(two), p.end - 64}});
         putBytes(f, p.freeAt + 1, one);
         putBytes(f, p.end - 64, two);
       },
       fromFile, false, 2},
      {"an entry claiming the whole file", "Canon", 60, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(
             f, p.note,
             {{0x7701, TIFF_UNDEFINED, p.end - 8, 8}, {0x7702, TIFF_ASCII, 8, p.note + 42}});
         putBytes(f, p.note + 42, "in note");
       },
       fromFile, true, 0},
      {"an Olympus E-1 note whose Equipment section is an UNDEFINED block holding a directory",
       "OLYMPUS OPTICAL CO.,LTD",
       200,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("OLYMP\0\x01\0", 8));
         // As the E-1 writes it: the block's count two bytes short of its directory, and the
         // directory's values behind the block.
         putNoteDirectory(f, p.note + 8, {{0x2010, TIFF_UNDEFINED, 2 * 12 + 4, p.note + 60}});
         putNoteDirectory(
             f, p.note + 60,
             {{0x0101, TIFF_ASCII, 32, p.note + 110}, {0x0202, TIFF_ASCII, 32, p.note + 150}});
         putBytes(f, p.note + 110, QByteArray("B12345678").leftJustified(32, '\0'));
         putBytes(f, p.note + 150, QByteArray("LENS-98765").leftJustified(32, '\0'));
       },
       {8, -1, false, {{0x2010, 0}}, false},
       false,
       3},
      {"a Ricoh Caplio note whose camera info is a block holding a big-endian directory",
       "RICOH",
       200,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("Ricoh\0\0\0", 8));
         putNoteDirectory(f, p.note + 8, {{0x2001, TIFF_UNDEFINED, 20 + 18, p.note + 40}});
         putBytes(f, p.note + 40, QByteArray("[Ricoh Camera Info]\0", 20));
         putNoteDirectory(f, p.note + 60, {{0x0004, TIFF_ASCII, 20, p.note + 120}}, 0, true);
         putBytes(f, p.note + 120, QByteArray("2004:05:06 07:08:09\0", 20));
       },
       {8, -1, false, {{0x2001, 20}}, true},
       false,
       2},
      {"a Nikon note without a header whose preview and scan directories are LONGs",
       "NIKON",
       200,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         const QByteArray preview("\xff\xd8 a preview the note points at \xff\xd9");
         putNoteDirectory(
             f, p.note,
             {{0x0011, TIFF_LONG, 1, p.note + 60}, {0x0e10, TIFF_LONG, 1, p.note + 120}});
         putNoteDirectory(f, p.note + 60,
                          {{0x0103, TIFF_SHORT, 1, 6},
                           {0x0201, TIFF_LONG, 1, p.note + 160},
                           {0x0202, TIFF_LONG, 1, text(preview)}});
         putNoteDirectory(f, p.note + 120, {{0x0002, TIFF_ASCII, 15, p.note + 140}});
         putBytes(f, p.note + 140, QByteArray("Color Negative\0", 15));
         putBytes(f, p.note + 160, preview);
       },
       {0, -1, false, {{0x0011, 0}, {0x0e10, 0}}, false},
       false,
       6,
       {"PreviewImageStart"}},
      {"70 sub-directories", "Canon", 2 + 70 * 12 + 4 + 70 * 26, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         std::vector<NoteEntry> root;
         const std::uint32_t subs = p.note + 2 + 70 * 12 + 4;
         for (std::uint32_t i = 0; i < 70; ++i) {
           root.push_back({0x7000 + i, TIFF_IFD, 1, subs + 26 * i});
           putNoteDirectory(f, subs + 26 * i, {{1, TIFF_ASCII, 8, subs + 26 * i + 18}});
           putBytes(f, subs + 26 * i + 18, QByteArray::number(1000000 + i).left(7) + '\0');
         }
         putNoteDirectory(f, p.note, root);
       },
       fromFile, false, 140},
      {"one array of 400 sub-directory offsets shared by 200 entries",
       "Canon",
       2 + 200 * 12 + 4 + 400 * 4 + 400 * 18,
       0,
       0,
       arrays(200, 400, true),
       fromFile,
       false,
       600,
       {},
       [](const QByteArray& bytes, const NotePlaces& p) {
         const std::uint32_t size = 2 + 200 * 12 + 4 + 400 * 4 + 400 * 18;
         const zotiff::MakerNoteLayout layout = craftedLayout(bytes, p, "Canon", size);
         EXPECT_EQ(zotiff::MakerNoteLayout::kFileRelative, layout.kind);
         // Each offset looked at once, however many entries share the array.
         EXPECT_LE(layout.steps, zotiff::makerNoteSteps(size));
         EXPECT_GE(layout.offsetFields.size(), 200u + 400u);
       }},
      {"300 entries of 800 offsets each, overlapping one another: past the walk's budget",
       "Canon",
       2 + 300 * 12 + 4 + 1100 * 4 + 800 * 18,
       0,
       0,
       arrays(300, 800, false),
       fromFile,
       true,
       0,
       {},
       [](const QByteArray& bytes, const NotePlaces& p) {
         const std::uint32_t size = 2 + 300 * 12 + 4 + 1100 * 4 + 800 * 18;
         const zotiff::MakerNoteLayout layout = craftedLayout(bytes, p, "Canon", size);
         EXPECT_EQ(zotiff::MakerNoteLayout::kPinned, layout.kind);
         // The walk stops at its budget: 240,000 offsets would take more.
         EXPECT_LE(layout.steps, zotiff::makerNoteSteps(size));
         EXPECT_GT(layout.steps, zotiff::makerNoteSteps(size) / 2);
       }},
      {"a Panasonic note whose offset array runs over its signature and directory",
       "Panasonic",
       100,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("Panasonic\0\0\0", 12));
         putNoteDirectory(
             f, p.note + 12,
             {{0x7701, TIFF_ASCII, text(one), p.note + 50}, {0x7702, TIFF_IFD, 6, p.note + 4}});
         putBytes(f, p.note + 50, one);
       },
       {12, -1, false, {}, false},
       true,
       0},
      {"an Olympus note counting from its start whose value lies over its own directory",
       "OLYMPUS IMAGING CORP.",
       100,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("OLYMPUS\0II\x03\0", 12));
         // Moved as it is, its offsets need not change: the overlap harms nothing.
         putNoteDirectory(f, p.note + 12,
                          {{0x7701, TIFF_UNDEFINED, 20, 12}, {0x7702, TIFF_ASCII, text(two), 44}});
         putBytes(f, p.note + 44, two);
       },
       {12, 0, false, {}, false},
       false,
       2,
       {},
       [](const QByteArray& bytes, const NotePlaces& p) {
         EXPECT_EQ(zotiff::MakerNoteLayout::kMovable,
                   craftedLayout(bytes, p, "OLYMPUS IMAGING CORP.", 100).kind);
       }},
      {"a FUJIFILM note counting from its start, a value far behind it, one past the file's end",
       "FUJIFILM",
       100,
       0,
       8000,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("FUJIFILM\x0c\0\0\0", 12));
         putNoteDirectory(f, p.note + 12,
                          {{0x7701, TIFF_ASCII, text(one), p.behindAt + 4000 - p.note},
                           {0x7702, TIFF_ASCII, text(two), 56},
                           {0x7703, TIFF_ASCII, 40, p.end + 100 - p.note}});
         putBytes(f, p.behindAt + 4000, one);
         putBytes(f, p.note + 56, two);
       },
       {12, 0, false, {}, false},
       false,
       3},
  };

  const bool exiftool = zoHaveTool("exiftool");
  for (const CraftedNote& c : rows) {
    SCOPED_TRACE(c.name);
    NotePlaces places;
    const QByteArray before = craftedNotePhoto(c, &places);
    ASSERT_FALSE(before.isEmpty());
    if (c.more) c.more(before, places);
    const QString path = dir.filePath(QStringLiteral("note.tif"));
    ASSERT_TRUE(writeFile(path, before));
    const std::vector<ZoWalkedEntry> walked = zoWalkNoteEntries(before, c.shape);
    if (!c.pinned) {
      ASSERT_EQ(c.entries, walked.size());
    }
    const std::string exifBefore = exiftool ? zoExiftoolListing(path, c.changedLines) : "";

    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    ASSERT_TRUE(photo->save(photo->image().convertToFormat(QImage::Format_Alpha8), path, &reason))
        << reason.toStdString();
    const QByteArray after = readAll(path);
    const std::vector<int> noteAfter = noteEntries(after);
    ASSERT_EQ(1u, noteAfter.size());
    const auto movedTo =
        std::uint32_t(zotiff::readNumber(after.constData() + noteAfter[0] + 8, 4, false));
    if (c.pinned) {
      // Kept whole where it was, its bytes as they were.
      EXPECT_EQ(places.note, movedTo);
      EXPECT_EQ(before.mid(int(places.note), int(c.noteSize)),
                after.mid(int(movedTo), int(c.noteSize)));
    } else {
      // Every value read where the note's offsets now lead, as it read before.
      const std::vector<ZoWalkedEntry> walkedAfter = zoWalkNoteEntries(after, c.shape);
      ASSERT_EQ(walked.size(), walkedAfter.size());
      for (size_t i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE(walked[i].where + " " + std::to_string(walked[i].tag));
        EXPECT_EQ(walked[i].tag, walkedAfter[i].tag);
        EXPECT_EQ(walked[i].where, walkedAfter[i].where);
        EXPECT_EQ(walked[i].pointer, walkedAfter[i].pointer);
        EXPECT_EQ(walked[i].values, walkedAfter[i].values);
      }
    }
    if (exiftool) {
      EXPECT_EQ(exifBefore, zoExiftoolListing(path, c.changedLines));
    }
    // No larger than the picture with its alpha, the metadata without the free bytes, and one
    // strip (what a note keeping its place may leave in front of it).
    const int strip = kW * kH * 4;
    EXPECT_LE(after.size(), before.size() - int(c.freeSize + c.behindSize) + 2 * strip);

    // Saved again, the same bytes.
    const auto again = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(again) << reason.toStdString();
    const QString second = dir.filePath(QStringLiteral("again.tif"));
    ASSERT_TRUE(again->save(again->image().convertToFormat(QImage::Format_Alpha8), second, &reason))
        << reason.toStdString();
    EXPECT_TRUE(after == readAll(second))
        << "saved again: " << readAll(second).size() << " bytes, " << after.size() << " before";
  }
}

// --- Decoding that must prove every byte written, stated block sizes, the classic format's
// size, and threads the system will not start.

// The bytes libtiff's `compression` codes for the fixture's RGB rows 0 to rows - 1 of a
// `w`-wide picture (one strip), made through a scratch file at `scratch`; empty when the codec
// is missing here.
QByteArray encodedRows(const QString& scratch, std::uint16_t compression, int w, int rows)
{
  if (!TIFFIsCODECConfigured(compression)) return QByteArray();
  TIFF* tif = TIFFOpen(QFile::encodeName(scratch).constData(), "w");
  if (!tif) return QByteArray();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  QByteArray samples = rgbSamples(w, rows);
  const bool ok = TIFFWriteEncodedStrip(tif, 0, samples.data(), samples.size()) >= 0;
  TIFFClose(tif);
  if (!ok) return QByteArray();
  tif = TIFFOpen(QFile::encodeName(scratch).constData(), "r");
  if (!tif) return QByteArray();
  QByteArray raw(int(TIFFGetStrileByteCount(tif, 0)), '\0');
  if (TIFFReadRawStrip(tif, 0, raw.data(), raw.size()) != raw.size()) raw.clear();
  TIFFClose(tif);
  return raw;
}

// zlib's bytes for `data`.
QByteArray zlibBytes(const QByteArray& data)
{
  QByteArray out(int(compressBound(uLong(data.size()))), '\0');
  uLongf size = uLongf(out.size());
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), 1);
  out.truncate(int(size));
  return out;
}

// RGB entries of a `w` x `h` picture in strips of `rows` rows whose bytes lie one after the
// other from offset 8, of the sizes `sizes`.
std::vector<RawEntry> rgbStrips(std::uint32_t w, std::uint32_t h, std::uint16_t compression,
                                std::uint32_t rows, const std::vector<std::uint32_t>& sizes)
{
  std::vector<std::uint32_t> offsets;
  std::uint32_t at = 8;
  for (std::uint32_t size : sizes) {
    offsets.push_back(at);
    at += size;
  }
  return {longEntry(256, w),          longEntry(257, h),
          {258, 3, 3, shorts({8, 8, 8})}, shortEntry(259, compression),
          shortEntry(262, 2),         {273, 4, std::uint32_t(sizes.size()), longs(offsets)},
          shortEntry(277, 3),         longEntry(278, rows),
          {279, 4, std::uint32_t(sizes.size()), longs(sizes)}};
}

// The photo at `path` loaded with its memory filled with `fill` before decoding.
QImage loadedOver(const QString& path, int fill, QString* reason)
{
  gZoTiffDecodeFill = fill;
  const auto photo = ZoTiffPhoto::load(path, reason);
  gZoTiffDecodeFill = -1;
  return photo ? photo->image().copy() : QImage();
}

// A block whose data stops short of its end, or goes on past it, in every codec and every way
// the picture is decoded (whole strips, tiles, strips of more than 64 MB row by row, several
// threads): what loads is the same over any fill of its memory and holds what the data codes;
// what stops short is refused as damaged, naming the block. libtiff decodes Deflate through
// libdeflate by default, which accepts data that goes on past a block's end and then leaves the
// block's last bytes unwritten: those bytes reached the saved photo.
TEST(ZoTiffPhoto, EveryDecodedByteIsWrittenByTheDecodeOrTheFileIsRefused)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString scratch = dir.filePath(QStringLiteral("scratch.tif"));
  struct Case {
    const char* name;
    std::function<QByteArray()> make;  // empty: cannot be made here
    const char* refusal;               // the reason's start, or null when the photo loads
    std::function<QRgb(int x, int y)> pixel = nullptr;  // what a loaded photo holds
  };
  const int w = 4, h = 2;
  // 20 bytes, then 200 zeros: the first 24 bytes are the picture's, coded by a match that
  // runs past its end.
  const QByteArray longer = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d"
                                       "\x0e\x0f\x10\x11\x12\x13\x14", 20) + QByteArray(200, '\0');
  auto longerPixel = [longer](int x, int y) {
    const int i = (y * w + x) * 3;
    return qRgb(quint8(longer[i]), quint8(longer[i + 1]), quint8(longer[i + 2]));
  };
  // One strip of kW x kH whose codec's data codes only its first 9 rows.
  auto shortStrip = [&](std::uint16_t compression) {
    return [&, compression]() {
      const QByteArray strip = encodedRows(scratch, compression, kW, 9);
      if (strip.isEmpty()) return QByteArray();
      return rawTiff(strip, rgbStrip(kW, kH, compression, std::uint32_t(strip.size())));
    };
  };
  // The data of a 16 x 16 tile: `bytes` of the fixture's 768 bytes of samples, or when above
  // 768, its first 750 and zeros up to `bytes` (a run that a match codes across the tile's end).
  auto tileData = [](int bytes) {
    const QByteArray samples = rgbSamples(16, 16);
    return bytes <= samples.size() ? samples.left(bytes)
                                   : samples.left(750) + QByteArray(bytes - 750, '\0');
  };
  auto tilePixel = [&](int x, int y) {
    const QByteArray data = tileData(1068);
    const int i = (y * 16 + x) * 3;
    return qRgb(quint8(data[i]), quint8(data[i + 1]), quint8(data[i + 2]));
  };
  // One 16 x 16 tile of Deflate data of tileData(bytes).
  auto deflateTile = [&](int bytes) {
    const QByteArray tile = zlibBytes(tileData(bytes));
    return rawTiff(tile, {longEntry(256, 16), longEntry(257, 16), {258, 3, 3, shorts({8, 8, 8})},
                          shortEntry(259, COMPRESSION_ADOBE_DEFLATE), shortEntry(262, 2),
                          shortEntry(277, 3), longEntry(322, 16), longEntry(323, 16),
                          longEntry(324, 8), longEntry(325, std::uint32_t(tile.size()))});
  };
  // 2048 x 2048 pixels in 32 Deflate strips of 64 rows, decoded by several threads: strip 20's
  // data codes `rows20` rows; above 64, its last 20 pixels are black and more zeros follow them.
  const int bigSide = 2048, bigRows = 64;
  auto bigPattern = [](int x, int y, int s) {
    if (y == 21 * 64 - 1 && x >= 2048 - 20) return 0;
    return (x * 3 + y * 5 + s * 101 + (x >> 4)) & 255;
  };
  auto threaded = [=](int rows20) {
    return [=]() {
      QByteArray strips;
      std::vector<std::uint32_t> sizes;
      for (int strip = 0; strip < bigSide / bigRows; ++strip) {
        const int rows = strip == 20 ? std::min(rows20, bigRows) : bigRows;
        QByteArray data(bigSide * rows * 3, '\0');
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < bigSide; ++x)
            for (int s = 0; s < 3; ++s)
              data[(y * bigSide + x) * 3 + s] = char(bigPattern(x, strip * bigRows + y, s));
        if (strip == 20 && rows20 > bigRows) data += QByteArray(4096, '\0');
        if (strip == 20 && rows20 <= bigRows) data[data.size() - 1] = 1;  // no black run
        const QByteArray coded = zlibBytes(data);
        sizes.push_back(std::uint32_t(coded.size()));
        strips += coded;
      }
      return rawTiff(strips, rgbStrips(bigSide, bigSide, COMPRESSION_ADOBE_DEFLATE, bigRows, sizes));
    };
  };
  // One strip of 4800 x 4700 pixels (above 64 MB: read row by row) whose Deflate data codes
  // only its first 4000 rows.
  auto hugeShortStrip = []() {
    const QByteArray strip = zlibBytes(QByteArray(4800 * 4000 * 3, '\x5a'));
    return rawTiff(strip, rgbStrip(4800, 4700, COMPRESSION_ADOBE_DEFLATE,
                                   std::uint32_t(strip.size())));
  };
  const Case cases[] = {
      {"a Deflate strip whose data goes on past it",
       [&]() {
         const QByteArray strip = zlibBytes(longer);
         return rawTiff(strip, rgbStrip(w, h, COMPRESSION_ADOBE_DEFLATE, std::uint32_t(strip.size())));
       },
       nullptr, longerPixel},
      {"a Deflate strip coding 9 of its 29 rows", shortStrip(COMPRESSION_ADOBE_DEFLATE),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"an LZW strip coding 9 of its 29 rows", shortStrip(COMPRESSION_LZW),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"a PackBits strip coding 9 of its 29 rows", shortStrip(COMPRESSION_PACKBITS),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"a Zstandard strip coding 9 of its 29 rows", shortStrip(COMPRESSION_ZSTD),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"an LZMA strip coding 9 of its 29 rows", shortStrip(COMPRESSION_LZMA),
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
      {"a Deflate tile whose data goes on past it", [&]() { return deflateTile(1068); }, nullptr,
       tilePixel},
      {"a Deflate tile coding 400 of its 768 bytes", [&]() { return deflateTile(400); },
       "damaged or truncated TIFF file (tile 0 cannot be decoded"},
      {"threads: strip 20's data goes on past it", threaded(bigRows + 1), nullptr,
       [=](int x, int y) { return qRgb(bigPattern(x, y, 0), bigPattern(x, y, 1), bigPattern(x, y, 2)); }},
      {"threads: strip 20 codes 40 of its 64 rows", threaded(40),
       "damaged or truncated TIFF file (strip 20 cannot be decoded"},
      {"row by row: a strip of 4700 rows coding 4000", hugeShortStrip,
       "damaged or truncated TIFF file (strip 0 cannot be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    const QByteArray bytes = c.make();
    if (bytes.isEmpty()) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    ASSERT_TRUE(writeFile(path, bytes));
    QString zeroReason, onesReason;
    const QImage zeros = loadedOver(path, 0x00, &zeroReason);
    const QImage ones = loadedOver(path, 0xff, &onesReason);
    if (c.refusal) {
      EXPECT_TRUE(zeros.isNull());
      EXPECT_TRUE(zeroReason.startsWith(QString::fromLatin1(c.refusal))) << zeroReason.toStdString();
      EXPECT_EQ(zeroReason, onesReason);
      continue;
    }
    ASSERT_FALSE(zeros.isNull()) << zeroReason.toStdString();
    ASSERT_FALSE(ones.isNull()) << onesReason.toStdString();
    EXPECT_TRUE(zeros == ones);
    int wrong = 0;
    for (int y = 0; y < zeros.height(); ++y)
      for (int x = 0; x < zeros.width(); ++x) wrong += zeros.pixel(x, y) != c.pixel(x, y);
    EXPECT_EQ(0, wrong);
  }
}

// Strips whose stated places or sizes libtiff does not use as stated are refused, however many
// other things libtiff warned about first (only its first 64 warnings are kept); a missing
// byte count is taken only where libtiff computes it exactly, for an uncompressed photo.
TEST(ZoTiffPhoto, StripsAreReadOnlyWhereAndAsTheFileStatesThem)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // 65 private tags libtiff does not know, each told by a warning while the directory is read.
  auto unknownTags = [](std::vector<RawEntry> entries) {
    for (std::uint16_t tag = 65100; tag < 65165; ++tag) entries.push_back(shortEntry(tag, 1));
    return entries;
  };
  auto without = [](std::vector<RawEntry> entries, std::uint16_t tag) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [tag](const RawEntry& e) { return e.tag == tag; }),
                  entries.end());
    return entries;
  };
  const QByteArray samples = rgbSamples(kW, kH);
  const QByteArray lzw = encodedRows(dir.filePath(QStringLiteral("scratch.tif")), COMPRESSION_LZW,
                                     kW, kH);
  ASSERT_FALSE(lzw.isEmpty());
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* refusal;  // null: loads
  };
  const Case cases[] = {
      {"strips of 7 rows, the second shorter than its rows, after 65 warnings",
       rawTiff(samples, unknownTags(rgbStrips(kW, kH, COMPRESSION_NONE, 7,
                                              {7 * kW * 3, 7 * kW * 3 - 5, 7 * kW * 3, 7 * kW * 3,
                                               kW * 3}))),
       "damaged TIFF file (the size given for strip 1, 772 bytes, is less than the 777 its "
       "pixels need)"},
      {"one strip shorter than its rows, after 65 warnings",
       rawTiff(samples, unknownTags(rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3 - 40))),
       "damaged TIFF file (the size given for strip 0, 3179 bytes, is less than the 3219 its "
       "pixels need)"},
      {"an uncompressed strip without its byte count",
       rawTiff(samples, without(rgbStrip(kW, kH, COMPRESSION_NONE, 0), 279)), nullptr},
      {"an LZW strip without its byte count",
       rawTiff(lzw, without(rgbStrip(kW, kH, COMPRESSION_LZW, 0), 279)),
       "damaged TIFF file (the sizes of its compressed strips are not given)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(writeFile(path, c.bytes));
    const std::string answer = loadInCappedChild(path);
    if (c.refusal) {
      EXPECT_EQ(0u, answer.find(c.refusal)) << answer;
    } else {
      EXPECT_EQ("loaded", answer);
      const QImage image = loadedOver(path, 0xff, nullptr);
      ASSERT_FALSE(image.isNull());
      const Layout rgb;
      EXPECT_EQ(image.pixel(kW - 1, kH - 1),
                qRgb(fixtureSample(rgb, kW - 1, kH - 1, 0), fixtureSample(rgb, kW - 1, kH - 1, 1),
                     fixtureSample(rgb, kW - 1, kH - 1, 2)));
    }
  }
}

// A classic TIFF whose photo, saved, could need more than the 4 GB the format addresses is
// refused when it is loaded, with what the user can do; the same photo as BigTIFF is not.
// 40000 x 30000 grey pixels of one bit (150 MB decoded, in a Deflate strip as short as the
// codec allows) become 4.8 GB of RGBA.
TEST(ZoTiffPhoto, PhotosThatCannotBeSavedInAClassicTiffAreRefusedAtLoad)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::uint32_t w = 40000, h = 30000;
  const std::uint64_t decoded = std::uint64_t(w) / 8 * h;
  const QByteArray strip(int(decoded / 1000), '\0');
  for (const bool bigTiff : {false, true}) {
    SCOPED_TRACE(bigTiff ? "BigTIFF" : "classic");
    StoredFile file({false, bigTiff}, strip);
    const std::uint64_t main = file.directory({
        {256, TIFF_LONG, {w}},
        {257, TIFF_LONG, {h}},
        {258, TIFF_SHORT, {1}},
        {259, TIFF_SHORT, {COMPRESSION_ADOBE_DEFLATE}},
        {262, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}},
        {273, TIFF_LONG, {file.pixelsAt()}},
        {277, TIFF_SHORT, {1}},
        {278, TIFF_LONG, {h}},
        {279, TIFF_LONG, {std::uint64_t(strip.size())}},
    });
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(writeFile(path, file.finish(main)));
    const std::string answer = loadInCappedChild(path);
    if (bigTiff) {
      // Past the size, into the picture's memory (capped here at 1 GB).
      EXPECT_EQ("not enough memory for the picture", answer);
    } else {
      EXPECT_EQ(0u, answer.find("too large to be saved as a classic TIFF")) << answer;
      EXPECT_NE(std::string::npos, answer.find("save it as BigTIFF")) << answer;
    }
  }
}

// Decoding and saving a photo large enough for several threads goes on with fewer threads, down
// to the calling thread alone, when the system will not start them: the same picture, the same
// file.
TEST(ZoTiffPhoto, ThreadsTheSystemWillNotStartLeaveTheWorkToFewer)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.tif"));
  const int w = 2101, h = 2003;
  {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
    std::vector<std::uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t((i * 7 + size_t(y) * 3) >> 2);
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0), 0);
    }
    TIFFClose(tif);
  }
  QImage alpha(w, h, QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) alpha.scanLine(y)[x] = uchar((x ^ y) & 255);

  // Loads and saves the photo; answers the picture and the saved file's bytes.
  auto loadAndSave = [&](QImage* picture, QByteArray* saved) {
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    *picture = photo->image().copy();
    const QString out = dir.filePath(QStringLiteral("saved.tif"));
    ASSERT_TRUE(photo->save(alpha, out, &reason)) << reason.toStdString();
    *saved = readAll(out);
  };
  QImage picture;
  QByteArray saved;
  loadAndSave(&picture, &saved);
  ASSERT_FALSE(saved.isEmpty());

  static int starts = 0;
  static int allowed = 0;
  for (const int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    starts = 0;
    allowed = threads;
    gZoThreadStartFault = [](int index) {
      ++starts;
      return index >= allowed;
    };
    QImage pictureNow;
    QByteArray savedNow;
    loadAndSave(&pictureNow, &savedNow);
    gZoThreadStartFault = nullptr;
    EXPECT_GT(starts, 0) << "the threaded decoding and encoding were not reached";
    EXPECT_TRUE(pictureNow == picture);
    EXPECT_TRUE(savedNow == saved);
  }
}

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
    const char* reason;  // the whole reason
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
       "damaged TIFF file (one of its tags is of type 20, which TIFF does not define)"},
      {"a directory past the end of the file",
       [&]() {
         QByteArray bytes = rawTiff(rgbSamples(kW, kH), rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3));
         bytes.replace(4, 4, longs({1000000}));
         return writeFile(path, bytes);
       },
       "damaged or truncated TIFF file (its directory, at byte 1000000, lies past the end of the "
       "file or cannot be read): copy the photo again from where it came from"},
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
       "damaged TIFF file (the EXIF block's FNumber claims 1073741824 values)"},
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
    EXPECT_EQ(std::string(c.reason), reason.toStdString());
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

// Saving takes nothing from the file but what loading took: a photo changed in place by another
// program after it was loaded (same inode, other bytes) is saved from what was loaded, once the
// user chose to overwrite it.
TEST(ZoTiffPhoto, SavingNeedsNothingOfTheFileOnceLoaded)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QByteArray before = cameraFile({});
  ASSERT_TRUE(writeFile(path, before));
  QString reason;
  const auto photo = ZoTiffPhoto::load(path, &reason);
  ASSERT_TRUE(photo) << reason.toStdString();

  // Rewritten in place: the directories the photo was read from now hold other bytes.
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray other = cameraFile({true, false});
    ASSERT_EQ(other.size(), file.write(other));
    ASSERT_TRUE(file.resize(other.size()));
  }
  ASSERT_TRUE(photo->save(newAlpha(), path, &reason)) << reason.toStdString();
  EXPECT_EQ(zoStoredEntries(before), zoStoredEntries(readAll(path)));
  const auto back = ZoTiffPhoto::load(path, &reason);
  ASSERT_TRUE(back) << reason.toStdString();
  EXPECT_EQ(photo->image().pixel(3, 4) & 0xffffffu, back->image().pixel(3, 4) & 0xffffffu);
}
