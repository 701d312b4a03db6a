// tiff_file.h - the photo of a file run: loading a TIFF into a 32-bit picture with a separate
// alpha channel, and writing it back safely.
//
// A file run edits a TIFF in place: the picture is loaded as 8-bit ARGB (alpha not
// premultiplied, so the mask can be written into the alpha bytes without touching the colours)
// and saved as a TIFF with four samples a pixel. Saving goes through a temporary file in the same
// folder that replaces the photo only once it is complete, so a failed save leaves the original
// as it was.
#ifndef TIFF_FILE_H
#define TIFF_FILE_H

#include <QImage>
#include <QString>

// Limit in megabytes for one decoded picture; Qt's own default (128 MB) refuses large photos.
inline constexpr int kZoImageAllocationLimitMB = 4096;

// Lifts the image reader's allocation limit to kZoImageAllocationLimitMB. Process-wide; called
// before loading.
void zoLiftImageAllocationLimit();

// Loads the TIFF at `path` as Format_ARGB32 (every 8-bit layout: RGB, RGBA with associated or
// unassociated alpha, grey, palette, bilevel). Answers a null image, with a reason in `error`
// when given, when the file is missing or unreadable, is not a TIFF, has more than 8 bits a
// sample, or the picture cannot be allocated.
QImage zoLoadTiff(const QString& path, QString* error = nullptr);

// Writes `image` (Format_ARGB32) to `path` as a TIFF with four samples a pixel (quality 100),
// through a temporary file in the same folder renamed over `path` when complete. An existing
// file keeps its permissions. Answers false, with a reason in `error` when given, when anything
// fails; `path` is then untouched and no temporary file remains.
bool zoSaveTiff(const QImage& image, const QString& path, QString* error = nullptr);

#endif
