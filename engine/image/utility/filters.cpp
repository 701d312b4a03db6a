// Image filters of the utility interface: Gaussian kernels, the separable Gaussian of a float
// image, the five-tap filter across planes, the separable filter with border modes, medians and
// the toggle sharpening. The Gaussian, the float separable filter and the sharpening run OpenCV
// filters in fixed row bands (sequential OpenCV inside parallel loops); everything whose order of
// operations or rounding is fixed is written out as loops.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "image/prim/median.h"
#include "image/utility/utility_common.h"
#include "zoipellix40.h"

using zo::utility::allCoverFirst;
using zo::utility::covers;
using zo::utility::parallelBands;
using zo::utility::parallelRows;
using zo::utility::usable;
using zo::utility::WorkImage;

namespace {

constexpr int kKernelAllocFailed = 108;

// The Gaussian value of tap i of n, as the float kernel builder forms it (double precision from a
// single-precision sigma squared); a sigma squared that is not a positive finite number gives the
// unit impulse at the centre tap.
double gaussTap(int i, int n, float sigma)
{
  const float s2 = sigma * sigma;
  const int centre = n / 2;
  if (!(s2 > 0.0f) || !std::isfinite(sigma)) return i == centre ? 1.0 : 0.0;
  const double x = static_cast<double>(i - centre);
  return std::exp(-0.5 * x * x / static_cast<double>(s2));
}

// The kernel-centre offset d of a two-dimensional kernel, in single precision.
inline float kernelExponent(int i, int j, float c, float s)
{
  const float dx = static_cast<float>(i) - c;
  const float dy = static_cast<float>(j) - c;
  return (dx * dx + dy * dy) * -0.5f / s;
}

// Storage for an n x n kernel of T from the C heap (null for n <= 0); throws 108 when the heap
// has no room.
template <class T>
T* allocateKernel(int n)
{
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  void* p = std::malloc(count * sizeof(T));
  if (p == nullptr) throw kKernelAllocFailed;
  return static_cast<T*>(p);
}

cv::Mat matOver(IMG<float, 1>& image)
{
  return cv::Mat(image.roiH, image.roiW, CV_32FC1, image.roiData, static_cast<size_t>(image.step));
}

// Vertical length of guassFilter's kernel: (trunc(4 sigma) rounded down to even) + 3, in 5..17.
int verticalLength(float sigma)
{
  const float t = std::min(4.0f * sigma, 64.0f);  // clamped first: no overflow on a huge sigma
  return std::clamp((static_cast<int>(t) & ~1) + 3, 5, 17);
}

// Horizontal length: trunc(4 sigma) with its lowest bit set, in 5..17.
int horizontalLength(float sigma)
{
  const float t = std::min(4.0f * sigma, 64.0f);
  return std::clamp(static_cast<int>(t) | 1, 5, 17);
}

// Where a position p outside 0..n-1 reads from under border mode 1 to 3 (p inside: p).
int borderIndex(int p, int n, int mode)
{
  if (p >= 0 && p < n) return p;
  switch (mode) {
    case 1:
      return p < 0 ? 0 : n - 1;
    case 2:
      return p < 0 ? -p - 1 : 2 * n - 1 - p;
    default:
      return p < 0 ? p + n : p - n;
  }
}

// OpenCV border type of a border mode for the float separable filter's padding.
int cvBorder(int mode)
{
  switch (mode) {
    case 0:
      return cv::BORDER_CONSTANT;
    case 1:
      return cv::BORDER_REPLICATE;
    case 2:
      return cv::BORDER_REFLECT;
    default:
      return cv::BORDER_WRAP;
  }
}

// Common checks of both separable filters; 0 when the call may proceed.
int checkSepFilter(const void* source, int sourceStep, const void* destination, int destinationStep,
                   ZoSize region, const void* kernelV, int lengthV, const void* kernelH,
                   int lengthH, int borderMode, int elementBytes)
{
  if (source == nullptr || destination == nullptr || kernelV == nullptr || kernelH == nullptr)
    return ZO_SEP_ERR_NULL;
  if (region.width <= 0 || region.height <= 0 || lengthV <= 0 || lengthH <= 0)
    return ZO_SEP_ERR_SIZE;
  const int64_t row = static_cast<int64_t>(region.width) * elementBytes;
  if (region.height > 1 && (sourceStep < row || destinationStep < row)) return ZO_SEP_ERR_STEP;
  if (borderMode < 0 || borderMode > 3) return ZO_SEP_ERR_BORDER;
  // Mirror and wrap reach at most one whole side beyond the region.
  if (borderMode >= 2 && (lengthV > region.height || lengthH > region.width))
    return ZO_SEP_ERR_SIZE;
  // The intermediate's height must fit an int.
  if (static_cast<int64_t>(region.height) + lengthV - 1 > std::numeric_limits<int>::max() ||
      static_cast<int64_t>(region.width) + lengthH - 1 > std::numeric_limits<int>::max())
    return ZO_SEP_ERR_SIZE;
  return 0;
}

// The anchors of the separable filter: the convolution's centre tap of each kernel.
inline int anchorOf(int length)
{
  return length % 2 == 0 ? length / 2 - 1 : length / 2;
}

// Half to even rounding of s / d (d != 0).
int64_t divideHalfEven(int64_t s, int64_t d)
{
  if (d < 0) {
    s = -s;
    d = -d;
  }
  int64_t q = s / d;
  int64_t r = s - q * d;
  if (r < 0) {
    --q;
    r += d;
  }
  if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
  return q;
}

// Median of one 16-bit plane (region of `image`) into `work`, the frame of `inset` pixels
// copied unfiltered, rows in parallel. Shape: cross arm 1 or 2 (square side 0), or square side.
void median16(const IMG<short, 1>& source, IMG<short, 1>& work, int inset, int crossArm,
              int squareSide)
{
  const int w = source.roiW, h = source.roiH;
  const zo::prim::Size inner{w - 2 * inset, 1};
  parallelRows(h, [&](int y) {
    const short* in = source.roiRow(y);
    short* out = work.roiRow(y);
    if (y < inset || y >= h - inset) {
      std::copy(in, in + w, out);
      return;
    }
    std::copy(in, in + inset, out);
    std::copy(in + w - inset, in + w, out + w - inset);
    if (crossArm > 0) {
      zo::prim::medianCross16s(in + inset, source.step, out + inset, work.step, inner, crossArm);
    } else {
      zo::prim::medianSquare16s(in + inset, source.step, out + inset, work.step, inner, squareSide);
    }
  });
}

// One 3 x 3 dilation (or erosion) of `from` into `to`, then the frame replicated from its inner
// neighbours.
void morphologyStep(const cv::Mat& from, cv::Mat& to, bool dilate)
{
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  const int h = from.rows, w = from.cols;
  const bool ok = parallelBands(h, [&](int y0, int y1) {
    cv::Mat band = from.rowRange(y0, y1);
    cv::Mat target = to.rowRange(y0, y1);
    if (dilate)
      cv::dilate(band, target, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    else
      cv::erode(band, target, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  });
  if (!ok) throw std::bad_alloc();
  to.row(1).copyTo(to.row(0));
  to.row(h - 2).copyTo(to.row(h - 1));
  parallelRows(h, [&](int y) {
    float* row = to.ptr<float>(y);
    row[0] = row[1];
    row[w - 1] = row[w - 2];
  });
}

}  // namespace

// ---- Gaussian kernels ------------------------------------------------------------------------

void computeGaussFilter(float* kernel, int n, float sigma)
{
  if (kernel == nullptr || n < 1) return;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    kernel[i] = static_cast<float>(gaussTap(i, n, sigma));
    sum += kernel[i];
  }
  for (int i = 0; i < n; ++i) kernel[i] /= sum;
}

int computeGaussFilter(short* kernel, int n, float sigma, int scale)
{
  if (kernel == nullptr || n < 1) return 0;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const double v = std::trunc(gaussTap(i, n, sigma) * scale);
    kernel[i] = static_cast<short>(std::clamp(v, -32768.0, 32767.0));
    sum += kernel[i];
  }
  return static_cast<int>(
      std::clamp<int64_t>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

unsigned char* creatGaussian2D_8u(float s, int n)
{
  if (n <= 0 || !(s > 0.0f)) return nullptr;
  unsigned char* k = allocateKernel<unsigned char>(n);
  const float c = 0.5f * static_cast<float>(n) - 0.5f;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double e = std::exp(static_cast<double>(kernelExponent(i, j, c, s)));
      const float v = static_cast<float>(e * 255.0);
      k[static_cast<size_t>(j) * n + i] = static_cast<unsigned char>(static_cast<int>(v));
    }
  }
  return k;
}

int* creatGaussianMorph_32s(float s, int n, int scale)
{
  if (n <= 0 || !(s > 0.0f)) return nullptr;
  int* k = allocateKernel<int>(n);
  const float c = 0.5f * static_cast<float>(n) - 0.5f;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const float v = (std::exp(kernelExponent(i, j, c, s)) - 1.0f) * static_cast<float>(scale);
      // |v| <= |scale|, but float(INT_MAX) lies one above the int range.
      k[static_cast<size_t>(j) * n + i] =
          static_cast<int>(std::clamp(static_cast<double>(v), -2147483648.0, 2147483647.0));
    }
  }
  return k;
}

// ---- Separable Gaussian ------------------------------------------------------------------------

int guassFilter(GIMG<float>& image, float sigmaX, float sigmaY)
{
  if (!usable(&image)) return ZO_ERR_BAD_ARGUMENT;
  const int w = image.roiW, h = image.roiH;
  // Compared in double: a single-precision 0.4 lies just above the double threshold. Not a
  // number compares false and skips its pass.
  bool vertical = static_cast<double>(sigmaY) > 0.4;
  bool horizontal = static_cast<double>(sigmaX) > 0.4;
  const int kV = verticalLength(vertical ? sigmaY : 0.0f);
  const int kH = horizontalLength(horizontal ? sigmaX : 0.0f);
  const int hV = kV / 2, hH = kH / 2;
  // A pass needs at least one pixel beyond both half-widths of its frame.
  vertical = vertical && h > 2 * hV && w > 0;
  horizontal = horizontal && w > 2 * hH && h > 0;
  if (!vertical && !horizontal) return 0;

  WorkImage<float> work(w, h);
  cv::Mat img = matOver(image);
  cv::Mat tmp = matOver(work.image());
  float taps[17];
  const cv::Mat one(1, 1, CV_32F, cv::Scalar(1.0));
  bool ok = true;
  if (vertical) {
    computeGaussFilter(taps, kV, sigmaY);
    const cv::Mat k(kV, 1, CV_32F, taps);
    ok = parallelBands(h, [&](int y0, int y1) {
      const int a = std::max(y0, hV), b = std::min(y1, h - hV);
      if (a < b) {
        // Rows beyond the band are read from the image itself (they exist: hV <= a, b <= h - hV).
        cv::Mat target = tmp.rowRange(a, b);
        cv::sepFilter2D(img.rowRange(a, b), target, CV_32F, one, k, cv::Point(0, hV), 0.0,
                        cv::BORDER_REPLICATE);
      }
      for (int y = y0; y < y1; ++y)
        if (y < hV || y >= h - hV) img.row(y).copyTo(tmp.row(y));
    });
  } else {
    ok = parallelBands(h,
                       [&](int y0, int y1) { img.rowRange(y0, y1).copyTo(tmp.rowRange(y0, y1)); });
  }
  if (!ok) throw std::bad_alloc();
  if (horizontal) {
    computeGaussFilter(taps, kH, sigmaX);
    const cv::Mat k(1, kH, CV_32F, taps);
    ok = parallelBands(h, [&](int y0, int y1) {
      cv::Mat target = img(cv::Range(y0, y1), cv::Range(hH, w - hH));
      cv::sepFilter2D(tmp(cv::Range(y0, y1), cv::Range(hH, w - hH)), target, CV_32F, k, one,
                      cv::Point(hH, 0), 0.0, cv::BORDER_REPLICATE);
      tmp(cv::Range(y0, y1), cv::Range(0, hH)).copyTo(img(cv::Range(y0, y1), cv::Range(0, hH)));
      tmp(cv::Range(y0, y1), cv::Range(w - hH, w))
          .copyTo(img(cv::Range(y0, y1), cv::Range(w - hH, w)));
    });
  } else {
    ok = parallelBands(h,
                       [&](int y0, int y1) { tmp.rowRange(y0, y1).copyTo(img.rowRange(y0, y1)); });
  }
  if (!ok) throw std::bad_alloc();
  return std::max(vertical ? hV : 0, horizontal ? hH : 0);
}

// ---- Five-tap filter across planes --------------------------------------------------------------

namespace {

// Filters every row of the stack; a row has `rowFloats` floats. Each thread keeps the unfiltered
// rows of the current plane and the two before it in its slice of `ring` (three rows).
template <class Image>
void filterAcrossPlanes(Image** planes, int count, const float* wt, int rows, int64_t rowFloats)
{
  const int threads = omp_get_max_threads();
  GIMG<float> ring(static_cast<int>(rowFloats), 3 * threads);
  parallelRows(rows, [&](int y) {
    float* slot[3];
    for (int k = 0; k < 3; ++k) slot[k] = ring.roiRow(3 * omp_get_thread_num() + k);
    std::copy(planes[0]->roiRow(y), planes[0]->roiRow(y) + rowFloats, slot[0]);
    std::copy(planes[1]->roiRow(y), planes[1]->roiRow(y) + rowFloats, slot[1]);
    for (int i = 2; i <= count - 3; ++i) {
      float* p = planes[i]->roiRow(y);
      const float* o2 = slot[(i - 2) % 3];
      const float* o1 = slot[(i - 1) % 3];
      float* keep = slot[i % 3];
      const float* n1 = planes[i + 1]->roiRow(y);
      const float* n2 = planes[i + 2]->roiRow(y);
      for (int64_t x = 0; x < rowFloats; ++x) {
        keep[x] = p[x];
        float v = p[x] * wt[2];
        v = v + wt[0] * o2[x];
        v = v + wt[1] * o1[x];
        v = v + wt[3] * n1[x];
        v = v + wt[4] * n2[x];
        p[x] = v;
      }
    }
  });
}

}  // namespace

int FilterGauss5f_inPlace(GIMG<float>** planes, int count, float* weights)
{
  if (weights == nullptr || count < 0) return ZO_ERR_BAD_ARGUMENT;
  if (count < 5) return 0;
  if (!allCoverFirst(planes, count)) return ZO_ERR_BAD_ARGUMENT;
  if (planes[0]->roiW == 0 || planes[0]->roiH == 0) return 0;
  filterAcrossPlanes(planes, count, weights, planes[0]->roiH, planes[0]->roiW);
  return 0;
}

int FilterGauss5f_inPlace(IMG3<float>** images, int count, float* weights)
{
  if (weights == nullptr || count < 0) return ZO_ERR_BAD_ARGUMENT;
  if (count < 5) return 0;
  if (!allCoverFirst(images, count)) return ZO_ERR_BAD_ARGUMENT;
  if (images[0]->roiW == 0 || images[0]->roiH == 0) return 0;
  filterAcrossPlanes(images, count, weights, images[0]->roiH, int64_t{3} * images[0]->roiW);
  return 0;
}

// ---- Separable filter with border modes
// ----------------------------------------------------------

int ippSepFilter(const float* source, int sourceStep, float* destination, int destinationStep,
                 ZoSize region, const float* kernelV, int lengthV, const float* kernelH,
                 int lengthH, int borderMode, float borderValue)
{
  const int check = checkSepFilter(source, sourceStep, destination, destinationStep, region,
                                   kernelV, lengthV, kernelH, lengthH, borderMode, 4);
  if (check != 0) return check;
  const int w = region.width, h = region.height;
  const int t = anchorOf(lengthV);
  // OpenCV correlates: the flipped kernels with the anchors mirrored reproduce the convolution.
  const int aH = lengthH - 1 - anchorOf(lengthH);
  try {
    const cv::Mat src(h, w, CV_32F, const_cast<float*>(source), static_cast<size_t>(sourceStep));
    cv::Mat dst(h, w, CV_32F, destination, static_cast<size_t>(destinationStep));
    cv::Mat kH, kV;
    cv::flip(cv::Mat(1, lengthH, CV_32F, const_cast<float*>(kernelH)), kH, 1);
    cv::flip(cv::Mat(lengthV, 1, CV_32F, const_cast<float*>(kernelV)), kV, 0);
    const cv::Mat one(1, 1, CV_32F, cv::Scalar(1.0));
    if (borderMode == 1 || borderMode == 2 || (borderMode == 0 && borderValue == 0.0f)) {
      // Replicate, mirror and a zero border extend the intermediate's rows exactly as OpenCV's
      // replicate, reflect and constant borders extend the image, so one separable call per band
      // (neighbour rows read from the source itself) gives both passes, intermediate in float.
      const bool ok = parallelBands(h, [&](int y0, int y1) {
        cv::Mat target = dst.rowRange(y0, y1);
        cv::sepFilter2D(src.rowRange(y0, y1), target, CV_32F, kH, kV, cv::Point(aH, t), 0.0,
                        cvBorder(borderMode));
      });
      return ok ? 0 : ZO_SEP_ERR_MEMORY;
    }
    // Each row padded by the mode (aH columns on the left, the rest on the right), then the
    // horizontal pass into the intermediate's data rows t .. t + h - 1.
    WorkImage<float> paddedStore(w + lengthH - 1, h), interStore(w, h + lengthV - 1);
    cv::Mat padded = matOver(paddedStore.image());
    cv::Mat inter = matOver(interStore.image());
    bool ok = parallelBands(h, [&](int y0, int y1) {
      cv::Mat band = padded.rowRange(y0, y1);
      cv::copyMakeBorder(src.rowRange(y0, y1), band, 0, 0, aH, lengthH - 1 - aH,
                         cvBorder(borderMode) | cv::BORDER_ISOLATED, cv::Scalar(borderValue));
      cv::Mat target = inter.rowRange(t + y0, t + y1);
      cv::sepFilter2D(band.colRange(aH, aH + w), target, CV_32F, kH, one, cv::Point(aH, 0), 0.0,
                      cv::BORDER_REPLICATE);
    });
    if (!ok) return ZO_SEP_ERR_MEMORY;
    // Border rows of the intermediate.
    const int below = lengthV - 1 - t;
    for (int k = 0; k < t; ++k) {
      cv::Mat row = inter.row(t - 1 - k);
      if (borderMode == 0)
        row.setTo(borderValue);
      else
        inter.row(t + borderIndex(-1 - k, h, borderMode)).copyTo(row);
    }
    for (int k = 0; k < below; ++k) {
      cv::Mat row = inter.row(t + h + k);
      if (borderMode == 0)
        row.setTo(borderValue);
      else
        inter.row(t + borderIndex(h + k, h, borderMode)).copyTo(row);
    }
    ok = parallelBands(h, [&](int y0, int y1) {
      cv::Mat target = dst.rowRange(y0, y1);
      cv::sepFilter2D(inter.rowRange(t + y0, t + y1), target, CV_32F, one, kV, cv::Point(0, t), 0.0,
                      cv::BORDER_REPLICATE);
    });
    return ok ? 0 : ZO_SEP_ERR_MEMORY;
  } catch (...) {
    return ZO_SEP_ERR_MEMORY;
  }
}

int ippSepFilter(const short* source, int sourceStep, short* destination, int destinationStep,
                 ZoSize region, const short* kernelV, int lengthV, const short* kernelH,
                 int lengthH, int borderMode, short borderValue, short divisor)
{
  const int check = checkSepFilter(source, sourceStep, destination, destinationStep, region,
                                   kernelV, lengthV, kernelH, lengthH, borderMode, 2);
  if (check != 0) return check;
  if (divisor == 0) return ZO_SEP_ERR_BAD_ARG;
  const int w = region.width, h = region.height;
  const int t = anchorOf(lengthV);
  const int left = lengthH - 1 - anchorOf(lengthH);  // padded columns left of the data
  try {
    const int threads = omp_get_max_threads();
    const auto inter = zo::mem::makeLargeArray<short>(static_cast<size_t>(h + lengthV - 1) * w);
    const auto pads =
        zo::mem::makeLargeArray<short>(static_cast<size_t>(threads) * (w + lengthH - 1));
    auto interRow = [&](int r) { return inter.get() + static_cast<size_t>(r) * w; };
    // Horizontal pass: out(x) = sum_i kH[i] src(x - i + anchor) = sum_i kH[i] pad[x + nH - 1 - i].
    parallelRows(h, [&](int y) {
      const short* in = zo::prim::byteOffset(source, static_cast<int64_t>(y) * sourceStep);
      short* pad = pads.get() + static_cast<size_t>(omp_get_thread_num()) * (w + lengthH - 1);
      for (int j = 0; j < w + lengthH - 1; ++j) {
        const int c = j - left;
        pad[j] = (c >= 0 && c < w) ? in[c]
                 : borderMode == 0 ? borderValue
                                   : in[borderIndex(c, w, borderMode)];
      }
      short* out = interRow(t + y);
      for (int x = 0; x < w; ++x) {
        int64_t s = 0;
        for (int i = 0; i < lengthH; ++i) s += int64_t{kernelH[i]} * pad[x + lengthH - 1 - i];
        out[x] = zo::utility::saturateShort(divideHalfEven(s, divisor));
      }
    });
    const int below = lengthV - 1 - t;
    for (int k = 0; k < t; ++k) {
      short* row = interRow(t - 1 - k);
      if (borderMode == 0)
        std::fill(row, row + w, borderValue);
      else
        std::copy_n(interRow(t + borderIndex(-1 - k, h, borderMode)), w, row);
    }
    for (int k = 0; k < below; ++k) {
      short* row = interRow(t + h + k);
      if (borderMode == 0)
        std::fill(row, row + w, borderValue);
      else
        std::copy_n(interRow(t + borderIndex(h + k, h, borderMode)), w, row);
    }
    // Vertical pass: out(y) = sum_i kV[i] inter(y + nV - 1 - i).
    parallelRows(h, [&](int y) {
      short* out = zo::prim::byteOffset(destination, static_cast<int64_t>(y) * destinationStep);
      for (int x = 0; x < w; ++x) {
        int64_t s = 0;
        for (int i = 0; i < lengthV; ++i)
          s += int64_t{kernelV[i]} * interRow(y + lengthV - 1 - i)[x];
        out[x] = zo::utility::saturateShort(divideHalfEven(s, divisor));
      }
    });
    return 0;
  } catch (...) {
    return ZO_SEP_ERR_MEMORY;
  }
}

// ---- Medians
// --------------------------------------------------------------------------------------

int medianFilter(GIMG<short>* image, int radius)
{
  if (!usable(image)) return ZO_ERR_BAD_ARGUMENT;
  if (radius <= 0) return 1;
  const int inset = radius == 1 ? 1 : 2;
  const int w = image->roiW, h = image->roiH;
  if (w < 2 * inset + 1 || h < 2 * inset + 1) return 1;
  WorkImage<short> work(w, h);
  median16(*image, work.image(), inset, inset, 0);
  parallelRows(h - 2 * inset, [&](int y) {
    const short* in = work.row(y + inset) + inset;
    std::copy(in, in + w - 2 * inset, image->roiRow(y + inset) + inset);
  });
  image->restoreRect();
  return 1;
}

int medianFilter(GIMG<float>** planes, int count, float upper, float lower, int* radius)
{
  if (radius == nullptr || count < 0) return ZO_ERR_BAD_ARGUMENT;
  if (count == 0) return 1;
  if (!allCoverFirst(planes, count)) return ZO_ERR_BAD_ARGUMENT;
  const float range = upper - lower;
  const float scale = 65435.0f / range;
  const float mid = (upper + lower) * 0.5f;
  if (!std::isfinite(upper) || !std::isfinite(lower) || upper == lower || !std::isfinite(range) ||
      !std::isfinite(scale) || !std::isfinite(mid))
    return ZO_ERR_BAD_ARGUMENT;
  const float inverse = 1.0f / scale;
  const int w = planes[0]->roiW, h = planes[0]->roiH;
  if (w == 0 || h == 0) return 1;
  WorkImage<short> workA(w, h), workB(w, h);
  IMG<short, 1>& a = workA.image();
  IMG<short, 1>& b = workB.image();
  for (int p = 0; p < count; ++p) {
    const int r = radius[p];
    if (r <= 0) continue;
    const int inset = std::min(r, 5);
    if (w < 2 * inset + 1 || h < 2 * inset + 1) continue;
    GIMG<float>& plane = *planes[p];
    parallelRows(h, [&](int y) {
      float* in = plane.roiRow(y);
      short* out = a.roiRow(y);
      for (int x = 0; x < w; ++x) {
        const float v = (in[x] + -mid) * scale;
        // Nearest, ties to even, saturated; not a number becomes the middle (0).
        const float c = std::min(32767.0f, std::max(-32768.0f, v));
        out[x] = (v == v) ? static_cast<short>(std::lrintf(c)) : 0;
      }
    });
    if (r <= 2)
      median16(a, b, inset, inset, 0);
    else
      median16(a, b, inset, 0, 2 * inset + 1);
    parallelRows(h, [&](int y) {
      const short* in = b.roiRow(y);
      float* out = plane.roiRow(y);
      for (int x = 0; x < w; ++x) out[x] = static_cast<float>(in[x]) * inverse + mid;
    });
  }
  return 1;
}

// ---- Toggle sharpening
// ------------------------------------------------------------------------------

int ExtremeSharpen(GIMG<float>& image, int iterations)
{
  if (!usable(&image)) return ZO_ERR_BAD_ARGUMENT;
  const int n = std::min(iterations, 32);
  const int w = image.roiW, h = image.roiH;
  if (n <= 0 || w < 3 || h < 3) return 1;
  WorkImage<float> first(w, h), second(w, h), third(w, h);
  cv::Mat p = matOver(image);
  cv::Mat bufs[3] = {matOver(first.image()), matOver(second.image()), matOver(third.image())};
  // Dilations ping-pong between buffers 0 and 1 starting from the image; erosions likewise
  // between the buffer the dilation left free and buffer 2.
  auto repeat = [&](cv::Mat& x, cv::Mat& y, bool dilate) -> cv::Mat& {
    const cv::Mat* from = &p;
    cv::Mat* to = &x;
    for (int i = 0; i < n; ++i) {
      morphologyStep(*from, *to, dilate);
      from = to;
      to = (to == &x) ? &y : &x;
    }
    return *const_cast<cv::Mat*>(from);
  };
  cv::Mat& dilated = repeat(bufs[0], bufs[1], true);
  cv::Mat& spare = (&dilated == &bufs[0]) ? bufs[1] : bufs[0];
  cv::Mat& eroded = repeat(spare, bufs[2], false);
  parallelRows(h, [&](int y) {
    float* out = p.ptr<float>(y);
    const float* d = dilated.ptr<float>(y);
    const float* e = eroded.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      const float up = d[x] - out[x];
      const float down = out[x] - e[x];
      out[x] = up > down ? e[x] : d[x];
    }
  });
  return 1;
}
