// file_replace.h - writing new contents into a file so that a failure leaves the old ones.
#ifndef FILE_REPLACE_H
#define FILE_REPLACE_H

#include <QByteArray>
#include <QString>

// Writes `bytes` to `path` through a temporary file in the same folder renamed over `path` when
// complete; every byte written is checked before the rename. An existing file keeps its
// permissions. Answers false, with a reason in `error` when given, when anything fails (a write,
// a full disk, the rename); `path` is then untouched and no temporary file remains.
bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error = nullptr);

#endif
