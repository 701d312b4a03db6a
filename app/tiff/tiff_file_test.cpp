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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "tiff_file.h"

#include <sys/stat.h>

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
    if (l.pages > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, l.pages);
    }
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const int blockSamples = separate ? 1 : samples;
    const std::uint32_t bw = l.tile ? l.tile : kW;
    const std::uint32_t bh = l.tile ? l.tile : 7;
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
  TIFFClose(tif);
  return ok;
}

// libtiff's own listing of the file's first directory (tags and values, not the strips).
std::string listing(const QString& path)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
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
      {"an EXIF block",
       [](const QString& path) {
         TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
         if (!tif) return false;
         TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
         TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t(8));
         std::vector<std::uint8_t> row(12, 90);
         for (std::uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
         TIFFClose(tif);
         return true;
       },
       "an EXIF or GPS block cannot be kept"},
      {"cut short",
       [](const QString& path) {
         Layout l;
         l.compression = COMPRESSION_LZW;
         return writeFixture(path, l) && writeFile(path, readAll(path).left(300));
       },
       "damaged TIFF file"},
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
       "damaged TIFF file"},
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

}  // namespace
