// input_maker.cpp - seeds changed by stacked mutations, chosen by splitmix64.
#include "input_maker.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zo::fuzz {

std::uint64_t SplitMix64::next()
{
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

std::uint64_t fnv1a64(const std::uint8_t* bytes, std::size_t size)
{
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
  return hash;
}

std::vector<Seed> readSeeds(const std::vector<std::string>& folders, std::size_t maxLength)
{
  namespace fs = std::filesystem;
  std::vector<Seed> seeds;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file()) names.push_back(it->path().filename().string());
    if (error) throw std::runtime_error("the seeds in " + folder + " cannot be listed");
    // std::string orders as memcmp does: by the bytes' unsigned values, as `LC_ALL=C sort`.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos)
        throw std::runtime_error("a seed's name in " + folder + " holds a line break");
      Seed seed;
      seed.path = folder + "/" + name;
      std::ifstream file(seed.path, std::ios::binary);
      seed.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      if (file.bad() || !file.is_open())
        throw std::runtime_error("the seed " + seed.path + " cannot be read");
      if (seed.bytes.size() > maxLength) seed.bytes.resize(maxLength);
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}

namespace {

// The run's state for one input: its generator, the seeds, the longest input.
class Mutator {
 public:
  Mutator(const std::vector<Seed>& seeds, std::uint64_t seedNumber, std::uint64_t index,
          std::size_t maxLength)
      : seeds_(seeds), random_(mix(mix(seedNumber) ^ index)), maxLength_(maxLength)
  {
  }

  Bytes make()
  {
    Bytes data = seeds_[random_.below(seeds_.size())].bytes;
    const int steps = 1 + int(random_.below(5));
    for (int step = 0; step < steps; ++step) {
      // A mutation that does not apply (a bit flip of no bytes) is drawn again; growing always
      // applies below the longest input and cutting at it, so the loop ends.
      while (!mutate(data)) {
      }
    }
    return data;
  }

 private:
  static std::uint64_t mix(std::uint64_t value) { return SplitMix64(value).next(); }

  bool oneIn(std::uint64_t n) { return random_.below(n) == 0; }

  // A length from 1 to `most` (at least 1), short ones more often than long ones.
  std::size_t length(std::size_t most)
  {
    const std::size_t cap = 1 + random_.below(most);
    return 1 + random_.below(cap);
  }

  std::size_t room(const Bytes& data) const { return maxLength_ - data.size(); }

  void put(Bytes& data, std::size_t at, std::uint64_t value, int width, bool bigEndian)
  {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      data[at + std::size_t(i)] = std::uint8_t(value >> shift);
    }
  }

  std::uint64_t get(const Bytes& data, std::size_t at, int width, bool bigEndian) const
  {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      value |= std::uint64_t(data[at + std::size_t(i)]) << shift;
    }
    return value;
  }

  // A value that sits on a boundary of `width` bytes, or near the input's length.
  std::uint64_t boundary(int width, std::size_t size)
  {
    static const std::uint64_t kCommon[] = {0, 1, 2, 0x10, 0x20, 0x40, 0x64, 0x7f, 0x80, 0xff};
    static const std::uint64_t kWide[] = {0x100,   0x3fff,     0x7fff,     0x8000,    0xffff,
                                          0x10000, 0x7fffffff, 0x80000000, 0xffffffff};
    const std::uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
    switch (random_.below(width == 1 ? 3 : 4)) {
      case 0:
        return kCommon[random_.below(std::size(kCommon))];
      case 1:
        return (0 - kCommon[random_.below(3)]) & mask;  // 0, -1, -2
      case 2:
        return (size + random_.below(5) - 2) & mask;  // the length, +/- 2
      default:
        return kWide[random_.below(std::size(kWide))] & mask;
    }
  }

  // Every draw is a statement of its own or the only one in an expression: the order in which
  // a call's arguments are evaluated differs between compilers, and so would the inputs.
  bool mutate(Bytes& data)
  {
    const std::size_t size = data.size();
    switch (random_.below(tiffHeader(data) ? 13 : 11)) {
      case 0: {  // a bit flipped
        if (size == 0) return false;
        const std::uint8_t bit = std::uint8_t(1u << random_.below(8));
        data[random_.below(size)] ^= bit;
        return true;
      }
      case 1: {  // a byte set to any value
        if (size == 0) return false;
        const std::uint8_t value = std::uint8_t(random_.next());
        data[random_.below(size)] = value;
        return true;
      }
      case 2: {  // 1, 2, 4 or 8 bytes set to a boundary value, in either byte order
        const int width = 1 << random_.below(4);
        if (size < std::size_t(width)) return false;
        const std::size_t at = random_.below(size - std::size_t(width) + 1);
        const std::uint64_t value = boundary(width, size);
        put(data, at, value, width, oneIn(2));
        return true;
      }
      case 3: {  // 1, 2 or 4 bytes read as a number, a little added or taken away
        const int width = 1 << random_.below(3);
        if (size < std::size_t(width)) return false;
        const std::size_t at = random_.below(size - std::size_t(width) + 1);
        const bool bigEndian = oneIn(2);
        const std::uint64_t delta = 1 + random_.below(35);
        const std::uint64_t value = get(data, at, width, bigEndian);
        put(data, at, oneIn(2) ? value + delta : value - delta, width, bigEndian);
        return true;
      }
      case 4: {  // a range erased
        if (size == 0) return false;
        const std::size_t n = length(size);
        const std::size_t at = random_.below(size - n + 1);
        data.erase(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
        return true;
      }
      case 5: {  // new bytes inserted: random ones, or one byte repeated
        if (room(data) == 0) return false;
        const std::size_t n = length(std::min<std::size_t>(room(data), 128));
        Bytes bytes(n, std::uint8_t(random_.next()));
        if (oneIn(2))
          for (std::uint8_t& b : bytes) b = std::uint8_t(random_.next());
        data.insert(data.begin() + std::ptrdiff_t(random_.below(size + 1)), bytes.begin(),
                    bytes.end());
        return true;
      }
      case 6:  // a range of the input repeated elsewhere in it
        return copyRange(data, data);
      case 7:  // a range of another seed (crossover)
        return copyRange(data, seeds_[random_.below(seeds_.size())].bytes);
      case 8: {  // the end cut off
        if (size == 0) return false;
        data.resize(random_.below(size));
        return true;
      }
      case 9: {  // the end extended by zeros, 0xff or a copy of the start
        if (room(data) == 0) return false;
        const std::size_t n = length(std::min<std::size_t>(room(data), 4096));
        const int kind = int(random_.below(3));
        for (std::size_t i = 0; i < n; ++i)
          data.push_back(kind == 0 ? 0 : kind == 1 || size == 0 ? 0xff : data[i % size]);
        return true;
      }
      case 10: {  // two bytes swapped
        if (size < 2) return false;
        const std::size_t a = random_.below(size);
        std::swap(data[a], data[random_.below(size)]);
        return true;
      }
      default:
        return tiffWord(data);
    }
  }

  // Copies a range of `from` into `data`, over its bytes or inserted.
  bool copyRange(Bytes& data, const Bytes& from)
  {
    if (from.empty()) return false;
    const std::size_t n = length(from.size());
    const std::size_t at = random_.below(from.size() - n + 1);
    const Bytes part(from.begin() + std::ptrdiff_t(at), from.begin() + std::ptrdiff_t(at + n));
    if (oneIn(2) && n <= room(data)) {
      data.insert(data.begin() + std::ptrdiff_t(random_.below(data.size() + 1)), part.begin(),
                  part.end());
      return true;
    }
    if (data.size() < n) return false;
    std::copy(part.begin(), part.end(),
              data.begin() + std::ptrdiff_t(random_.below(data.size() - n + 1)));
    return true;
  }

  static bool tiffHeader(const Bytes& data)
  {
    if (data.size() < 8) return false;
    return (data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42);
  }

  // A word of a classic TIFF that says where or how much: the first directory's offset, a
  // directory's entry count or link to the next, an entry's tag, type, count or value.
  enum class Word { kOffset, kEntries, kTag, kType, kCount, kValue };
  struct Place {
    std::size_t at;
    Word word;
  };

  // Sets one word of the TIFF's directories (followed from the header, the links between them
  // and entries that lead to directories) to a value that matters there.
  bool tiffWord(Bytes& data)
  {
    const bool bigEndian = data[0] == 'M';
    const std::size_t size = data.size();
    std::vector<Place> places = {{4, Word::kOffset}};
    std::vector<std::uint64_t> directories, tags;
    std::vector<std::uint64_t> pending = {get(data, 4, 4, bigEndian)};
    // Enough of a large file's directories to choose among, at a bounded cost per input.
    while (!pending.empty() && directories.size() < 256 && places.size() < 8192) {
      const std::uint64_t at = pending.back();
      pending.pop_back();
      if (at < 8 || at + 2 > size ||
          std::find(directories.begin(), directories.end(), at) != directories.end())
        continue;
      directories.push_back(at);
      places.push_back({std::size_t(at), Word::kEntries});
      const std::uint64_t count = get(data, std::size_t(at), 2, bigEndian);
      std::uint64_t entry = at + 2;
      for (std::uint64_t i = 0; i < count && entry + 12 <= size && places.size() < 8192;
           ++i, entry += 12) {
        const std::uint64_t tag = get(data, std::size_t(entry), 2, bigEndian);
        const std::uint64_t type = get(data, std::size_t(entry + 2), 2, bigEndian);
        tags.push_back(tag);
        places.push_back({std::size_t(entry), Word::kTag});
        places.push_back({std::size_t(entry + 2), Word::kType});
        places.push_back({std::size_t(entry + 4), Word::kCount});
        places.push_back({std::size_t(entry + 8), Word::kValue});
        // SubIFDs, EXIF, GPS, interoperability, or any entry of type IFD.
        if (type == 13 || tag == 330 || tag == 34665 || tag == 34853 || tag == 40965)
          pending.push_back(get(data, std::size_t(entry + 8), 4, bigEndian));
      }
      if (entry + 4 <= size) {
        places.push_back({std::size_t(entry), Word::kOffset});
        pending.push_back(get(data, std::size_t(entry), 4, bigEndian));
      }
    }
    const Place place = places[random_.below(places.size())];
    const int width =
        place.word == Word::kEntries || place.word == Word::kTag || place.word == Word::kType ? 2
                                                                                              : 4;
    const std::uint64_t was = get(data, place.at, width, bigEndian);
    std::uint64_t value = 0;
    switch (place.word) {
      case Word::kTag:
        value = tags.empty() || oneIn(4) ? was + random_.below(3) - 1
                                         : tags[random_.below(tags.size())];
        break;
      case Word::kType:
        value = random_.below(19);  // 0 (none) to 18 (IFD8)
        break;
      case Word::kEntries:
      case Word::kCount:
        value = oneIn(2) ? was + random_.below(5) - 2 : boundary(width, size);
        break;
      case Word::kOffset:
      case Word::kValue:
        switch (random_.below(4)) {
          case 0:
            value = directories.empty() ? 8 : directories[random_.below(directories.size())];
            break;
          case 1:
            value = size - random_.below(16) + 4;  // near the end, either side
            break;
          case 2:
            value = was + random_.below(9) - 4;
            break;
          default:
            value = boundary(4, size);
        }
        break;
    }
    put(data, place.at, value, width, bigEndian);
    return true;
  }

  const std::vector<Seed>& seeds_;
  SplitMix64 random_;
  std::size_t maxLength_;
};

}  // namespace

Bytes makeInput(const std::vector<Seed>& seeds, std::uint64_t seedNumber, std::uint64_t index,
                std::size_t maxLength)
{
  return Mutator(seeds, seedNumber, index, maxLength).make();
}

}  // namespace zo::fuzz
