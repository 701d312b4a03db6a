// Child process of memory_cap_test: builds its input, caps its own address space at its size plus
// a given headroom, calls one exported entry and prints what came back.
//
//   memory_cap_child ENTRY WIDTH HEIGHT HEADROOM_MB [EDGE_SHIFT]
//
// ENTRY is "compute" (high-quality compute of the whole photo), "compute-recover" (the same with
// foreground recovery after it), "cells" (cell-wise foreground recovery of the computed map) or
// "scale" (the final shaping of an alpha plane by zoScaleAlpha with the given edge shift and a
// blur). For the first three the input is a synthetic photo: textured noise around a keep disc,
// with the band to compute as a ring around it and cut marks outside. Every plane has a guard
// margin on each side filled with a known byte.
//
// Output, one line. The compute entries print "result R decodes D guards G", where D is 1 when
// every map value of the photo is a user mark where the user put one and even elsewhere, and G is
// 1 when no byte of any guard margin changed. The shaping, which may throw, is called as a host
// calls it, inside a try block; it prints "result R guards G" when it returned R, or
// "caught KIND guards G" when the host caught KIND: "bad_alloc", "image-library-memory" (the
// image library's out-of-memory error), "image-library N" (its error N), "int N" or "other".
// With the address sanitizer (which cannot run under an address-space cap) it prints "skip" and
// does nothing else. Exit status 0 whenever the line was printed.
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zoipellix40.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZO_CHILD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZO_CHILD_SANITIZED 1
#endif
#endif

namespace {

constexpr uint8_t kKeep = 255;
constexpr uint8_t kCut = 1;
constexpr uint8_t kBand = 126;
constexpr uint8_t kGuard = 0xA7;
constexpr size_t kGuardBytes = 4096;

// A plane of rows x rowBytes with kGuardBytes of kGuard before it, after it and after each row.
struct GuardedPlane {
  size_t rowBytes = 0, stride = 0, rows = 0;
  std::vector<uint8_t> storage;

  GuardedPlane(size_t rowBytes_, size_t rows_)
      : rowBytes(rowBytes_), stride(rowBytes_ + 64), rows(rows_)
  {
    storage.assign(stride * rows + 2 * kGuardBytes, kGuard);
  }
  uint8_t* row(size_t y) { return storage.data() + kGuardBytes + y * stride; }
  uint8_t* data() { return row(0); }
  bool guardsIntact() const
  {
    for (size_t i = 0; i < storage.size(); ++i) {
      const bool inside = i >= kGuardBytes && i < kGuardBytes + stride * rows &&
                          (i - kGuardBytes) % stride < rowBytes;
      if (!inside && storage[i] != kGuard) return false;
    }
    return true;
  }
};

// Bytes of address space the process holds now.
size_t addressSpaceBytes()
{
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return read == 1 ? pages * 4096ul : 0;
}

uint32_t nextRandom(uint32_t& state)
{
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Caps the address space at what the process holds now plus `headroomMb`; false when it cannot.
bool capAddressSpace(long headroomMb)
{
  const size_t base = addressSpaceBytes();
  struct rlimit cap;
  cap.rlim_cur = base + static_cast<size_t>(headroomMb) * 1024 * 1024;
  cap.rlim_max = RLIM_INFINITY;
  return base != 0 && setrlimit(RLIMIT_AS, &cap) == 0;
}

// The compute entries over the synthetic photo; see the top of the file.
int runCompute(const std::string& entry, int w, int h, long headroomMb)
{
  GuardedPlane image(static_cast<size_t>(w) * 4, h);
  GuardedPlane output(static_cast<size_t>(w) * 4, h);
  GuardedPlane map(static_cast<size_t>(w), h);
  GuardedPlane aux(static_cast<size_t>(w), h);
  const double cx = w / 2.0, cy = h / 2.0;
  const double inner = 0.3 * (w < h ? w : h), outer = 0.4 * (w < h ? w : h);
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy;
      const double r2 = dx * dx + dy * dy;
      const bool fg = r2 < ((inner + outer) / 2) * ((inner + outer) / 2);
      uint8_t* px = image.row(y) + 4 * static_cast<size_t>(x);
      for (int c = 0; c < 3; ++c) {
        const int base = fg ? 180 - 40 * c : 40 + 50 * c;
        px[c] = static_cast<uint8_t>(base + static_cast<int>(nextRandom(state) % 41) - 20);
      }
      px[3] = 255;
      std::memcpy(output.row(y) + 4 * static_cast<size_t>(x), px, 4);
      const uint8_t m = r2 < inner * inner ? kKeep : r2 < outer * outer ? kBand : kCut;
      map.row(y)[x] = m;
      aux.row(y)[x] = m;
    }
  }

  ZOPSStructMsk2 request;
  std::memset(&request, 0, sizeof request);
  request.image = image.data();
  request.imageStride = static_cast<int32_t>(image.stride);
  request.map = map.data();
  request.mapStride = static_cast<int32_t>(map.stride);
  request.output = output.data();
  request.outputStride = static_cast<int32_t>(output.stride);
  request.aux = aux.data();
  request.auxStride = static_cast<int32_t>(aux.stride);
  request.width = w;
  request.height = h;
  request.roiWidth = w;
  request.roiHeight = h;
  request.recoverAfter = entry == "compute-recover" ? 1 : 0;
  if (entry == "cells") {
    // The recovery reads a computed map: soft values across the band.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (map.row(y)[x] == kBand) map.row(y)[x] = static_cast<uint8_t>(2 * ((x + y) % 128));
  }
  std::vector<uint8_t> marks(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) std::memcpy(&marks[static_cast<size_t>(y) * w], map.row(y), w);

  if (!capAddressSpace(headroomMb)) {
    std::fprintf(stderr, "cannot cap the address space\n");
    return 2;
  }

  const int32_t result =
      entry == "cells" ? zoRecoverForegroundCell(&request) : zoKeepCutToAlpha(&request, 1);

  // The map decodes: user marks where the user put them, even values elsewhere (the cell-wise
  // recovery does not write the map at all).
  bool decodes = true;
  for (int y = 0; y < h && decodes; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t before = marks[static_cast<size_t>(y) * w + x];
      const uint8_t now = map.row(y)[x];
      const bool mark = before == kKeep || before == kCut;
      if ((mark && now != before) || (!mark && (now & 1) != 0)) {
        decodes = false;
        break;
      }
    }
  }
  const bool guards =
      image.guardsIntact() && output.guardsIntact() && map.guardsIntact() && aux.guardsIntact();
  std::printf("result %d decodes %d guards %d\n", result, decodes ? 1 : 0, guards ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

// The final shaping of an alpha plane: a soft disc with user marks around it, shaped with the
// edge shift `shift`, a blur and the final pass, inside the host's try block.
int runScale(int w, int h, long headroomMb, int shift)
{
  GuardedPlane alpha(static_cast<size_t>(w), h);
  const double cx = w / 2.0, cy = h / 2.0, r = 0.35 * (w < h ? w : h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      alpha.row(y)[x] = d < r - 8 ? kKeep : d > r + 8 ? kCut : static_cast<uint8_t>(2 * (x % 100));
    }
  }
  if (!capAddressSpace(headroomMb)) {
    std::fprintf(stderr, "cannot cap the address space\n");
    return 2;
  }

  std::string outcome;
  try {
    const int32_t result = zoScaleAlpha(alpha.data(), static_cast<int32_t>(alpha.stride), w, h, 230,
                                        20, 0.5f, shift, 1);
    outcome = "result " + std::to_string(result);
  } catch (const std::bad_alloc&) {
    outcome = "caught bad_alloc";
  } catch (const cv::Exception& e) {
    outcome = e.code == cv::Error::StsNoMem ? "caught image-library-memory"
                                            : "caught image-library " + std::to_string(e.code);
  } catch (int code) {
    outcome = "caught int " + std::to_string(code);
  } catch (...) {
    outcome = "caught other";
  }
  std::printf("%s guards %d\n", outcome.c_str(), alpha.guardsIntact() ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef ZO_CHILD_SANITIZED
  (void)argc;
  (void)argv;
  std::printf("skip\n");
  return 0;
#else
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: memory_cap_child ENTRY WIDTH HEIGHT HEADROOM_MB [EDGE_SHIFT]\n");
    return 2;
  }
  const std::string entry = argv[1];
  const int w = std::atoi(argv[2]);
  const int h = std::atoi(argv[3]);
  const long headroomMb = std::atol(argv[4]);
  const bool scale = entry == "scale";
  if (w < 64 || h < 64 || headroomMb < 0 || scale != (argc == 6) ||
      (!scale && entry != "compute" && entry != "compute-recover" && entry != "cells")) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  return scale ? runScale(w, h, headroomMb, std::atoi(argv[5]))
               : runCompute(entry, w, h, headroomMb);
#endif
}
