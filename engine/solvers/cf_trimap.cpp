// The trimap interface of the closed-form solver: the trimap solve over 8-bit or float colour
// planes, the solve on a caller plane with optional sharpening, the sharpening itself and the
// known-pixel maps of a trimap.
#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "solvers/cf_matt.h"
#include "solvers/progress.h"

namespace {

constexpr int64_t kMinTrimapPixels = 10;
constexpr int64_t kMaxTrimapPixels = 25000000;
// 255 x 64: the stretch factor c is 16320 / (fgValue - bgValue) in units of 1/64.
constexpr int kStretchNumerator = 16320;
constexpr float kSharpenAbove = 0.2f;

cv::Mat header(GIMG<unsigned char>& image)
{
  return cv::Mat(image.roiH, image.roiW, CV_8UC1, image.roiData, static_cast<size_t>(image.step));
}

// Stretches [bgValue, fgValue] onto [0, 255] in place; needs fgValue > bgValue.
void stretchTrimap(cv::Mat& trimap, unsigned char bgValue, unsigned char fgValue)
{
  const int span = fgValue - bgValue;
  if (span >= 255) return;
  const int c = std::min(kStretchNumerator / span, 255);
  cv::subtract(trimap, cv::Scalar(bgValue), trimap);
  // The product of a byte and c is exact in single precision, so the conversion rounds it exactly
  // (halves to even) and saturates.
  trimap.convertTo(trimap, CV_8U, c / 64.0);
}

}  // namespace

template <class BuildLaplacian>
int CFMatt::solveTrimap(int w, int h, GIMG<unsigned char>& trimap, BuildLaplacian build)
{
  const int64_t pixels = int64_t{w} * h;
  if (pixels > kMaxTrimapPixels || fgValue <= bgValue) return 2;
  GIMG<unsigned char> known(w, h);
  GIMG<unsigned char> centres(w, h);
  cv::Mat t = header(trimap);
  cv::Mat a = header(known);
  cv::Mat b = header(centres);

  stretchTrimap(t, bgValue, fgValue);
  cv::compare(t, 0, a, cv::CMP_LE);
  cv::compare(t, 255, b, cv::CMP_GE);
  cv::bitwise_or(a, b, a);
  gProgressObj.progStep();

  a.copyTo(b);
  ErodeMap3x3(centres);
  {
    // Refuse an oversized system before the Laplacian is built, as CompAlphaMap does.
    GIMG<unsigned char> reach(w, h);
    cv::Mat r = header(reach);
    b.copyTo(r);
    ErodeMap3x3(reach);
    if (int64_t{w} * h - cv::countNonZero(r) > kMaxUnknowns) throw -1;
  }
  int nnz = 0;
  const int built = build(centres, nnz);
  if (built != 0) return built;
  gProgressObj.progStep();

  alphaMain(w, h, nnz, known, centres, trimap);
  gProgressObj.progStep();
  outAlpha(alphaSolution.get(), w, h, known, centres, trimap);
  alphaSolution.reset();
  return 0;
}

int CFMatt::CompAlpha(unsigned char** planes, int stride, int w, int h, GIMG<unsigned char>& trimap)
{
  const int64_t pixels = int64_t{w} * h;
  if (w <= 0 || h <= 0 || pixels < kMinTrimapPixels) return 2;
  return solveTrimap(w, h, trimap, [&](GIMG<unsigned char>& centres, int& nnz) {
    return compMatLap(centres, planes, stride, nnz);
  });
}

int CFMatt::CompAlpha(GIMG<float>** planes, GIMG<unsigned char>& trimap)
{
  const int w = planes[0]->roiW;
  const int h = planes[0]->roiH;
  if (w <= 0 || h <= 0) return 4;
  return solveTrimap(w, h, trimap, [&](GIMG<unsigned char>& centres, int& nnz) {
    return compMatLap(centres, planes, nnz);
  });
}

int CFMatt::CompAlpha(unsigned char** planes, int stride, int w, int h, unsigned char* alpha,
                      int alphaStride)
{
  if (w <= 0 || h <= 0) return 0;
  GIMG<unsigned char> work(w, h);
  cv::Mat plane(h, w, CV_8UC1, alpha, static_cast<size_t>(alphaStride));
  cv::Mat copy = header(work);
  plane.copyTo(copy);
  CompAlpha(planes, stride, w, h, work);
  gProgressObj.progStep();
  if (sharpness > kSharpenAbove) SharpenAlpha(work);
  copy.copyTo(plane);
  return 0;
}

void CFMatt::SharpenAlpha(GIMG<unsigned char>& alpha)
{
  const int w = alpha.roiW;
  const int h = alpha.roiH;
  if (w < 5 || h < 5) return;
  cv::Mat a = header(alpha);
  GIMG<unsigned char> blurImage(w, h), lowImage(w, h), highImage(w, h);
  cv::Mat blur = header(blurImage);
  cv::Mat low = header(lowImage);
  cv::Mat high = header(highImage);

  // The frames come from the plane; the filters' own border handling only touches the frames.
  a.copyTo(blur);
  a.copyTo(low);
  a.copyTo(high);
  {
    cv::Mat filtered;
    // 5 x 5 with sigma 0 is the binomial 1-4-6-4-1 kernel, (sum + 128) >> 8 for 8-bit planes.
    cv::GaussianBlur(a, filtered, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
    const cv::Rect inner2(2, 2, w - 4, h - 4);
    filtered(inner2).copyTo(blur(inner2));
    const cv::Rect inner1(1, 1, w - 2, h - 2);
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::erode(a, filtered, square);
    filtered(inner1).copyTo(low(inner1));
    cv::dilate(a, filtered, square);
    filtered(inner1).copyTo(high(inner1));
  }

  // gain = round((255 - range) x m / 256) + 64, in 1/64.
  const int m = std::min(static_cast<int>(64.0f * sharpness), 255);
  cv::Mat gain;
  cv::subtract(high, low, gain);
  cv::subtract(cv::Scalar(255), gain, gain);
  gain.convertTo(gain, CV_8U, std::max(m, 0) / 256.0);
  cv::add(gain, cv::Scalar(64), gain);

  cv::Mat down, up;
  cv::subtract(blur, a, down);
  cv::multiply(down, gain, down, 1.0 / 64.0);
  cv::subtract(a, blur, up);
  cv::multiply(up, gain, up, 1.0 / 64.0);
  cv::add(blur, up, blur);
  cv::subtract(blur, down, a);
}

void CFMatt::compMap(bool normalise, GIMG<unsigned char>& trimap, GIMG<unsigned char>& known,
                     GIMG<unsigned char>& foreground)
{
  cv::Mat t = header(trimap);
  cv::Mat k = header(known);
  cv::Mat f = header(foreground);
  if (normalise) {
    if (fgValue > bgValue) stretchTrimap(t, bgValue, fgValue);
    cv::compare(t, 0, k, cv::CMP_LE);
    cv::compare(t, 255, f, cv::CMP_GE);
  } else {
    cv::compare(t, bgValue, k, cv::CMP_LE);
    cv::compare(t, fgValue, f, cv::CMP_GE);
  }
  cv::bitwise_or(k, f, k);
}

void CFMatt::outAlpha(float* solution, int w, int h, GIMG<unsigned char>& map,
                      GIMG<unsigned char>& centres, GIMG<unsigned char>& out)
{
  int k = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* reached = centres.roiRow(y);
    const unsigned char* m = map.roiRow(y);
    unsigned char* o = out.roiRow(y);
    for (int x = 0; x < w; ++x) {
      if (reached[x] != 0) continue;
      if (m[x] == 0) o[x] = static_cast<unsigned char>(static_cast<int>(solution[k]));
      ++k;
    }
  }
}
