// tiff_file.cpp - the photo of a file run through libtiff.
#include "tiff_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStringList>
#include <QThread>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

// libtiff's messages of one handle, kept instead of printed: its last error, and its warnings
// (the reader's repairs of a directory are told as warnings).
struct ZoTiffMessages {
  QString lastError;
  QStringList warnings;
};

namespace {

void setReason(QString* reason, const QString& text)
{
  if (reason) *reason = text;
}

QString formatted(const char* format, va_list args)
{
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  return QString::fromLocal8Bit(text);
}

int keepError(TIFF*, void* data, const char*, const char* format, va_list args)
{
  static_cast<ZoTiffMessages*>(data)->lastError = formatted(format, args);
  return 1;
}

int keepWarning(TIFF*, void* data, const char*, const char* format, va_list args)
{
  QStringList& warnings = static_cast<ZoTiffMessages*>(data)->warnings;
  if (warnings.size() < 64) warnings.append(formatted(format, args));
  return 1;
}

// Options that route a handle's messages into `messages`, which must outlive the handle.
struct TiffOptions {
  explicit TiffOptions(ZoTiffMessages* messages) : options(TIFFOpenOptionsAlloc())
  {
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, keepWarning, messages);
  }
  ~TiffOptions() { TIFFOpenOptionsFree(options); }
  TiffOptions(const TiffOptions&) = delete;
  TiffOptions& operator=(const TiffOptions&) = delete;
  TIFFOpenOptions* options;
};

// Opens a photo's file for reading, its messages into `messages`. "m": no memory mapping, so a
// file changed under the run cannot end the process; "c": the strips as the file has them
// (libtiff would cut a large uncompressed strip into many). Every handle on the photo opens this
// way, so that block numbers agree between them.
TIFF* openPhotoFile(const char* path, ZoTiffMessages* messages)
{
  const TiffOptions options(messages);
  return TIFFOpenExt(path, "rmc", options.options);
}

// A second read-only handle on a photo's file, for a decoding thread.
struct ReadHandle {
  explicit ReadHandle(const char* path) : tif(openPhotoFile(path, &messages)) {}
  ~ReadHandle()
  {
    if (tif) TIFFClose(tif);
  }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ZoTiffMessages messages;  // before tif: filled while tif opens
  TIFF* tif = nullptr;
};

// The lossless compressions whose codec writes 8-bit RGB(A) as well as it reads it; anything
// else (JPEG, CCITT, JBIG, WebP, ...) would change or could not hold the samples written back.
bool keepableCompression(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return TIFFIsCODECConfigured(compression) != 0;
    default:
      return false;
  }
}

// The most bytes that one byte of a codec's data can decode to. A strip or tile that claims more
// samples than its byte count times this cannot hold them: the file lies about its size.
//   PackBits: a two-byte run gives at most 128 bytes.
//   Deflate: 258 bytes a match of at most two bits, 1032 to 1 with the block overheads.
//   LZW: a code of at least 9 bits gives at most the 5119 entries of libtiff's table.
//   LZMA: a match of 273 bytes costs at least 14 range-coded decisions of 0.022 bits (its
//   probabilities stop at 2017/2048), about 7100 to 1; twice that.
//   Zstandard: a run-length block of 4 bytes gives at most 128 KiB.
std::uint64_t maxExpansion(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    case COMPRESSION_LZW:
      return 5119 * 8 / 9 + 1;
    case COMPRESSION_LZMA:
      return 16384;
    default:
      return 32768;
  }
}

bool takesPredictor(std::uint16_t compression)
{
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD ||
         compression == COMPRESSION_LZMA;
}

QString compressionName(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return QStringLiteral("JPEG compression");
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
      return QStringLiteral("CCITT compression");
    case COMPRESSION_WEBP:
      return QStringLiteral("WebP compression");
    case COMPRESSION_JBIG:
      return QStringLiteral("JBIG compression");
    default:
      return QStringLiteral("compression %1").arg(compression);
  }
}

QString photometricName(std::uint16_t photometric)
{
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
      return QStringLiteral("CMYK");
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return QStringLiteral("Lab");
    case PHOTOMETRIC_YCBCR:
      return QStringLiteral("YCbCr");
    case PHOTOMETRIC_MASK:
      return QStringLiteral("transparency-mask");
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return QStringLiteral("LogLuv");
    default:
      return QStringLiteral("photometric %1").arg(photometric);
  }
}

// Decoded strips and tiles up to this size are read whole; larger strips row by row, so that a
// photo stored as one strip needs no second copy of itself.
constexpr std::uint64_t kWholeBlockBytes = 64u << 20;

// libtiff writes tile sides in multiples of 16 only.
constexpr std::uint32_t kTileStep = 16;

std::uint32_t writableTileSide(std::uint32_t side)
{
  const std::uint32_t nearest = (side + kTileStep / 2) / kTileStep * kTileStep;
  return std::max(kTileStep, nearest);
}

// The EXIF field list, whose tags the interoperability block (inside the EXIF block) does not
// use: its own tags are then read with the types the file gives them, and written back so.
extern "C" const TIFFFieldArray* _TIFFGetExifFields(void);

// A growable file in memory for libtiff's writer.
struct MemoryFile {
  QByteArray bytes;
  qint64 position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
  auto* file = static_cast<MemoryFile*>(handle);
  const qint64 available = std::max<qint64>(0, file->bytes.size() - file->position);
  const qint64 n = std::min<qint64>(available, size);
  if (n > 0) std::memcpy(buffer, file->bytes.constData() + file->position, size_t(n));
  file->position += std::max<qint64>(n, 0);
  return tmsize_t(std::max<qint64>(n, 0));
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
  auto* file = static_cast<MemoryFile*>(handle);
  const qint64 end = file->position + size;
  try {
    if (end > file->bytes.size()) file->bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (file->bytes.size() < end) return -1;
  std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
  file->position = end;
  return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
  auto* file = static_cast<MemoryFile*>(handle);
  qint64 base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->bytes.size();
  file->position = base + qint64(offset);
  return toff_t(file->position);
}

int memoryClose(thandle_t)
{
  return 0;
}

toff_t memorySize(thandle_t handle)
{
  return toff_t(static_cast<MemoryFile*>(handle)->bytes.size());
}

int memoryMap(thandle_t, void**, toff_t*)
{
  return 0;
}

void memoryUnmap(thandle_t, void*, toff_t) {}

// Opens a TIFF writer into `memory` in the byte order and classic or big format of `like`, its
// messages into `messages`.
TIFF* openMemoryWriter(const char* name, TIFF* like, MemoryFile* memory, ZoTiffMessages* messages)
{
  QByteArray mode("w");
  mode += TIFFIsBigEndian(like) ? 'b' : 'l';
  if (TIFFIsBigTIFF(like)) mode += '8';
  const TiffOptions options(messages);
  return TIFFClientOpenExt(name, mode.constData(), memory, memoryRead, memoryWrite, memorySeek,
                           memoryClose, memorySize, memoryMap, memoryUnmap, options.options);
}

// A scratch TIFF in memory with the layout and codec of the writer `out`, which compresses
// one strip or tile at a time for a thread of its own: the bytes it gives for a block are the
// bytes `out` would write for it (same codec, predictor, fill order and block size), so that
// blocks compressed by several such encoders can be written into `out` raw, in order.
class BlockEncoder {
 public:
  explicit BlockEncoder(TIFF* out)
  {
    tif_ = openMemoryWriter("block", out, &memory_, &messages_);
    if (!tif_) return;
    headerBytes_ = memory_.bytes.size();
    std::uint32_t u32 = 0, u32b = 0;
    std::uint16_t u16 = 0, compression = 0, planar = 0;
    bool ok = TIFFGetField(out, TIFFTAG_IMAGEWIDTH, &u32) &&
              TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, u32) &&
              TIFFGetField(out, TIFFTAG_IMAGELENGTH, &u32) &&
              TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, u32) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_BITSPERSAMPLE, &u16) &&
              TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_SAMPLESPERPIXEL, &u16) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, u16) &&
              TIFFGetField(out, TIFFTAG_PHOTOMETRIC, &u16) &&
              TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_PLANARCONFIG, &planar) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, planar) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_FILLORDER, &u16) &&
              TIFFSetField(tif_, TIFFTAG_FILLORDER, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_SAMPLEFORMAT, &u16) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_COMPRESSION, &compression) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression);
    if (ok && takesPredictor(compression) && TIFFGetFieldDefaulted(out, TIFFTAG_PREDICTOR, &u16))
      ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, u16);
    if (ok && TIFFIsTiled(out)) {
      ok = TIFFGetField(out, TIFFTAG_TILEWIDTH, &u32) &&
           TIFFGetField(out, TIFFTAG_TILELENGTH, &u32b) &&
           TIFFSetField(tif_, TIFFTAG_TILEWIDTH, u32) &&
           TIFFSetField(tif_, TIFFTAG_TILELENGTH, u32b);
    } else if (ok) {
      ok = TIFFGetFieldDefaulted(out, TIFFTAG_ROWSPERSTRIP, &u32) &&
           TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, u32);
    }
    // The same blocks, numbered the same way.
    ok = ok && TIFFIsTiled(tif_) == TIFFIsTiled(out) &&
         (TIFFIsTiled(out) ? TIFFNumberOfTiles(tif_) == TIFFNumberOfTiles(out)
                           : TIFFNumberOfStrips(tif_) == TIFFNumberOfStrips(out));
    if (!ok) {
      TIFFClose(tif_);
      tif_ = nullptr;
    }
  }
  ~BlockEncoder()
  {
    if (tif_) TIFFClose(tif_);
  }
  BlockEncoder(const BlockEncoder&) = delete;
  BlockEncoder& operator=(const BlockEncoder&) = delete;

  bool valid() const { return tif_ != nullptr; }

  // Compresses block `index` (a strip or a tile), `size` decoded bytes at `data`, into `encoded`.
  bool encode(std::uint32_t index, std::uint8_t* data, tmsize_t size,
              std::vector<std::uint8_t>* encoded)
  {
    // Each block is appended behind the header, where the one before it was: the scratch
    // file never holds more than one block.
    memory_.bytes.truncate(headerBytes_);
    const tmsize_t written = TIFFIsTiled(tif_) ? TIFFWriteEncodedTile(tif_, index, data, size)
                                               : TIFFWriteEncodedStrip(tif_, index, data, size);
    if (written < 0) return false;
    const std::uint64_t offset = TIFFGetStrileOffset(tif_, index);
    const std::uint64_t count = TIFFGetStrileByteCount(tif_, index);
    if (offset < std::uint64_t(headerBytes_) ||
        offset + count > std::uint64_t(memory_.bytes.size()))
      return false;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(memory_.bytes.constData()) + offset;
    encoded->assign(begin, begin + count);
    return true;
  }

 private:
  MemoryFile memory_;
  qint64 headerBytes_ = 0;
  ZoTiffMessages messages_;
  TIFF* tif_ = nullptr;
};

// Writes `count` blocks into `out` in their order: `fill(i, block)` gives the decoded bytes of
// block i into `block` (room for a whole block) and answers their size; `index[i]` is its strip
// or tile number. The blocks are compressed by up to `threads` threads, each through its own
// BlockEncoder, while this thread writes the compressed blocks as they come, in order: the
// file is the one writing them one by one would give. Answers false when a block cannot be
// written; throws std::bad_alloc when memory runs out.
bool writeBlocksInParallel(TIFF* out, size_t count, const std::vector<std::uint32_t>& index,
                           std::uint64_t blockBytes,
                           const std::function<tmsize_t(size_t, std::uint8_t*)>& fill, int threads)
{
  std::vector<std::unique_ptr<BlockEncoder>> encoders;
  for (int i = 0; i < threads; ++i) {
    auto encoder = std::make_unique<BlockEncoder>(out);
    if (!encoder->valid()) break;
    encoders.push_back(std::move(encoder));
  }
  if (encoders.empty()) return false;

  struct Slot {
    std::vector<std::uint8_t> bytes;
    bool ready = false;
  };
  std::vector<Slot> compressed(count);
  std::mutex mutex;
  std::condition_variable changed;
  bool failed = false;  // under `mutex`
  bool outOfMemory = false;
  std::atomic<size_t> next{0};
  auto stop = [&](bool memory) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      outOfMemory = outOfMemory || memory;
    }
    changed.notify_all();
  };
  auto work = [&](BlockEncoder* encoder) {
    try {
      std::vector<std::uint8_t> block(static_cast<size_t>(blockBytes));
      std::vector<std::uint8_t> encoded;
      for (size_t i = next++; i < count; i = next++) {
        const tmsize_t size = fill(i, block.data());
        if (!encoder->encode(index[i], block.data(), size, &encoded)) return stop(false);
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (failed) return;
          compressed[i].bytes = std::move(encoded);
          compressed[i].ready = true;
        }
        changed.notify_all();
        encoded = std::vector<std::uint8_t>();
      }
    } catch (const std::bad_alloc&) {
      stop(true);
    }
  };
  std::vector<std::thread> workers;
  try {
    for (const auto& encoder : encoders) workers.emplace_back(work, encoder.get());
  } catch (...) {
    stop(false);
    for (std::thread& t : workers) t.join();
    throw;
  }

  const bool tiled = TIFFIsTiled(out);
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    std::vector<std::uint8_t> bytes;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return compressed[i].ready || failed; });
      if (!compressed[i].ready) break;
      bytes = std::move(compressed[i].bytes);
    }
    const tmsize_t written =
        tiled ? TIFFWriteRawTile(out, index[i], bytes.data(), tmsize_t(bytes.size()))
              : TIFFWriteRawStrip(out, index[i], bytes.data(), tmsize_t(bytes.size()));
    if (written != tmsize_t(bytes.size())) ok = false;
  }
  if (!ok) stop(false);
  for (std::thread& t : workers) t.join();
  if (outOfMemory) throw std::bad_alloc();
  return ok && !failed;
}

// Copies one tag of the libtiff custom kind (every tag without a field of its own in libtiff's
// directory: texts, ICC profile, XMP, IPTC, Photoshop, EXIF and GPS entries, private and unknown
// tags). Answers an empty text, or why the tag cannot be written.
QString copyCustomTag(TIFF* in, TIFF* out, std::uint32_t tag, bool sampleCountKept)
{
  const QString failed = QStringLiteral("tag %1 cannot be written back").arg(tag);
  const TIFFField* field = TIFFFieldWithTag(in, tag);
  if (!field) return QString();
  if (!TIFFFieldWithTag(out, tag)) {
    // An unknown tag: the writer learns it as the reader did.
    TIFFFieldInfo info{};
    info.field_tag = tag;
    info.field_readcount = TIFF_VARIABLE2;
    info.field_writecount = TIFF_VARIABLE2;
    info.field_type = TIFFFieldDataType(field);
    info.field_bit = FIELD_CUSTOM;
    info.field_oktochange = 1;
    info.field_passcount = 1;
    info.field_name = const_cast<char*>(TIFFFieldName(field));
    if (TIFFMergeFieldInfo(out, &info, 1) != 0) return failed;
  }
  const TIFFDataType type = TIFFFieldDataType(field);
  const int readCount = TIFFFieldReadCount(field);
  auto done = [&](bool ok) { return ok ? QString() : failed; };
  if (TIFFFieldPassCount(field)) {
    void* data = nullptr;
    std::uint32_t count = 0;
    if (TIFFFieldSetGetCountSize(field) == 4) {
      if (!TIFFGetField(in, tag, &count, &data)) return QString();
    } else {
      std::uint16_t count16 = 0;
      if (!TIFFGetField(in, tag, &count16, &data)) return QString();
      count = count16;
    }
    // libtiff cannot write an entry without values.
    if (count == 0 || !data) return QStringLiteral("tag %1 holds no value").arg(tag);
    if (TIFFFieldSetGetCountSize(TIFFFieldWithTag(out, tag)) == 4)
      return done(TIFFSetField(out, tag, count, data) != 0);
    return done(count <= 0xffff && TIFFSetField(out, tag, int(count), data) != 0);
  }
  if (type == TIFF_ASCII) {
    char* text = nullptr;
    if (!TIFFGetField(in, tag, &text) || !text) return QString();
    return done(TIFFSetField(out, tag, text) != 0);
  }
  if (readCount == 1) {
    const int size = TIFFFieldSetGetSize(field);
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                      type == TIFF_DOUBLE;
    if (real && size == 4) {
      float value = 0;
      return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, double(value)) != 0);
    }
    if (real) {
      double value = 0;
      return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0);
    }
    switch (size) {
      case 1: {
        std::uint8_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, int(value)) != 0);
      }
      case 2: {
        std::uint16_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, int(value)) != 0);
      }
      case 4: {
        std::uint32_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0);
      }
      default: {
        std::uint64_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0);
      }
    }
  }
  // A fixed number of values, or one a sample: passed as an array.
  if (readCount == TIFF_SPP && !sampleCountKept) return QString();
  if (readCount == TIFF_VARIABLE || readCount == TIFF_VARIABLE2) return QString();
  void* data = nullptr;
  if (!TIFFGetField(in, tag, &data) || !data) return QString();
  return done(TIFFSetField(out, tag, data) != 0);
}

// Copies every tag of the input's current directory but `skipped` into the output's.
QString copyCustomTags(TIFF* in, TIFF* out, bool sampleCountKept,
                       std::initializer_list<std::uint32_t> skipped)
{
  for (int i = 0, n = TIFFGetTagListCount(in); i < n; ++i) {
    const std::uint32_t tag = TIFFGetTagListEntry(in, i);
    if (std::find(skipped.begin(), skipped.end(), tag) != skipped.end()) continue;
    const QString failure = copyCustomTag(in, out, tag, sampleCountKept);
    if (!failure.isEmpty()) return failure;
  }
  return QString();
}

// An IFD offset held in `tag` of the current directory. libtiff knows the EXIF and GPS pointers;
// the interoperability pointer it reads as an unknown tag of one value, of the file's type.
bool ifdPointer(TIFF* tif, std::uint32_t tag, std::uint64_t* offset)
{
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  if (!field) return false;
  if (!TIFFFieldPassCount(field)) return TIFFGetField(tif, tag, offset) != 0;
  void* data = nullptr;
  std::uint32_t count = 0;
  if (TIFFFieldSetGetCountSize(field) == 4) {
    if (!TIFFGetField(tif, tag, &count, &data)) return false;
  } else {
    std::uint16_t count16 = 0;
    if (!TIFFGetField(tif, tag, &count16, &data)) return false;
    count = count16;
  }
  if (count != 1 || !data) return false;
  switch (TIFFFieldDataType(field)) {
    case TIFF_LONG:
    case TIFF_IFD:
      *offset = *static_cast<const std::uint32_t*>(data);
      return true;
    case TIFF_LONG8:
    case TIFF_IFD8:
      *offset = *static_cast<const std::uint64_t*>(data);
      return true;
    default:
      return false;
  }
}

// Writes the interoperability pointer into the output's current (EXIF) directory.
bool setInteropPointer(TIFF* out, std::uint64_t offset)
{
  const bool big = TIFFIsBigTIFF(out) != 0;
  if (!TIFFFieldWithTag(out, TIFFTAG_INTEROPERABILITYIFD)) {
    TIFFFieldInfo info{};
    info.field_tag = TIFFTAG_INTEROPERABILITYIFD;
    info.field_readcount = TIFF_VARIABLE2;
    info.field_writecount = TIFF_VARIABLE2;
    info.field_type = big ? TIFF_IFD8 : TIFF_LONG;
    info.field_bit = FIELD_CUSTOM;
    info.field_oktochange = 1;
    info.field_passcount = 1;
    info.field_name = const_cast<char*>("InteroperabilityIFD");
    if (TIFFMergeFieldInfo(out, &info, 1) != 0) return false;
  }
  const TIFFField* field = TIFFFieldWithTag(out, TIFFTAG_INTEROPERABILITYIFD);
  if (!TIFFFieldPassCount(field)) return TIFFSetField(out, TIFFTAG_INTEROPERABILITYIFD, offset);
  const std::uint32_t offset32 = std::uint32_t(offset);
  const void* value = TIFFFieldDataType(field) == TIFF_IFD8 || TIFFFieldDataType(field) == TIFF_LONG8
                          ? static_cast<const void*>(&offset)
                          : static_cast<const void*>(&offset32);
  if (value == &offset32 && offset32 != offset) return false;
  return TIFFFieldSetGetCountSize(field) == 4
             ? TIFFSetField(out, TIFFTAG_INTEROPERABILITYIFD, std::uint32_t(1), value) != 0
             : TIFFSetField(out, TIFFTAG_INTEROPERABILITYIFD, 1, value) != 0;
}

// The directories of a TIFF as its bytes store them, read past libtiff: libtiff holds RATIONAL
// and SRATIONAL values as floats, so the stored numerators and denominators are taken from the
// input this way and put back into what libtiff wrote.
enum StoredBlock { kMainBlock, kExifBlock, kGpsBlock, kInteropBlock };

const char* blockName(int block)
{
  switch (block) {
    case kExifBlock: return "EXIF block";
    case kGpsBlock: return "GPS block";
    case kInteropBlock: return "EXIF interoperability block";
    default: return "main directory";
  }
}

bool isRational(std::uint16_t type)
{
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
}

class StoredDirectories {
 public:
  // Reads `size` bytes at `offset` into `data`; false past the end of the file.
  using Reader = std::function<bool(std::uint64_t offset, void* data, std::uint64_t size)>;

  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint64_t count;
    std::uint64_t valuesAt;  // where its values lie: inside the entry when they fit there
    std::uint64_t at;        // where the entry lies
  };

  // A file of `size` bytes in the given byte order and format, read through `read`.
  StoredDirectories(Reader read, std::uint64_t size, bool bigEndian, bool bigTiff)
      : read_(std::move(read)), size_(size), bigEndian_(bigEndian), bigTiff_(bigTiff)
  {
  }

  // The offset of the first directory, as the header gives it; 0 when it cannot be read.
  std::uint64_t firstDirectory() const
  {
    std::uint64_t offset = 0;
    return number(bigTiff_ ? 8 : 4, bigTiff_ ? 8 : 4, &offset) ? offset : 0;
  }

  // The entries of the directory at `offset`; false when it does not lie inside the file.
  bool entries(std::uint64_t offset, std::vector<Entry>* entries) const
  {
    const unsigned countSize = bigTiff_ ? 8 : 2;
    const unsigned entrySize = bigTiff_ ? 20 : 12;
    std::uint64_t count = 0;
    if (!number(offset, countSize, &count) || count > 0xffff) return false;
    QByteArray bytes(int(count * entrySize), Qt::Uninitialized);
    if (!readInside(offset + countSize, bytes.data(), std::uint64_t(bytes.size()))) return false;
    entries->clear();
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto* e = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + i * entrySize;
      const std::uint64_t at = offset + countSize + i * entrySize;
      Entry entry{std::uint16_t(decode(e, 2)), std::uint16_t(decode(e + 2, 2)),
                  decode(e + 4, bigTiff_ ? 8 : 4), at + (bigTiff_ ? 12 : 8), at};
      const unsigned inside = bigTiff_ ? 8 : 4;  // the bytes of values an entry holds itself
      if (entry.count > inside / typeSize(entry.type))
        entry.valuesAt = decode(e + (bigTiff_ ? 12 : 8), inside);
      entries->push_back(entry);
    }
    return true;
  }

  // The directory offset held by the one-value entry `tag` among `entries`; 0 when none.
  std::uint64_t pointer(const std::vector<Entry>& entries, std::uint16_t tag) const
  {
    for (const Entry& e : entries) {
      if (e.tag != tag || e.count != 1) continue;
      const unsigned size = typeSize(e.type);
      const bool offsetType = e.type == TIFF_LONG || e.type == TIFF_IFD || e.type == TIFF_LONG8 ||
                              e.type == TIFF_IFD8;
      std::uint64_t offset = 0;
      return offsetType && number(e.valuesAt, size, &offset) ? offset : 0;
    }
    return 0;
  }

  // The values of `e` as stored (RATIONAL and SRATIONAL: pairs of 32-bit numbers, ASCII: its
  // bytes); empty when they lie past the end.
  QByteArray values(const Entry& e) const
  {
    const std::uint64_t size = typeSize(e.type);
    if (e.count == 0 || e.count > size_ / size || e.count * size > (std::uint64_t(1) << 30))
      return QByteArray();
    QByteArray bytes(int(e.count * size), Qt::Uninitialized);
    return readInside(e.valuesAt, bytes.data(), std::uint64_t(bytes.size())) ? bytes
                                                                              : QByteArray();
  }

  // Makes the entry at `entry` of `bytes` hold `values` of its type: inside the entry when they
  // fit there, else appended to the file.
  void setValues(QByteArray& bytes, std::uint64_t entry, std::uint16_t type,
                 const QByteArray& values) const
  {
    const unsigned inside = bigTiff_ ? 8 : 4;
    const std::uint64_t count = std::uint64_t(values.size()) / typeSize(type);
    const std::uint64_t field = entry + (bigTiff_ ? 12 : 8);
    encode(bytes, entry + 4, count, inside);
    if (std::uint64_t(values.size()) <= inside) {
      bytes.replace(int(field), int(inside), values.leftJustified(int(inside), '\0'));
      return;
    }
    if (bytes.size() % 2) bytes.append('\0');
    encode(bytes, field, std::uint64_t(bytes.size()), inside);
    bytes.append(values);
  }

  // Value `index` of stored pairs of a RATIONAL or SRATIONAL entry, as libtiff reads it (0
  // for a zero denominator).
  double rational(const QByteArray& pairs, std::uint16_t type, int index) const
  {
    const auto* p = reinterpret_cast<const std::uint8_t*>(pairs.constData()) + 8 * index;
    const std::uint32_t numerator = std::uint32_t(decode(p, 4));
    const std::uint32_t denominator = std::uint32_t(decode(p + 4, 4));
    if (denominator == 0) return 0;
    if (type == TIFF_SRATIONAL)
      return double(std::int32_t(numerator)) / double(std::int32_t(denominator));
    return double(numerator) / double(denominator);
  }

 private:
  static unsigned typeSize(std::uint16_t type)
  {
    const int size = TIFFDataWidth(TIFFDataType(type));
    return size > 0 ? unsigned(size) : 1;
  }

  void encode(QByteArray& bytes, std::uint64_t at, std::uint64_t value, unsigned size) const
  {
    for (unsigned i = 0; i < size; ++i) {
      const unsigned shift = 8 * (bigEndian_ ? size - 1 - i : i);
      bytes[int(at + i)] = char((value >> shift) & 0xff);
    }
  }

  std::uint64_t decode(const std::uint8_t* p, unsigned size) const
  {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      const unsigned shift = 8 * (bigEndian_ ? size - 1 - i : i);
      value |= std::uint64_t(p[i]) << shift;
    }
    return value;
  }

  bool readInside(std::uint64_t at, void* data, std::uint64_t size) const
  {
    return at <= size_ && size <= size_ - at && read_(at, data, size);
  }

  bool number(std::uint64_t at, unsigned size, std::uint64_t* value) const
  {
    std::uint8_t bytes[8];
    if (size > sizeof bytes || !readInside(at, bytes, size)) return false;
    *value = decode(bytes, size);
    return true;
  }

  Reader read_;
  std::uint64_t size_;
  bool bigEndian_;
  bool bigTiff_;
};

// Calls `visit` with every entry of the main directory at `main` and of the EXIF and GPS blocks
// at `exif` and `gps` (0 for none), and of the interoperability block the EXIF block points at.
// False when one of them cannot be read.
bool forEachStoredEntry(
    const StoredDirectories& file, std::uint64_t main, std::uint64_t exif, std::uint64_t gps,
    const std::function<void(int block, const StoredDirectories::Entry&)>& visit)
{
  std::vector<StoredDirectories::Entry> entries;
  const std::pair<int, std::uint64_t> blocks[] = {{kMainBlock, main}, {kExifBlock, exif},
                                                  {kGpsBlock, gps}};
  for (const auto& [block, offset] : blocks) {
    if (!offset) continue;
    if (!file.entries(offset, &entries)) return false;
    for (const StoredDirectories::Entry& e : entries) visit(block, e);
    if (block != kExifBlock) continue;
    const std::uint64_t interop = file.pointer(entries, TIFFTAG_INTEROPERABILITYIFD);
    if (!interop) continue;
    if (!file.entries(interop, &entries)) return false;
    for (const StoredDirectories::Entry& e : entries) visit(kInteropBlock, e);
  }
  return true;
}

// Brings the input back to its main directory when an EXIF or GPS block was read through it.
struct MainDirectory {
  TIFF* tif;
  std::uint64_t offset;
  ~MainDirectory()
  {
    if (TIFFCurrentDirOffset(tif) != offset) TIFFSetDirectory(tif, 0);
  }
};

}  // namespace

ZoTiffPhoto::~ZoTiffPhoto()
{
  if (tif_) TIFFClose(tif_);
}

std::unique_ptr<ZoTiffPhoto> ZoTiffPhoto::load(const QString& path, QString* reason)
{
  const QFileInfo info(path);
  if (!info.exists()) {
    setReason(reason, QStringLiteral("no such file"));
    return nullptr;
  }
  if (info.isDir()) {
    setReason(reason, QStringLiteral("a folder, not a photo"));
    return nullptr;
  }
  QByteArray magic;
  std::uint64_t fileSize = 0;
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      setReason(reason, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
      return nullptr;
    }
    magic = file.read(4);
    fileSize = std::uint64_t(std::max<qint64>(0, file.size()));
  }
  const bool tiffMagic = magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4) ||
                         magic == QByteArray("II+\0", 4) || magic == QByteArray("MM\0+", 4);
  if (!tiffMagic) {
    setReason(reason, QStringLiteral("not a TIFF file"));
    return nullptr;
  }

  std::unique_ptr<ZoTiffPhoto> photo(new ZoTiffPhoto);
  photo->messages_ = std::make_unique<ZoTiffMessages>();
  photo->fileSize_ = fileSize;
  photo->tif_ = openPhotoFile(QFile::encodeName(path).constData(), photo->messages_.get());
  if (!photo->tif_) {
    setReason(reason, QStringLiteral("damaged TIFF file (%1)").arg(photo->messages_->lastError));
    return nullptr;
  }
  try {
    if (!photo->read(reason)) return nullptr;
    // Whatever loads must save: the file's tags and layout are written once now, without the
    // samples, so that anything the writer refuses is found before the user's work begins.
    QString failure;
    if (photo->encode(nullptr, &failure).isEmpty()) {
      setReason(reason, QStringLiteral("%1: the photo could not be written back").arg(failure));
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    setReason(reason, QStringLiteral("not enough memory for the picture"));
    return nullptr;
  }
  return photo;
}

bool ZoTiffPhoto::read(QString* reason)
{
  TIFF* tif = tif_;
  auto refuse = [reason](const QString& text) {
    setReason(reason, text);
    return false;
  };
  auto damaged = [this]() {
    return messages_->lastError.isEmpty()
               ? QStringLiteral("damaged TIFF file")
               : QStringLiteral("damaged TIFF file (%1)").arg(messages_->lastError);
  };

  // Pages behind the first one are kept only when they are reduced-resolution previews of it.
  const tdir_t directories = TIFFNumberOfDirectories(tif);
  for (tdir_t d = 1; d < directories; ++d) {
    if (!TIFFSetDirectory(tif, d)) return refuse(damaged());
    std::uint32_t kind = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind);
    if (!(kind & FILETYPE_REDUCEDIMAGE))
      return refuse(QStringLiteral("several pages cannot be kept (a file of %1 pages)")
                        .arg(directories));
  }
  if (!TIFFSetDirectory(tif, 0)) return refuse(damaged());
  {
    std::uint32_t kind = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind);
    if (directories > 1 && (kind & FILETYPE_REDUCEDIMAGE))
      return refuse(QStringLiteral("several pages cannot be kept (the first page is a preview)"));
  }
  mainOffset_ = TIFFCurrentDirOffset(tif);
  int previews = int(directories) - 1;
  {
    std::uint16_t count = 0;
    void* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets)) previews += count;
  }
  if (previews > 0) {
    notes_.append(previews == 1
                      ? QStringLiteral("its preview image will be left out when saving: it would "
                                       "show the photo as it was")
                      : QStringLiteral("its %1 preview images will be left out when saving: they "
                                       "would show the photo as it was")
                            .arg(previews));
  }
  // The directory as the file states it: libtiff replaces strip byte counts it finds wrong by
  // its own estimate, which would read the pixels from bytes that are not theirs.
  for (const QString& warning : messages_->warnings) {
    if ((warning.startsWith(QStringLiteral("Bogus")) || warning.startsWith(QStringLiteral("Wrong"))) &&
        warning.contains(QStringLiteral("ByteCounts")))
      return refuse(QStringLiteral("damaged TIFF file (%1)").arg(warning));
  }
  TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset_);
  TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOffset_);
  {
    std::uint64_t interop = 0;
    if (ifdPointer(tif, TIFFTAG_INTEROPERABILITYIFD, &interop))
      return refuse(QStringLiteral("an interoperability block outside the EXIF block cannot be kept"));
  }
  if (!readStoredEntries(reason)) return false;

  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width_);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression_);
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric_))
    return refuse(QStringLiteral("the colour space is not given"));
  {
    std::uint16_t count = 0;
    std::uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &types);
    extraTypes_.assign(types, types + count);
  }
  std::uint32_t depth = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &depth);

  if (width_ == 0 || height_ == 0 || depth != 1)
    return refuse(QStringLiteral("no two-dimensional picture"));
  if (width_ > 1000000 || height_ > 1000000 || quint64(width_) * height_ > (quint64(1) << 31))
    return refuse(QStringLiteral("%1 x %2 pixels are too many").arg(width_).arg(height_));
  if (sampleFormat != SAMPLEFORMAT_UINT)
    return refuse(sampleFormat == SAMPLEFORMAT_IEEEFP
                      ? QStringLiteral("floating-point samples cannot be edited")
                      : QStringLiteral("signed samples cannot be edited"));

  if (!keepableCompression(compression_))
    return refuse(
        QStringLiteral("%1 cannot be written back unchanged").arg(compressionName(compression_)));
  const bool grey = photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE;
  const bool palette = photometric_ == PHOTOMETRIC_PALETTE;
  const bool rgb = photometric_ == PHOTOMETRIC_RGB;
  if (!grey && !palette && !rgb)
    return refuse(QStringLiteral("%1 colours cannot be kept").arg(photometricName(photometric_)));
  if (bits_ > 8) return refuse(QStringLiteral("%1 bits a sample cannot be edited").arg(bits_));
  const bool narrowAllowed = (grey || palette) && samples_ == 1;
  if (bits_ != 8 && !(narrowAllowed && (bits_ == 1 || bits_ == 2 || bits_ == 4)))
    return refuse(QStringLiteral("%1 bits a sample cannot be edited").arg(bits_));

  const int colours = rgb ? 3 : 1;
  if (samples_ < colours || int(samples_) != colours + int(extraTypes_.size()))
    return refuse(QStringLiteral("%1 samples a pixel do not match the colour space").arg(samples_));
  if (!extraTypes_.empty()) {
    if (extraTypes_[0] != EXTRASAMPLE_ASSOCALPHA && extraTypes_[0] != EXTRASAMPLE_UNASSALPHA)
      return refuse(QStringLiteral("an extra sample that is not alpha cannot be kept"));
    alphaSample_ = colours;
  }
  if (palette && samples_ != 1)
    return refuse(QStringLiteral("a palette with extra samples cannot be kept"));
  if (grey && samples_ > 2)
    return refuse(QStringLiteral("grey with extra samples beside alpha cannot be kept"));
  widened_ = grey || palette;
  if (widened_) {
    // The profile of a grey picture does not describe the RGB one it becomes.
    std::uint32_t count = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile))
      return refuse(QStringLiteral("a grey picture's colour profile cannot be kept"));
  }
  keptExtras_ = rgb ? std::max(0, int(samples_) - 4) : 0;

  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  bool eightBitMap = false;
  if (palette) {
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
      return refuse(QStringLiteral("the palette is missing"));
    // Some writers store 8-bit values in the 16-bit entries.
    eightBitMap = true;
    for (int i = 0; i < (1 << bits_); ++i)
      if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) eightBitMap = false;
  }

  tiled_ = TIFFIsTiled(tif) != 0;
  if (tiled_) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth_);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockHeight_);
    if (blockWidth_ == 0 || blockHeight_ == 0) return refuse(damaged());
    writeBlockWidth_ = writableTileSide(blockWidth_);
    writeBlockHeight_ = writableTileSide(blockHeight_);
    if (writeBlockWidth_ != blockWidth_ || writeBlockHeight_ != blockHeight_) {
      notes_.append(QStringLiteral("its %1 x %2 tiles will be written as %3 x %4 tiles, the nearest "
                                   "size TIFF writers use")
                        .arg(blockWidth_)
                        .arg(blockHeight_)
                        .arg(writeBlockWidth_)
                        .arg(writeBlockHeight_));
    }
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
    if (rowsPerStrip_ == 0) return refuse(damaged());
    blockWidth_ = writeBlockWidth_ = width_;
    blockHeight_ = writeBlockHeight_ = std::min(rowsPerStrip_, height_);
  }
  if (!checkBlocks(reason)) return false;

  image_ = QImage(int(width_), int(height_), QImage::Format_ARGB32);
  if (image_.isNull()) return refuse(QStringLiteral("not enough memory for the picture"));
  if (keptExtras_ > 0) extras_.reset(new std::uint8_t[size_t(keptExtras_) * width_ * height_]);

  const bool separate = planar_ == PLANARCONFIG_SEPARATE && samples_ > 1;
  const int blockSamples = separate ? 1 : samples_;
  const tmsize_t rowBytes = tiled_ ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  const std::uint64_t blockBytes = tiled_ ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (rowBytes <= 0 || blockBytes == 0) return refuse(damaged());
  const bool byRow = !tiled_ && blockBytes > kWholeBlockBytes;
  const int maxValue = (1 << bits_) - 1;
  const int paletteShift = eightBitMap ? 0 : 8;
  // Rows are addressed through the picture's own buffer: the decoding threads below must not
  // call QImage's detaching accessors at the same time.
  uchar* const pixels = image_.bits();
  const qsizetype pixelRowBytes = image_.bytesPerLine();

  // Stores `columns` pixels of one row of the file at (x, y); the first sample of a pixel
  // starts it (opaque until its alpha comes). Every sample of every pixel is written this way;
  // nothing is filled first.
  auto storeRow = [&](const std::uint8_t* row, std::uint32_t x, std::uint32_t y,
                      std::uint32_t columns, int plane) {
    QRgb* out = reinterpret_cast<QRgb*>(pixels + pixelRowBytes * qsizetype(y)) + x;
    std::uint8_t* extra = extras_ ? extras_.get() + (size_t(y) * width_ + x) * keptExtras_ : nullptr;
    for (std::uint32_t c = 0; c < columns; ++c) {
      for (int s = 0; s < blockSamples; ++s) {
        const int sample = separate ? plane : s;
        int v;
        if (bits_ == 8) {
          v = row[size_t(c) * blockSamples + s];
        } else {
          const size_t bit = size_t(c) * bits_;
          v = (row[bit / 8] >> (8 - bits_ - int(bit % 8))) & maxValue;
        }
        QRgb& p = out[c];
        if (sample == 0) p = 0xff000000u;
        if (sample == alphaSample_) {
          p = (p & 0x00ffffffu) | (QRgb(v) << 24);
        } else if (sample > 3) {
          extra[size_t(c) * keptExtras_ + (sample - 4)] = std::uint8_t(v);
        } else if (palette) {
          p = qRgba(red[v] >> paletteShift, green[v] >> paletteShift, blue[v] >> paletteShift,
                    qAlpha(p));
        } else if (grey) {
          int g = v * 255 / maxValue;
          if (photometric_ == PHOTOMETRIC_MINISWHITE) g = 255 - g;
          p = qRgba(g, g, g, qAlpha(p));
        } else {
          const int shift = 16 - 8 * sample;  // R, G, B into bits 16, 8, 0
          p = (p & ~(0xffu << shift)) | (QRgb(v) << shift);
        }
      }
    }
  };
  auto truncated = [&](const QString& error) {
    return refuse(QStringLiteral("damaged or truncated TIFF file (%1)").arg(error));
  };

  if (byRow) {
    // Strips too large to hold whole are read a row at a time, on this thread.
    std::unique_ptr<std::uint8_t[]> row(new std::uint8_t[size_t(rowBytes)]);
    for (int plane = 0; plane < (separate ? int(samples_) : 1); ++plane) {
      for (std::uint32_t y = 0; y < height_; ++y) {
        if (TIFFReadScanline(tif, row.get(), y, std::uint16_t(plane)) != 1)
          return truncated(messages_->lastError);
        storeRow(row.get(), 0, y, width_, plane);
      }
    }
  } else {
    struct Block {
      int plane;
      std::uint32_t by, bx;
    };
    std::vector<Block> blocks;
    for (int plane = 0; plane < (separate ? int(samples_) : 1); ++plane)
      for (std::uint32_t by = 0; by < height_; by += blockHeight_)
        for (std::uint32_t bx = 0; bx < width_; bx += blockWidth_) blocks.push_back({plane, by, bx});

    // Decodes one strip or tile through `t` into the picture; false when it is short.
    auto decode = [&](TIFF* t, std::uint8_t* block, const Block& b) {
      const std::uint32_t rows = std::min(blockHeight_, height_ - b.by);
      const std::uint32_t columns = std::min(blockWidth_, width_ - b.bx);
      tmsize_t got, wanted;
      if (tiled_) {
        wanted = tmsize_t(blockBytes);
        got = TIFFReadEncodedTile(t, TIFFComputeTile(t, b.bx, b.by, 0, std::uint16_t(b.plane)),
                                  block, wanted);
      } else {
        wanted = tmsize_t(rows) * rowBytes;
        got = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, b.by, std::uint16_t(b.plane)), block,
                                   wanted);
      }
      if (got != wanted) return false;
      for (std::uint32_t r = 0; r < rows; ++r)
        storeRow(block + tmsize_t(r) * rowBytes, b.bx, b.by + r, columns, b.plane);
      return true;
    };

    // A large picture is decoded by several threads, each through its own handle on the file
    // (a handle decodes one block at a time): a 24 MP LZW photo took 1.5 s on one. The planes
    // of a separate-plane file meet in the same pixels, so such a file stays on one thread.
    std::vector<std::unique_ptr<ReadHandle>> helpers;
    const qint64 pixelCount = qint64(width_) * height_;
    if (!separate && pixelCount >= (qint64(1) << 22) && blocks.size() >= 16) {
      const int wanted = std::min(std::max(1, QThread::idealThreadCount()), 8) - 1;
      for (int i = 0; i < wanted; ++i) {
        auto helper = std::make_unique<ReadHandle>(TIFFFileName(tif));
        if (!helper->tif) break;
        helpers.push_back(std::move(helper));
      }
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> outOfMemory{false};
    auto work = [&](TIFF* t) {
      try {
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size_t(blockBytes)]);
        for (size_t i = next++; i < blocks.size() && !failed; i = next++)
          if (!decode(t, block.get(), blocks[i])) failed = true;
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
        failed = true;
      }
    };
    std::vector<std::thread> threads;
    for (const auto& helper : helpers) threads.emplace_back(work, helper->tif);
    work(tif);
    for (std::thread& t : threads) t.join();
    if (outOfMemory) throw std::bad_alloc();
    if (failed) {
      QString error = messages_->lastError;
      for (const auto& helper : helpers)
        if (error.isEmpty()) error = helper->messages.lastError;
      return truncated(error);
    }
  }
  // Associated alpha: the file's colours are premultiplied; the run edits straight colours.
  if (alphaSample_ >= 0 && extraTypes_[0] == EXTRASAMPLE_ASSOCALPHA) {
    for (int y = 0; y < image_.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
      for (int x = 0; x < image_.width(); ++x) {
        const int a = qAlpha(row[x]);
        if (a == 255 || a == 0) continue;
        auto straight = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
        row[x] = qRgba(straight(qRed(row[x])), straight(qGreen(row[x])), straight(qBlue(row[x])), a);
      }
    }
  }
  return true;
}

bool ZoTiffPhoto::checkBlocks(QString* reason) const
{
  TIFF* tif = tif_;
  const bool separate = planar_ == PLANARCONFIG_SEPARATE && samples_ > 1;
  const std::uint32_t blocks = tiled_ ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const std::uint32_t perPlane = separate ? blocks / samples_ : blocks;
  const std::uint64_t rowBytes = tiled_ ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
  const std::uint64_t tileBytes = tiled_ ? TIFFTileSize64(tif) : 0;
  const std::uint64_t expansion = maxExpansion(compression_);
  const QString kind = tiled_ ? QStringLiteral("tile") : QStringLiteral("strip");
  if (blocks == 0 || perPlane == 0 || rowBytes == 0 || (tiled_ && tileBytes == 0)) {
    setReason(reason, QStringLiteral("damaged TIFF file (no %1s)").arg(kind));
    return false;
  }
  for (std::uint32_t i = 0; i < blocks; ++i) {
    std::uint64_t decoded = tileBytes;
    if (!tiled_) {
      const std::uint64_t first = std::uint64_t(i % perPlane) * rowsPerStrip_;
      if (first >= height_) continue;  // a strip past the picture is never read
      decoded = std::min<std::uint64_t>(rowsPerStrip_, height_ - first) * rowBytes;
    }
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
    const std::uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &error);
    if (error || count == 0 || offset > fileSize_ || count > fileSize_ - offset) {
      setReason(reason, QStringLiteral("damaged or truncated TIFF file (%1 %2 lies outside the "
                                       "file's %3 bytes)")
                            .arg(kind)
                            .arg(i)
                            .arg(fileSize_));
      return false;
    }
    if (compression_ == COMPRESSION_NONE && count < decoded) {
      setReason(reason, QStringLiteral("damaged TIFF file (%1 %2 holds %3 bytes of the %4 its "
                                       "pixels need)")
                            .arg(kind)
                            .arg(i)
                            .arg(count)
                            .arg(decoded));
      return false;
    }
    if (count < (decoded + expansion - 1) / expansion) {
      setReason(reason, QStringLiteral("damaged TIFF file (%1 %2 claims %3 bytes of pixels from "
                                       "%4 bytes, more than its compression can give)")
                            .arg(kind)
                            .arg(i)
                            .arg(decoded)
                            .arg(count));
      return false;
    }
  }
  return true;
}

bool ZoTiffPhoto::readStoredEntries(QString* reason)
{
  TIFF* tif = tif_;
  const TIFFReadWriteProc readProc = TIFFGetReadProc(tif);
  const TIFFSeekProc seekProc = TIFFGetSeekProc(tif);
  const thandle_t handle = TIFFClientdata(tif);
  // Through libtiff's own handle, which seeks before each of its reads.
  const StoredDirectories file(
      [=](std::uint64_t offset, void* data, std::uint64_t size) {
        return seekProc(handle, toff_t(offset), SEEK_SET) == toff_t(offset) &&
               readProc(handle, data, tmsize_t(size)) == tmsize_t(size);
      },
      fileSize_, TIFFIsBigEndian(tif) != 0, TIFFIsBigTIFF(tif) != 0);
  storedValues_.clear();
  blockTags_.clear();
  QString outside;
  const bool read = forEachStoredEntry(
      file, mainOffset_, exifOffset_, gpsOffset_,
      [&](int block, const StoredDirectories::Entry& e) {
        blockTags_.emplace_back(block, e.tag);
        if ((!isRational(e.type) && e.type != TIFF_ASCII) || e.count == 0) return;
        QByteArray values = file.values(e);
        if (!values.isEmpty()) {
          storedValues_.push_back({block, e.tag, e.type, e.count, values});
        } else if (outside.isEmpty()) {
          // libtiff would leave the entry out, or read a text's first bytes only: neither keeps
          // it as stored.
          outside = QStringLiteral("damaged TIFF file (the %1's tag %2 lies outside the file)")
                        .arg(QLatin1String(blockName(block)))
                        .arg(e.tag);
        }
      });
  if (!read) {
    setReason(reason, QStringLiteral("damaged TIFF file (a directory lies outside the file)"));
    return false;
  }
  if (!outside.isEmpty()) {
    setReason(reason, outside);
    return false;
  }
  return true;
}

QString ZoTiffPhoto::restoreStoredEntries(QByteArray& encoded) const
{
  if (storedValues_.empty() && blockTags_.empty()) return QString();
  // Texts are put back at the end of the file, past what is read here.
  const StoredDirectories file(
      [&encoded](std::uint64_t offset, void* data, std::uint64_t size) {
        std::memcpy(data, encoded.constData() + offset, size_t(size));
        return true;
      },
      std::uint64_t(encoded.size()), TIFFIsBigEndian(tif_) != 0, TIFFIsBigTIFF(tif_) != 0);
  const std::uint64_t main = file.firstDirectory();
  std::vector<StoredDirectories::Entry> mainEntries;
  if (!main || !file.entries(main, &mainEntries))
    return QStringLiteral("the photo written cannot be read back");
  QString failure;
  std::vector<std::pair<int, std::uint16_t>> written;
  const bool read = forEachStoredEntry(
      file, main, file.pointer(mainEntries, TIFFTAG_EXIFIFD),
      file.pointer(mainEntries, TIFFTAG_GPSIFD), [&](int block, const StoredDirectories::Entry& e) {
        written.emplace_back(block, e.tag);
        if (!failure.isEmpty() || (!isRational(e.type) && e.type != TIFF_ASCII)) return;
        const auto stored = std::find_if(
            storedValues_.begin(), storedValues_.end(),
            [&](const StoredValue& v) { return v.block == block && v.tag == e.tag; });
        // A tag the file stores with another type (whole numbers, or a rational of the other
        // sign kind) keeps libtiff's conversion of it.
        if (stored == storedValues_.end() || stored->type != e.type) return;
        if (e.type == TIFF_ASCII) {
          // libtiff keeps a text up to its first NUL: the bytes behind it are put back when
          // what it wrote is the start of what the file stores.
          const QByteArray text = file.values(e);
          if (stored->count > e.count && !text.isEmpty() && text.endsWith('\0') &&
              stored->values.startsWith(text))
            file.setValues(encoded, e.at, e.type, stored->values);
          return;
        }
        // The entry libtiff wrote must be the stored one, in number and values (to the float
        // libtiff holds), or putting the stored numbers there would change the photo's data.
        const QByteArray approximation = file.values(e);
        bool same = stored->count == e.count && approximation.size() == stored->values.size();
        for (int i = 0; same && i < int(e.count); ++i) {
          const double want = file.rational(stored->values, e.type, i);
          const double got = file.rational(approximation, e.type, i);
          same = std::abs(got - want) <= 1e-5 * std::abs(want) + 1e-9;
        }
        if (!same) {
          failure = QStringLiteral("the %1's tag %2 cannot be written back exactly")
                        .arg(QLatin1String(blockName(block)))
                        .arg(e.tag);
          return;
        }
        std::memcpy(encoded.data() + e.valuesAt, stored->values.constData(),
                    size_t(stored->values.size()));
      });
  if (!read) return QStringLiteral("the photo written cannot be read back");
  if (!failure.isEmpty()) return failure;

  // An entry the file has but libtiff could not read (a count or type it does not accept, values
  // outside the file) is missing from what it wrote; in the main directory, but for the entries
  // the writer leaves out on purpose. Bound to the colour samples, the reference black and white
  // is left out on purpose when they are widened.
  std::sort(written.begin(), written.end());
  auto lost = [&](int block, std::uint16_t tag) {
    return QStringLiteral("the %1's tag %2 cannot be read by libtiff, so it cannot be kept")
        .arg(QLatin1String(blockName(block)))
        .arg(tag);
  };
  auto wasWritten = [&](int block, std::uint16_t tag) {
    return std::binary_search(written.begin(), written.end(), std::make_pair(block, tag));
  };
  for (const auto& [block, tag] : blockTags_)
    if (!wasWritten(block, tag) && !(block == kMainBlock && leftOutOnPurpose(tag)))
      return lost(block, tag);
  for (const StoredValue& v : storedValues_) {
    if (!isRational(v.type)) continue;
    if (v.block == kMainBlock && v.tag == TIFFTAG_REFERENCEBLACKWHITE && widened_) continue;
    if (!wasWritten(v.block, v.tag)) return lost(v.block, v.tag);
  }
  return QString();
}

bool ZoTiffPhoto::leftOutOnPurpose(std::uint16_t tag) const
{
  switch (tag) {
    // The layout, written as the photo written back is laid out.
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEDEPTH:
    // The unused bytes of the file read, and its previews.
    case TIFFTAG_FREEOFFSETS:
    case TIFFTAG_FREEBYTECOUNTS:
    case TIFFTAG_SUBIFD:
    // The samples, written as they are written back: a predictor only with a codec that takes it.
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_EXTRASAMPLES:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_PREDICTOR:
    // Their old forms, which libtiff reads as ExtraSamples and SampleFormat.
    case TIFFTAG_MATTEING:
    case TIFFTAG_DATATYPE:
      return true;
    // Bound to grey or palette samples, which are widened to RGB.
    case TIFFTAG_COLORMAP:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE:
    case TIFFTAG_REFERENCEBLACKWHITE:
    case TIFFTAG_TRANSFERFUNCTION:
    case TIFFTAG_GRAYRESPONSEUNIT:
    case TIFFTAG_GRAYRESPONSECURVE:
      return widened_;
    default: {
      // A tag of one value a sample, left out when the number of samples changes.
      const TIFFField* field = TIFFFindField(tif_, tag, TIFF_ANY);
      return field && TIFFFieldReadCount(field) == TIFF_SPP && int(samples_) != 4 + keptExtras_;
    }
  }
}

bool ZoTiffPhoto::save(const QImage& alpha, const QString& path, QString* reason) const
{
  if (alpha.size() != image_.size() || alpha.depth() != 8) {
    setReason(reason, QStringLiteral("the mask does not fit the picture"));
    return false;
  }
  QByteArray encoded;
  try {
    encoded = encode(&alpha, reason);
  } catch (const std::bad_alloc&) {
    setReason(reason, QStringLiteral("not enough memory to write the photo"));
    return false;
  }
  if (encoded.isEmpty()) return false;
  return zoWriteFileSafely(encoded, path, reason);
}

QByteArray ZoTiffPhoto::encode(const QImage* alpha, QString* reason) const
{
  TIFF* in = tif_;
  const MainDirectory restore{in, mainOffset_};
  MemoryFile memory;
  // The photo written back is about the size of the file read plus its alpha: room for that
  // at once spares the copies of a buffer that grows step by step. Only a hint: without the
  // room, the buffer grows as it is written.
  if (alpha) {
    try {
      memory.bytes.reserve(qsizetype(std::min<std::uint64_t>(
          fileSize_ + fileSize_ / 3, std::uint64_t(std::numeric_limits<int>::max()))));
    } catch (const std::bad_alloc&) {
    }
  }
  ZoTiffMessages messages;
  TIFF* out = openMemoryWriter("photo", in, &memory, &messages);
  if (!out) {
    setReason(reason, QStringLiteral("cannot encode the photo (%1)").arg(messages.lastError));
    return QByteArray();
  }
  struct Closer {
    TIFF* tif;
    ~Closer()
    {
      if (tif) TIFFClose(tif);
    }
  } closer{out};
  auto fail = [&](const QString& what) {
    setReason(reason, messages.lastError.isEmpty()
                          ? what
                          : QStringLiteral("%1 (%2)").arg(what, messages.lastError));
    return QByteArray();
  };

  const int samples = 4 + keptExtras_;

  // The EXIF block (with the interoperability block inside it) and the GPS block go first, each
  // as its own directory, so that the main directory can point at them when it is written. Each
  // new directory of the writer starts by freeing the values of the one written before it
  // (libtiff's TIFFCreate...Directory calls do not).
  std::uint64_t exifOut = 0;
  std::uint64_t gpsOut = 0;
  if (exifOffset_) {
    if (!TIFFReadEXIFDirectory(in, exifOffset_))
      return fail(QStringLiteral("the EXIF block cannot be read"));
    std::uint64_t interopIn = 0;
    std::uint64_t interopOut = 0;
    if (ifdPointer(in, TIFFTAG_INTEROPERABILITYIFD, &interopIn) && interopIn) {
      if (!TIFFReadCustomDirectory(in, interopIn, _TIFFGetExifFields()))
        return fail(QStringLiteral("the EXIF interoperability block cannot be read"));
      TIFFCreateCustomDirectory(out, _TIFFGetExifFields());
      const QString failure = copyCustomTags(in, out, true, {});
      if (!failure.isEmpty())
        return fail(QStringLiteral("the EXIF interoperability block's %1").arg(failure));
      if (!TIFFWriteCustomDirectory(out, &interopOut))
        return fail(QStringLiteral("the EXIF interoperability block cannot be written"));
      if (!TIFFReadEXIFDirectory(in, exifOffset_))
        return fail(QStringLiteral("the EXIF block cannot be read"));
    }
    TIFFFreeDirectory(out);
    TIFFCreateEXIFDirectory(out);
    const QString failure = copyCustomTags(in, out, true, {TIFFTAG_INTEROPERABILITYIFD});
    if (!failure.isEmpty()) return fail(QStringLiteral("the EXIF block's %1").arg(failure));
    if (interopOut && !setInteropPointer(out, interopOut))
      return fail(QStringLiteral("the EXIF block cannot point at its interoperability block"));
    if (!TIFFWriteCustomDirectory(out, &exifOut))
      return fail(QStringLiteral("the EXIF block cannot be written"));
  }
  if (gpsOffset_) {
    if (!TIFFReadGPSDirectory(in, gpsOffset_))
      return fail(QStringLiteral("the GPS block cannot be read"));
    TIFFFreeDirectory(out);
    TIFFCreateGPSDirectory(out);
    const QString failure = copyCustomTags(in, out, true, {});
    if (!failure.isEmpty()) return fail(QStringLiteral("the GPS block's %1").arg(failure));
    if (!TIFFWriteCustomDirectory(out, &gpsOut))
      return fail(QStringLiteral("the GPS block cannot be written"));
  }
  if (exifOffset_ || gpsOffset_) {
    if (!TIFFSetDirectory(in, 0)) return fail(QStringLiteral("the photo cannot be read again"));
    TIFFFreeDirectory(out);
    TIFFCreateDirectory(out);
  }

  std::vector<std::uint16_t> extraTypes{EXTRASAMPLE_UNASSALPHA};
  for (int i = 1; i < int(extraTypes_.size()); ++i) extraTypes.push_back(extraTypes_[i]);

  bool ok = TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width_) &&
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, height_) &&
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar_) &&
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, int(extraTypes.size()), extraTypes.data()) &&
            TIFFSetField(out, TIFFTAG_COMPRESSION, compression_);
  if (!ok) return fail(QStringLiteral("cannot describe the photo"));
  if (tiled_) {
    ok = TIFFSetField(out, TIFFTAG_TILEWIDTH, writeBlockWidth_) &&
         TIFFSetField(out, TIFFTAG_TILELENGTH, writeBlockHeight_);
  } else {
    ok = TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
  }
  if (!ok) return fail(QStringLiteral("cannot lay out the photo"));
  if ((exifOut && !TIFFSetField(out, TIFFTAG_EXIFIFD, exifOut)) ||
      (gpsOut && !TIFFSetField(out, TIFFTAG_GPSIFD, gpsOut)))
    return fail(QStringLiteral("cannot point at the EXIF and GPS blocks"));

  // The fields libtiff keeps outside its custom list, as the file had them.
  std::uint16_t u16 = 0, u16b = 0;
  std::uint32_t u32 = 0;
  float f = 0;
  if (takesPredictor(compression_) && TIFFGetField(in, TIFFTAG_PREDICTOR, &u16))
    TIFFSetField(out, TIFFTAG_PREDICTOR, u16);
  if (TIFFGetField(in, TIFFTAG_SAMPLEFORMAT, &u16)) TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, u16);
  if (TIFFGetField(in, TIFFTAG_SUBFILETYPE, &u32)) TIFFSetField(out, TIFFTAG_SUBFILETYPE, u32);
  if (TIFFGetField(in, TIFFTAG_FILLORDER, &u16)) TIFFSetField(out, TIFFTAG_FILLORDER, u16);
  if (TIFFGetField(in, TIFFTAG_ORIENTATION, &u16)) TIFFSetField(out, TIFFTAG_ORIENTATION, u16);
  if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &f)) TIFFSetField(out, TIFFTAG_XRESOLUTION, double(f));
  if (TIFFGetField(in, TIFFTAG_YRESOLUTION, &f)) TIFFSetField(out, TIFFTAG_YRESOLUTION, double(f));
  if (TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &u16))
    TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, u16);
  if (TIFFGetField(in, TIFFTAG_XPOSITION, &f)) TIFFSetField(out, TIFFTAG_XPOSITION, double(f));
  if (TIFFGetField(in, TIFFTAG_YPOSITION, &f)) TIFFSetField(out, TIFFTAG_YPOSITION, double(f));
  if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_PAGENUMBER, u16, u16b);
  if (TIFFGetField(in, TIFFTAG_HALFTONEHINTS, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_HALFTONEHINTS, u16, u16b);
  if (TIFFGetField(in, TIFFTAG_THRESHHOLDING, &u16)) TIFFSetField(out, TIFFTAG_THRESHHOLDING, u16);
  if (TIFFGetField(in, TIFFTAG_IMAGEDEPTH, &u32)) TIFFSetField(out, TIFFTAG_IMAGEDEPTH, u32);
  if (tiled_ && TIFFGetField(in, TIFFTAG_TILEDEPTH, &u32)) TIFFSetField(out, TIFFTAG_TILEDEPTH, u32);
  if (TIFFGetField(in, TIFFTAG_YCBCRPOSITIONING, &u16))
    TIFFSetField(out, TIFFTAG_YCBCRPOSITIONING, u16);
  if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, u16, u16b);
  {
    // The names of the colour samples, which adding an alpha sample does not change.
    char* names = nullptr;
    if (TIFFGetField(in, TIFFTAG_INKNAMES, &names) && names) {
      int length = 0;
      for (int i = 0, n = 0; i < 65535 && n < 3; ++i, ++length)
        if (names[i] == '\0') ++n;
      if (!TIFFSetField(out, TIFFTAG_INKNAMES, length, names))
        return fail(QStringLiteral("the ink names cannot be written back"));
    }
  }
  if (!widened_) {
    // Bound to the colour samples as they are: kept while they stay.
    if (TIFFGetField(in, TIFFTAG_MINSAMPLEVALUE, &u16))
      TIFFSetField(out, TIFFTAG_MINSAMPLEVALUE, u16);
    if (TIFFGetField(in, TIFFTAG_MAXSAMPLEVALUE, &u16))
      TIFFSetField(out, TIFFTAG_MAXSAMPLEVALUE, u16);
    double d = 0;
    if (TIFFGetField(in, TIFFTAG_SMINSAMPLEVALUE, &d)) TIFFSetField(out, TIFFTAG_SMINSAMPLEVALUE, d);
    if (TIFFGetField(in, TIFFTAG_SMAXSAMPLEVALUE, &d)) TIFFSetField(out, TIFFTAG_SMAXSAMPLEVALUE, d);
    float* referenceBlackWhite = nullptr;
    if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &referenceBlackWhite))
      TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
    std::uint16_t* transfer[3] = {};
    if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &transfer[0], &transfer[1], &transfer[2]))
      TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, transfer[0], transfer[1], transfer[2]);
  }
  {
    const QString failure = copyCustomTags(in, out, int(samples_) == samples,
                                           {TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD});
    if (!failure.isEmpty()) return fail(failure);
  }

  if (alpha) {
    if (!writeSamples(out, *alpha)) return fail(QStringLiteral("cannot encode the photo"));
  } else if (!TIFFSetupStrips(out)) {
    return fail(QStringLiteral("cannot lay out the photo"));
  }
  if (!TIFFWriteDirectory(out)) return fail(QStringLiteral("cannot encode the photo"));
  TIFFClose(out);
  closer.tif = nullptr;
  if (memory.bytes.isEmpty()) return fail(QStringLiteral("cannot encode the photo"));
  const QString failure = restoreStoredEntries(memory.bytes);
  if (!failure.isEmpty()) return fail(failure);
  return memory.bytes;
}

bool ZoTiffPhoto::writeSamples(tiff* out, const QImage& alpha) const
{
  const int samples = 4 + keptExtras_;
  const bool separate = planar_ == PLANARCONFIG_SEPARATE;
  const int blockSamples = separate ? 1 : samples;
  const tmsize_t rowBytes = tiled_ ? TIFFTileRowSize(out) : TIFFScanlineSize(out);
  const std::uint64_t blockBytes = tiled_ ? TIFFTileSize64(out) : TIFFStripSize64(out);
  if (rowBytes <= 0 || blockBytes == 0) return false;
  const bool byRow = !tiled_ && blockBytes > kWholeBlockBytes;
  std::vector<std::uint8_t> block(byRow ? size_t(rowBytes) : size_t(blockBytes));

  // The file's samples of `columns` pixels at (x, y) into one row of a strip or tile.
  auto fillRow = [&](std::uint8_t* row, std::uint32_t x, std::uint32_t y, std::uint32_t columns,
                     int plane) {
    const QRgb* colours = reinterpret_cast<const QRgb*>(image_.constScanLine(int(y))) + x;
    const std::uint8_t* a = alpha.constScanLine(int(y)) + x;
    const std::uint8_t* extra =
        extras_ ? extras_.get() + (size_t(y) * width_ + x) * keptExtras_ : nullptr;
    for (std::uint32_t c = 0; c < columns; ++c) {
      for (int s = 0; s < blockSamples; ++s) {
        const int sample = separate ? plane : s;
        std::uint8_t v;
        switch (sample) {
          case 0: v = std::uint8_t(qRed(colours[c])); break;
          case 1: v = std::uint8_t(qGreen(colours[c])); break;
          case 2: v = std::uint8_t(qBlue(colours[c])); break;
          case 3: v = a[c]; break;
          default: v = extra[size_t(c) * keptExtras_ + (sample - 4)]; break;
        }
        row[size_t(c) * blockSamples + s] = v;
      }
    }
  };

  const int planes = separate ? samples : 1;
  if (byRow) {
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < height_; ++y) {
        fillRow(block.data(), 0, y, width_, plane);
        if (TIFFWriteScanline(out, block.data(), y, std::uint16_t(plane)) != 1) return false;
      }
    }
    return true;
  }

  // The strips or tiles in the order the file holds them. libtiff numbers them in this order
  // (plane by plane, then row by row), so a block's number is its place in the list.
  struct Block {
    int plane;
    std::uint32_t by, bx;
  };
  std::vector<Block> blocks;
  std::vector<std::uint32_t> index;
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t by = 0; by < height_; by += writeBlockHeight_) {
      for (std::uint32_t bx = 0; bx < width_; bx += writeBlockWidth_) {
        index.push_back(std::uint32_t(blocks.size()));
        blocks.push_back({plane, by, bx});
      }
    }
  }
  const std::uint32_t blockCount = tiled_ ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out);
  if (blocks.size() != blockCount) return false;
  // The decoded bytes of block i into `data`; answers their size.
  auto fill = [&](size_t i, std::uint8_t* data) {
    const Block& b = blocks[i];
    const std::uint32_t rows = std::min(writeBlockHeight_, height_ - b.by);
    const std::uint32_t columns = std::min(writeBlockWidth_, width_ - b.bx);
    // Edge tiles: the part outside the picture is written as zeros.
    if (tiled_ && (rows < writeBlockHeight_ || columns < writeBlockWidth_))
      std::fill(data, data + blockBytes, std::uint8_t(0));
    for (std::uint32_t r = 0; r < rows; ++r)
      fillRow(data + tmsize_t(r) * rowBytes, b.bx, b.by + r, columns, b.plane);
    return tiled_ ? tmsize_t(blockBytes) : tmsize_t(rows) * rowBytes;
  };

  // Compressing is most of the time of saving a large photo (a 24 MP LZW photo took over 2 s on
  // one thread): such a photo's blocks are compressed by several threads, the file unchanged.
  const qint64 pixelCount = qint64(width_) * height_;
  if (compression_ != COMPRESSION_NONE && pixelCount >= (qint64(1) << 22) && blocks.size() >= 16) {
    const int threads = std::min(std::max(1, QThread::idealThreadCount()), 8);
    return writeBlocksInParallel(out, blocks.size(), index, blockBytes, fill, threads);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const tmsize_t size = fill(i, block.data());
    const tmsize_t written = tiled_ ? TIFFWriteEncodedTile(out, index[i], block.data(), size)
                                    : TIFFWriteEncodedStrip(out, index[i], block.data(), size);
    if (written < 0) return false;
  }
  return true;
}

bool zoWriteTiffFile(const QImage& image, const QString& path, QString* error)
{
  QByteArray encoded;
  {
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setQuality(100);
    if (!writer.write(image)) {
      setReason(error, QStringLiteral("%1: %2").arg(path, writer.errorString()));
      return false;
    }
  }
  QString reason;
  if (!zoWriteFileSafely(encoded, path, &reason)) {
    setReason(error, QStringLiteral("%1: %2").arg(path, reason));
    return false;
  }
  return true;
}
