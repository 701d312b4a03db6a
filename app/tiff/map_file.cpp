// map_file.cpp - map and mask files through Qt's TIFF writer.
#include "map_file.h"

#include <QBuffer>
#include <QImageWriter>

#include "file_replace.h"
#include "tiff_handles.h"

using zotiff::setReason;

bool zoWriteTiffFile(const QImage& image, const QString& path, QString* error, ZoLockWait* wait)
{
  // The whole TIFF is encoded in memory before anything touches disk, so a failed encoding leaves
  // the file at `path` as it was.
  QByteArray encoded;
  {
    // The inner scope ends the writer and buffer before `encoded` is handed on to be written.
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
  if (!zoWriteFileSafely(encoded, path, &reason, nullptr, wait)) {
    // Replacement failures are prefixed with `path`, the same as encoding failures.
    setReason(error, QStringLiteral("%1: %2").arg(path, reason));
    return false;
  }
  return true;
}
