// The engine's image containers and the arithmetic wrappers over their regions of interest.
//
// IMG<T,n> is a header over a pixel buffer of w x h pixels with n interleaved channels of element
// type T, plus a movable region of interest (ROI). The buffer is either the engine's own (allocated
// by the constructor and released by the destructor) or the caller's (wrapped, never released).
// GIMG<T> (one channel) and IMG3<T> (three interleaved channels) are the same header in the two
// shapes the engine uses. The wrappers at the bottom (Mul, Div, Add, Set, Copy, Convert) run an
// image primitive over the destination's region and record its status in the destination.
//
// Images own raw storage, so they cannot be copied; they can be moved (the moved-from image is
// left empty and releases nothing). Images are not locked: inside a parallel loop each thread
// touches its own rows only.
#pragma once

#include <cstdint>
#include <type_traits>

namespace zo::detail {

// Storage of an image as chosen by the allocation rule (see IMG's constructor).
struct ImageStorage {
  void* data = nullptr;
  int step = 0;
  bool aligned = false;  // from the aligned allocator (else the heap, or nothing when data is null)
};

// The allocation rule for `rowBytes` bytes by `height` lines, sizes in 64 bits:
// 1. the aligned allocator (prim::allocateRows), which chooses the step;
// 2. else the heap, with step = rowBytes rounded down to a multiple of 16, plus 16;
// 3. else throws the integer 102.
// A width or height of 0 gives empty storage (null data, no allocation); a negative one, or a size
// whose step does not fit an int, throws 102 (such an image can never be allocated).
// Exported by the shared library (with releaseImageStorage) so that its callers can make images.
__attribute__((visibility("default"))) ImageStorage allocateImageStorage(int64_t rowBytes,
                                                                         int64_t height);

// Releases storage from allocateImageStorage by its kind; null data is ignored.
__attribute__((visibility("default"))) void releaseImageStorage(void* data, bool aligned) noexcept;

}  // namespace zo::detail

// A header over a w x h image of n interleaved channels of T with a region of interest.
//
// Invariants: a pixel (x, y) of the region starts at roiData + y * step bytes + x * n elements;
// after construction the region is the whole image. At most one of ippAllocated and external is
// set; when neither is set and data is not null, the buffer is heap storage owned by the image.
// `status` is 1 after construction and then holds the status of the last wrapper (below) that
// wrote into the image: 0 (prim::kOk) on success, a negative prim::Status otherwise.
template <class T, int n>
class IMG {
 public:
  static_assert(n == 1 || n == 3, "images have one or three interleaved channels");

  T* data = nullptr;          // first element of the whole buffer
  bool ippAllocated = false;  // the buffer came from the aligned allocator
  bool external = false;      // the buffer belongs to the caller and is never released
  T* roiData = nullptr;       // first element of the region of interest
  int32_t step = 0;           // bytes per line of the buffer
  int32_t fullWidth = 0;      // width of the whole image in pixels
  int32_t fullHeight = 0;     // height of the whole image in pixels
  int32_t roiW = 0;           // width of the region of interest in pixels
  int32_t roiH = 0;           // height of the region of interest in pixels
  int32_t status = 1;         // status of the last wrapper that wrote here; 1 after construction

  // With a non-null `buffer`: wraps the caller's memory of w x h pixels whose lines are `stride`
  // bytes apart. Nothing is checked or copied; the caller keeps the buffer alive for the header's
  // lifetime and the header never releases it.
  // With a null `buffer`: allocates w x h pixels by the allocation rule (stride is ignored): the
  // aligned allocator first, the heap second (step = row bytes rounded down to 16, plus 16), and
  // throws the integer 102 when neither supplies the storage or when the size cannot be allocated
  // at all (negative, or a line longer than 2^31 - 1 bytes). Sizes are computed in 64 bits, so an
  // image is either fully allocated or not created. A width or height of 0 gives an empty image
  // (null data). The pixels of a new buffer are undefined.
  IMG(int w, int h, T* buffer, int stride)
  {
    fullWidth = roiW = w;
    fullHeight = roiH = h;
    if (buffer != nullptr) {
      external = true;
      step = stride;
      data = roiData = buffer;
      return;
    }
    const zo::detail::ImageStorage s = zo::detail::allocateImageStorage(
        static_cast<int64_t>(w) * n * static_cast<int64_t>(sizeof(T)), h);
    data = roiData = static_cast<T*>(s.data);
    step = s.step;
    ippAllocated = s.aligned;
  }

  IMG(const IMG&) = delete;
  IMG& operator=(const IMG&) = delete;

  // Takes over the other image's buffer and region; the other image is left empty (null data,
  // 0 x 0, not owning anything).
  IMG(IMG&& other) noexcept { take(other); }
  IMG& operator=(IMG&& other) noexcept
  {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }

  // Moves the region's origin by dx pixels and dy lines; roiW shrinks by dx and roiH by dy, so the
  // far edges stay where they were. Negative values move the origin back and enlarge the region.
  // Nothing is checked: the caller keeps the region inside the buffer.
  virtual void border(int dx, int dy)
  {
    roiData = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(roiData) +
                                   static_cast<int64_t>(dy) * step) +
              static_cast<int64_t>(dx) * n;
    roiW -= dx;
    roiH -= dy;
  }

  // Makes the region the whole image again.
  virtual void restoreRect()
  {
    roiData = data;
    roiW = fullWidth;
    roiH = fullHeight;
  }

  // Releases an owned buffer by its kind. Declared after border and restoreRect: the virtual slots
  // are border, restoreRect, then the destructor (and its deleting form), the order in which
  // callers built against the engine's images call them.
  virtual ~IMG() { release(); }

  // One-channel images: border(x, y), then the region grows by dw columns and dh lines. From a
  // whole image this is the region at (x, y) of (fullWidth - x + dw) x (fullHeight - y + dh)
  // pixels. Not checked, like border.
  void roiRect(int x, int y, int dw, int dh)
  {
    static_assert(n == 1, "roiRect is defined for one-channel images");
    border(x, y);
    roiW += dw;
    roiH += dh;
  }

  // First element of line y of the region (y may lie outside the region; nothing is checked).
  T* roiRow(int y) const
  {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(roiData) +
                                static_cast<int64_t>(y) * step);
  }
  // First element of pixel (x, y) of the region (not checked).
  T* roiPixel(int x, int y) const { return roiRow(y) + static_cast<int64_t>(x) * n; }

 private:
  void release() noexcept
  {
    if (data != nullptr && !external) zo::detail::releaseImageStorage(data, ippAllocated);
    data = roiData = nullptr;
    ippAllocated = external = false;
  }

  void take(IMG& other) noexcept
  {
    data = other.data;
    ippAllocated = other.ippAllocated;
    external = other.external;
    roiData = other.roiData;
    step = other.step;
    fullWidth = other.fullWidth;
    fullHeight = other.fullHeight;
    roiW = other.roiW;
    roiH = other.roiH;
    status = other.status;
    other.data = other.roiData = nullptr;
    other.ippAllocated = other.external = false;
    other.step = other.fullWidth = other.fullHeight = other.roiW = other.roiH = 0;
  }
};

// A one-channel image.
template <class T>
class GIMG : public IMG<T, 1> {
 public:
  // Allocates a w x h image by the allocation rule of IMG (throws 102 when it cannot).
  GIMG(int w, int h) : IMG<T, 1>(w, h, nullptr, 0) {}
  // Wraps the caller's one-channel plane (see IMG's constructor); with a null buffer it allocates.
  GIMG(int w, int h, T* buffer, int stride) : IMG<T, 1>(w, h, buffer, stride) {}
  GIMG(GIMG&&) noexcept = default;
  GIMG& operator=(GIMG&&) noexcept = default;
  ~GIMG() override = default;
};

// A three-channel interleaved image.
template <class T>
class IMG3 : public IMG<T, 3> {
 public:
  // Allocates a w x h image by the allocation rule of IMG (throws 102 when it cannot).
  IMG3(int w, int h) : IMG<T, 3>(w, h, nullptr, 0) {}
  // Wraps the caller's interleaved plane (see IMG's constructor); with a null buffer it allocates.
  IMG3(int w, int h, T* buffer, int stride) : IMG<T, 3>(w, h, buffer, stride) {}
  IMG3(IMG3&&) noexcept = default;
  IMG3& operator=(IMG3&&) noexcept = default;
  ~IMG3() override = default;
};

// ---- Wrappers over the region of interest ------------------------------------------------------
// Each runs over exactly the destination's roiW x roiH pixels, reading the source from its own
// roiData with its own step (the source's region must be at least as large), stores the primitive's
// status in destination.status and returns it: 0 on success, a negative prim::Status otherwise (for
// example for an empty region). They never throw.

// destination = destination x source (float).
template <class T>
int Mul(const IMG<T, 1>& source, IMG<T, 1>& destination);
// destination = destination / source (float, IEEE division: x / 0 gives an infinity or NaN).
template <class T>
int Div(const IMG<T, 1>& source, IMG<T, 1>& destination);
// destination = destination + source (float).
template <class T>
int Add(const IMG<T, 1>& source, IMG<T, 1>& destination);
// destination = (destination + source) x 2^-scale, rounded half to even and saturated to 0..255
// (8-bit). A negative scale multiplies by 2^-scale.
template <class T>
int Add(const IMG<T, 1>& source, IMG<T, 1>& destination, int scale);
// Every element of the region = value: Set<unsigned char, int> writes the low byte of value
// (256 writes 0), Set<float, float> the value, Set<float, int> float(value).
template <class T, class V>
int Set(V value, IMG<T, 1>& destination);
// destination = source (float).
template <class T>
int Copy(const IMG<T, 1>& source, IMG<T, 1>& destination);
// destination = float(source) (8-bit to float, exact).
template <class S, class D>
int Convert(const IMG<S, 1>& source, IMG<D, 1>& destination);

template <>
int Mul<float>(const IMG<float, 1>&, IMG<float, 1>&);
template <>
int Div<float>(const IMG<float, 1>&, IMG<float, 1>&);
template <>
int Add<float>(const IMG<float, 1>&, IMG<float, 1>&);
template <>
int Add<unsigned char>(const IMG<unsigned char, 1>&, IMG<unsigned char, 1>&, int);
template <>
int Set<unsigned char, int>(int, IMG<unsigned char, 1>&);
template <>
int Set<float, float>(float, IMG<float, 1>&);
template <>
int Set<float, int>(int, IMG<float, 1>&);
template <>
int Copy<float>(const IMG<float, 1>&, IMG<float, 1>&);
template <>
int Convert<unsigned char, float>(const IMG<unsigned char, 1>&, IMG<float, 1>&);
