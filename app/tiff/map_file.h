// map_file.h - the map and mask files the window saves: an image written as a TIFF through the
// safe replacement of a file's contents.
#ifndef MAP_FILE_H
#define MAP_FILE_H

#include <QImage>
#include <QString>

class ZoLockWait;

// Writes `image` to `path` as a TIFF in Qt's layout for its format (quality 100), whatever the
// name's extension, through zoWriteFileSafely, which waits for another's lock on an existing
// file through `wait` when given. Answers false with "<path>: <reason>" in `error` (when given)
// when it fails; `path` is then as it was.
bool zoWriteTiffFile(const QImage& image, const QString& path, QString* error = nullptr,
                     ZoLockWait* wait = nullptr);

#endif
