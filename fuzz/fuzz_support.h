// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes into arguments, and
// planes allocated at exactly the size their arguments claim (so AddressSanitizer sees any access
// past them). Every target checks more than "no crash"; a broken expectation ends the run through
// FUZZ_CHECK, which prints the condition and aborts, so libFuzzer keeps the input.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace zo::fuzz {

// The system's id of this process, in the targets that see a fixed one through getpid
// (process_id.cpp).
long realProcessId();

// Reads fixed-size little-endian values from the input; past its end every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() { return static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32); }
  float f32()
  {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  bool empty() const { return pos_ >= size_; }

  // A size from lo to hi: one selector byte, then a raw int32 when its top bits ask for one.
  int32_t size(int32_t lo, int32_t hi)
  {
    const uint8_t s = u8();
    if (s >= 250) return i32();
    return lo + static_cast<int32_t>(s % static_cast<uint32_t>(hi - lo + 1));
  }
  // A coordinate: mostly near the plane, sometimes anywhere in the int range or at its ends.
  int32_t coordinate(int32_t span)
  {
    const uint8_t s = u8();
    const int64_t near = std::min<int64_t>(std::max<int64_t>(span, 0), 4096) + 40;
    if (s < 200) return static_cast<int32_t>(s % near) - 20;
    if (s < 240) return i32();
    if (s < 248) return std::numeric_limits<int32_t>::min() + (s - 240);
    return std::numeric_limits<int32_t>::max() - (s - 248);
  }
  // A float: ordinary values, the special ones, or raw bits.
  float real(float typical)
  {
    switch (u8() % 8) {
      case 0:
        return 0.0f;
      case 1:
        return typical * static_cast<float>(u8()) / 255.0f;
      case 2:
        return std::numeric_limits<float>::infinity();
      case 3:
        return -std::numeric_limits<float>::infinity();
      case 4:
        return std::numeric_limits<float>::quiet_NaN();
      case 5:
        return 1.0e30f;
      case 6:
        return -typical * static_cast<float>(u8()) / 255.0f;
      default:
        return f32();
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A caller plane of width x height pixels of `bytes` bytes at `stride`: exactly the bytes the
// arguments claim when they describe a plane, else a small block the entry must not touch.
struct Plane {
  std::vector<uint8_t> bytes;
  bool isPlane = false;
  bool tooLarge = false;  // a plane the targets do not allocate: the input is skipped

  Plane(int32_t stride, int32_t width, int32_t height, int pixelBytes)
  {
    const bool claimed = width > 0 && height > 0 && stride >= int64_t{width} * pixelBytes;
    isPlane = claimed && int64_t{stride} * height < (int64_t{1} << 24);
    tooLarge = claimed && !isPlane;
    const size_t n =
        isPlane ? static_cast<size_t>(int64_t{stride} * (height - 1) + int64_t{width} * pixelBytes)
                : 16;
    bytes.assign(n, 0);
  }
  uint8_t* data() { return bytes.data(); }
  uint8_t& at(int32_t stride, int x, int y, int pixelBytes, int channel = 0)
  {
    return bytes[static_cast<size_t>(int64_t{stride} * y + int64_t{x} * pixelBytes + channel)];
  }
};

// A stride for a plane of `width` pixels: the row with a little padding, or now and then any value.
inline int32_t strideFor(Input& in, int32_t width, int pixelBytes)
{
  const uint8_t s = in.u8();
  if (s >= 245) return in.i32();
  return static_cast<int32_t>(int64_t{width} * pixelBytes + (s % 5));
}

// True when the arguments describe a plane the fuzz targets allocate (the sizes they use are
// small).
inline bool describesPlane(int32_t stride, int32_t width, int32_t height, int pixelBytes)
{
  return width > 0 && height > 0 && stride >= int64_t{width} * pixelBytes &&
         int64_t{stride} * height < (int64_t{1} << 24);
}

// Distance from pixel (px, py) to the segment (x0, y0)-(x1, y1), in long double. The line drawing
// paints pixels up to about radius + 1.66 from the segment of a stroke (measured over directions
// and radii 0 to 15); the targets allow radius + 1.75.
inline long double segmentDistance(long double px, long double py, long double x0, long double y0,
                                   long double x1, long double y1)
{
  const long double dx = x1 - x0, dy = y1 - y0;
  const long double len2 = dx * dx + dy * dy;
  long double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const long double ex = x0 + t * dx - px, ey = y0 + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

}  // namespace zo::fuzz
