// A photo's digest taken from the reads that decode it: the digest of the whole file whatever
// order the reads come in, the file read about once by a load, and a file refused without being
// read whole, however large.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "photo_digest.h"
#include "tiff_file.h"
#include "tiff_test_fixtures.h"

using namespace zotifftest;
using zotiff::PhotoDigest;

namespace {

QByteArray sha256(const QByteArray& bytes)
{
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The bytes this process has read through read calls so far (/proc/self/io), -1 where the
// system does not tell.
qint64 bytesReadByProcess()
{
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return -1;
}

// Bytes that tell every position apart.
QByteArray patterned(qint64 size, unsigned seed)
{
  QByteArray bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (qint64 i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// An 8-bit RGB photo of w x h written by libtiff (strips first, the directory at the end).
bool writePhoto(const QString& path, int w, int h, std::uint16_t compression, int rowsPerStrip)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  std::vector<std::uint8_t> row(size_t(w) * 3);
  bool written = true;
  for (int y = 0; y < h && written; ++y) {
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < 3; ++s)
        row[size_t(x) * 3 + s] = std::uint8_t((x * 3 + y * 7 + s * 71 + (x ^ y)) & 255);
    written = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) >= 0;
  }
  TIFFClose(tif);
  return written;
}

}  // namespace

// Reads handed over in any order give the digest of the whole file: what no read covered is
// read at the end, reads ahead are kept until the digest reaches them, and reads ahead beyond
// what may be kept make the bytes before them be read at once. Only bytes no read covered (or
// that came too far ahead) are read by the digest itself.
TEST(PhotoDigest, AnyOrderOfReadsGivesTheWholeFilesDigest)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const qint64 block = qint64(1) << 20;
  const qint64 size = 80 * block + 12345;
  const QByteArray file = patterned(size, 7);
  const QByteArray whole = sha256(file);
  const QString path = dir.filePath(QStringLiteral("file"));
  ASSERT_TRUE(writeFile(path, file));
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  using Reads = std::vector<std::pair<qint64, qint64>>;  // offset, size
  Reads inOrder;
  for (qint64 at = 0; at < size; at += block) inOrder.emplace_back(at, std::min(block, size - at));
  Reads reversed(inOrder.rbegin(), inOrder.rend());
  Reads pairsSwapped = inOrder;  // as two decoding threads deliver neighbouring blocks
  for (size_t i = 0; i + 1 < pairsSwapped.size(); i += 2)
    std::swap(pairsSwapped[i], pairsSwapped[i + 1]);
  Reads withGaps;  // a header, the directory at the end, blocks with bytes between them unread
  withGaps.emplace_back(0, 8);
  withGaps.emplace_back(size - 500, 500);
  for (qint64 at = 100; at + block < size - 500; at += block + 100)
    withGaps.emplace_back(at, block);
  Reads padded;  // a byte of padding between blocks, read by no handle
  for (qint64 at = 0; at < size; at += block + 1)
    padded.emplace_back(at, std::min(block, size - at));
  // Pages whose old directories no handle reads lie between them (as tiffset leaves them when
  // it writes a page's directory anew): a few hundred bytes before each page's blocks.
  Reads staleDirectories;
  for (qint64 at = 0; at < size; at += block + 600)
    staleDirectories.emplace_back(at, std::min(block, size - at));
  Reads overlapping;  // reads again, partly over what was read, and a read past the file's end
  for (qint64 at = 0; at < size; at += block / 2)
    overlapping.emplace_back(at, std::min(block, size - at));
  overlapping.emplace_back(size / 3, block);
  overlapping.emplace_back(size - 10, 10);

  // What a case may make the digest read itself, and keep of the reads ahead of it at once.
  struct Case {
    const char* name;
    Reads reads;
    qint64 mostReadHere;
    qint64 mostKept;
  };
  const qint64 limit = qint64(PhotoDigest::kAheadLimit);
  const Case cases[] = {
      {"in order", inOrder, 0, 0},
      {"in pairs out of order", pairsSwapped, 0, block},
      {"directory at the end, gaps between blocks", withGaps, size / 1000, 500},
      {"overlapping and repeated", overlapping, 0, 0},
      {"a byte of padding between blocks", padded, qint64(padded.size()), 0},
      {"old directories between pages", staleDirectories, 600 * qint64(staleDirectories.size()), 0},
      {"all in reverse: more ahead than may be kept", reversed, size, limit},
      {"nothing read by handles", Reads{}, size, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoDigest digest(fd);
    for (const auto& [at, n] : c.reads)
      digest.take(std::uint64_t(at), file.constData() + at, std::uint64_t(n));
    QByteArray result;
    std::uint64_t digested = 0;
    ASSERT_TRUE(digest.finish(&result, &digested));
    EXPECT_EQ(whole, result);
    EXPECT_EQ(std::uint64_t(size), digested);
    EXPECT_LE(digest.bytesReadHere(), std::uint64_t(c.mostReadHere));
    EXPECT_LE(digest.mostKept(), std::uint64_t(c.mostKept));
  }
  // Reads from several threads at once, each taking the next block as decoding threads do
  // (how far apart they come depends on the threads' turns).
  {
    PhotoDigest digest(fd);
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        for (size_t i = next++; i < inOrder.size(); i = next++)
          digest.take(std::uint64_t(inOrder[i].first), file.constData() + inOrder[i].first,
                      std::uint64_t(inOrder[i].second));
      });
    }
    for (std::thread& thread : threads) thread.join();
    QByteArray result;
    std::uint64_t digested = 0;
    ASSERT_TRUE(digest.finish(&result, &digested));
    EXPECT_EQ(whole, result);
  }
  // A file cut shorter than bytes handed over earlier was changed while it was read: no digest.
  {
    PhotoDigest digest(fd);
    digest.take(std::uint64_t(size - 100), file.constData() + size - 100, 100);
    ASSERT_EQ(0, ::truncate(QFile::encodeName(path).constData(), off_t(size / 2)));
    QByteArray result;
    std::uint64_t digested = 0;
    EXPECT_FALSE(digest.finish(&result, &digested));
  }
  ::close(fd);
}

// Loading a photo reads its file once: its digest comes from the reads that decode it, on one
// thread or several, strips compressed or not, and is that of the whole file.
TEST(PhotoDigest, LoadingReadsThePhotoOnce)
{
  const qint64 before = bytesReadByProcess();
  if (before < 0) GTEST_SKIP() << "the system does not tell the bytes a process read";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    int w, h;
    std::uint16_t compression;
    int rowsPerStrip;
  };
  const Case cases[] = {
      {"small, one strip", 300, 200, COMPRESSION_NONE, 200},
      {"several threads, uncompressed", 2400, 2000, COMPRESSION_NONE, 16},
      {"several threads, LZW", 2400, 2000, COMPRESSION_LZW, 8},
      {"several threads, Deflate, strips of one row", 2100, 2003, COMPRESSION_ADOBE_DEFLATE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("%1.tif").arg(c.name));
    ASSERT_TRUE(writePhoto(path, c.w, c.h, c.compression, c.rowsPerStrip));
    const QByteArray file = readAll(path);
    QString reason;
    const qint64 start = bytesReadByProcess();
    const std::unique_ptr<ZoTiffPhoto> photo = ZoTiffPhoto::load(path, &reason);
    const qint64 read = bytesReadByProcess() - start;
    ASSERT_TRUE(photo) << reason.toStdString();
    EXPECT_EQ(sha256(file), photo->loadedDigest());
    // Once, and what libtiff reads again: the header and the directory with its tables of
    // strips, by each decoding thread's handle (with 2003 strips, 16 KB a handle). Taken apart
    // from the decoding, the digest made it twice.
    EXPECT_LE(read, file.size() + file.size() * 3 / 10 + 65536) << file.size();
    EXPECT_GE(read, file.size());
  }
}

// A file refused for what its directory says is refused before it is read whole: a classic TIFF
// followed by 16 GB of nothing (a sparse file: it takes no room) is refused as too large to be
// saved in its format, having read next to nothing of it.
TEST(PhotoDigest, ALargeFileIsRefusedWithoutBeingReadWhole)
{
  const qint64 before = bytesReadByProcess();
  if (before < 0) GTEST_SKIP() << "the system does not tell the bytes a process read";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.tif"));
  ASSERT_TRUE(writePhoto(path, 300, 200, COMPRESSION_LZW, 16));
  const off_t large = off_t(16) << 30;
  ASSERT_EQ(0, ::truncate(QFile::encodeName(path).constData(), large));
  struct stat st {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &st));
  if (qint64(st.st_blocks) * 512 > (qint64(64) << 20))
    GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";
  QString reason;
  const qint64 start = bytesReadByProcess();
  EXPECT_FALSE(ZoTiffPhoto::load(path, &reason));
  const qint64 read = bytesReadByProcess() - start;
  EXPECT_TRUE(reason.startsWith(QStringLiteral("too large to be saved as a classic TIFF")))
      << reason.toStdString();
  EXPECT_LT(read, qint64(1) << 20);
}
