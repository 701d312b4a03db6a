// sha256.cpp - SHA-256 with the x86 SHA extensions (SHA, SSSE3 and SSE4.1), else Qt's.
#include "sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZO_SHA_INSTRUCTIONS 1
#else
#define ZO_SHA_INSTRUCTIONS 0
#endif

namespace zotiff {

namespace {

#if ZO_SHA_INSTRUCTIONS

alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

bool processorHasSha()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("sse4.1");
}

// The compression of `count` 64-byte blocks into `state` (a, b, ..., h), four rounds a step:
// the message words of each step are made from those of the four steps before it.
__attribute__((target("sha,ssse3,sse4.1"))) void compressWithSha(std::uint32_t state[8],
                                                                  const unsigned char* blocks,
                                                                  std::size_t count)
{
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The instructions keep the state as (a, b, e, f) and (c, d, g, h).
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)),
                                   0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (std::size_t block = 0; block < count; ++block, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i words[4];
    for (int step = 0; step < 16; ++step) {
      __m128i& w = words[step % 4];
      if (step < 4) {
        w = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * step)), byteSwap);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] for the four words t of this step.
        __m128i next = _mm_sha256msg1_epu32(w, words[(step + 1) % 4]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(words[(step + 3) % 4], words[(step + 2) % 4], 4));
        w = _mm_sha256msg2_epu32(next, words[(step + 3) % 4]);
      }
      __m128i rounds = _mm_add_epi32(
          w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * step)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, rounds);
      rounds = _mm_shuffle_epi32(rounds, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, rounds);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool processorHasSha()
{
  return false;
}

void compressWithSha(std::uint32_t*, const unsigned char*, std::size_t) {}

#endif

const bool kProcessorHasSha = processorHasSha();

}  // namespace

Sha256::Sha256()
    : processor_(kProcessorHasSha),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
             0x5be0cd19}
{
}

bool Sha256::usesProcessor()
{
  return kProcessorHasSha;
}

void Sha256::compress(const unsigned char* blocks, std::size_t count)
{
  compressWithSha(state_, blocks, count);
}

void Sha256::add(const char* data, std::size_t size)
{
  if (!processor_) {
    qt_.addData(QByteArrayView(data, qsizetype(size)));
    return;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  total_ += size;
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, bytes, taken);
    pendingSize_ += taken;
    bytes += taken;
    size -= taken;
    if (pendingSize_ < sizeof pending_) return;
    compress(pending_, 1);
    pendingSize_ = 0;
  }
  compress(bytes, size / 64);
  pendingSize_ = size % 64;
  std::memcpy(pending_, bytes + size - pendingSize_, pendingSize_);
}

QByteArray Sha256::result()
{
  if (!processor_) return qt_.result();
  // The message ends with a one bit, zeros up to 8 bytes short of a block, and its length in
  // bits, most significant byte first.
  const std::uint64_t bits = total_ * 8;
  unsigned char tail[128] = {};
  std::memcpy(tail, pending_, pendingSize_);
  tail[pendingSize_] = 0x80;
  const std::size_t size = pendingSize_ + 9 <= 64 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  compress(tail, size / 64);
  QByteArray digest(32, '\0');
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = char(state_[i] >> (24 - 8 * j));
  }
  return digest;
}

QByteArray sha256(const char* data, std::size_t size)
{
  Sha256 hash;
  hash.add(data, size);
  return hash.result();
}

}  // namespace zotiff
