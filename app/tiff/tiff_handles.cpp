// tiff_handles.cpp - libtiff handles with their messages kept, on files and in memory.
#include "tiff_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <new>

#include "photo_digest.h"

// Starts at -1, so nothing is filled before decoding unless a test sets it to a byte value from 0
// to 255.
int gZoTiffDecodeFill = -1;

namespace zotiff {

void setReason(QString* reason, const QString& text)
{
  if (reason) *reason = text;
}

namespace {

// vsnprintf writes at most 512 bytes and always ends the text with a null, so a longer libtiff
// message is cut short rather than overrunning the buffer.
QString formatted(const char* format, va_list args)
{
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  return QString::fromLocal8Bit(text);
}

// Each error replaces the one kept before, so `lastError` holds only the handle's latest error.
// Returning 1 tells libtiff the message was handled, so it is not passed on to the global handler.
int keepError(TIFF*, void* data, const char* module, const char* format, va_list args)
{
  // A lookup of a tag libtiff does not know fails nothing: kept as the last error, it would be
  // shown after a refusal about something else.
  if (module && std::strcmp(module, "TIFFFieldWithTag") == 0) return 1;
  static_cast<ZoTiffMessages*>(data)->lastError = formatted(format, args);
  return 1;
}

// Every warning is dropped. Returning 1 keeps libtiff from passing it on to its global handler, so
// nothing is printed.
int dropWarning(TIFF*, void*, const char*, const char*, va_list)
{
  return 1;
}

// Options that route a handle's messages into `messages`, which must outlive the handle.
struct TiffOptions {
  explicit TiffOptions(ZoTiffMessages* messages) : options(TIFFOpenOptionsAlloc())
  {
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, messages);
  }
  ~TiffOptions() { TIFFOpenOptionsFree(options); }
  TiffOptions(const TiffOptions&) = delete;
  TiffOptions& operator=(const TiffOptions&) = delete;
  TIFFOpenOptions* options;
};

}  // namespace

// Captures the handle's own read and seek procedures and client data, not `tif` itself, so each
// call seeks to `offset` and then reads. For a photo handle these are photoSeek and photoRead, so
// reads through here move that handle's position and feed the digest. A seek that lands elsewhere
// or a short read gives false.
std::function<bool(std::uint64_t, void*, std::uint64_t)> handleReader(TIFF* tif)
{
  const TIFFReadWriteProc readProc = TIFFGetReadProc(tif);
  const TIFFSeekProc seekProc = TIFFGetSeekProc(tif);
  const thandle_t handle = TIFFClientdata(tif);
  return [=](std::uint64_t offset, void* data, std::uint64_t size) {
    return seekProc(handle, toff_t(offset), SEEK_SET) == toff_t(offset) &&
           readProc(handle, data, tmsize_t(size)) == tmsize_t(size);
  };
}

namespace {

// One handle's reading of the photo's file: the shared descriptor, at a position of its own.
struct PhotoReader {
  const PhotoFile* file;
  std::uint64_t position = 0;
};

// Loops on pread at the reader's own position until `size` bytes are read or the file ends,
// retrying calls cut by a signal. Example: asked for 100 bytes at 900 of a 950-byte file, pread
// gives 50 and then 0, so 50 is returned and the position becomes 950. The call returns -1 only
// when an error comes with nothing read.
tmsize_t photoRead(thandle_t handle, void* buffer, tmsize_t size)
{
  auto* reader = static_cast<PhotoReader*>(handle);
  char* into = static_cast<char*>(buffer);
  const std::uint64_t from = reader->position;
  tmsize_t done = 0;
  bool failed = false;
  while (done < size) {
    const ssize_t got =
        ::pread(reader->file->fd, into + done, size_t(size - done), off_t(reader->position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    done += got;
    reader->position += std::uint64_t(got);
  }
  // Hands over exactly the bytes returned, short reads included, at the offset they were read
  // from.
  if (reader->file->digest && done > 0) reader->file->digest->take(from, into, std::uint64_t(done));
  return failed && done == 0 ? -1 : done;
}

// Photo handles only read, so every write is refused.
tmsize_t photoWrite(thandle_t, void*, tmsize_t)
{
  return -1;
}

// Only moves the position and reads nothing, so a position past the end is allowed and later reads
// there return 0. SEEK_END counts from the file's current size, or from the size recorded at open
// if fstat fails.
toff_t photoSeek(thandle_t handle, toff_t offset, int whence)
{
  auto* reader = static_cast<PhotoReader*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = reader->position;
  if (whence == SEEK_END) {
    struct stat st {};
    base = ::fstat(reader->file->fd, &st) == 0 ? std::uint64_t(std::max<off_t>(0, st.st_size))
                                               : reader->file->size;
  }
  reader->position = base + std::uint64_t(offset);
  return toff_t(reader->position);
}

// Frees only this handle's reader; the descriptor belongs to PhotoFile and stays open.
int photoClose(thandle_t handle)
{
  delete static_cast<PhotoReader*>(handle);
  return 0;
}

toff_t photoSize(thandle_t handle)
{
  struct stat st {};
  const PhotoFile* file = static_cast<PhotoReader*>(handle)->file;
  return ::fstat(file->fd, &st) == 0 ? toff_t(std::max<off_t>(0, st.st_size)) : toff_t(file->size);
}

// Returning 0 reports that no mapping was made, so libtiff reads through photoRead.
int photoMap(thandle_t, void**, toff_t*)
{
  return 0;
}

void photoUnmap(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* openPhotoFile(const PhotoFile* file, const char* name, ZoTiffMessages* messages)
{
  // An allocation failure becomes a refusal with a message instead of an exception.
  auto* reader = new (std::nothrow) PhotoReader{file};
  if (!reader) {
    messages->lastError = QStringLiteral("%1: Out of memory").arg(QString::fromLocal8Bit(name));
    return nullptr;
  }
  const TiffOptions options(messages);
  // In the mode "rmc", 'r' reads, 'm' turns memory mapping off and 'c' keeps each strip whole
  // rather than chopped.
  TIFF* const tif = TIFFClientOpenExt(name, "rmc", reader, photoRead, photoWrite, photoSeek,
                                      photoClose, photoSize, photoMap, photoUnmap, options.options);
  // The handle owns its reader once it is made (its close deletes it); a failed open leaves it
  // here.
  if (!tif) delete reader;
  return tif;
}

void decodeEveryByteChecked(TIFF* tif)
{
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
    TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
}

namespace {


// Copies only what lies between the position and the end. Example: with 10 bytes at position 8, a
// request for 5 copies 2 and moves the position to 10. A position past the end copies nothing.
tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
  auto* file = static_cast<MemoryFile*>(handle);
  const qint64 available = std::max<qint64>(0, file->bytes.size() - file->position);
  const qint64 n = std::min<qint64>(available, size);
  if (n > 0) std::memcpy(buffer, file->bytes.constData() + file->position, size_t(n));
  file->position += std::max<qint64>(n, 0);
  return tmsize_t(std::max<qint64>(n, 0));
}

// Grows the array when a write ends past it. If the resize throws or comes up short, the write
// returns -1 and the position stays where it was.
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

// The caller owns the MemoryFile and reads the written bytes after close, so nothing is freed
// here.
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


}  // namespace

// Builds a mode such as "wl" or "wb8": 'b' or 'l' copies the byte order of `like`, and '8' asks
// for BigTIFF when `like` is one.
TIFF* openMemoryWriter(const char* name, TIFF* like, MemoryFile* memory, ZoTiffMessages* messages)
{
  QByteArray mode("w");
  mode += TIFFIsBigEndian(like) ? 'b' : 'l';
  if (TIFFIsBigTIFF(like)) mode += '8';
  const TiffOptions options(messages);
  return TIFFClientOpenExt(name, mode.constData(), memory, memoryRead, memoryWrite, memorySeek,
                           memoryClose, memorySize, memoryMap, memoryUnmap, options.options);
}

}  // namespace zotiff
