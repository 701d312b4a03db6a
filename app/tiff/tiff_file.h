// tiff_file.h - the photo of a file run, read and written back through libtiff, and the safe
// writing of any file the window saves.
//
// A file run edits a TIFF in place and may change nothing of it but the alpha channel (and the
// colours the user asked for: recovered or desaturated ones). ZoTiffPhoto therefore reads the
// file's own samples and keeps what it needs to write the same file back: every other sample
// exactly (colours under alpha 0 included), the compression and its predictor, the strip or tile
// layout, the planar configuration, the byte order and the classic or big format, the
// resolution and every descriptive tag (text tags, ICC profile, XMP, IPTC, private tags). A photo
// without alpha gains one (unassociated); associated (premultiplied) alpha is written back as
// unassociated alpha over the same colours; grey and palette photos are widened to RGB with the
// same pixel values.
//
// What cannot be written back that way is refused when the photo is loaded, with a reason:
// several pages or sub-images, more or fewer than 8 bits a colour sample (grey and palette may
// have 1, 2, 4 or 8), CMYK, Lab, YCbCr and other colour spaces, floating-point or signed samples,
// lossy or colour-space-bound compressions (JPEG, CCITT, ...), an extra sample that is not alpha,
// an EXIF or GPS block (its offsets would not survive the rewrite).
//
// Writing goes through a temporary file in the same folder that replaces the photo only once it
// is complete, so a failed save leaves the original as it was.
#ifndef TIFF_FILE_H
#define TIFF_FILE_H

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct tiff;

class ZoTiffPhoto {
 public:
  ~ZoTiffPhoto();
  ZoTiffPhoto(const ZoTiffPhoto&) = delete;
  ZoTiffPhoto& operator=(const ZoTiffPhoto&) = delete;

  // Reads the TIFF at `path`. Answers null with a short reason in `reason` (when given; the path
  // is not part of it) when the file is missing, unreadable, no TIFF, damaged or truncated, or
  // one this class cannot write back unchanged (see above), or when memory runs out. The file
  // stays open until the object is destroyed; its tags are copied from there when saving.
  static std::unique_ptr<ZoTiffPhoto> load(const QString& path, QString* reason = nullptr);

  // The picture as 8-bit straight ARGB (Format_ARGB32): the file's colours exactly and its
  // alpha (255 where it has none). Callers may change it in place; save writes its colours.
  QImage& image() { return image_; }

  // Writes the photo to `path`: the colours of image(), `alpha` (8-bit, one byte a pixel, of
  // the picture's size; Format_Indexed8, Grayscale8 or Alpha8) as the alpha channel, everything
  // else as loaded. Through a temporary file renamed over `path` once complete: answers false,
  // with a reason in `reason` (when given), when anything fails, and `path` is then untouched.
  bool save(const QImage& alpha, const QString& path, QString* reason = nullptr) const;

 private:
  ZoTiffPhoto() = default;
  bool read(QString* reason);
  QByteArray encode(const QImage& alpha, QString* reason) const;

  QString lastError_;  // libtiff's last error on tif_
  tiff* tif_ = nullptr;
  QImage image_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint16_t bits_ = 8;
  std::uint16_t samples_ = 3;
  std::uint16_t photometric_ = 2;
  std::uint16_t planar_ = 1;
  std::uint16_t compression_ = 1;
  bool tiled_ = false;
  std::uint32_t blockWidth_ = 0;   // tile width, or the width for strips
  std::uint32_t blockHeight_ = 0;  // tile length, or rows per strip
  bool widened_ = false;           // grey or palette, written back as RGB
  int alphaSample_ = -1;           // index of the alpha sample in the file, -1 for none
  std::vector<std::uint16_t> extraTypes_;  // the file's ExtraSamples values
  int keptExtras_ = 0;                     // extra samples behind the alpha, kept as they are
  std::vector<std::uint8_t> extras_;       // those samples, keptExtras_ a pixel
};

// Writes `image` to `path` as a TIFF in Qt's layout for its format (quality 100), whatever the
// name's extension, through zoWriteFileSafely.
bool zoWriteTiffFile(const QImage& image, const QString& path, QString* error = nullptr);

// Writes `bytes` to `path` through a temporary file in the same folder renamed over `path` when
// complete; every byte written is checked before the rename. An existing file keeps its
// permissions. Answers false, with a reason in `error` when given, when anything fails (a write,
// a full disk, the rename); `path` is then untouched and no temporary file remains.
bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error = nullptr);

#endif
