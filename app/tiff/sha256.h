// sha256.h - the SHA-256 digest the safe writer's marks name, taken with the processor's SHA
// instructions where it has them, else with Qt's QCryptographicHash.
//
// A save names the digests of a photo's old and new contents in its marks (save_mark.h), so it
// hashes every byte it writes, and a 70 MB photo more than once. Qt's SHA-256 takes about 450 ms
// for 70 MB on the machine this was measured on (an x86-64 with the SHA extensions); the
// processor's instructions take about 57 ms. Both give the same digest, the standard one
// (FIPS 180-4); which is used is decided once, by what the processor offers.
#ifndef SHA256_H
#define SHA256_H

#include <QByteArray>
#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>

namespace zotiff {

// An SHA-256 digest taken in parts. Not copyable; one object per digest.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `size` bytes at `data` to the digested bytes.
  void add(const char* data, std::size_t size);
  // The 32-byte digest of all bytes added. The object is not used afterwards.
  QByteArray result();

  // Whether the processor's SHA instructions are used.
  static bool usesProcessor();

 private:
  void compress(const unsigned char* blocks, std::size_t count);

  bool processor_;
  QCryptographicHash qt_{QCryptographicHash::Sha256};  // used when the processor has none
  std::uint32_t state_[8];
  unsigned char pending_[64];
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

// The SHA-256 digest of `size` bytes at `data`.
QByteArray sha256(const char* data, std::size_t size);

}  // namespace zotiff

#endif
