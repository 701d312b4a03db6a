// tiff_handles.h - libtiff handles on a photo's file and on files in memory, with libtiff's
// messages kept instead of printed.
//
// Every handle the photo code opens goes through here, so that the reader's flags (no memory
// mapping, strips as the file has them) and the writers' byte order and format cannot drift
// apart between the handles of one photo.
#ifndef TIFF_HANDLES_H
#define TIFF_HANDLES_H

#include <QByteArray>
#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <functional>

// libtiff's messages of one handle, kept instead of printed: its last error. Its warnings are
// dropped: nothing is decided on them (strips are checked against the stored directory).
// libtiff's lookups of a tag it does not know ("Internal error, unknown tag ...") are no failure
// of what the handle did and are not kept as errors.
struct ZoTiffMessages {
  QString lastError;
};

namespace zotiff {

// Sets *reason to `text` when reason is given.
void setReason(QString* reason, const QString& text);

class PhotoDigest;

// The photo's file, opened once: every handle on the photo, the digest of its bytes and the
// words that explain a refusal read it through this one descriptor, so that all of them read the
// same file whatever becomes of its name meanwhile. `size` is its size when it was opened. While
// `digest` is set (the photo loading), every byte a handle reads is handed to it, so that the
// digest and the decoding take the file's bytes from the same reads (photo_digest.h).
struct PhotoFile {
  int fd = -1;
  std::uint64_t size = 0;
  PhotoDigest* digest = nullptr;
};

// Opens a libtiff handle for reading on `file` (which must outlive the handle; the handle does
// not close its descriptor), named `name` in libtiff's messages, its messages into `messages`
// (which must outlive the handle). Each handle reads at a position of its own (pread), so that
// handles on one descriptor may decode on several threads at once. No memory mapping, so a file
// changed under the run cannot end the process; the strips as the file has them (libtiff would
// cut a large uncompressed strip into many). Every handle on the photo opens this way, so that
// block numbers agree between them. Null when the file cannot be read as a TIFF; the reason is
// then in messages->lastError.
TIFF* openPhotoFile(const PhotoFile* file, const char* name, ZoTiffMessages* messages);

// Makes `tif` decode its current directory's Deflate strips and tiles with zlib, which fails a
// strip or tile whose data ends before its last byte ("Not enough data"), rather than with
// libdeflate, through which libtiff accepts data that stops short of a block's end and leaves the
// rest of the caller's buffer unwritten. Must be called again after another directory is read.
// Other compressions are left as they are: their decoders fail short data themselves.
void decodeEveryByteChecked(TIFF* tif);

// Reads `size` bytes at `offset` of the file `tif` reads into `data`, through libtiff's own
// handle (which seeks before each of its reads); false when they cannot be read. For a
// StoredReader over the photo's file.
std::function<bool(std::uint64_t offset, void* data, std::uint64_t size)> handleReader(TIFF* tif);

// A second read-only handle on a photo's file, for a decoding thread; `tif` is null when the file
// cannot be read.
struct ReadHandle {
  ReadHandle(const PhotoFile* file, const char* name) : tif(openPhotoFile(file, name, &messages)) {}
  ~ReadHandle()
  {
    if (tif) TIFFClose(tif);
  }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ZoTiffMessages messages;  // before tif: filled while tif opens
  TIFF* tif = nullptr;
};

// A growable file in memory for libtiff's writer.
struct MemoryFile {
  QByteArray bytes;
  qint64 position = 0;
};

// Opens a TIFF writer into `memory` in the byte order and classic or big format of `like`, its
// messages into `messages`; both must outlive the handle. Null when libtiff refuses.
TIFF* openMemoryWriter(const char* name, TIFF* like, MemoryFile* memory, ZoTiffMessages* messages);

}  // namespace zotiff

// For tests: when 0 to 255, the photo's picture and every block buffer are filled with this byte
// before the file's samples are decoded into them, so that two loads with different fills show
// any byte a decode left unwritten. -1 (the application's value): nothing is filled first.
extern int gZoTiffDecodeFill;

#endif
