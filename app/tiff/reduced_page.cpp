// reduced_page.cpp - telling a reduced copy of a picture from a page of its own by its pixels.
#include "reduced_page.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "worker_threads.h"

namespace zotiff {

namespace {

// Runs work(first, end, band) over bands of `rows` rows (at least minRows each) on up to 8
// threads, this one among them; answers the number of bands. A 8448 x 8448 photo reduced to
// half took 1.1 s on one core of the build machine, 0.2 s on its 8.
int forBands(int rows, int minRows, const std::function<void(int, int, int)>& work)
{
  const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
  const int bands = std::clamp(rows / std::max(1, minRows), 1, threads);
  const int step = (rows + bands - 1) / bands;
  auto band = [&](int i) { work(i * step, std::min(rows, (i + 1) * step), i); };
  {
    WorkerThreads helpers;
    const int started = helpers.start(bands - 1, [&](int i) { band(i + 1); });
    band(0);
    // Bands whose thread could not be started are done here.
    for (int i = started + 1; i < bands; ++i) band(i);
  }
  return bands;
}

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

// The source pixels an axis's reduced pixel x covers, first and last: [x * from / to,
// (x + 1) * from / to).
std::pair<int, int> coveredBy(int x, int from, int to)
{
  const int first = int(std::int64_t(x) * from / to);
  const int last = int((std::int64_t(x + 1) * from + to - 1) / to) - 1;
  return {first, std::clamp(last, first, from - 1)};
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

inline QRgb premultipliedPixel(const float* s)
{
  auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 255.0f))); };
  const int a = byte(s[3]);
  return qRgba(std::min(a, byte(s[0])), std::min(a, byte(s[1])), std::min(a, byte(s[2])), a);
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

// Adds the differences of rows [y0, y1) of `inside` to `sums`.
void addDifferences(const ComparedPicture& reduced, const ComparedPicture& page,
                    const QRect& inside, int y0, int y1, DifferenceSums* sums)
{
  for (int y = y0; y < y1; ++y) {
    const QRgb* reducedRow = reduced.row(y);
    const QRgb* pageRow = page.row(y);
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb rp = reducedRow[x - inside.left()], tp = pageRow[x];
      if (rp == tp) continue;  // most pixels of a copy: no difference to add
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
  }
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

QImage areaReduced(const QImage& referenceIn, int w, int h)
{
  // The reference, often the largest picture in memory, is read as it is when it can be.
  const bool direct = referenceIn.format() == QImage::Format_ARGB32 ||
                      referenceIn.format() == QImage::Format_ARGB32_Premultiplied;
  const QImage reference =
      direct ? referenceIn : referenceIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int W = reference.width(), H = reference.height();
  if (w <= 0 || h <= 0 || w > W || h > H) return QImage();
  QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return result;
  const bool straight = reference.format() == QImage::Format_ARGB32;
  // Samples in units of 1 / 255 of a level, premultiplied exactly (colour times alpha, alpha
  // times 255): the sums are exact integers, rounded once.
  uchar* const bits = result.bits();
  const qsizetype bytesPerLine = result.bytesPerLine();
  if (W % w == 0 && H % h == 0) {
    // Each reduced pixel the mean of a block of kx x ky pixels (most overviews halve the
    // picture): no shares to weigh.
    const int kx = W / w, ky = H / h;
    const std::int64_t whole = std::int64_t(kx) * ky * 255;
    forBands(h, 16, [&](int y0, int y1, int) {
      std::vector<std::int64_t> sum(size_t(w) * 4);
      for (int y = y0; y < y1; ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        QRgb* out = reinterpret_cast<QRgb*>(bits + bytesPerLine * y);
        if (kx == 2 && ky == 2) {
          // Halved, the common case: an opaque block's mean rounded as the sums below round it.
          const QRgb* top = reinterpret_cast<const QRgb*>(reference.constScanLine(2 * y));
          const QRgb* next = reinterpret_cast<const QRgb*>(reference.constScanLine(2 * y + 1));
          bool opaque = true;
          for (int x = 0; x < w && opaque; ++x) {
            const QRgb a = top[2 * x], b = top[2 * x + 1], c = next[2 * x], d = next[2 * x + 1];
            if ((a & b & c & d) >> 24 != 0xff) {
              opaque = false;
              break;
            }
            auto mean = [&](int shift) {
              return int(((a >> shift & 0xff) + (b >> shift & 0xff) + (c >> shift & 0xff) +
                          (d >> shift & 0xff) + 2) >> 2);
            };
            out[x] = qRgba(mean(16), mean(8), mean(0), 255);
          }
          if (opaque) continue;
        }
        for (int r = y * ky; r < (y + 1) * ky; ++r) {
          const QRgb* in = reinterpret_cast<const QRgb*>(reference.constScanLine(r));
          for (int x = 0; x < w; ++x) {
            std::int64_t* out = &sum[size_t(x) * 4];
            for (int i = x * kx; i < (x + 1) * kx; ++i) {
              const QRgb p = in[i];
              const int a = qAlpha(p);
              const int scale = straight ? a : 255;
              out[0] += qRed(p) * scale;
              out[1] += qGreen(p) * scale;
              out[2] += qBlue(p) * scale;
              out[3] += a * 255;
            }
          }
        }
        for (int x = 0; x < w; ++x) {
          auto level = [&](int c) { return int((sum[size_t(x) * 4 + c] + whole / 2) / whole); };
          const int a = level(3);
          out[x] = qRgba(std::min(a, level(0)), std::min(a, level(1)), std::min(a, level(2)), a);
        }
      }
    });
    return result;
  }
  // The shares laid out flat: reduced column x takes across[first[x] .. first[x + 1]).
  const auto sharesAcross = shares(W, w);
  std::vector<int> first{0}, source;
  std::vector<std::int64_t> weight;
  for (const auto& column : sharesAcross) {
    for (const Share& a : column) {
      source.push_back(a.source);
      weight.push_back(a.weight);
    }
    first.push_back(int(source.size()));
  }
  const auto down = shares(H, h);
  const std::int64_t whole = std::int64_t(W) * H * 255;
  forBands(h, 16, [&](int y0, int y1, int) {
    std::vector<std::int64_t> sum(size_t(w) * 4);
    std::vector<std::int32_t> row(size_t(W) * 4);
    int rowHeld = -1;
    for (int y = y0; y < y1; ++y) {
      std::fill(sum.begin(), sum.end(), 0);
      for (const Share& d : down[size_t(y)]) {
        if (rowHeld != d.source) {
          const QRgb* in = reinterpret_cast<const QRgb*>(reference.constScanLine(d.source));
          for (int x = 0; x < W; ++x) {
            const int a = qAlpha(in[x]);
            const int scale = straight ? a : 255;
            std::int32_t* out = &row[size_t(x) * 4];
            out[0] = qRed(in[x]) * scale;
            out[1] = qGreen(in[x]) * scale;
            out[2] = qBlue(in[x]) * scale;
            out[3] = a * 255;
          }
          rowHeld = d.source;
        }
        for (int x = 0; x < w; ++x) {
          std::int64_t acc[4] = {0, 0, 0, 0};
          for (int i = first[size_t(x)]; i < first[size_t(x) + 1]; ++i) {
            const std::int32_t* p = &row[size_t(source[size_t(i)]) * 4];
            for (int c = 0; c < 4; ++c) acc[c] += weight[size_t(i)] * p[c];
          }
          for (int c = 0; c < 4; ++c) sum[size_t(x) * 4 + c] += d.weight * acc[c];
        }
      }
      QRgb* out = reinterpret_cast<QRgb*>(bits + bytesPerLine * y);
      for (int x = 0; x < w; ++x) {
        auto level = [&](int c) { return int((sum[size_t(x) * 4 + c] + whole / 2) / whole); };
        const int a = level(3);
        out[x] = qRgba(std::min(a, level(0)), std::min(a, level(1)), std::min(a, level(2)), a);
      }
    }
  });
  return result;
}

QImage nearestReduced(const QImage& referenceIn, const QImage& pageIn)
{
  const QImage reference = referenceIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage page = pageIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int W = reference.width(), H = reference.height();
  const int w = page.width(), h = page.height();
  if (w <= 0 || h <= 0 || w > W || h > H) return QImage();
  auto distance = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
  };
  // Up to 512 rows or columns of the page, evenly spread, judge a choice.
  auto spread = [](int n) {
    std::vector<int> picks;
    const int count = std::min(n, 512);
    for (int i = 0; i < count; ++i) picks.push_back(int(std::int64_t(i) * n / count));
    return picks;
  };
  const std::vector<int> someRows = spread(h), someColumns = spread(w);
  std::vector<int> columns(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[size_t(y)] = std::min(H - 1, int((2 * std::int64_t(y) + 1) * H / (2 * h)));
  // Each page column's source column, the rows as chosen so far; then each row's, the columns
  // as chosen; then the columns again.
  auto chooseColumns = [&] {
    for (int x = 0; x < w; ++x) {
      const auto [first, last] = coveredBy(x, W, w);
      long best = -1;
      for (int c = first; c <= last; ++c) {
        long cost = 0;
        for (const int y : someRows)
          cost += distance(reinterpret_cast<const QRgb*>(page.constScanLine(y))[x],
                           reinterpret_cast<const QRgb*>(reference.constScanLine(rows[size_t(y)]))[c]);
        if (best < 0 || cost < best) {
          best = cost;
          columns[size_t(x)] = c;
        }
      }
    }
  };
  chooseColumns();
  for (int y = 0; y < h; ++y) {
    const auto [first, last] = coveredBy(y, H, h);
    const QRgb* p = reinterpret_cast<const QRgb*>(page.constScanLine(y));
    long best = -1;
    for (int r = first; r <= last; ++r) {
      const QRgb* source = reinterpret_cast<const QRgb*>(reference.constScanLine(r));
      long cost = 0;
      for (const int x : someColumns) cost += distance(p[x], source[columns[size_t(x)]]);
      if (best < 0 || cost < best) {
        best = cost;
        rows[size_t(y)] = r;
      }
    }
  }
  chooseColumns();
  QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return result;
  for (int y = 0; y < h; ++y) {
    const QRgb* source = reinterpret_cast<const QRgb*>(reference.constScanLine(rows[size_t(y)]));
    QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < w; ++x) out[x] = source[columns[size_t(x)]];
  }
  return result;
}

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
  forBands(inside.height(), 32, [&](int y0, int y1, int band) {
    addDifferences(reducedPicture, pagePicture, inside, inside.top() + y0, inside.top() + y1,
                   &sums[size_t(band)]);
  });
  DifferenceSums all;
  for (const DifferenceSums& b : sums) {
    all.squared += b.squared;
    all.absolute += b.absolute;
    all.largest = std::max(all.largest, b.largest);
    for (int c = 0; c < 3; ++c) all.signedSum[c] += b.signedSum[c];
  }
  // Where some sample differs by more than a sure difference, the contrast around it is looked
  // at; most previews made by averaging differ by less everywhere.
  std::vector<std::uint64_t> unexplained(kMostBands);
  if (all.largest > kSureDifference || barred) {
    forBands((inside.height() + 1) / 2, 16, [&](int by0, int by1, int band) {
      std::uint64_t& count = unexplained[size_t(band)];
      if (barred)
        count += ringingBeyond(reducedPicture, pagePicture, by0 == 0 ? 0 : inside.top() + 2 * by0,
                               by1 == (inside.height() + 1) / 2 ? h
                                                                : inside.top() + 2 * by1);
      count += unexplainedInside(reducedPicture, pagePicture, inside, by0, by1);
    });
  }
  for (const std::uint64_t u : unexplained) result.unexplained += u;
  const double pixels = double(result.samples / 4);
  result.meanDifference = all.absolute / double(result.samples);
  const double mse = all.squared / double(result.samples);
  result.psnr = mse > 0 ? std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse)) : 100.0;
  for (const double sum : all.signedSum)
    result.toneShift = std::max(result.toneShift, std::abs(sum) / pixels);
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

// `reduced` sharpened as much as `page` shows it sharpened (an unsharp mask over the 3 x 3
// pixels around each, its amount fitted to the page's luma by least squares, within 0 and
// kMostSharpening) and, with `tones`, each colour's gain (within kLeastToneGain and
// kMostToneGain) and offset fitted too. Both pictures premultiplied, of one size.
QImage fittedToPage(const QImage& reduced, const QImage& page, bool tones)
{
  const int w = reduced.width(), h = reduced.height();
  const size_t n = size_t(w) * size_t(h);
  // Each pixel's samples (red, green, blue, alpha) and their difference from the mean around it.
  std::vector<float> own(n * 4), detail(n * 4), seen(n * 4);
  for (int y = 0; y < h; ++y) {
    const QRgb* r = reinterpret_cast<const QRgb*>(reduced.constScanLine(y));
    const QRgb* p = reinterpret_cast<const QRgb*>(page.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      samplesOf(r[x], false, &own[(size_t(y) * w + x) * 4]);
      samplesOf(p[x], false, &seen[(size_t(y) * w + x) * 4]);
    }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            sum += own[(size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)) * 4 + c];
        const size_t i = (size_t(y) * w + x) * 4 + c;
        detail[i] = own[i] - sum / 9;
      }
  auto luma = [](const float* s) { return 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]; };
  // Page luma = gain * own + amount * detail + offset (tones) or own + amount * detail.
  double sOO = 0, sOD = 0, sDD = 0, sO = 0, sD = 0, sP = 0, sPO = 0, sPD = 0;
  for (size_t i = 0; i < n; ++i) {
    const double o = luma(&own[i * 4]), d = luma(&detail[i * 4]), p = luma(&seen[i * 4]);
    sOO += o * o, sOD += o * d, sDD += d * d, sO += o, sD += d, sP += p, sPO += p * o, sPD += p * d;
  }
  double amount = 0;
  if (!tones) {
    amount = sDD > 0 ? (sPD - sOD) / sDD : 0;
  } else {
    // The normal equations of gain, amount and offset, by Cramer's rule.
    const double m[3][3] = {{sOO, sOD, sO}, {sOD, sDD, sD}, {sO, sD, double(n)}};
    const double v[3] = {sPO, sPD, sP};
    auto det = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double whole = det(m);
    if (std::abs(whole) > 1e-9) {
      double k[3][3];
      std::copy(&m[0][0], &m[0][0] + 9, &k[0][0]);
      for (int r = 0; r < 3; ++r) k[r][1] = v[r];
      amount = det(k) / whole;  // the gains are fitted for each colour below
    }
  }
  amount = std::clamp(amount, 0.0, kMostSharpening);
  QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return result;
  std::vector<float> sharp(n * 4);
  for (size_t i = 0; i < n * 4; ++i)
    sharp[i] = i % 4 == 3 ? own[i] : own[i] + float(amount) * detail[i];
  float gain[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
  if (tones) {
    for (int c = 0; c < 3; ++c) {
      double s = 0, p = 0, ss = 0, sp = 0;
      for (size_t i = 0; i < n; ++i) {
        const double a = sharp[i * 4 + c], b = seen[i * 4 + c];
        s += a, p += b, ss += a * a, sp += a * b;
      }
      const double variance = ss - s * s / double(n);
      const double g = variance > 0 ? (sp - s * p / double(n)) / variance : 1.0;
      gain[c] = float(std::clamp(g, kLeastToneGain, kMostToneGain));
      offset[c] = float((p - double(gain[c]) * s) / double(n));
    }
  }
  for (int y = 0; y < h; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < w; ++x) {
      float s[4];
      const size_t i = (size_t(y) * w + x) * 4;
      for (int c = 0; c < 3; ++c) s[c] = gain[c] * sharp[i + c] + offset[c];
      s[3] = sharp[i + 3];
      out[x] = premultipliedPixel(s);
    }
  }
  return result;
}

// Whether `page` shows `reduced` (of its size) as it is, or sharpened and toned as fitted.
bool showsAsFitted(const QImage& reduced, const QImage& page, PageLeeway leeway)
{
  const QRect all(0, 0, page.width(), page.height());
  if (reduced.isNull()) return false;
  if (showsReduced(differenceFromReduced(reduced, page, all))) return true;
  return showsReduced(
      differenceFromReduced(fittedToPage(reduced, page, leeway.staleTones), page, all));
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

bool showsReference(const QImage& reference, const QImage& pageIn, PageLeeway leeway, bool* whole)
{
  if (pageIn.isNull() || pageIn.width() > reference.width() ||
      pageIn.height() > reference.height())
    return false;
  const QImage page = pageIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (whole) *whole = true;
  // A page of the reference's size is compared with the reference as it is.
  const QImage area = page.size() == reference.size()
                          ? reference.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                          : areaReduced(reference, page.width(), page.height());
  if (showsAsFitted(area, page, leeway)) return true;
  if (showsAsFitted(nearestReduced(reference, page), page, leeway)) return true;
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
