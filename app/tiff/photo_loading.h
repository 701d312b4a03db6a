// photo_loading.h - a photo whose picture is decoded while the rest of its load goes on.
//
// Proving that the pages behind a photo are previews of it (decoding them and comparing them
// with the photo reduced), checking that the photo saves and finishing its digest take as long
// as decoding the photo itself for a file of large previews. None of it changes the picture, so
// it runs on a thread of its own while the caller prepares what shows the picture (the file
// run builds its window meanwhile), and finish() tells whether the photo loaded.
#ifndef PHOTO_LOADING_H
#define PHOTO_LOADING_H

#include <QImage>
#include <QString>

#include <memory>
#include <thread>

#include "tiff_file.h"

class ZoTiffLoading {
 public:
  // Waits for the rest of the load.
  ~ZoTiffLoading();
  ZoTiffLoading(const ZoTiffLoading&) = delete;
  ZoTiffLoading& operator=(const ZoTiffLoading&) = delete;

  // The decoded picture, as the loaded photo's image() will hold it: until finish(), it may only
  // be read, and only through this reference and pixels() (a copy of the QImage would make the
  // photo's own detach into another buffer).
  const QImage& image() const { return photo_->image_; }
  // The picture's bytes: the loaded photo's image().bits() (its bytes stay where they are).
  uchar* pixels() const { return pixels_; }

  // Waits for the rest of the load and answers the photo, as ZoTiffPhoto::load() does: null,
  // with the reason in `reason` (when given), when the file is refused. Once only. A refused
  // photo's picture stays readable until this object is destroyed.
  std::unique_ptr<ZoTiffPhoto> finish(QString* reason = nullptr);

 private:
  friend class ZoTiffPhoto;
  ZoTiffLoading() = default;
  // Starts the rest of the load on a thread of its own; where none can be started, finish()
  // runs it.
  void start();
  // The rest of the load; throws nothing.
  void complete() noexcept;

  // Destroyed in this order: the photo (whose handles hand the digest their reads until the
  // rest of the load ends) before the digest.
  std::unique_ptr<zotiff::PhotoDigest> digest_;
  std::unique_ptr<zotiff::PreviewGathering> previews_;
  std::unique_ptr<ZoTiffPhoto> photo_;
  uchar* pixels_ = nullptr;
  std::thread rest_;
  bool completed_ = false;  // complete() ran, on the thread or here
  bool loaded_ = false;
  QString reason_;
};

#endif
