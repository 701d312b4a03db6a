// The mask pyramid and the 2x resamplers it is built on.
//
// A matting problem is three 8-bit colour planes, a constraint plane (255, or any odd value, at
// pixels the user fixed; 0 elsewhere) and a value plane (the fixed alpha in, the computed alpha
// out). CMaskPyr holds such a problem at up to four resolutions, each level half the size of the
// one above (rounded up), so a strategy can solve at a coarse level and carry the alpha back up
// with the colour-guided 2x up-sampler. Colour planes are smoothed (3x3 Gaussian) before they are
// decimated; constraint and value planes are pure point samples, so they keep exactly the codes
// they had.
//
// Every operation works on an image's region of interest; coordinates are (column, row) within
// it. Work images come from the engine's allocator: a failed allocation throws the integer 102,
// and whatever a function allocated itself is released as the exception passes.
#pragma once

#include "image/img.h"

// Halving of one plane: dst(x, y) = source(2x, 2y) for x < min(W / 2, w) and y < min(H / 2, h),
// W x H being src's region and w x h dst's; nothing else of dst is written. With `filter` the
// source is src smoothed by the 3x3 Gaussian 1-2-1 x 1-2-1 / 16 (rounded to nearest) inside its
// region, the region's one-pixel frame taken unsmoothed. src is only read and its region is left
// as it was. Rows run as an OpenMP loop. Returns 1. Defined for T = unsigned char.
template <class T>
int CDnsampleZO2X(GIMG<T>& src, GIMG<T>& dst, bool filter);
template <>
int CDnsampleZO2X<unsigned char>(GIMG<unsigned char>& src, GIMG<unsigned char>& dst, bool filter);

// Colour-guided doubling of `count` value planes (joint bilateral up-sampling over a 2x2
// neighbourhood).
//
// low: `count` coarse planes of w x h (the first plane's size counts); high: `count` fine planes of
// W x H; guide: `guideCount` colour planes of the fine level, at least W x H. With hw = min(W / 2,
// w) and hh = min(H / 2, h): high(2x, 2y) = low(x, y) for x < hw, y < hh; then, for x < hw - 1 and
// y < hh - 1, the fine pixels (2x + 1, 2y + 1), (2x + 1, 2y + 2) and (2x + 2, 2y + 1) become the
// weighted mean of four neighbours (coarse samples and the odd-odd results), each weighted by
// table[D], table[i] = max(1, int(255 exp(-i / (2 sigma)))) (1 below 1.4), D being the guide
// planes' summed absolute difference to the target, saturated at 255; rounded to the nearest
// integer, halves to even. The other fine pixels keep their values: the odd columns of row 0, the
// odd rows of column 0 and every column from 2 hw - 1 and row from 2 hh - 1 on. Where a neighbour
// of the last computed row or column lies beyond the odd-odd results it takes the nearest coarse
// sample.
//
// Returns 1 when done; 0, with nothing written, when `count` or `guideCount` is outside 0 to 4.
// The float twin computes the same with unsaturated float differences, a piecewise-linear weight
// exp(-d / (2 sigma)) and float results. Results do not depend on the number of threads.
int CUpSampleZO2X(GIMG<unsigned char>** low, GIMG<unsigned char>** high, int count,
                  GIMG<unsigned char>** guide, int guideCount, float sigma);
int CUpSampleZO2X(GIMG<float>** low, GIMG<float>** high, int count, GIMG<float>** guide,
                  int guideCount, float sigma);

// Halving into a destination of any size: with hw x hh the integer half of src's region, a dst of
// exactly hw x hh gets CDnsampleZO2X; any other dst gets the half-size result resized bicubically
// into its region. Returns 1. Defined for T = unsigned char.
template <class T>
int CDnsampleZO2XCombined(GIMG<T>& src, GIMG<T>& dst, bool filter);
template <>
int CDnsampleZO2XCombined<unsigned char>(GIMG<unsigned char>& src, GIMG<unsigned char>& dst,
                                         bool filter);

// Doubling from coarse planes of any size: when low[0] is exactly half of high[0] (integer halves)
// this is CUpSampleZO2X; otherwise each low plane is first resized bicubically to that half size.
// Returns CUpSampleZO2X's result (0, with nothing written, for a count outside 0 to 4). Defined for
// T = unsigned char.
template <class T>
int CUpSampleZO2XCombined(GIMG<T>** low, GIMG<T>** high, int count, GIMG<T>** guide, int guideCount,
                          float sigma);
template <>
int CUpSampleZO2XCombined<unsigned char>(GIMG<unsigned char>** low, GIMG<unsigned char>** high,
                                         int count, GIMG<unsigned char>** guide, int guideCount,
                                         float sigma);

// A matting problem at up to four resolutions.
//
// Level 0 of every array is the caller's images, which the pyramid never frees; levels 1 to
// `levels` are owned and released by the next build, by cleanUp and by the destructor. Every image
// of level i is ceil(W / 2) x ceil(H / 2), W x H being the value plane's region at level i - 1
// (the caller gives all five planes of level 0 that size). Used by one thread; not copyable.
class CMaskPyr {
 public:
  int levels = -1;                           // down-sampled levels, 0 to 3; -1 before build
  GIMG<unsigned char>* planePyr[3][4] = {};  // colour planes 0, 1, 2 at levels 0 to 3
  GIMG<unsigned char>* mapPyr[4] = {};       // constraint plane at levels 0 to 3
  GIMG<unsigned char>* outPyr[4] = {};       // value plane at levels 0 to 3

  CMaskPyr() = default;
  ~CMaskPyr();
  CMaskPyr(const CMaskPyr&) = delete;
  CMaskPyr& operator=(const CMaskPyr&) = delete;

  // Builds `levels` (0 to 3) down-sampled levels below the given level-0 images: the colour
  // planes are halved with the Gaussian, the constraint and value planes without; an odd width or
  // height repeats the column or row before the last (which the halving does not reach), and a
  // side of 1 pixel stays 1 pixel, sampled from that side's one line. Returns 0 when built; 1,
  // with nothing changed (not even an earlier build), when `levels` is outside 0 to 3. Throws 102
  // when an image cannot be allocated; the levels already made stay owned by the pyramid.
  int build(GIMG<unsigned char>** planes, GIMG<unsigned char>* map, GIMG<unsigned char>* out,
            int levels);

  // Carries the value plane of level min(level, levels) up into the level above it with
  // CUpSampleZO2X (sigma 9, the colour planes of the finer level as guide). Does nothing when
  // that level is below 1 or was not built (before build, after a refused or failed build, after
  // cleanUp). Callers walk from the deepest level up to 1.
  void upSamplingOneLevel(int level);

  // Releases the owned levels and forgets the caller's level 0; `levels` is left as it was.
  void cleanUp();
};
