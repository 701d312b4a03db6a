// reduced_page.cpp - telling a thumbnail of the first page from a page of its own by its pixels.
#include "reduced_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace zotiff {

namespace {

// One source pixel's share of a pixel of the reduced picture, along one axis.
struct Share {
  int source;
  std::int64_t weight;
};

// The shares of `from` pixels along an axis in each of `to` pixels: source pixel i spans
// [i * to, (i + 1) * to) and reduced pixel x spans [x * from, (x + 1) * from), so that the
// shares of one reduced pixel add up to `from`.
std::vector<std::vector<Share>> shares(int from, int to)
{
  std::vector<std::vector<Share>> result(static_cast<size_t>(to));
  for (int x = 0; x < to; ++x) {
    const std::int64_t begin = std::int64_t(x) * from, end = begin + from;
    for (int i = int(begin / to); i < from && std::int64_t(i) * to < end; ++i) {
      const std::int64_t lo = std::max(begin, std::int64_t(i) * to);
      const std::int64_t hi = std::min(end, std::int64_t(i + 1) * to);
      if (hi > lo) result[size_t(x)].push_back({i, hi - lo});
    }
  }
  return result;
}

// The four premultiplied samples of a pixel, red first; `straight` when its colours are not
// premultiplied yet.
inline void samplesOf(QRgb p, bool straight, float* s)
{
  const float a = float(qAlpha(p));
  const float scale = straight ? a / 255.0f : 1.0f;
  s[0] = float(qRed(p)) * scale;
  s[1] = float(qGreen(p)) * scale;
  s[2] = float(qBlue(p)) * scale;
  s[3] = a;
}

// Premultiplied red, green and blue in `s` as luma and the two colour differences, as JPEG
// codes them (ITU-R BT.601; without the colour differences' offset of 128, which no comparison
// here needs). Linear, so that a mean of converted samples is the converted mean.
inline void toLumaChroma(float* s)
{
  const float r = s[0], g = s[1], b = s[2];
  s[0] = 0.299f * r + 0.587f * g + 0.114f * b;
  s[1] = -0.168736f * r - 0.331264f * g + 0.5f * b;
  s[2] = 0.5f * r - 0.418688f * g - 0.081312f * b;
}

// The range (largest less smallest) of each of `channels` interleaved planes of w x h samples
// over the samples within `reach` rows and columns of each.
std::vector<float> rangesOf(const std::vector<float>& plane, int w, int h, int channels, int reach)
{
  const auto at = [&](int x, int y, int c) {
    return size_t(y) * size_t(w) * channels + size_t(x) * channels + c;
  };
  std::vector<float> low(plane.size()), high(plane.size()), ranges(plane.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        float lo = plane[at(x, y, c)], hi = lo;
        for (int xx = std::max(0, x - reach); xx <= std::min(w - 1, x + reach); ++xx) {
          lo = std::min(lo, plane[at(xx, y, c)]);
          hi = std::max(hi, plane[at(xx, y, c)]);
        }
        low[at(x, y, c)] = lo;
        high[at(x, y, c)] = hi;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        float lo = low[at(x, y, c)], hi = high[at(x, y, c)];
        for (int yy = std::max(0, y - reach); yy <= std::min(h - 1, y + reach); ++yy) {
          lo = std::min(lo, low[at(x, yy, c)]);
          hi = std::max(hi, high[at(x, yy, c)]);
        }
        ranges[at(x, y, c)] = hi - lo;
      }
    }
  }
  return ranges;
}

// The rows of `first` reduced by area averaging to width x height, one at a time.
class AreaReducer {
 public:
  AreaReducer(const QImage& first, int width, int height)
      : first_(first),
        straight_(first.format() == QImage::Format_ARGB32),
        width_(width),
        across_(shares(first.width(), width)),
        down_(shares(first.height(), height)),
        sum_(size_t(width) * 4)
  {
  }

  // Reduced row `y` (0 <= y < height) into `out`, width x 4 samples.
  void row(int y, float* out)
  {
    std::fill(sum_.begin(), sum_.end(), 0.0);
    for (const Share& d : down_[size_t(y)]) {
      const QRgb* source = reinterpret_cast<const QRgb*>(first_.constScanLine(d.source));
      for (int x = 0; x < width_; ++x) {
        double acc[4] = {0, 0, 0, 0};
        for (const Share& a : across_[size_t(x)]) {
          float s[4];
          samplesOf(source[a.source], straight_, s);
          for (int c = 0; c < 4; ++c) acc[c] += double(a.weight) * s[c];
        }
        for (int c = 0; c < 4; ++c) sum_[size_t(x) * 4 + c] += double(d.weight) * acc[c];
      }
    }
    const double area = double(first_.width()) * double(first_.height());
    for (size_t i = 0; i < sum_.size(); ++i) out[i] = float(sum_[i] / area);
  }

 private:
  const QImage& first_;
  bool straight_;
  int width_;
  std::vector<std::vector<Share>> across_, down_;
  std::vector<double> sum_;
};

// The smallest and largest of each sample over the pixels within `reach` columns of each.
void rowExtremes(const std::vector<float>& row, int width, int reach, std::vector<float>* low,
                 std::vector<float>* high)
{
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < 4; ++c) {
      float lo = row[size_t(x) * 4 + c], hi = lo;
      for (int xx = std::max(0, x - reach); xx <= std::min(width - 1, x + reach); ++xx) {
        lo = std::min(lo, row[size_t(xx) * 4 + c]);
        hi = std::max(hi, row[size_t(xx) * 4 + c]);
      }
      (*low)[size_t(x) * 4 + c] = lo;
      (*high)[size_t(x) * 4 + c] = hi;
    }
  }
}

// Rows of a picture around the one being compared, held as a ring: each row's samples and their
// extremes along the row.
class RowWindow {
 public:
  RowWindow(int width, int height, int reach, std::function<void(int, float*)> fill)
      : width_(width),
        height_(height),
        reach_(reach),
        fill_(std::move(fill)),
        rows_(size_t(2 * reach + 1)),
        lows_(rows_.size()),
        highs_(rows_.size())
  {
    for (size_t i = 0; i < rows_.size(); ++i) {
      rows_[i].resize(size_t(width) * 4);
      lows_[i].resize(rows_[i].size());
      highs_[i].resize(rows_[i].size());
    }
  }

  // Makes rows y - reach .. y + reach (clamped to the picture) available; y from 0 upwards.
  void advanceTo(int y)
  {
    for (int r = std::max(0, y - reach_); r <= std::min(height_ - 1, y + reach_); ++r) {
      if (r < loaded_) continue;
      const size_t slot = size_t(r) % rows_.size();
      fill_(r, rows_[slot].data());
      rowExtremes(rows_[slot], width_, reach_, &lows_[slot], &highs_[slot]);
      loaded_ = r + 1;
    }
    y_ = y;
  }

  const float* row(int y) const { return rows_[size_t(y) % rows_.size()].data(); }

  // The range of sample i (x * 4 + c) over the pixels within `reach` rows and columns.
  float range(size_t i) const
  {
    float lo = lows_[size_t(y_) % rows_.size()][i], hi = highs_[size_t(y_) % rows_.size()][i];
    for (int r = std::max(0, y_ - reach_); r <= std::min(height_ - 1, y_ + reach_); ++r) {
      lo = std::min(lo, lows_[size_t(r) % rows_.size()][i]);
      hi = std::max(hi, highs_[size_t(r) % rows_.size()][i]);
    }
    return hi - lo;
  }

 private:
  int width_, height_, reach_;
  std::function<void(int, float*)> fill_;
  std::vector<std::vector<float>> rows_, lows_, highs_;
  int loaded_ = 0;
  int y_ = 0;
};

}  // namespace

ReductionDifference reductionDifference(const QImage& first, const QImage& page)
{
  return reductionDifference(first, page, QRect(0, 0, page.width(), page.height()));
}

ReductionDifference reductionDifference(const QImage& firstIn, const QImage& pageIn,
                                        const QRect& inside)
{
  // The first page, often the largest picture in memory, is read as it is when it can be.
  const bool direct = firstIn.format() == QImage::Format_ARGB32 ||
                      firstIn.format() == QImage::Format_ARGB32_Premultiplied;
  const QImage first =
      direct ? firstIn : firstIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage page = pageIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = page.width(), h = page.height();
  ReductionDifference result;
  if (inside.isEmpty() || !QRect(0, 0, w, h).contains(inside) || inside.width() > first.width() ||
      inside.height() > first.height())
    return result;
  const int left = inside.left(), right = inside.right();
  const int top = inside.top(), bottom = inside.bottom();
  result.samples = std::uint64_t(inside.width()) * std::uint64_t(inside.height()) * 4;

  // The bar a pixel lies in (0 above, 1 below, 2 left, 3 right of the part inside), or -1.
  auto barOf = [&](int x, int y) {
    return y < top ? 0 : y > bottom ? 1 : x < left ? 2 : x > right ? 3 : -1;
  };
  // How far a pixel lies from the part inside, in rows or columns.
  auto reachOf = [&](int x, int y) {
    return std::max({top - y, y - bottom, left - x, x - right, 0});
  };
  float barColour[4][4] = {};
  if (inside != QRect(0, 0, w, h)) {
    double sums[4][4] = {};
    std::uint64_t counts[4] = {};
    for (int y = 0; y < h; ++y) {
      const QRgb* p = reinterpret_cast<const QRgb*>(page.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        const int bar = barOf(x, y);
        if (bar < 0) continue;
        float s[4];
        samplesOf(p[x], false, s);
        for (int c = 0; c < 4; ++c) sums[bar][c] += s[c];
        ++counts[bar];
      }
    }
    for (int bar = 0; bar < 4; ++bar)
      for (int c = 0; c < 4; ++c)
        if (counts[bar]) barColour[bar][c] = float(sums[bar][c] / double(counts[bar]));
    // Bars far from the picture are uniform, or this is no thumbnail in bars: told before the
    // first page is read.
    for (int y = 0; y < h; ++y) {
      const QRgb* p = reinterpret_cast<const QRgb*>(page.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        const int bar = barOf(x, y);
        if (bar < 0 || reachOf(x, y) <= kBarReach) continue;
        float s[4];
        samplesOf(p[x], false, s);
        for (int c = 0; c < 4; ++c)
          if (std::abs(double(s[c]) - double(barColour[bar][c])) > kBarNoise) ++result.unexplained;
      }
    }
    if (result.unexplained) return result;
    for (float* colour : barColour) toLumaChroma(colour);
  }

  AreaReducer reducer(first, inside.width(), inside.height());
  std::vector<float> insideRow(size_t(inside.width()) * 4);
  // Both pictures as luma, colour differences and alpha (toLumaChroma).
  RowWindow reduced(w, h, kFirstReach, [&](int y, float* out) {
    if (y >= top && y <= bottom) reducer.row(y - top, insideRow.data());
    for (int x = 0; x < w; ++x) {
      const int bar = barOf(x, y);
      float* to = out + size_t(x) * 4;
      if (bar >= 0) {
        std::copy(barColour[bar], barColour[bar] + 4, to);
        continue;
      }
      std::copy(insideRow.data() + size_t(x - left) * 4,
                insideRow.data() + size_t(x - left) * 4 + 4, to);
      toLumaChroma(to);
    }
  });
  RowWindow thumbnail(w, h, 1, [&](int y, float* out) {
    const QRgb* p = reinterpret_cast<const QRgb*>(page.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      samplesOf(p[x], false, out + size_t(x) * 4);
      toLumaChroma(out + size_t(x) * 4);
    }
  });
  // The colour differences are compared at half the resolution, in blocks of 2 x 2 pixels of the
  // part inside: JPEG (as cameras and libtiff write it) keeps one colour difference for each
  // such block, so that at a sharp edge between colours of like brightness a thumbnail's pixels
  // hold the block's mean, not their own colour.
  const int blocksAcross = (inside.width() + 1) / 2, blocksDown = (inside.height() + 1) / 2;
  std::vector<float> reducedBlocks(size_t(blocksAcross) * size_t(blocksDown) * 2);
  std::vector<float> thumbnailBlocks(reducedBlocks.size());
  double squared = 0, absolute = 0;
  for (int y = 0; y < h; ++y) {
    reduced.advanceTo(y);
    thumbnail.advanceTo(y);
    const float* r = reduced.row(y);
    const float* t = thumbnail.row(y);
    const bool insideRows = y >= top && y <= bottom;
    for (int x = 0; x < w; ++x) {
      const float* rp = r + size_t(x) * 4;
      const float* tp = t + size_t(x) * 4;
      if (!insideRows || x < left || x > right) {
        // A bar near the picture: JPEG's ringing, a part of the contrast across the bar's edge
        // that fades with the distance from it. Ringing is smooth: the contrast is that of the
        // reduced picture and its bars alone.
        const int reach = reachOf(x, y);
        if (reach > kBarReach) continue;
        for (int c = 0; c < 4; ++c) {
          const double d = std::abs(double(rp[c]) - double(tp[c]));
          if (d > kBarNoise &&
              d > kBarNoise + kBarRinging * reduced.range(size_t(x) * 4 + c) / reach)
            ++result.unexplained;
        }
        continue;
      }
      // The mean difference and PSNR are those of the picture's own samples: red, green, blue
      // and alpha, from the differences of luma and colour differences.
      const double dy = double(rp[0]) - tp[0], db = double(rp[1]) - tp[1];
      const double dr = double(rp[2]) - tp[2], da = double(rp[3]) - tp[3];
      for (const double d :
           {dy + 1.402 * dr, dy - 0.344136 * db - 0.714136 * dr, dy + 1.772 * db, da}) {
        absolute += std::abs(d);
        squared += d * d;
      }
      // Luma and alpha pixel by pixel. Most samples differ by less than any contrast allows:
      // their ranges are not looked at.
      for (const int c : {0, 3}) {
        const double d = std::abs(double(rp[c]) - double(tp[c]));
        if (d <= kFlatDifference) continue;
        const size_t i = size_t(x) * 4 + size_t(c);
        const double contrast = std::min(reduced.range(i), thumbnail.range(i));
        if (d > kFlatDifference + kEdgeShare * contrast) ++result.unexplained;
      }
      const size_t block = size_t((y - top) / 2) * size_t(blocksAcross) + size_t((x - left) / 2);
      for (int k = 0; k < 2; ++k) {
        reducedBlocks[block * 2 + k] += rp[1 + k];
        thumbnailBlocks[block * 2 + k] += tp[1 + k];
      }
    }
  }
  // Each block's mean (a block at an odd picture's edge holds fewer pixels), then the same rule
  // as for luma, the contrast taken over the blocks within half the reaches.
  for (int by = 0; by < blocksDown; ++by) {
    for (int bx = 0; bx < blocksAcross; ++bx) {
      const float pixels =
          float(std::min(2, inside.width() - 2 * bx) * std::min(2, inside.height() - 2 * by));
      for (int k = 0; k < 2; ++k) {
        reducedBlocks[(size_t(by) * size_t(blocksAcross) + size_t(bx)) * 2 + k] /= pixels;
        thumbnailBlocks[(size_t(by) * size_t(blocksAcross) + size_t(bx)) * 2 + k] /= pixels;
      }
    }
  }
  const std::vector<float> reducedRanges =
      rangesOf(reducedBlocks, blocksAcross, blocksDown, 2, (kFirstReach + 1) / 2);
  const std::vector<float> thumbnailRanges =
      rangesOf(thumbnailBlocks, blocksAcross, blocksDown, 2, kChromaThumbnailReach);
  for (size_t i = 0; i < reducedBlocks.size(); ++i) {
    const double d = std::abs(double(reducedBlocks[i]) - double(thumbnailBlocks[i]));
    if (d <= kFlatDifference) continue;
    const double contrast = std::min(reducedRanges[i], thumbnailRanges[i]);
    if (d > kFlatDifference + kEdgeShare * contrast) ++result.unexplained;
  }
  result.meanDifference = absolute / double(result.samples);
  const double mse = squared / double(result.samples);
  result.psnr = mse > 0 ? std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse)) : 100.0;
  return result;
}

namespace {

bool shows(const ReductionDifference& d)
{
  return d.samples > 0 && d.unexplained == 0 && d.psnr >= kLeastPsnr &&
         d.meanDifference <= kMostMeanDifference;
}

}  // namespace

bool showsFirstReduced(const QImage& first, const QImage& page)
{
  return shows(reductionDifference(first, page));
}

std::vector<QRect> fittedInsides(int firstWidth, int firstHeight, int w, int h)
{
  std::vector<QRect> result;
  if (firstWidth <= 0 || firstHeight <= 0 || w <= 0 || h <= 0) return result;
  // |w H - h W| <= max(W, H): the thumbnail's sides each within a pixel of the scaled ones.
  const std::int64_t across = std::int64_t(w) * firstHeight;
  const std::int64_t down = std::int64_t(h) * firstWidth;
  if (std::abs(across - down) <= std::int64_t(std::max(firstWidth, firstHeight))) return result;
  // Wider than the picture: it fills the height, bars left and right; else bars above and below.
  const bool sideBars = across > down;
  const int side = sideBars ? w : h;
  const std::int64_t scaled = sideBars ? down : across;  // the part's side times `divisor`
  const std::int64_t divisor = sideBars ? firstHeight : firstWidth;
  const std::int64_t lower = scaled / divisor;
  const std::int64_t upper = (scaled + divisor - 1) / divisor;
  // The nearer rounding first.
  const bool upFirst = (scaled % divisor) * 2 >= divisor;
  for (const std::int64_t part : {upFirst ? upper : lower, upFirst ? lower : upper}) {
    if (part < 1 || part >= side) continue;
    const int bars = side - int(part);
    for (const int before : {bars / 2, (bars + 1) / 2}) {
      const QRect r = sideBars ? QRect(before, 0, int(part), h) : QRect(0, before, w, int(part));
      if (std::find(result.begin(), result.end(), r) == result.end()) result.push_back(r);
    }
  }
  return result;
}

bool showsFirstThumbnail(const QImage& first, const QImage& page)
{
  if (page.isNull() || page.width() > first.width() || page.height() > first.height()) return false;
  if (showsFirstReduced(first, page)) return true;
  for (const QRect& inside :
       fittedInsides(first.width(), first.height(), page.width(), page.height()))
    if (shows(reductionDifference(first, page, inside))) return true;
  return false;
}

}  // namespace zotiff
