// sha256.h - the SHA-256 digest the safe writer's marks name, taken by OpenSSL's libcrypto.
//
// A save names the digests of a photo's old and new contents in its marks (save_mark.h), so it
// hashes every byte it writes, and a 70 MB photo more than once. libcrypto uses the processor's
// SHA instructions where it has them: about 1.7 GB/s on the machine this was measured on (an
// x86-64 with the SHA extensions), where Qt's QCryptographicHash takes some 450 ms for 70 MB.
#ifndef SHA256_H
#define SHA256_H

#include <QByteArray>

#include <cstddef>
#include <memory>

namespace zotiff {

// An SHA-256 digest taken in parts. Not copyable; one object per digest. Throws std::bad_alloc
// when libcrypto cannot make its context.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `size` bytes at `data` to the digested bytes.
  void add(const char* data, std::size_t size);
  // The 32-byte digest of all bytes added. The object is not used afterwards.
  QByteArray result();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The SHA-256 digest of `size` bytes at `data`.
QByteArray sha256(const char* data, std::size_t size);

}  // namespace zotiff

#endif
