// photo_digest.cpp - a photo file's digest from the bytes its handles read.
#include "photo_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace zotiff {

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
  hash_.add(data + (next_ - offset), size_t(end - next_));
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
    if (end > next_) {
      hash_.add(first->second.constData() + (next_ - first->first), size_t(end - next_));
      next_ = end;
    }
    aheadBytes_ -= std::uint64_t(first->second.size());
    ahead_.erase(first);
  }
}

bool PhotoDigest::readTo(std::uint64_t end)
{
  std::vector<char> block;
  try {
    block.resize(size_t(std::min<std::uint64_t>(end - next_, std::uint64_t(1) << 20)));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  while (next_ < end) {
    const size_t want = size_t(std::min<std::uint64_t>(end - next_, block.size()));
    const ssize_t got = ::pread(fd_, block.data(), want, off_t(next_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {
      if (end == UINT64_MAX) return true;
      errno = EIO;
      return false;
    }
    readHere_ += std::uint64_t(got);
    hash_.add(block.data(), size_t(got));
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
  *digest = hash_.result();
  *size = next_;
  return true;
}

}  // namespace zotiff
