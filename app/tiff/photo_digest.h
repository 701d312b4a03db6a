// photo_digest.h - the SHA-256 digest of a photo's file, taken from the bytes libtiff's handles
// read while the photo is loaded, so that loading reads the file once.
//
// The bytes reach the digest in the file's order. A read that starts where the digest stands
// (or before it and reaches past it) is added at once; one that starts further on is kept until
// the digest reaches it, as decoding threads that take the blocks in turn deliver them a few
// blocks apart. Kept bytes are bounded (kAheadLimit): past that, the bytes between the digest
// and the first kept read are read here, as are a few bytes of padding between blocks. A read of
// bytes the digest already holds adds nothing.
// What no handle read (the gaps between blocks, a preview no one decodes, the file's end) is
// read by finish(). Where the digest and the decoding meet, the digest is therefore of the very
// bytes the picture was decoded from; a change another program makes while the photo loads
// makes the file differ from it later, as a change after the load does.
#ifndef PHOTO_DIGEST_H
#define PHOTO_DIGEST_H

#include <QByteArray>

#include <cstdint>
#include <map>
#include <mutex>

#include "sha256.h"

namespace zotiff {

class PhotoDigest {
 public:
  // The most bytes between the digest and a read ahead of it that are read here at once
  // rather than waited for: padding a writer left between blocks, or a directory that no
  // handle reads because a tag editor wrote a new one elsewhere (tiffset leaves a page's old
  // one, about 600 bytes, between its strips and the next page's). Kept instead, everything
  // after such a gap was copied until the end of the load: 0.2 s a 24 MB page on the build
  // machine. Blocks of a picture large enough to be decoded on several threads are larger, so
  // a block that comes out of order is still kept rather than read twice.
  static constexpr std::uint64_t kSmallGap = 4096;
  // The most bytes of reads ahead of the digest kept at once (a 24 MP LZW photo decoded on
  // eight threads keeps about one strip a thread).
  static constexpr std::uint64_t kAheadLimit = std::uint64_t(64) << 20;

  // The digest of the open file `fd`, which must stay open while this object is used.
  explicit PhotoDigest(int fd) : fd_(fd) {}
  PhotoDigest(const PhotoDigest&) = delete;
  PhotoDigest& operator=(const PhotoDigest&) = delete;

  // Takes `size` bytes at `data`, read from the file at `offset`. Safe to call from several
  // threads at once; throws nothing (it runs inside libtiff's reads): bytes that find no memory
  // to be kept in are read again later, and a read of its own that fails is told by finish().
  void take(std::uint64_t offset, const char* data, std::uint64_t size);

  // Reads what no handle read, to the file's end, and answers the digest of the whole file in
  // `digest` and its size in `size`; false with errno set when it cannot be read (EIO where the
  // file ends before bytes read earlier: it was cut while it was read). Called once, when no
  // handle reads any more.
  bool finish(QByteArray* digest, std::uint64_t* size);

  // The bytes this object read itself so far (not those the handles delivered).
  std::uint64_t bytesReadHere() const { return readHere_; }
  // The most bytes of reads ahead of the digest it kept at once so far.
  std::uint64_t mostKept() const { return mostKept_; }

 private:
  // Keeps a read ahead of the digest; false when there is no memory for it.
  bool keep(std::uint64_t offset, const char* data, std::uint64_t size);
  // Adds what the kept reads hold from where the digest stands, as far as they reach.
  void drain();
  // Reads the file from where the digest stands up to `end` (to the file's end for
  // UINT64_MAX) into the digest; false with errno set when it cannot, or ends before `end`.
  bool readTo(std::uint64_t end);

  const int fd_;
  std::mutex mutex_;
  Sha256 hash_;
  std::uint64_t next_ = 0;                      // the bytes before it are in the digest
  std::map<std::uint64_t, QByteArray> ahead_;   // reads past next_, by offset
  std::uint64_t aheadBytes_ = 0;
  std::uint64_t mostKept_ = 0;
  std::uint64_t readHere_ = 0;
  int error_ = 0;  // a read of readTo that failed while a handle delivered bytes
};

}  // namespace zotiff

#endif
