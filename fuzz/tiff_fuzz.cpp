// The photo of a file run: any bytes as the TIFF file. A file that loads must save, and the file
// saved must load again with the same colours, the alpha it was given, and the same directory,
// and save again to the same bytes; a
// file that does not load is left as it was. A file that loads gives the same picture over two
// different fills of its memory: no byte of it is one a decode left unwritten. libFuzzer's memory limit ends any load that
// allocates more than the file can describe.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>


#include <QFile>
#include <QImage>
#include <QString>

#include <tiffio.h>

#include "fuzz_support.h"
#include "tiff_file.h"
#include "tiff_handles.h"
#include "tiff_listings.h"
#include "worker_threads.h"

namespace {

std::string gFolder;

std::string readAll(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int quiet(TIFF*, void*, const char*, const char*, va_list)
{
  return 1;
}

// libtiff's listing of the first directory of `path`, without the line of its offset and the
// offsets of the blocks it points at (both depend on where the writer put them).
std::string listing(const std::string& path)
{
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), "rmc", options);
  TIFFOpenOptionsFree(options);
  if (!tif) return "unreadable";
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  TIFFPrintDirectory(tif, stream, TIFFPRINT_NONE);
  std::fclose(stream);
  TIFFClose(tif);
  std::string kept;
  size_t start = 0;
  const std::string all(text, size);
  std::free(text);
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    if (line.find("Directory at offset") == std::string::npos &&
        line.find("IFDOffset") == std::string::npos)
      kept += line + "\n";
  }
  return kept;
}

// The one integer value of `e`, in whichever integer type it is stored; false for any other type
// or a value cut short by the file's end.
bool storedInteger(const ZoWalkedEntry& e, bool bigEndian, std::uint64_t* value)
{
  int width = 0;
  switch (e.type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
      width = 1;
      break;
    case TIFF_SHORT:
    case TIFF_SSHORT:
      width = 2;
      break;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD:
      width = 4;
      break;
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
      width = 8;
      break;
    default:
      return false;
  }
  if (e.values.size() != width) return false;
  const auto* v = reinterpret_cast<const std::uint8_t*>(e.values.constData());
  *value = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint8_t byte = v[bigEndian ? i : width - 1 - i];  // most significant first
    *value = *value << 8 | byte;
  }
  return true;
}

// Every entry of the main directory and of the directories it leads to, as "where: tag type
// count values", the values in hex, as the tests' plain walk of the bytes finds them (not the
// reader under test). Pointers are listed without their values (the directory moved), the maker
// note of any EXIF block by its size only (its offsets may move with it), and the main
// directory's entries that describe the samples and their layout, with what they lead to, are
// left out: a photo written back changes them.
std::vector<std::string> rawEntries(const std::string& bytes)
{
  if (bytes.size() < 16) return {};
  const QByteArray file(bytes.data(), qsizetype(bytes.size()));
  const std::vector<ZoWalkedEntry> walked = zoWalkEntries(file);
  const bool bigEndian = bytes[0] == 'M';
  bool widened = false;
  for (const ZoWalkedEntry& e : walked) {
    if (e.where != "main" || e.tag != TIFFTAG_PHOTOMETRIC || e.count != 1) continue;
    // The reader takes the colour model in any integer type, as libtiff does: one byte
    // (BYTE, SBYTE), two (SHORT, SSHORT), four (LONG, SLONG) or eight (LONG8, SLONG8).
    std::uint64_t photometric = 0;
    if (!storedInteger(e, bigEndian, &photometric)) continue;
    widened = photometric != PHOTOMETRIC_RGB;
  }
  // Written anew: the samples, their layout and kinds; left out: previews, free space, a JPEG
  // thumbnail's place, and what only grey or palette samples had.
  const std::set<std::uint16_t> sampleTags = {256, 257, 258, 259, 262, 266, 273, 277, 278,
                                              279, 280, 281, 284, 288, 289, 317, 322, 323, 324,
                                              325, 330, 338, 339, 340, 341, 513, 514, 32995,
                                              32996, 32998};
  const std::set<std::uint16_t> greyTags = {290, 291, 301, 320, 532};
  std::vector<std::string> listed;
  for (const ZoWalkedEntry& e : walked) {
    // The main directory's entry this one is, or lies below.
    const size_t slash = e.where.find('/', 5);
    const std::uint16_t top = e.where == "main"
                                  ? e.tag
                                  : std::uint16_t(std::stoul(e.where.substr(5, slash - 5)));
    if (sampleTags.count(top) || (widened && greyTags.count(top))) continue;
    std::string line = e.where + ": " + std::to_string(e.tag) + " " + std::to_string(e.type) +
                       " " + std::to_string(e.count);
    if (e.pointer) {
      line += " pointer";
    } else if (e.tag == 37500 && e.where.size() > 6 &&
               e.where.compare(e.where.size() - 6, 6, "/34665") == 0) {
      line += " note of " + std::to_string(e.values.size()) + " bytes";
    } else {
      line += " " + e.values.toHex().toStdString();
    }
    listed.push_back(line);
  }
  std::sort(listed.begin(), listed.end());
  return listed;
}

}  // namespace

// An input gives the same result each time it runs, and a coverage-guided run of a given seed
// (run_fuzz_target.sh --explore) tries the same inputs each time in the same folders: libFuzzer
// keeps an input for the coverage it reaches, so the code it runs must reach the same coverage for
// the same bytes. The photo's work therefore runs on the calling thread alone (its worker threads
// refused, as when the system has no room for them: threads counting in the same code at once
// lose counts, a different number each run), and the files go to a folder named alike in every
// run (not after the process's id, whose digits vary), in the temporary folder of the run
// (run_fuzz_target.sh names it alike each time; two runs at once each need their own).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  gZoThreadStartFault = [](int) { return true; };
  const char* tmp = std::getenv("TMPDIR");
  gFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/zo_tiff_fuzz";
  std::error_code made;
  std::filesystem::remove_all(gFolder, made);
  if (!std::filesystem::create_directories(gFolder, made)) {
    std::fprintf(stderr, "tiff_fuzz: no folder can be made in %s\n", tmp ? tmp : "/tmp");
    std::abort();
  }
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string photoPath = gFolder + "/photo.tif";
  const std::string savedPath = gFolder + "/saved.tif";
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Each input starts from an empty folder: a save over the file an input before left (its
  // times, a copy kept beside it) would run otherwise as the clock has it.
  for (const auto& entry : std::filesystem::directory_iterator(gFolder))
    std::filesystem::remove_all(entry.path());
  {
    std::ofstream file(photoPath, std::ios::binary | std::ios::trunc);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
  }

  QString reason;
  const auto photo = ZoTiffPhoto::load(QString::fromStdString(photoPath), &reason);
  if (!photo) {
    FUZZ_CHECK(!reason.isEmpty());
    FUZZ_CHECK(readAll(photoPath) == input);
    return 0;
  }
  {
    // Loaded over zeros and over ones, the picture is the same.
    QString why;
    gZoTiffDecodeFill = 0x00;
    const auto zeros = ZoTiffPhoto::load(QString::fromStdString(photoPath), &why);
    gZoTiffDecodeFill = 0xff;
    const auto ones = ZoTiffPhoto::load(QString::fromStdString(photoPath), &why);
    gZoTiffDecodeFill = -1;
    FUZZ_CHECK(zeros && ones);
    FUZZ_CHECK(zeros->image() == ones->image());
    FUZZ_CHECK(zeros->image() == photo->image());
  }
  const QImage& image = photo->image();
  QImage alpha(image.size(), QImage::Format_Alpha8);
  FUZZ_CHECK(!alpha.isNull());
  for (int y = 0; y < alpha.height(); ++y)
    for (int x = 0; x < alpha.width(); ++x) alpha.scanLine(y)[x] = uchar((x * 7 + y * 3) % 256);
  const bool saved = photo->save(alpha, QString::fromStdString(savedPath), &reason);
  if (!saved) std::fprintf(stderr, "save failed: %s\n", reason.toLocal8Bit().constData());
  FUZZ_CHECK(saved);

  const auto back = ZoTiffPhoto::load(QString::fromStdString(savedPath), &reason);
  if (!back) std::fprintf(stderr, "reload failed: %s\n", reason.toLocal8Bit().constData());
  FUZZ_CHECK(back);
  FUZZ_CHECK(back->notes().isEmpty());
  FUZZ_CHECK(back->image().size() == image.size());
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* was = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const QRgb* is = reinterpret_cast<const QRgb*>(back->image().constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      FUZZ_CHECK((was[x] & 0xffffffu) == (is[x] & 0xffffffu));
      FUZZ_CHECK(qAlpha(is[x]) == alpha.constScanLine(y)[x]);
    }
  }
  // Every entry the file stored comes back as it was stored.
  const std::vector<std::string> stored = rawEntries(input);
  const std::vector<std::string> written = rawEntries(readAll(savedPath));
  if (stored != written) {
    for (const std::string& line : stored)
      if (!std::binary_search(written.begin(), written.end(), line))
        std::fprintf(stderr, "stored only: %s\n", line.c_str());
    for (const std::string& line : written)
      if (!std::binary_search(stored.begin(), stored.end(), line))
        std::fprintf(stderr, "written only: %s\n", line.c_str());
  }
  FUZZ_CHECK(stored == written);
  // Saved again, the photo keeps its directory as the first save wrote it, and is the same bytes:
  // whatever its maker notes point at, the second save walks them as the first did.
  const std::string againPath = gFolder + "/again.tif";
  FUZZ_CHECK(back->save(alpha, QString::fromStdString(againPath), &reason));
  FUZZ_CHECK(listing(savedPath) == listing(againPath));
  const std::string first = readAll(savedPath);
  const std::string again = readAll(againPath);
  if (first != again)
    std::fprintf(stderr, "saved again: %zu bytes, %zu before\n", again.size(), first.size());
  FUZZ_CHECK(first == again);
  return 0;
}
