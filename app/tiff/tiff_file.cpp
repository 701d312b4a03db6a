// tiff_file.cpp - the photo of a file run: loading it, and saving it through the safe
// replacement of the file's contents.
#include "tiff_file.h"

#include <QFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <system_error>

#include <tiffio.h>

#include "file_io.h"
#include "libtiff_words.h"
#include "photo_digest.h"
#include "preview_pages.h"
#include "stored_directories.h"
#include "tiff_handles.h"

using namespace zotiff;

ZoTiffPhoto::~ZoTiffPhoto()
{
  if (tif_) TIFFClose(tif_);
  if (file_ && file_->fd >= 0) ::close(file_->fd);
}

std::unique_ptr<ZoTiffPhoto> ZoTiffPhoto::load(const QString& path, QString* reason)
{
  return load(QFile::encodeName(path), reason);
}

namespace {

// Runs `step` of a load, a refusal in `reason` for whatever it throws.
bool guarded(QString* reason, const std::function<bool()>& step)
{
  try {
    return step();
  } catch (const std::bad_alloc&) {
    setReason(reason, QStringLiteral("not enough memory for the picture"));
  } catch (const std::system_error& error) {
    setReason(reason, QStringLiteral("the system refused what reading the photo needs (%1)")
                          .arg(QString::fromLocal8Bit(error.what())));
  } catch (const std::exception& error) {
    setReason(reason, QStringLiteral("the photo could not be read (%1)")
                          .arg(QString::fromLocal8Bit(error.what())));
  } catch (...) {
    setReason(reason, QStringLiteral("the photo could not be read"));
  }
  return false;
}

}  // namespace

std::unique_ptr<ZoTiffPhoto> ZoTiffPhoto::openPicture(const QByteArray& path,
                                                      std::unique_ptr<PhotoDigest>* digestOut,
                                                      PreviewGathering* previews, QString* reason)
{
  // The one open of the photo: whatever is read of it (its kind, its digest, libtiff's handles,
  // the words of a refusal) goes through this descriptor, so that all of it is about one file
  // whatever takes its name meanwhile. Without waiting, so that a FIFO or a device put under the
  // name is refused rather than waited on.
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    setReason(reason, errno == ENOENT || errno == ENOTDIR
                          ? QStringLiteral("no such file")
                          : QStringLiteral("cannot be read (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return nullptr;
  }
  std::unique_ptr<ZoTiffPhoto> photo(new ZoTiffPhoto);
  photo->file_ = std::make_unique<PhotoFile>();
  photo->file_->fd = fd;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    setReason(
        reason,
        QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return nullptr;
  }
  // Anything but a regular file is refused before a byte of it is read.
  if (!S_ISREG(opened.st_mode)) {
    setReason(reason, QStringLiteral("%1, not a photo").arg(file_io::kindOf(opened.st_mode)));
    return nullptr;
  }
  const std::uint64_t fileSize = std::uint64_t(std::max<off_t>(0, opened.st_size));
  photo->file_->size = fileSize;
  photo->fileSize_ = fileSize;
  QByteArray magic(4, '\0');
  const ssize_t got = ::pread(fd, magic.data(), 4, 0);
  magic.truncate(qsizetype(std::max<ssize_t>(0, got)));
  const bool tiffMagic = magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4) ||
                         magic == QByteArray("II+\0", 4) || magic == QByteArray("MM\0+", 4);
  if (!tiffMagic) {
    setReason(reason, QStringLiteral("not a TIFF file"));
    return nullptr;
  }
  // The digest of every byte the file holds, taken from the same reads as the decoding (and
  // the rest of the file read once the photo is decoded), not before it: every refusal comes
  // first, without reading the file whole. OK compares the file with it before writing over it,
  // so that a change that leaves the size and the times as they were (a FAT card through FUSE, a
  // FAT mount's 2-second times) is still seen. A change made while the photo is read makes the
  // file differ from it, and OK asks.
  std::unique_ptr<PhotoDigest>& digest = *digestOut;
  try {
    digest = std::make_unique<PhotoDigest>(fd);
  } catch (const std::bad_alloc&) {
    setReason(reason, QStringLiteral("not enough memory for the picture"));
    return nullptr;
  }
  PhotoFile* const file = photo->file_.get();
  file->digest = digest.get();
  // The handles read without it once the photo is refused (or, by completeLoad, loaded).
  auto detach = qScopeGuard([file] { file->digest = nullptr; });
  photo->messages_ = std::make_unique<ZoTiffMessages>();
  photo->tif_ = openPhotoFile(photo->file_.get(), path.constData(), photo->messages_.get());
  if (!photo->tif_) {
    // The file's own bytes tell what libtiff's words only hint at.
    const bool bigEndian = magic.startsWith("MM");
    const StoredReader reader(
        [fd](std::uint64_t offset, void* data, std::uint64_t size) {
          return ::pread(fd, data, size_t(size), off_t(offset)) == ssize_t(size);
        },
        fileSize, TiffFormat{bigEndian, magic.at(bigEndian ? 3 : 2) == 43});
    setReason(reason, plainOpenFailure(photo->messages_->lastError, &reader));
    return nullptr;
  }
  if (!guarded(reason, [&] { return photo->readPicture(previews, reason); })) return nullptr;
  detach.dismiss();
  return photo;
}

bool ZoTiffPhoto::completeLoad(PhotoDigest* digest, const PreviewGathering& previews,
                               QString* reason)
{
  // The handles read without the digest once the photo is loaded (or refused).
  const auto detach = qScopeGuard([this] { file_->digest = nullptr; });
  return guarded(reason, [&] {
    if (!provePreviews(previews, reason)) return false;
    // Whatever loads must save: the file's tags and layout are written once now, without the
    // samples, so that anything the writer refuses is found before the user's work begins.
    QString failure;
    if (encode(nullptr, &failure).isEmpty()) {
      setReason(reason, QStringLiteral("%1, so the photo could not be saved").arg(failure));
      return false;
    }
    std::uint64_t digested = 0;
    if (!digest->finish(&digest_, &digested)) {
      setReason(reason, QStringLiteral("cannot be read (%1)")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
      return false;
    }
    return true;
  });
}

bool ZoTiffPhoto::save(const QImage& alpha, const QString& path, QString* reason,
                       ZoFileState* expected, ZoLockWait* wait) const
{
  return save(alpha, QFile::encodeName(path), reason, expected, wait);
}

bool ZoTiffPhoto::save(const QImage& alpha, const QByteArray& path, QString* reason,
                       ZoFileState* expected, ZoLockWait* wait) const
{
  if (alpha.size() != image_.size() || alpha.depth() != 8) {
    setReason(reason, QStringLiteral("the mask does not fit the picture"));
    return false;
  }
  // Nothing thrown leaves here: a failed save is a reason. While encoding, the file is not
  // touched yet; zoWriteFileSafely tells itself what became of it.
  bool encoding = true;
  try {
    const QByteArray encoded = encode(&alpha, reason);
    if (encoded.isEmpty()) return false;
    encoding = false;
    return zoWriteFileSafely(encoded, path, reason, expected, wait);
  } catch (const std::bad_alloc&) {
    setReason(reason, QStringLiteral("not enough memory to write the photo"));
  } catch (const std::system_error& error) {
    setReason(reason, QStringLiteral("the system refused what writing the photo needs (%1)")
                          .arg(QString::fromLocal8Bit(error.what())));
  } catch (const std::exception& error) {
    setReason(reason, QStringLiteral("the photo could not be written (%1)")
                          .arg(QString::fromLocal8Bit(error.what())));
  } catch (...) {
    setReason(reason, QStringLiteral("the photo could not be written"));
  }
  if (reason && encoding) *reason += QStringLiteral("; the file is unchanged");
  return false;
}
