// tiff_file.h - the photo of a file run, read and written back through libtiff.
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
// Every entry of the main directory but those that describe the samples and their layout, and
// the EXIF block (with its interoperability block and maker note) and the GPS block whole, are
// kept as the file stores them: tag, type, count and value bytes, whatever libtiff's field lists
// know of them (stored_directories.h). They are taken when the photo is loaded, so a save needs
// nothing more of the file. A maker note whose offsets count from the file's start moves them
// with it, one whose kind cannot be told keeps its place (maker_note.h), strips larger than
// kCutStripBytes then cut at row boundaries so that they fill the space in front of it.
// Reduced-resolution previews (pages marked as such, SubIFDs and the pictures beneath them,
// unmarked pages of a thumbnail's size, each only when its pixels show the photo reduced, a
// pyramid level by level: preview_pages.h) are left out of the file written back, since they
// would show the photo as it was; tiles whose sides libtiff cannot write (not multiples of 16)
// are written in the nearest size it can; tiles stored empty (no place, no bytes) are read as
// zeros and written out. Each is told by notes() when the photo is loaded.
//
// What cannot be written back that way is refused when the photo is loaded, with a reason:
// several pages, more or fewer than 8 bits a colour sample (grey and palette may have 1, 2, 4 or
// 8), CMYK, Lab, YCbCr and other colour spaces, floating-point or signed samples (samples of
// undefined format are read as unsigned, as TIFF readers read them), lossy or
// colour-space-bound compressions (JPEG, CCITT, ...), an extra sample that is not alpha, and
// directories that are damaged (an entry or value outside the file, a loop of directories).
// Loading writes the file's tags and layout once without the samples, so that a photo that loads
// can be saved.
//
// A file that claims more pixels than its bytes can hold is refused before the picture is
// allocated: every strip or tile must lie inside the file, an uncompressed one must hold all its
// rows, and a compressed one must not claim more than its codec can expand its bytes to. The
// picture is then decoded strip by strip (row by row for strips above 64 MB), never pre-filled.
//
// Writing goes through zoWriteFileSafely (file_replace.h): the photo stays the same file, and a
// failed save leaves it as it was.
#ifndef TIFF_FILE_H
#define TIFF_FILE_H

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "file_replace.h"

struct tiff;
struct ZoTiffMessages;
namespace zotiff {
class PhotoDigest;
struct PhotoFile;
struct PreviewGathering;
struct StoredTree;
class StoredWriter;
}  // namespace zotiff

class ZoTiffLoading;

class ZoTiffPhoto {
 public:
  ~ZoTiffPhoto();
  ZoTiffPhoto(const ZoTiffPhoto&) = delete;
  ZoTiffPhoto& operator=(const ZoTiffPhoto&) = delete;

  // Reads the TIFF at `path`. Answers null with a short reason in `reason` (when given; the path
  // is not part of it) when the file is missing, unreadable, anything but a regular file, no
  // TIFF, damaged or truncated, or one this class cannot write back unchanged (see above), or
  // when memory runs out. The name is opened once, without waiting (a FIFO put there is refused
  // at once), and everything read of the file goes through that descriptor: its digest, every
  // libtiff handle, the words of a refusal. The file is read once: the digest is taken from the
  // bytes the handles read as they decode it, and what they leave unread is read at the end,
  // after every refusal (a file refused, however large, is not read whole). The file stays open
  // until the object is destroyed; its tags are copied from there when saving.
  // `path` is the system's bytes (a name need not be UTF-8); the QString form takes
  // QFile::encodeName's.
  static std::unique_ptr<ZoTiffPhoto> load(const QByteArray& path, QString* reason = nullptr);
  static std::unique_ptr<ZoTiffPhoto> load(const QString& path, QString* reason = nullptr);

  // Starts loading the TIFF at `path` as load() does, and answers as soon as its picture is
  // decoded; the rest of the load (the pages behind the photo proved previews, the check that
  // it saves, the digest) goes on meanwhile, and ZoTiffLoading::finish() answers as load()
  // would. Null, with the reason, for a file refused before its picture is decoded.
  static std::unique_ptr<ZoTiffLoading> startLoad(const QByteArray& path, QString* reason = nullptr);

  // The picture as 8-bit straight ARGB (Format_ARGB32): the file's colours exactly and its
  // alpha (255 where it has none). Callers may change it in place; save writes its colours.
  QImage& image() { return image_; }

  // What saving will change beyond the alpha and the colours (previews left out, tiles laid out
  // anew), one short line each, for the user to be told at the start; empty for most photos.
  const QStringList& notes() const { return notes_; }

  // The SHA-256 digest of the whole file as it was when it was loaded, taken through the
  // descriptor the photo was read from, from the very reads the picture was decoded from (the
  // file is read once; photo_digest.h): a file that holds other bytes now is not the one the
  // user edits, whatever its size and times say.
  const QByteArray& loadedDigest() const { return digest_; }

  // Writes the photo to `path`: the colours of image(), `alpha` (8-bit, one byte a pixel, of
  // the picture's size; Format_Indexed8, Grayscale8 or Alpha8) as the alpha channel, everything
  // else as loaded. Through zoWriteFileSafely, which writes only into the file `expected`
  // describes when it is given (and updates it), waiting for another's lock on it through
  // `wait` when given: answers false, with a reason in `reason` (when given), when anything
  // fails, and `path` is then as it was.
  bool save(const QImage& alpha, const QByteArray& path, QString* reason = nullptr,
            ZoFileState* expected = nullptr, ZoLockWait* wait = nullptr) const;
  bool save(const QImage& alpha, const QString& path, QString* reason = nullptr,
            ZoFileState* expected = nullptr, ZoLockWait* wait = nullptr) const;

 private:
  friend class ZoTiffLoading;
  ZoTiffPhoto() = default;
  // Opens the file at `path` and reads its photo up to its picture, the file's digest taken by
  // `digest` (made here) meanwhile and the pictures behind the photo gathered into `previews`;
  // null, with the reason, when the file is refused by then.
  static std::unique_ptr<ZoTiffPhoto> openPicture(const QByteArray& path,
                                                  std::unique_ptr<zotiff::PhotoDigest>* digest,
                                                  zotiff::PreviewGathering* previews,
                                                  QString* reason);
  // The rest of a load once the picture is decoded: the previews proved, the save's check, the
  // digest finished; the digest no longer takes the handles' reads. False, with the reason,
  // when the file is refused. Throws nothing.
  bool completeLoad(zotiff::PhotoDigest* digest, const zotiff::PreviewGathering& previews,
                    QString* reason);
  // Reads the photo of the open file up to its picture, in the steps below; false, with the
  // reason, when the file is refused.
  bool readPicture(zotiff::PreviewGathering* previews, QString* reason);
  // The pictures behind the photo that may be previews, by their size and marks
  // (preview_pages.h); a file of other pages is refused here, before anything is decoded.
  bool gatherPreviews(zotiff::PreviewGathering* previews, QString* reason);
  // The photo's samples, colour space and strip or tile layout, each checked to be one that can
  // be written back unchanged.
  bool readLayout(QString* reason);
  // Refuses a file whose strips or tiles are not where and how large the file states.
  bool checkBlockPlaces(QString* reason) const;
  // Refuses a classic TIFF that a save could write past the 4 GB its offsets address.
  bool checkSavedSize(QString* reason) const;
  // Decodes the picture (and the extra samples kept), straight colours.
  bool decodePicture(QString* reason);
  // Proves each gathered picture a preview of the decoded photo by its pixels, or refuses.
  bool provePreviews(const zotiff::PreviewGathering& previews, QString* reason);
  // Refuses a file whose strips or tiles cannot hold the pixels they claim.
  bool checkBlocks(QString* reason) const;
  // The file written back with `alpha`; without it, the tags and layout only (the check at load).
  QByteArray encode(const QImage* alpha, QString* reason) const;
  // Writes the samples in strips of `stripRows` rows (the file's own, or fewer: see encode), or
  // in the tiles as written back.
  bool writeSamples(tiff* out, const QImage& alpha, std::uint32_t stripRows) const;
  // Keeps the main directory's entries, and the directories they point at (the EXIF block with
  // its interoperability block and maker note, the GPS block), as the file stores them. False,
  // with the reason, when they lie outside the file or loop.
  bool readStoredEntries(QString* reason);
  // Writes the directories the main directory points at into `blocks`, behind the header of the
  // photo being encoded, before libtiff writes its samples; `pointers` receives, for each stored
  // main-directory entry, the new offset of the directory it points at (0 for none).
  QString writeStoredBlocks(zotiff::StoredWriter* blocks, std::vector<std::uint64_t>* pointers) const;
  // Replaces the main directory libtiff wrote at the end of `encoded` by one holding its layout
  // entries and the stored ones, with the pointers aimed at the blocks written before; `writer`
  // (over `encoded`, which wrote those blocks) places it, and moves the samples into the space
  // left in front of a maker note that keeps its place.
  QString writeMainDirectory(QByteArray& encoded, zotiff::StoredWriter* writer,
                             const std::vector<std::uint64_t>& pointers) const;
  // Whether the writer leaves the main directory's `tag` out on purpose: the layout and the
  // samples are written as they are written back (Matteing and DataType as ExtraSamples and
  // SampleFormat), previews, free space and a JPEG thumbnail's place in the old file are left
  // out, and tags bound to grey or palette samples go when those are widened.
  bool leftOutOnPurpose(std::uint16_t tag) const;

  std::unique_ptr<zotiff::PhotoFile> file_;   // the one descriptor on the file, closed last
  std::unique_ptr<ZoTiffMessages> messages_;  // libtiff's messages on tif_
  tiff* tif_ = nullptr;
  QByteArray digest_;  // of the file's bytes as loaded
  std::uint64_t fileSize_ = 0;
  std::uint64_t mainOffset_ = 0;  // the main directory's offset in the file
  QStringList notes_;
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
  std::uint32_t rowsPerStrip_ = 0;       // the file's RowsPerStrip as it states it
  std::uint32_t writeBlockWidth_ = 0;    // the tile size written back
  std::uint32_t writeBlockHeight_ = 0;
  bool widened_ = false;           // grey or palette, written back as RGB
  int alphaSample_ = -1;           // index of the alpha sample in the file, -1 for none
  std::vector<std::uint16_t> extraTypes_;  // the file's ExtraSamples values
  int keptExtras_ = 0;                     // extra samples behind the alpha, kept as they are
  std::unique_ptr<std::uint8_t[]> extras_;  // those samples, keptExtras_ a pixel
  std::unique_ptr<zotiff::StoredTree> stored_;  // the main directory and the blocks it points at
};

#endif
