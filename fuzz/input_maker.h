// input_maker.h - the inputs a fixed-seed fuzz run tries, made without the fuzzer's feedback.
//
// A run of the suite must try the same inputs on every machine, in every folder and every
// environment. libFuzzer chooses its inputs by the coverage they reach and the values the code
// compares, and both move with addresses, paths and threads; the inputs made here depend on
// nothing but the seeds' bytes, the order of their names, a seed number, an index and the longest
// input allowed. Input n is one seed changed by a few stacked mutations (bit flips, bytes and words
// set to boundary values in either byte order, ranges inserted, erased, duplicated or copied from
// another seed, the end cut or extended, and in a TIFF file the words of its directories), each
// chosen by a generator of our own (splitmix64), never by a library's random numbers, whose
// sequences differ between library versions.
#ifndef ZO_FUZZ_INPUT_MAKER_H
#define ZO_FUZZ_INPUT_MAKER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zo::fuzz {

using Bytes = std::vector<std::uint8_t>;

// splitmix64 (Steele, Lea and Flood), as published: the same numbers on every platform.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A number below `n` (n > 0); the small bias of the modulo does not matter here.
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

// One seed: its path (as the fuzz target is given it) and its bytes, cut to the longest input
// the run allows (as libFuzzer cuts a longer file it is given).
struct Seed {
  std::string path;
  Bytes bytes;
};

// The regular files directly inside each of `folders`, folder by folder in the order given, each
// folder's files in the byte order of their names. Throws std::runtime_error when a folder cannot
// be read, a file cannot be read, or a name holds a line break (run lists are one path a line).
std::vector<Seed> readSeeds(const std::vector<std::string>& folders, std::size_t maxLength);

// Input `index` of the run of `seedNumber` over `seeds` (not empty), at most `maxLength` bytes
// (at least 1). Input n is the same whatever number of inputs the run makes.
Bytes makeInput(const std::vector<Seed>& seeds, std::uint64_t seedNumber, std::uint64_t index,
                std::size_t maxLength);

// 64-bit FNV-1a of `bytes`, as the fuzz targets' list of inputs writes it (input_log.cpp).
std::uint64_t fnv1a64(const std::uint8_t* bytes, std::size_t size);

}  // namespace zo::fuzz

#endif
