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
#include <QStringList>

#include <tiffio.h>

// libtiff's messages of one handle, kept instead of printed: its last error, and its warnings
// (the reader's repairs of a directory are told as warnings).
struct ZoTiffMessages {
  QString lastError;
  QStringList warnings;
};

namespace zotiff {

// Sets *reason to `text` when reason is given.
void setReason(QString* reason, const QString& text);

// Opens a photo's file for reading, its messages into `messages` (which must outlive the
// handle). "m": no memory mapping, so a file changed under the run cannot end the process; "c":
// the strips as the file has them (libtiff would cut a large uncompressed strip into many).
// Every handle on the photo opens this way, so that block numbers agree between them. Null when
// the file cannot be opened as a TIFF; the reason is then in messages->lastError.
TIFF* openPhotoFile(const char* path, ZoTiffMessages* messages);

// A second read-only handle on a photo's file, for a decoding thread; `tif` is null when the file
// cannot be opened.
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

// A growable file in memory for libtiff's writer.
struct MemoryFile {
  QByteArray bytes;
  qint64 position = 0;
};

// Opens a TIFF writer into `memory` in the byte order and classic or big format of `like`, its
// messages into `messages`; both must outlive the handle. Null when libtiff refuses.
TIFF* openMemoryWriter(const char* name, TIFF* like, MemoryFile* memory, ZoTiffMessages* messages);

}  // namespace zotiff

#endif
