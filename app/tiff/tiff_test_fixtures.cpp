// tiff_test_fixtures.cpp - the photo tests' fixtures through libtiff, and their reading helpers.
#include "tiff_test_fixtures.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tiff_file.h"

namespace zotifftest {

namespace {

// A minimal ICC profile of 132 bytes, all zero but its header's size field (the big-endian length,
// whose low byte alone is needed for 132), the colour space "RGB " at offset 16 and the "acsp"
// signature at offset 36.
QByteArray iccProfile()
{
  QByteArray profile(132, '\0');
  profile[3] = char(132);
  std::memcpy(profile.data() + 16, "RGB ", 4);
  std::memcpy(profile.data() + 36, "acsp", 4);
  return profile;
}

}  // namespace

QByteArray readAll(const QString& path)
{
  QFile file(path);
  // An empty array stands both for an empty file and for one that cannot be opened.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  // A short write counts as failure, so a partly written file still answers false.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int colourSamples(const Layout& l)
{
  // Any other photometric, palette and greyscale among them, counts one colour sample; extra
  // samples are added by the caller.
  return l.photometric == PHOTOMETRIC_RGB ? 3 : l.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
}

// The fixture's sample s at (x, y): a pattern within the sample's range; the alpha sample holds
// 0 and 1 at the two leftmost columns when asked.
int fixtureSample(const Layout& l, int x, int y, int s)
{
  // The sample's largest value: 255 at 8 bits, 65535 at 16, 1 at 1 bit.
  const int max = (1 << l.bits) - 1;
  // Associated alpha stays opaque: premultiplied colours are then the colours themselves.
  if (s == colourSamples(l) && !l.extras.empty() && l.extras[0] == EXTRASAMPLE_ASSOCALPHA)
    return max;
  // Index colourSamples(l) is the first extra sample, so with alpha asked for, column 0 is fully
  // transparent and column 1 is nearly so.
  if (l.alphaZeroColours && s == colourSamples(l) && x < 2) return x;
  // At column 0 the colours under alpha 0 get fixed values, so that a reader that drops or
  // blackens them is seen; column 1 keeps the pattern.
  if (l.alphaZeroColours && s < 3 && x == 0) return s == 0 ? 204 : s == 1 ? 0 : 51;
  // Reduced modulo the range: x=2, y=3, s=1 gives 14+39+61+6 = 120, kept at 8 bits and 0 at 1 bit.
  return (x * 7 + y * 13 + s * 61 + x * y) % (max + 1);
}

// Passcount 1 with TIFF_VARIABLE2 means TIFFSetField takes a 32-bit count before the values, as
// the three LONGs written below.
const TIFFFieldInfo kPrivateField = {kPrivateTag,
                                     TIFF_VARIABLE2,
                                     TIFF_VARIABLE2,
                                     TIFF_LONG,
                                     FIELD_CUSTOM,
                                     1,
                                     1,
                                     const_cast<char*>("FixturePrivate")};

bool writeFixture(const QString& path, const Layout& l)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), l.mode);
  if (!tif) return false;
  const int samples = colourSamples(l) + int(l.extras.size());
  bool ok = true;
  // TIFFMergeFieldInfo answers 0 on success; the field must be known before its tag is set on each
  // page.
  if (l.tags) ok = TIFFMergeFieldInfo(tif, &kPrivateField, 1) == 0;
  // Each page is a directory of the same layout; the first failure stops further pages.
  for (int page = 0; page < l.pages && ok; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    // UINT fixtures carry no SampleFormat tag at all, relying on its default.
    if (l.sampleFormat != SAMPLEFORMAT_UINT)
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
    if (l.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
    if (!l.extras.empty())
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, int(l.extras.size()), l.extras.data());
    if (l.photometric == PHOTOMETRIC_PALETTE) {
      // One colour map entry per index value, 2^bits of them; 8-bit levels times 257 fill the
      // 16-bit range, 255 giving 65535.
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
      // The count 6 covers the three names with their terminating NULs.
      TIFFSetField(tif, TIFFTAG_INKNAMES, 6, "r\0g\0b\0");
    }
    if (l.subIfdPreview) {
      // Announces one SubIFD; its offset is left for libtiff to fill when that directory is
      // written.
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
    // Strips span the whole width; tiles are square.
    const std::uint32_t bh = l.tile ? l.tile : l.rowsPerStrip;
    if (l.tile) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, bw);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, bh);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bh);
    }
    const int bytesPerSample = l.bits > 8 ? 2 : 1;
    // Sub-byte samples are packed and rounded up to whole bytes: 37 pixels at 4 bits take 19
    // bytes, at 1 bit 5.
    const size_t rowBytes =
        l.bits >= 8 ? size_t(bw) * blockSamples * bytesPerSample : (size_t(bw) * l.bits + 7) / 8;
    // Sized for a whole block: partial edge tiles are still written whole, their padding zeroed
    // below.
    std::vector<std::uint8_t> block(rowBytes * bh);
    for (int plane = 0; plane < (separate ? samples : 1); ++plane) {
      for (std::uint32_t by = 0; by < std::uint32_t(kH); by += bh) {
        for (std::uint32_t bx = 0; bx < std::uint32_t(kW); bx += bw) {
          // Clearing is needed because sub-byte samples are OR-ed in and the padding of edge
          // blocks must not keep earlier values.
          std::fill(block.begin(), block.end(), 0);
          // With kH 29 and 7-row strips the strips start at 0, 7, 14, 21 and 28, the last holding
          // 1 row.
          const std::uint32_t rows = std::min<std::uint32_t>(bh, kH - by);
          for (std::uint32_t r = 0; r < rows; ++r) {
            // With 16-pixel tiles, kW 37 leaves 5 columns in the last tile column.
            for (std::uint32_t c = 0; c < std::min<std::uint32_t>(bw, kW - bx); ++c) {
              for (int s = 0; s < blockSamples; ++s) {
                // In separate planes each block holds one sample, so the plane number selects it.
                const int v = fixtureSample(l, int(bx + c), int(by + r), separate ? plane : s);
                std::uint8_t* row = block.data() + r * rowBytes;
                if (l.bits == 8) {
                  row[c * blockSamples + s] = std::uint8_t(v);
                } else if (l.bits == 16) {
                  // 16-bit samples are stored in the host's order.
                  reinterpret_cast<std::uint16_t*>(row)[c * blockSamples + s] = std::uint16_t(v);
                } else {
                  const size_t bit = size_t(c) * l.bits;
                  // Packing starts at the high bits: at 4 bits, column 3 lands in byte 1 with
                  // shift 0, the low nibble.
                  row[bit / 8] |= std::uint8_t(v << (8 - l.bits - int(bit % 8)));
                }
              }
            }
          }
          // Strips pass only their real rows, so the short last strip is encoded at its own size;
          // tiles always pass the full block.
          const tmsize_t n = l.tile
                                 ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, bx, by, 0, plane),
                                                        block.data(), tmsize_t(block.size()))
                                 : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, by, plane),
                                                         block.data(), tmsize_t(rows * rowBytes));
          // A failed block marks the file failed but the remaining blocks are still written.
          ok = ok && n >= 0;
        }
      }
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  // The preview is written after every page, as one more directory.
  if (ok && (l.preview || l.subIfdPreview)) {
    // A thumbnail, 4 x 3 unless asked otherwise: the picture of an 8-bit RGB fixture reduced
    // (each pixel the mean of the whole pixels it covers), else flat grey.
    if (l.previewKind) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, l.previewKind);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.previewW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.previewH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // The whole preview is one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.previewH);
    // Flat grey 128 unless the branch below fills it.
    std::vector<std::uint8_t> rows(size_t(l.previewW) * l.previewH * 3, 128);
    if (l.photometric == PHOTOMETRIC_RGB && l.bits == 8 && l.previewW <= std::uint32_t(kW) &&
        l.previewH <= std::uint32_t(kH)) {
      for (std::uint32_t y = 0; y < l.previewH; ++y)
        for (std::uint32_t x = 0; x < l.previewW; ++x)
          for (int c = 0; c < 3; ++c) {
            std::uint8_t& sample = rows[(size_t(y) * l.previewW + x) * 3 + size_t(c)];
            // Other pixels: black and white squares, far from the picture's mean grey.
            if (!l.previewShowsPicture) {
              sample = (x + y) % 2 ? 255 : 0;
              continue;
            }
            int sum = 0, n = 0;
            // Integer bounds give each preview pixel whole source pixels: with a 4 x 3 preview,
            // pixel (0, 0) averages columns 0..8 and rows 0..8, pixel (1, 0) columns 9..17.
            for (std::uint32_t sy = y * kH / l.previewH; sy < (y + 1) * kH / l.previewH; ++sy)
              for (std::uint32_t sx = x * kW / l.previewW; sx < (x + 1) * kW / l.previewW;
                   ++sx, ++n)
                sum += fixtureSample(l, int(sx), int(sy), c);
            sample = std::uint8_t(n ? sum / n : 128);
          }
    }
    // ok is known true here, so only the preview's write decides the result.
    ok = TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size())) >= 0 &&
         TIFFWriteDirectory(tif);
  }
  // Closed on every path after opening, failure included.
  TIFFClose(tif);
  return ok;
}

// libtiff's own listing of the file's first directory (tags and values, not the strips).
std::string listing(const QString& path)
{
  // The lowercase c keeps the strips as stored rather than split by libtiff.
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
  if (!tif) return "unreadable";
  // Without the registration the private tag is printed as an unknown tag rather than by its name.
  TIFFMergeFieldInfo(tif, &kPrivateField, 1);
  char* text = nullptr;
  size_t size = 0;
  // The stream writes into a growing buffer that is owned by the caller and released below.
  FILE* stream = open_memstream(&text, &size);
  TIFFPrintDirectory(tif, stream, TIFFPRINT_NONE);
  // text and size are only final once the stream is closed.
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
    // A last line with no newline is still taken, and gains one when kept.
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    auto has = [&line](const char* what) { return line.find(what) != std::string::npos; };
    // These lines are dropped whatever the picture, the others only when widened is set.
    if (has("TIFF Directory at offset") || has("Samples/Pixel") || has("Extra Samples")) continue;
    if (widened && (has("Bits/Sample") || has("Photometric") || has("Color Map"))) continue;
    kept += line + "\n";
  }
  return kept;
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
    // Soft and hard limits are both 1 GB, so the child cannot raise its own cap.
    const rlimit cap{rlim_t(1) << 30, rlim_t(1) << 30};
    setrlimit(RLIMIT_AS, &cap);
    QString reason;
    // Loading in the child keeps an allocation failure or a crash under the cap from ending the
    // test process.
    const auto photo = ZoTiffPhoto::load(path, &reason);
    const QByteArray answer = photo ? QByteArray("loaded") : reason.toUtf8();
    const ssize_t written = write(channel[1], answer.constData(), size_t(answer.size()));
    // _exit skips the parent's exit handlers and destructors copied by fork; a short write ends
    // with status 1.
    _exit(written == answer.size() ? 0 : 1);
  }
  // Closing the parent's write end lets read see end of file once the child has ended.
  close(channel[1]);
  std::string answer;
  char buffer[512];
  // Reads until end of file, so an answer of any length arrives whole.
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended with status " + std::to_string(status) + ": " + answer;
  return answer;
}

bool openAndSave(const QString& from, const QString& to, QString* reason)
{
  const auto photo = ZoTiffPhoto::load(from, reason);
  // The image converted to Alpha8 supplies the alpha given to save, which is the alpha the photo
  // opened with.
  return photo && photo->save(photo->image().convertToFormat(QImage::Format_Alpha8), to, reason);
}

std::string resavedDifference(const QString& path, const QString& second)
{
  QString reason;
  // The file at path is opened and written again as second.
  if (!openAndSave(path, second, &reason)) return "not saved again: " + reason.toStdString();
  const QByteArray first = readAll(path);
  const QByteArray again = readAll(second);
  // Identical bytes give the empty answer; any difference reports both sizes.
  if (first == again) return std::string();
  return "saved again: " + std::to_string(again.size()) + " bytes, " +
         std::to_string(first.size()) + " before";
}

}  // namespace zotifftest
