// photo_loading.cpp - loading a photo: its picture decoded, the rest of the load on a thread of
// its own.
#include "photo_loading.h"

#include <system_error>
#include <utility>

#include "photo_digest.h"
#include "preview_pages.h"

std::unique_ptr<ZoTiffPhoto> ZoTiffPhoto::load(const QByteArray& path, QString* reason)
{
  const std::unique_ptr<ZoTiffLoading> loading = startLoad(path, reason);
  return loading ? loading->finish(reason) : nullptr;
}

std::unique_ptr<ZoTiffLoading> ZoTiffPhoto::startLoad(const QByteArray& path, QString* reason)
{
  std::unique_ptr<ZoTiffLoading> loading(new ZoTiffLoading);
  loading->previews_ = std::make_unique<zotiff::PreviewGathering>();
  loading->photo_ = openPicture(path, &loading->digest_, loading->previews_.get(), reason);
  if (!loading->photo_) return nullptr;
  loading->start();
  return loading;
}

ZoTiffLoading::~ZoTiffLoading()
{
  if (rest_.joinable()) rest_.join();
}

void ZoTiffLoading::start()
{
  // Taken before anything else holds the picture: no detach moves its bytes afterwards.
  pixels_ = photo_->image_.bits();
  try {
    rest_ = std::thread([this] { complete(); });
  } catch (const std::system_error&) {
    // No thread for it: finish() runs it.
  }
}

void ZoTiffLoading::complete() noexcept
{
  try {
    loaded_ = photo_->completeLoad(digest_.get(), *previews_, &reason_);
  } catch (...) {
    // completeLoad words what it throws; a reason that cannot be worded still refuses.
    loaded_ = false;
  }
  completed_ = true;
}

std::unique_ptr<ZoTiffPhoto> ZoTiffLoading::finish(QString* reason)
{
  if (rest_.joinable()) rest_.join();
  if (!completed_) complete();
  if (!loaded_ || !photo_) {
    if (reason) *reason = reason_;
    return nullptr;
  }
  return std::move(photo_);
}
