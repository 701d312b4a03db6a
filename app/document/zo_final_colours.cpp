// The final mask and the final colours of an editing run (see zo_final_colours.h).
#include "zo_final_colours.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <vector>

#include "zo_improc.h"

namespace {

constexpr int kBandLow = 5;
constexpr int kBandHigh = 250;
// Pixels desaturated per engine call, in whole rows (at least 64): the work copy stays small on
// large pictures, and each call is large enough for the engine to spread it over its threads
// (64 rows of a 1300-pixel-wide view were not: a Desaturation step at Fit ran on one thread).
constexpr int kPixelsPerPass = 1 << 20;
constexpr int kMinRowsPerPass = 64;

bool inBand(int k)
{
  return k >= kBandLow && k <= kBandHigh;
}

}  // namespace

int zoMakeFinalMask(QImage& mask, const ZoMaskShaping& shaping)
{
  const int w = mask.width();
  const int h = mask.height();
  if (w <= 0 || h <= 0) return 1;
  const int scaled = gZoLib_p->zoScaleAlpha(mask.bits(), int(mask.bytesPerLine()), w, h,
                                            shaping.high, shaping.low, shaping.edgeGain,
                                            shaping.edgeShift, 1);
  for (int y = 0; y < h; ++y) {
    uchar* row = mask.scanLine(y);
    for (int x = 0; x < w; ++x) {
      if (row[x] <= 1) row[x] ^= 1;
    }
  }
  return scaled;
}

float zoColourMergeWeight(int k)
{
  if (k < kBandLow || k > kBandHigh) return 0.0f;
  const float kf = static_cast<float>(k);
  if (k < 32) return kf * 0.03125f;
  if (k > 223) return (255.0f - kf) * 0.03125f;
  return 1.0f;
}

void zoFinalColours(unsigned char* out, int outBpl, const unsigned char* picture, int pictureBpl,
                    const unsigned char* recovered, int recoveredBpl,
                    const unsigned char* finalMask, int maskBpl, int width, int height,
                    const ZoColourControls& controls, ZoColourStage stage)
{
  if (width <= 0 || height <= 0) return;
  const int recovery = std::clamp(controls.recovery, 0, 100);
  const int desaturation = std::clamp(controls.desaturation, 0, 100);
  const float ratio = static_cast<float>(recovery / 100.0);
  const float keep = 1.0f - ratio;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const int rowsPerPass = std::max(kMinRowsPerPass, kPixelsPerPass / width);

  // The run's colours of a band of rows, recovered and desaturated, before the fade.
  std::vector<unsigned char> colours;
  if (recovery > 0 || desaturation > 0)
    colours.resize(rowBytes * static_cast<size_t>(std::min(height, rowsPerPass)));

  for (int top = 0; top < height; top += rowsPerPass) {
    const int rows = std::min(rowsPerPass, height - top);
    if (!colours.empty()) {
      for (int i = 0; i < rows; ++i) {
        const unsigned char* p = picture + static_cast<ptrdiff_t>(top + i) * pictureBpl;
        const unsigned char* r = recovered + static_cast<ptrdiff_t>(top + i) * recoveredBpl;
        unsigned char* c = colours.data() + rowBytes * i;
        const unsigned char* m = finalMask + static_cast<ptrdiff_t>(top + i) * maskBpl;
        std::memcpy(c, p, rowBytes);
        if (recovery == 0) continue;
        // Only the band's colours reach the result (the desaturation is pixel by pixel).
        for (int x = 0; x < width; ++x) {
          if (!inBand(m[x])) continue;
          for (int k = 4 * x; k < 4 * x + 3; ++k) {
            // The Keep blend trunc(p (1 - r) + c r) in single precision; a channel the recovery
            // left as it was keeps its byte (the float sum could fall just below it).
            if (p[k] == r[k]) continue;
            c[k] = static_cast<unsigned char>(static_cast<float>(p[k]) * keep +
                                              static_cast<float>(r[k]) * ratio);
          }
        }
      }
      if (desaturation > 0) {
        gZoLib_p->zoDesaturation(colours.data(), int(rowBytes), width, rows,
                                 finalMask + static_cast<ptrdiff_t>(top) * maskBpl, maskBpl,
                                 static_cast<float>(desaturation / 100.0));
      }
    }

    for (int i = 0; i < rows; ++i) {
      const unsigned char* p = picture + static_cast<ptrdiff_t>(top + i) * pictureBpl;
      const unsigned char* m = finalMask + static_cast<ptrdiff_t>(top + i) * maskBpl;
      unsigned char* o = out + static_cast<ptrdiff_t>(top + i) * outBpl;
      if (colours.empty()) {
        if (o != p) std::memcpy(o, p, rowBytes);
        continue;
      }
      const unsigned char* c = colours.data() + rowBytes * i;
      for (int x = 0; x < width; ++x) {
        const int k = m[x];
        if (!inBand(k)) {
          // The picture's colours, where `out` is another plane.
          if (o != p) std::memcpy(o + 4 * x, p + 4 * x, 3);
          continue;
        }
        const float w = zoColourMergeWeight(k);
        for (int ch = 4 * x; ch < 4 * x + 3; ++ch) {
          if (w == 0.0f || c[ch] == p[ch]) {
            o[ch] = p[ch];
          } else if (stage == ZoColourStage::kForHostMerge || w == 1.0f) {
            o[ch] = c[ch];
          } else {
            // The filter plug-in's merge: trunc(c w + p (1 - w)) in single precision.
            o[ch] = static_cast<unsigned char>(static_cast<float>(c[ch]) * w +
                                               static_cast<float>(p[ch]) * (1.0f - w));
          }
        }
      }
    }
  }
}

void ZoBandPixels::keep(const QImage& picture, const QImage& finalMask)
{
  rowStart_.clear();
  columns_.clear();
  pixels_.clear();
  const int w = std::min(picture.width(), finalMask.width());
  const int h = std::min(picture.height(), finalMask.height());
  if (picture.depth() != 32 || finalMask.depth() != 8 || w <= 0 || h <= 0) return;
  // Counted first: the vectors are then made once, at their size.
  size_t count = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* m = finalMask.constScanLine(y);
    for (int x = 0; x < w; ++x) count += inBand(m[x]);
  }
  rowStart_.reserve(size_t(h) + 1);
  columns_.reserve(count);
  pixels_.reserve(count);
  for (int y = 0; y < h; ++y) {
    rowStart_.push_back(pixels_.size());
    const auto* p = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
    const unsigned char* m = finalMask.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      if (!inBand(m[x])) continue;
      columns_.push_back(std::uint32_t(x));
      pixels_.push_back(p[x]);
    }
  }
  rowStart_.push_back(pixels_.size());
}

void ZoBandPixels::putBack(QImage& picture) const
{
  if (rowStart_.empty() || picture.depth() != 32) return;
  const int h = std::min(picture.height(), int(rowStart_.size()) - 1);
  for (int y = 0; y < h; ++y) {
    auto* p = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
    for (size_t i = rowStart_[size_t(y)]; i < rowStart_[size_t(y) + 1]; ++i)
      if (columns_[i] < std::uint32_t(picture.width())) p[columns_[i]] = pixels_[i];
  }
}
