// file_replace.cpp - safe file writing.
#include "file_replace.h"

#include <QSaveFile>

bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error)
{
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  // QSaveFile refuses to commit after a failed write, but not after a failed flush of its
  // buffer when it closes (a full disk): that would rename a truncated file over `path`. The
  // flush is checked here. QSaveFile gives its temporary file the permissions of the file it
  // replaces.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    file.commit();  // refused after the cancel; removes the temporary file
    return false;
  }
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}
