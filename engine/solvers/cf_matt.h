// CFMatt, the engine's closed-form matting solver: the matting Laplacian of a region
// (compMatLap, cf_laplacian.cpp), the constrained alpha solve over it (CompAlphaMap and
// alphaMain, cf_alpha.cpp) and the older trimap interface with its sharpening (cf_trimap.cpp).
//
// A solve sees three colour planes, a map (0: compute the pixel's alpha; 255: the alpha is known
// and given by the output plane) and the output plane. With U0 the pixels to compute, U1 the pixels
// within one pixel of U0 (3 x 3, image border replicated) and U2 the pixels within one pixel of
// U1, the unknowns are the pixels of U2 in raster order and the system is
//   (L + Lambda) alpha = Lambda alpha0,
// L the matting Laplacian of the 3 x 3 windows centred on the interior pixels of U1, Lambda the
// map value at each unknown (0 on U0, 255 on known pixels) and alpha0 the output plane / 255.
// Only U0 is written back, as alpha x 255 clamped to 0..255 and truncated toward zero (a value
// that is not a number is written as 0).
//
// The Laplacian is kept in a compact form of its own between compMatLap and alphaMain (the two are
// always called as a pair): for every pixel covered by a window, the affinity sums W to the pixel
// itself and to its 12 later neighbours within two columns and two rows (the only pixels a 3 x 3
// window can pair it with), accumulated in window order, plus its degree D (row sum of W). That is
// the merged upper triangle of W, with the same single-precision sums as a list of per-window
// entries merged in window order, at a fraction of the memory and without a sort.
//
// Failures are thrown as integers (-1 system too large, 102 image allocation, 121 to 123 direct
// solver, 125 direct solver out of memory) or leave as std::bad_alloc; the output plane is then
// unchanged and every working array of the solve is released. A CFMatt is used by one thread; its
// solves report progress through gProgressObj (progress.h).
#pragma once

#include <cstdint>
#include <memory>

#include "image/img.h"
#include "solvers/large_alloc.h"

class CFMatt {
 public:
  // Affinity slots per covered pixel: the pixel itself, then (dx, dy) = (1, 0), (2, 0), then
  // dx = -2..2 for dy = 1 and for dy = 2, in that (raster) order.
  static constexpr int kSlots = 13;
  // Estimated Laplacian entries per window centre (45 are produced; the estimate sizes the
  // problem) for the live overload and for the other two.
  static constexpr int64_t kEntriesPerCentre = 50;
  static constexpr int64_t kEntriesPerCentreOther = 81;
  // Largest accepted entry estimate and unknown count.
  static constexpr int64_t kMaxEntries = 400000000;
  static constexpr int kMaxUnknowns = 2000000;

  // ---- Laplacian (compMatLap), kept for alphaMain ----
  // The arrays of a whole photo's solve run to tens of megabytes; they come from the engine's large
  // allocator (solvers/large_alloc.h).
  zo::mem::LargeArray<float> lapValues;      // kSlots sums of W per covered pixel
  zo::mem::LargeArray<float> lapDegree;      // degree D per covered pixel
  zo::mem::LargeArray<uint16_t> lapPresent;  // bit s set when slot s received a window's entry
  zo::mem::LargeArray<int> lapIndex;         // per pixel of the region: covered-pixel number or -1
  int lapWidth = 0;                          // geometry the Laplacian was built for
  int lapHeight = 0;

  // ---- Per unknown, after a solve ----
  zo::mem::LargeArray<int> unknownIndex;             // per pixel: number of its unknown (U2 only)
  zo::mem::LargeArray<unsigned char> unknownWeight;  // map value at the unknown (the weight)
  zo::mem::LargeArray<unsigned char> unknownPrior;   // output-plane value at the unknown
  zo::mem::LargeArray<float> alphaSolution;          // solved alpha, finally on the 0..255 scale

  bool usePardiso = true;  // true: direct sparse solve; false: Jacobi conjugate gradients
  double eps = 1e-7;       // covariance regularisation of the Laplacian
  unsigned char bgValue = 0;
  unsigned char fgValue = 255;
  float sharpness = 0.0f;

  CFMatt() = default;
  ~CFMatt() = default;
  CFMatt(const CFMatt&) = delete;
  CFMatt& operator=(const CFMatt&) = delete;

  // Releases every array member.
  void cleanMemAll();

  // Solves alpha for the pixels whose map value is 0 and writes it into out there. planes: three
  // 8-bit colour planes of w x h sharing the line length `stride`; map (only read) and out with
  // their own line lengths. Returns 0 after writing, 4 when there is nothing to compute (no window
  // centre: no 0 in the map's interior reach, or w or h below 3; out untouched). Throws -1 before
  // building anything when the system would have more than 2,000,000 unknowns or the Laplacian
  // estimate exceeds 400,000,000 entries; other failures as in the header comment.
  int CompAlphaMap(unsigned char** planes, int stride, int w, int h, unsigned char* map,
                   int mapStride, unsigned char* out, int outStride);

  // Builds the Laplacian for the window centres (value 0) of `map`, whose region of interest must
  // be the whole image; colours from three 8-bit planes sharing `stride`. nnz receives the estimate
  // E = 50 x (interior pixels - int(S / 255 + 0.4)), S the sum of the map over the interior; then,
  // on success, the number of window entries produced (45 per centre). Returns 0, or 4 when E <= 0
  // (nothing allocated); throws -1 when E > 400,000,000 (nothing allocated).
  int compMatLap(GIMG<unsigned char>& map, unsigned char** planes, int stride, int& nnz);
  // The same from one interleaved three-channel 8-bit image (estimate 81 per centre).
  int compMatLap(GIMG<unsigned char>& map, unsigned char* image, int stride, int& nnz);
  // The same from three float planes, not divided by 255 (estimate 81 per centre); every plane is
  // read from its own region, rows the first plane's line length apart.
  int compMatLap(GIMG<unsigned char>& map, GIMG<float>** planes, int& nnz);

  // Assembles and solves the system from the Laplacian built by compMatLap for a w x h region and
  // leaves the alpha of every unknown in alphaSolution (0..255 scale). map: the caller's map;
  // centres: the once-eroded map given to compMatLap, eroded a second time here (its zeros are then
  // the unknowns); out: the output plane, only read. Releases the Laplacian. Returns 0; throws -1
  // for more than 2,000,000 unknowns (the Laplacian then stays until cleanMemAll), 125 when the
  // direct solver runs out of memory, 121 to 123 from the direct solver, 123 when the conjugate
  // gradients reject their set-up (every array member released for 125 and the latter).
  int alphaMain(int w, int h, int nnz, GIMG<unsigned char>& map, GIMG<unsigned char>& centres,
                GIMG<unsigned char>& out);

  // Replaces every pixel of the map's region by the minimum of its 3 x 3 neighbourhood, pixels
  // outside the region taken as copies of the nearest pixel of the region. Throws 102 when its work
  // image cannot be allocated.
  static void ErodeMap3x3(GIMG<unsigned char>& map);

  // ---- Trimap interface (cf_trimap.cpp) ----
  // A trimap marks known background with bgValue, known foreground with fgValue and pixels to
  // compute with the values between. Before the solve it is stretched in place so that bgValue
  // becomes 0 and fgValue (about) 255: when fgValue - bgValue is below 255 every value v becomes
  // round(max(v - bgValue, 0) x c / 64), saturated, with c = min(16320 / (fgValue - bgValue), 255)
  // (integer division, halves rounded to even). After that 0 is known background, 255 known
  // foreground and every value from 1 to 254 a pixel to compute.

  // The trimap solve of three colour planes (w x h, sharing `stride`) and an 8-bit trimap of the
  // same size, in place: normalises the trimap, solves the pixels to compute and writes their alpha
  // (truncated) into it; known pixels keep 0 or 255. Returns 0 after writing; 2, with the trimap
  // untouched, when w x h is below 10 or above 25,000,000 or when fgValue is not above bgValue
  // (no stretch is defined then); 4 when there is nothing to compute (the trimap is then
  // normalised but not solved). Failures are thrown as by CompAlphaMap. Reports three progress
  // steps beside the solve's own.
  int CompAlpha(unsigned char** planes, int stride, int w, int h, GIMG<unsigned char>& trimap);
  // The same over three float colour planes (not divided by 255), w and h taken from the first
  // plane's region; the trimap must be that size. 2 only above 25,000,000 pixels or for fgValue not
  // above bgValue.
  int CompAlpha(GIMG<float>** planes, GIMG<unsigned char>& trimap);
  // The trimap solve on a caller plane `alpha` (w x h, `alphaStride` bytes a line): the plane is
  // copied into a work image, solved there (its result is not examined), one progress step is
  // reported, the work image is sharpened when sharpness is above 0.2 and copied back. So a refused
  // or empty solve still writes back the normalised (and sharpened) trimap. Returns 0; does nothing
  // for an empty size. Throws what the solve throws, with the plane unchanged.
  int CompAlpha(unsigned char** planes, int stride, int w, int h, unsigned char* alpha,
                int alphaStride);

  // Edge-aware unsharp masking of an alpha plane in place: with blur the 5 x 5 binomial Gaussian of
  // the plane and range the max - min of its 3 x 3 neighbourhood, each interior value moves away
  // from blur by the gain (round((255 - range) x m / 256) + 64) / 64, m = min(trunc(64 sharpness),
  // 255), so strongly in flat areas and not at all across a full step. All arithmetic is 8-bit with
  // saturation and halves rounded to even. The two-pixel frame keeps its values; a plane narrower
  // or lower than 5 pixels is left as it is.
  void SharpenAlpha(GIMG<unsigned char>& alpha);

  // The known-pixel maps of a trimap (all three of one size): with normalise the trimap is first
  // stretched in place (as above; skipped when fgValue is not above bgValue) and then known = 255
  // where it is 0 and foreground = 255 where it is 255; without, known = 255 where the trimap is at
  // most bgValue and foreground = 255 where it is at least fgValue. Both end with known = known or
  // foreground; every other value is 0.
  void compMap(bool normalise, GIMG<unsigned char>& trimap, GIMG<unsigned char>& known,
               GIMG<unsigned char>& foreground);

  // Writes a solution back as CompAlphaMap does: the unknowns are the zeros of `centres` in raster
  // order (solution[k] for the k-th), and only pixels whose map value is 0 receive their value,
  // truncated toward zero. All planes are w x h.
  void outAlpha(float* solution, int w, int h, GIMG<unsigned char>& map,
                GIMG<unsigned char>& centres, GIMG<unsigned char>& out);

  // Window utilities. copy3x3: the 3 x 3 window whose top-left element is src into out[0..8],
  // consecutive window rows gap + 3 elements apart (bytes are also multiplied by 1/255).
  static void copy3x3(float* src, int gap, float* out);
  static void copy3x3(float* src, int gap, double* out);
  static void copy3x3(unsigned char* src, int gap, double* out);
  // A window of three-byte pixels into 27 doubles, out[c * 9 + k] = channel c of window pixel k,
  // rows gap + 9 bytes apart, every value multiplied by 1/255.
  static void copy3x3C3(unsigned char* src, int gap, double* out);
  // out[k] = (y - 1 + k / 3) * width + (x - 1 + k % 3) for k = 0..8; returns y * width + x.
  static int winIdx(int x, int y, int width, int* out);

 private:
  template <class BuildLaplacian>
  int solveTrimap(int w, int h, GIMG<unsigned char>& trimap, BuildLaplacian build);
  template <class Colours>
  int buildLaplacian(GIMG<unsigned char>& map, const Colours& colours, int64_t perCentre, int& nnz);
  void releaseLaplacian();
};
