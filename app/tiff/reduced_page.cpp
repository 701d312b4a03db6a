// reduced_page.cpp - telling a reduced copy of a picture from a page of its own by its pixels.
#include "reduced_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "page_reductions.h"

namespace zotiff {

namespace {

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

// The range (largest less smallest) of value(x, y) over the points of a w x h grid within
// `reach` columns and rows of (x, y).
template <typename Value>
float rangeAround(const Value& value, int w, int h, int x, int y, int reach)
{
  float lo = value(x, y), hi = lo;
  for (int yy = std::max(0, y - reach); yy <= std::min(h - 1, y + reach); ++yy) {
    for (int xx = std::max(0, x - reach); xx <= std::min(w - 1, x + reach); ++xx) {
      const float v = value(xx, yy);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return hi - lo;
}

// A picture as compared: premultiplied pixels filling `inside` of a page, the rest of the page
// bars of their own colours (luma, colour differences and alpha).
class ComparedPicture {
 public:
  ComparedPicture(const QImage& picture, const QRect& inside, int w, int h,
                  const float (*bars)[4] = nullptr)
      : picture_(picture), inside_(inside), w_(w), h_(h), bars_(bars)
  {
  }
  int width() const { return w_; }
  int height() const { return h_; }

  // The bar (x, y) lies in (0 above, 1 below, 2 left, 3 right of the part inside), or -1.
  int barOf(int x, int y) const
  {
    return y < inside_.top()      ? 0
           : y > inside_.bottom() ? 1
           : x < inside_.left()   ? 2
           : x > inside_.right()  ? 3
                                  : -1;
  }
  // How far (x, y) lies from the part inside, in rows or columns.
  int reachOf(int x, int y) const
  {
    return std::max({inside_.top() - y, y - inside_.bottom(), inside_.left() - x,
                     x - inside_.right(), 0});
  }
  // The pixels of row y inside, from the part's left.
  const QRgb* row(int y) const
  {
    return reinterpret_cast<const QRgb*>(picture_.constScanLine(y - inside_.top()));
  }
  // The premultiplied red, green, blue and alpha of (x, y) inside.
  void samples(int x, int y, float* s) const
  {
    const QRgb* row = reinterpret_cast<const QRgb*>(picture_.constScanLine(y - inside_.top()));
    samplesOf(row[x - inside_.left()], false, s);
  }
  // Luma, colour differences and alpha of (x, y).
  void at(int x, int y, float* s) const
  {
    const int bar = bars_ ? barOf(x, y) : -1;
    if (bar >= 0) {
      std::copy(bars_[bar], bars_[bar] + 4, s);
      return;
    }
    samples(x, y, s);
    toLumaChroma(s);
  }
  float at(int x, int y, int c) const
  {
    float s[4];
    at(x, y, s);
    return s[c];
  }
  // The range of sample c (luma, colour differences, alpha) within `reach` of (x, y).
  float range(int x, int y, int c, int reach) const
  {
    return rangeAround([&](int xx, int yy) { return at(xx, yy, c); }, w_, h_, x, y, reach);
  }

 private:
  const QImage& picture_;
  QRect inside_;
  int w_, h_;
  const float (*bars_)[4];
};

// Whether a difference d is beyond what `share` of the smaller of two contrasts explains.
inline bool unexplainedBy(double d, double share, double reducedRange, double pageRange)
{
  return d > kFlatDifference + share * std::min(reducedRange, pageRange);
}

// The bars' colours of `page` around `inside` (each bar's mean, as luma, colour differences
// and alpha) into `colours`; answers the samples farther than kBarReach from the picture that
// lie beyond kBarNoise of their bar's colour.
std::uint64_t barColours(const QImage& page, const QRect& inside, float colours[4][4])
{
  const ComparedPicture shape(page, QRect(0, 0, page.width(), page.height()), page.width(),
                              page.height());
  const ComparedPicture bars(page, inside, page.width(), page.height());
  double sums[4][4] = {};
  std::uint64_t counts[4] = {};
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const int bar = bars.barOf(x, y);
      if (bar < 0) continue;
      float s[4];
      shape.samples(x, y, s);
      for (int c = 0; c < 4; ++c) sums[bar][c] += s[c];
      ++counts[bar];
    }
  }
  for (int bar = 0; bar < 4; ++bar)
    for (int c = 0; c < 4; ++c)
      colours[bar][c] = counts[bar] ? float(sums[bar][c] / double(counts[bar])) : 0;
  std::uint64_t far = 0;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const int bar = bars.barOf(x, y);
      if (bar < 0 || bars.reachOf(x, y) <= kBarReach) continue;
      float s[4];
      shape.samples(x, y, s);
      for (int c = 0; c < 4; ++c)
        if (std::abs(double(s[c]) - double(colours[bar][c])) > kBarNoise) ++far;
    }
  }
  for (int bar = 0; bar < 4; ++bar) toLumaChroma(colours[bar]);
  return far;
}

// The samples of bars within kBarReach of the picture, rows [y0, y1), that differ by more than
// JPEG's ringing: a part of the contrast across the bar's edge that fades with the distance
// from it. Ringing is smooth: the contrast is that of the reduced picture and its bars alone.
std::uint64_t ringingBeyond(const ComparedPicture& reduced, const ComparedPicture& page, int y0,
                            int y1)
{
  std::uint64_t beyond = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const int reach = reduced.reachOf(x, y);
      if (reach == 0 || reach > kBarReach) continue;
      float r[4], t[4];
      reduced.at(x, y, r);
      page.at(x, y, t);
      for (int c = 0; c < 4; ++c) {
        const double d = std::abs(double(r[c]) - double(t[c]));
        if (d > kBarNoise &&
            d > kBarNoise + kBarRinging * reduced.range(x, y, c, kFirstReach) / reach)
          ++beyond;
      }
    }
  }
  return beyond;
}

// Luma, colour differences of `s` as far as an alpha of `shown` shows them: each pixel's colours
// premultiplied by the smaller of the two pictures' alphas.
inline void shownAs(float* s, float shown)
{
  const float scale = s[3] > 0 ? shown / s[3] : 0.0f;
  for (int c = 0; c < 3; ++c) s[c] *= scale;
}

// The sums a band of rows of a comparison adds up: each sample's difference (page less
// reference) as far as both pictures show it, and the largest of them.
struct DifferenceSums {
  double squared = 0, absolute = 0;
  double signedSum[3] = {0, 0, 0};  // red, green and blue
  float largest = 0;
};

// A difference no larger than this in every sample leaves nothing for the contrast to explain:
// its luma, its colour differences (each at most the largest of red, green and blue's) and its
// alpha all lie within kFlatDifference.
constexpr float kSureDifference = 16;
static_assert(kSureDifference <= kFlatDifference, "a sure difference is a flat one");

// Adds the differences of the n pixels of `reducedRow` from those of `pageRow` to `sums`.
void addRowDifferences(const QRgb* reducedRow, const QRgb* pageRow, int n, DifferenceSums* sums)
{
  // Opaque pixels in both (most of a photo's) differ by whole levels, each colour as it is:
  // summed as integers, the same sums the samples below give them.
  std::int64_t absolute = 0, squared = 0, signedSum[3] = {0, 0, 0};
  int largest = 0;
  for (int x = 0; x < n; ++x) {
    const QRgb rp = reducedRow[x], tp = pageRow[x];
    if (rp == tp) continue;  // most pixels of a copy: no difference to add
    if ((rp & tp) >> 24 == 0xff) {
      const int d[3] = {qRed(tp) - qRed(rp), qGreen(tp) - qGreen(rp), qBlue(tp) - qBlue(rp)};
      for (int c = 0; c < 3; ++c) {
        const int a = std::abs(d[c]);
        absolute += a;
        squared += a * a;
        largest = std::max(largest, a);
        signedSum[c] += d[c];
      }
      continue;
    }
    float r[4], t[4];
    samplesOf(rp, false, r);
    samplesOf(tp, false, t);
    const float shown = std::min(r[3], t[3]);
    shownAs(r, shown);
    shownAs(t, shown);
    for (int c = 0; c < 4; ++c) {
      const float d = t[c] - r[c];
      sums->absolute += std::abs(d);
      sums->squared += double(d) * d;
      sums->largest = std::max(sums->largest, std::abs(d));
      if (c < 3) sums->signedSum[c] += d;
    }
  }
  sums->absolute += double(absolute);
  sums->squared += double(squared);
  sums->largest = std::max(sums->largest, float(largest));
  for (int c = 0; c < 3; ++c) sums->signedSum[c] += double(signedSum[c]);
}

// Adds the differences of rows [y0, y1) of `inside` to `sums`.
void addDifferences(const ComparedPicture& reduced, const ComparedPicture& page,
                    const QRect& inside, int y0, int y1, DifferenceSums* sums)
{
  for (int y = y0; y < y1; ++y)
    addRowDifferences(reduced.row(y), page.row(y) + inside.left(), inside.width(), sums);
}

// The difference of `samples` samples from their sums, none of them unexplained.
ReductionDifference differenceOf(const DifferenceSums& all, std::uint64_t samples)
{
  ReductionDifference result;
  result.samples = samples;
  const double pixels = double(samples / 4);
  result.meanDifference = all.absolute / double(samples);
  const double mse = all.squared / double(samples);
  result.psnr = mse > 0 ? std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse)) : 100.0;
  for (const double sum : all.signedSum)
    result.toneShift = std::max(result.toneShift, std::abs(sum) / pixels);
  return result;
}

// The sums of bands added up.
DifferenceSums addedUp(const std::vector<DifferenceSums>& bands)
{
  DifferenceSums all;
  for (const DifferenceSums& b : bands) {
    all.squared += b.squared;
    all.absolute += b.absolute;
    all.largest = std::max(all.largest, b.largest);
    for (int c = 0; c < 3; ++c) all.signedSum[c] += b.signedSum[c];
  }
  return all;
}

// The colour differences of `picture` in blocks of 2 x 2 pixels of `inside`, each block's mean
// (a block at an odd picture's edge holds fewer pixels), each picture's own.
class ColourBlocks {
 public:
  ColourBlocks(const ComparedPicture& picture, const QRect& inside)
      : picture_(picture), inside_(inside)
  {
  }
  int across() const { return (inside_.width() + 1) / 2; }
  int down() const { return (inside_.height() + 1) / 2; }
  float at(int bx, int by, int k) const
  {
    float sum = 0;
    int pixels = 0;
    const int top = inside_.top() + 2 * by, left = inside_.left() + 2 * bx;
    for (int y = top; y <= std::min(inside_.bottom(), top + 1); ++y)
      for (int x = left; x <= std::min(inside_.right(), left + 1); ++x) {
        sum += picture_.at(x, y, 1 + k);
        ++pixels;
      }
    return sum / float(pixels);
  }
  float range(int bx, int by, int k, int reach) const
  {
    return rangeAround([&](int x, int y) { return at(x, y, k); }, across(), down(), bx, by, reach);
  }

 private:
  const ComparedPicture& picture_;
  QRect inside_;
};

// The samples of block rows [by0, by1) of `inside` (2 pixel rows each) whose difference the
// local contrast does not explain. Luma and alpha pixel by pixel, most of them differing by less
// than any contrast allows (their ranges not looked at). The colour differences at half the
// resolution: JPEG (as cameras and libtiff write it) keeps one colour difference for each block
// of 2 x 2 pixels, so that at a sharp edge between colours of like brightness a thumbnail's
// pixels hold the block's mean, not their own colour; the same rule as for luma, the contrast
// taken over the blocks within half the reaches.
std::uint64_t unexplainedInside(const ComparedPicture& reduced, const ComparedPicture& page,
                                const QRect& inside, int by0, int by1)
{
  const ColourBlocks reducedBlocks(reduced, inside), pageBlocks(page, inside);
  const int across = reducedBlocks.across();
  // Each block's colour differences as far as both pictures show them: reduced, then page.
  std::vector<float> blockSums(size_t(across) * 4);
  std::uint64_t unexplained = 0;
  for (int by = by0; by < by1; ++by) {
    std::fill(blockSums.begin(), blockSums.end(), 0.0f);
    const int top = inside.top() + 2 * by, bottom = std::min(inside.bottom(), top + 1);
    for (int y = top; y <= bottom; ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x) {
        float r[4], t[4];
        reduced.samples(x, y, r);
        page.samples(x, y, t);
        const float shown = std::min(r[3], t[3]);
        shownAs(r, shown);
        shownAs(t, shown);
        toLumaChroma(r);
        toLumaChroma(t);
        for (const int c : {0, 3}) {
          const double d = std::abs(double(r[c]) - double(t[c]));
          if (d <= kFlatDifference) continue;
          const double share = c == 3 ? kAlphaEdgeShare : kEdgeShare;
          if (unexplainedBy(d, share, reduced.range(x, y, c, kFirstReach), page.range(x, y, c, 1)))
            ++unexplained;
        }
        float* sums = &blockSums[size_t((x - inside.left()) / 2) * 4];
        sums[0] += r[1], sums[1] += r[2], sums[2] += t[1], sums[3] += t[2];
      }
    }
    for (int bx = 0; bx < across; ++bx) {
      const float pixels = float((bottom - top + 1) * std::min(2, inside.width() - 2 * bx));
      const float* sums = &blockSums[size_t(bx) * 4];
      for (int k = 0; k < 2; ++k) {
        const double d = std::abs(double(sums[k]) - double(sums[2 + k])) / pixels;
        if (d <= kFlatDifference) continue;
        if (unexplainedBy(d, kEdgeShare, reducedBlocks.range(bx, by, k, (kFirstReach + 1) / 2),
                          pageBlocks.range(bx, by, k, kChromaThumbnailReach)))
          ++unexplained;
      }
    }
  }
  return unexplained;
}

}  // namespace

ReductionDifference differenceFromReduced(const QImage& reducedIn, const QImage& pageIn,
                                          const QRect& inside)
{
  const QImage page = pageIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage reduced = reducedIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = page.width(), h = page.height();
  ReductionDifference result;
  if (inside.isEmpty() || !QRect(0, 0, w, h).contains(inside) || reduced.size() != inside.size())
    return result;
  result.samples = std::uint64_t(inside.width()) * std::uint64_t(inside.height()) * 4;

  // Bars far from the picture are uniform, or this is no thumbnail in bars.
  float bars[4][4] = {};
  const bool barred = inside != QRect(0, 0, w, h);
  if (barred) {
    result.unexplained = barColours(page, inside, bars);
    if (result.unexplained) return result;
  }
  const ComparedPicture reducedPicture(reduced, inside, w, h, bars);
  const ComparedPicture pagePicture(page, QRect(0, 0, w, h), w, h);
  constexpr int kMostBands = 8;
  std::vector<DifferenceSums> sums(kMostBands);
  forRowBands(inside.height(), 32, inside.width(), [&](int y0, int y1, int band) {
    addDifferences(reducedPicture, pagePicture, inside, inside.top() + y0, inside.top() + y1,
                   &sums[size_t(band)]);
  });
  const DifferenceSums all = addedUp(sums);
  // Where some sample differs by more than a sure difference, the contrast around it is looked
  // at; most previews made by averaging differ by less everywhere.
  std::vector<std::uint64_t> unexplained(kMostBands);
  if (all.largest > kSureDifference || barred) {
    // The contrast around each sample costs far more than its difference: a band of few rows is
    // worth a thread of its own.
    forRowBands((inside.height() + 1) / 2, 16, std::int64_t(w) * 2 * 16,
                [&](int by0, int by1, int band) {
      std::uint64_t& count = unexplained[size_t(band)];
      if (barred)
        count += ringingBeyond(reducedPicture, pagePicture, by0 == 0 ? 0 : inside.top() + 2 * by0,
                               by1 == (inside.height() + 1) / 2 ? h
                                                                : inside.top() + 2 * by1);
      count += unexplainedInside(reducedPicture, pagePicture, inside, by0, by1);
    });
  }
  const std::uint64_t samples = result.samples;
  result = differenceOf(all, samples);
  for (const std::uint64_t u : unexplained) result.unexplained += u;
  return result;
}

ReductionDifference reductionDifference(const QImage& first, const QImage& page)
{
  return reductionDifference(first, page, QRect(0, 0, page.width(), page.height()));
}

ReductionDifference reductionDifference(const QImage& first, const QImage& page,
                                        const QRect& inside)
{
  if (inside.isEmpty() || inside.width() > first.width() || inside.height() > first.height())
    return ReductionDifference();
  return differenceFromReduced(areaReduced(first, inside.width(), inside.height()), page, inside);
}

bool showsReduced(const ReductionDifference& d)
{
  return d.samples > 0 && d.unexplained == 0 && d.psnr >= kLeastPsnr &&
         d.meanDifference <= kMostMeanDifference && d.toneShift <= kMostToneShift;
}

bool showsFirstReduced(const QImage& first, const QImage& page)
{
  return showsReduced(reductionDifference(first, page));
}

namespace {

// Whether `page` shows `reduced` (of its size) as it is, or sharpened and toned as fitted;
// `toned` is set when it shows it only with its tones fitted.
bool showsAsFitted(const QImage& reduced, const QImage& page, PageLeeway leeway, bool* toned)
{
  const QRect all(0, 0, page.width(), page.height());
  if (reduced.isNull()) return false;
  if (showsReduced(differenceFromReduced(reduced, page, all))) return true;
  if (showsReduced(differenceFromReduced(sharpenedAndToned(reduced, page, false), page, all)))
    return true;
  *toned = leeway.staleTones &&
           showsReduced(differenceFromReduced(sharpenedAndToned(reduced, page, true), page, all));
  return *toned;
}

}  // namespace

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

namespace {

// The difference of `page` from `reference` reduced to its size by area averaging, when no
// sample differs by more than kSureDifference (nothing is then left for the contrast to
// explain): taken band by band as the reduction is made, the reduced picture never held whole
// (a page of 4224 x 4224 reduced from the photo would take 71 MB, and a pass to write it and
// another to read it). False when some sample differs by more, or the page does not fit.
bool sureAreaDifference(const QImage& reference, const QImage& page, ReductionDifference* d)
{
  const int w = page.width(), h = page.height();
  if (page.format() != QImage::Format_ARGB32_Premultiplied) return false;
  std::vector<DifferenceSums> sums(8);
  std::vector<std::vector<QRgb>> runs(8);
  try {
    for (auto& run : runs) run.resize(std::size_t(w) * kReducedRowsRun);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto row = [&](int y, int band) { return &runs[size_t(band)][size_t(y % kReducedRowsRun) * size_t(w)]; };
  auto done = [&](int first, int end, int band) {
    for (int y = first; y < end; ++y)
      addRowDifferences(row(y, band), reinterpret_cast<const QRgb*>(page.constScanLine(y)), w,
                        &sums[size_t(band)]);
  };
  if (!areaReducedRows(reference, w, h, row, done)) return false;
  const DifferenceSums all = addedUp(sums);
  if (all.largest > kSureDifference) return false;
  *d = differenceOf(all, std::uint64_t(w) * std::uint64_t(h) * 4);
  return true;
}

}  // namespace

bool showsReference(const QImage& reference, const QImage& pageIn, PageLeeway leeway, bool* whole,
                    bool* toned)
{
  if (pageIn.isNull() || pageIn.width() > reference.width() ||
      pageIn.height() > reference.height())
    return false;
  const QImage page = pageIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (whole) *whole = true;
  bool tonesFitted = false;
  if (!toned) toned = &tonesFitted;
  *toned = false;
  // Most previews made by averaging differ from the area mean by little everywhere: those are
  // told without a picture of the reference reduced.
  ReductionDifference sure;
  if (page.size() != reference.size() && sureAreaDifference(reference, page, &sure) &&
      showsReduced(sure))
    return true;
  // A page of the reference's size is compared with the reference as it is.
  const QImage area = page.size() == reference.size()
                          ? reference.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                          : areaReduced(reference, page.width(), page.height());
  if (showsAsFitted(area, page, leeway, toned)) return true;
  if (showsAsFitted(nearestReduced(reference, page), page, leeway, toned)) return true;
  if (whole) *whole = false;
  for (const QRect& inside :
       fittedInsides(reference.width(), reference.height(), page.width(), page.height()))
    if (showsReduced(reductionDifference(reference, page, inside))) return true;
  return false;
}

bool showsFirstThumbnail(const QImage& first, const QImage& page)
{
  return showsReference(first, page);
}

}  // namespace zotiff
