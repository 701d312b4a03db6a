// tiff_handles.cpp - libtiff handles with their messages kept, on files and in memory.
#include "tiff_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

int gZoTiffDecodeFill = -1;

namespace zotiff {

void setReason(QString* reason, const QString& text)
{
  if (reason) *reason = text;
}

namespace {

QString formatted(const char* format, va_list args)
{
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  return QString::fromLocal8Bit(text);
}

int keepError(TIFF*, void* data, const char* module, const char* format, va_list args)
{
  // A lookup of a tag libtiff does not know fails nothing: kept as the last error, it would be
  // shown after a refusal about something else.
  if (module && std::strcmp(module, "TIFFFieldWithTag") == 0) return 1;
  static_cast<ZoTiffMessages*>(data)->lastError = formatted(format, args);
  return 1;
}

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

TIFF* openPhotoFile(const char* path, ZoTiffMessages* messages)
{
  // Opened without waiting and taken only when it is a regular file: a FIFO put under the
  // photo's name would otherwise hold the open until a writer comes.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    messages->lastError = QStringLiteral("%1: Cannot open").arg(QString::fromLocal8Bit(path));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    messages->lastError = QStringLiteral("%1: Cannot open").arg(QString::fromLocal8Bit(path));
    ::close(fd);
    return nullptr;
  }
  const TiffOptions options(messages);
  // The handle owns the descriptor once it is made; a failed open leaves it here.
  TIFF* const tif = TIFFFdOpenExt(fd, path, "rmc", options.options);
  if (!tif) ::close(fd);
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


}  // namespace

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
