// photo_digest.cpp - a photo file's digest from the bytes its handles read.
#include "photo_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace zotiff {

PhotoDigest::PhotoDigest(int fd, std::uint64_t hashingLimit)
    : fd_(fd), hashingLimit_(std::max<std::uint64_t>(hashingLimit, 1))
{
  try {
    hasher_ = std::thread([this] { hashing(); });
  } catch (const std::system_error&) {
    // No thread for it: the reads hash their bytes themselves.
  }
}

PhotoDigest::~PhotoDigest()
{
  {
    const std::lock_guard<std::mutex> lock(handOverMutex_);
    stop_ = true;
  }
  handedOver_.notify_all();
  if (hasher_.joinable()) hasher_.join();
}

std::uint64_t PhotoDigest::mostHashing() const
{
  const std::lock_guard<std::mutex> lock(handOverMutex_);
  return mostHashing_;
}

void PhotoDigest::hashing() noexcept
{
  std::unique_lock<std::mutex> lock(handOverMutex_);
  for (;;) {
    handedOver_.wait(lock, [this] { return stop_ || !parts_.empty(); });
    // Stopped before finish() waited for the hashing: the digest is not wanted.
    if (stop_) return;
    const Part part = std::move(parts_.front());
    parts_.pop_front();
    lock.unlock();
    const qsizetype size = part.bytes.size() - part.from;
    hash_.add(part.bytes.constData() + part.from, size_t(size));
    lock.lock();
    hashingBytes_ -= std::uint64_t(size);
    hashed_.notify_all();
  }
}

void PhotoDigest::add(Part part)
{
  const std::uint64_t size = std::uint64_t(part.bytes.size() - part.from);
  if (size == 0) return;
  if (!hasher_.joinable()) {
    hash_.add(part.bytes.constData() + part.from, size_t(size));
    return;
  }
  std::unique_lock<std::mutex> lock(handOverMutex_);
  // Within the limit, or whatever its size when nothing waits to be hashed.
  hashed_.wait(lock, [&] { return hashingBytes_ == 0 || hashingBytes_ + size <= hashingLimit_; });
  try {
    parts_.push_back(std::move(part));
  } catch (const std::bad_alloc&) {
    // No room to hand it over: hashed here once the thread has hashed what it holds.
    hashed_.wait(lock, [&] { return hashingBytes_ == 0; });
    hash_.add(part.bytes.constData() + part.from, size_t(size));
    return;
  }
  hashingBytes_ += size;
  mostHashing_ = std::max(mostHashing_, hashingBytes_);
  lock.unlock();
  handedOver_.notify_one();
}

void PhotoDigest::add(const char* data, std::uint64_t size)
{
  if (size == 0) return;
  if (hasher_.joinable()) {
    try {
      add(Part{QByteArray(data, qsizetype(size)), 0});
      return;
    } catch (const std::bad_alloc&) {
      // No memory for a copy: hashed here, in order, once the thread is done.
    }
    settle();
  }
  hash_.add(data, size_t(size));
}

void PhotoDigest::settle()
{
  std::unique_lock<std::mutex> lock(handOverMutex_);
  hashed_.wait(lock, [this] { return hashingBytes_ == 0; });
}

void PhotoDigest::take(std::uint64_t offset, const char* data, std::uint64_t size)
{
  if (size == 0) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t end = offset + size;
  if (end <= next_) return;
  if (offset > next_ && offset - next_ <= kSmallGap) {
    // A few bytes no one reads (a writer's padding between blocks): read here rather than
    // keep all that follows.
    if (!readTo(offset)) error_ = errno;
    if (error_ != 0) return;
  }
  if (offset > next_) {
    // Ahead of the digest: kept until it gets there, unless that keeps too much; then the
    // bytes between are read here, up to this read (others kept meanwhile are taken on the
    // way).
    if (aheadBytes_ + size <= kAheadLimit && keep(offset, data, size)) return;
    while (next_ < offset && error_ == 0) {
      const std::uint64_t to = ahead_.empty() ? offset : std::min(offset, ahead_.begin()->first);
      if (to > next_ && !readTo(to)) error_ = errno;
      drain();
    }
    if (error_ != 0 || end <= next_) return;
  }
  add(data + (next_ - offset), end - next_);
  next_ = end;
  drain();
}

bool PhotoDigest::keep(std::uint64_t offset, const char* data, std::uint64_t size)
{
  try {
    QByteArray& kept = ahead_[offset];
    if (std::uint64_t(kept.size()) < size) {
      const QByteArray bytes(data, qsizetype(size));
      aheadBytes_ += size - std::uint64_t(kept.size());
      mostKept_ = std::max(mostKept_, aheadBytes_);
      kept = bytes;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void PhotoDigest::drain()
{
  for (;;) {
    if (ahead_.empty()) return;
    if (ahead_.begin()->first > next_) {
      // Padding before a kept read is read here; a larger gap waits for the handles.
      if (ahead_.begin()->first - next_ > kSmallGap || error_ != 0) return;
      if (!readTo(ahead_.begin()->first)) {
        error_ = errno;
        return;
      }
    }
    const auto first = ahead_.begin();
    const std::uint64_t end = first->first + std::uint64_t(first->second.size());
    aheadBytes_ -= std::uint64_t(first->second.size());
    if (end > next_) {
      // The kept bytes themselves are handed over.
      add(Part{std::move(first->second), qsizetype(next_ - first->first)});
      next_ = end;
    }
    ahead_.erase(first);
  }
}

bool PhotoDigest::readTo(std::uint64_t end)
{
  constexpr std::uint64_t kReadBytes = std::uint64_t(1) << 20;
  while (next_ < end) {
    // Each read into a block of its own, which goes to the hashing thread as it is.
    QByteArray block;
    try {
      block.resize(qsizetype(std::min(end - next_, kReadBytes)));
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return false;
    }
    const ssize_t got = ::pread(fd_, block.data(), size_t(block.size()), off_t(next_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {
      if (end == UINT64_MAX) return true;
      errno = EIO;
      return false;
    }
    readHere_ += std::uint64_t(got);
    block.truncate(qsizetype(got));
    add(Part{std::move(block), 0});
    next_ += std::uint64_t(got);
  }
  return true;
}

bool PhotoDigest::finish(QByteArray* digest, std::uint64_t* size)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  drain();
  while (!ahead_.empty() && error_ == 0) {
    if (!readTo(ahead_.begin()->first)) error_ = errno;
    drain();
  }
  if (error_ == 0 && !readTo(UINT64_MAX)) error_ = errno;
  if (error_ != 0) {
    errno = error_;
    return false;
  }
  settle();
  *digest = hash_.result();
  *size = next_;
  return true;
}

}  // namespace zotiff
