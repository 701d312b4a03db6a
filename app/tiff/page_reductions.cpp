// page_reductions.cpp - a picture reduced to a page's size, by area averaging or by nearest
// neighbour, and sharpened and toned as a page shows it.
#include "page_reductions.h"

#include <QThread>

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "worker_threads.h"

namespace zotiff {

// Up to 8 threads: reducing the 8448 x 8448 photo of bench/photo_previews.sh to half took
// 0.27 s on the build machine's 8 cores while other builds ran on them.
int forRowBands(int rows, int minRows, std::int64_t rowPixels,
                const std::function<void(int, int, int)>& work)
{
  const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
  const std::int64_t byPixels = std::int64_t(std::max(rows, 0)) * std::max<std::int64_t>(rowPixels, 1) /
                                kLeastBandPixels;
  const int bands = int(std::clamp<std::int64_t>(
      std::min<std::int64_t>(rows / std::max(1, minRows), byPixels), 1, threads));
  const int step = (rows + bands - 1) / bands;
  auto band = [&](int i) {
    if (i * step < rows) work(i * step, std::min(rows, (i + 1) * step), i);
  };
  {
    WorkerThreads helpers;
    const int started = helpers.start(bands - 1, [&](int i) { band(i + 1); });
    band(0);
    // Bands whose thread could not be started are done here.
    for (int i = started + 1; i < bands; ++i) band(i);
  }
  return bands;
}

QImage largePicture(int w, int h, QImage::Format format)
{
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  const std::size_t bytes = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) * 4;
  if (bytes < 2 * kHugePage || w <= 0 || h <= 0 || std::size_t(w) * 4 > std::size_t(INT_MAX))
    return QImage(w, h, format);
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (!memory) return QImage(w, h, format);
  // Only advice: where the system keeps to pages of 4 KB, the picture is as it would be.
  madvise(memory, rounded, MADV_HUGEPAGE);
  return QImage(static_cast<uchar*>(memory), w, h, qsizetype(w) * 4, format, std::free, memory);
}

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

// The source pixels an axis's reduced pixel x covers, first and last: [x * from / to,
// (x + 1) * from / to).
std::pair<int, int> coveredBy(int x, int from, int to)
{
  const int first = int(std::int64_t(x) * from / to);
  const int last = int((std::int64_t(x + 1) * from + to - 1) / to) - 1;
  return {first, std::clamp(last, first, from - 1)};
}

// n / d rounded down, for 0 <= n < 2^53 and d > 0, through `inverse` (1.0 / d): the quotient
// in doubles is off by at most one, and set right by the products. A division of 64-bit integers
// for each sample was most of the time reducing a 4000 x 3000 photo to 3999 x 3000.
inline std::int64_t quotient(std::int64_t n, std::int64_t d, double inverse)
{
  std::int64_t q = std::int64_t(double(n) * inverse);
  if (q * d > n) --q;
  else if ((q + 1) * d <= n) ++q;
  return q;
}

}  // namespace

QImage areaReduced(const QImage& reference, int w, int h)
{
  const int W = reference.width(), H = reference.height();
  if (w <= 0 || h <= 0 || w > W || h > H) return QImage();
  QImage result = largePicture(w, h, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return result;
  uchar* const bits = result.bits();
  const qsizetype bytesPerLine = result.bytesPerLine();
  areaReducedRows(
      reference, w, h, [&](int y, int) { return reinterpret_cast<QRgb*>(bits + bytesPerLine * y); },
      nullptr);
  return result;
}

bool areaReducedRows(const QImage& referenceIn, int w, int h,
                     const std::function<QRgb*(int, int)>& row,
                     const std::function<void(int, int, int)>& done)
{
  // The reference, often the largest picture in memory, is read as it is when it can be.
  const bool direct = referenceIn.format() == QImage::Format_ARGB32 ||
                      referenceIn.format() == QImage::Format_ARGB32_Premultiplied;
  const QImage reference =
      direct ? referenceIn : referenceIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int W = reference.width(), H = reference.height();
  if (w <= 0 || h <= 0 || w > W || h > H) return false;
  const bool straight = reference.format() == QImage::Format_ARGB32;
  // Tells `done` of each run of rows made, up to a multiple of kReducedRowsRun, once row y is.
  auto made = [&](int y, int y1, int band, int* runStart) {
    if (done && ((y + 1) % kReducedRowsRun == 0 || y + 1 == y1)) {
      done(*runStart, y + 1, band);
      *runStart = y + 1;
    }
  };
  // Samples in units of 1 / 255 of a level, premultiplied exactly (colour times alpha, alpha
  // times 255): the sums are exact integers, rounded once.
  if (W % w == 0 && H % h == 0) {
    // Each reduced pixel the mean of a block of kx x ky pixels (most overviews halve the
    // picture): no shares to weigh.
    const int kx = W / w, ky = H / h;
    const std::int64_t whole = std::int64_t(kx) * ky * 255;
    forRowBands(h, 16, std::int64_t(W) * ky, [&](int y0, int y1, int band) {
      std::vector<std::int64_t> sum(size_t(w) * 4);
      int runStart = y0;
      for (int y = y0; y < y1; made(y, y1, band, &runStart), ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        QRgb* out = row(y, band);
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
    return true;
  }
  // Each share of a source row summed across in 32 bits, then weighed down in 64: every
  // sample of an opaque row (most of a photo's) times 255 once a column rather than once a
  // source pixel, nor a row converted first. Converting every source row for each reduced row
  // it falls in, and weighing each sample by both shares in 64 bits, was most of the time
  // proving a pyramid of odd sizes (2658 x 2667 to 1329 x 1334, and each level below).
  // The shares laid out flat: reduced column x takes source[first[x] .. first[x + 1]).
  const auto sharesAcross = shares(W, w);
  std::vector<int> first{0}, source;
  std::vector<std::int32_t> weight;  // each at most w
  for (const auto& column : sharesAcross) {
    for (const Share& a : column) {
      source.push_back(a.source);
      weight.push_back(std::int32_t(a.weight));
    }
    first.push_back(int(source.size()));
  }
  const auto down = shares(H, h);
  const bool uniformAcross = W % w == 0;
  const int kx = W / w;
  // The sums are below 255 * whole (at most 2^31 pixels): exact in doubles.
  const std::int64_t whole = std::int64_t(W) * H * 255;
  const double inverse = 1.0 / double(whole);
  const std::int64_t opaque = whole * 255;
  forRowBands(h, 16, std::int64_t(W) * H / h, [&](int y0, int y1, int band) {
    std::vector<std::int64_t> sum(size_t(w) * 4);
    int runStart = y0;
    for (int y = y0; y < y1; made(y, y1, band, &runStart), ++y) {
      std::fill(sum.begin(), sum.end(), 0);
      for (const Share& d : down[size_t(y)]) {
        const QRgb* in = reinterpret_cast<const QRgb*>(reference.constScanLine(d.source));
        QRgb all = 0xffffffffu;
        for (int x = 0; x < W; ++x) all &= in[x];
        if (all >> 24 == 0xff) {
          // Opaque: a column's colour sums are at most 255 W, whole numbers in 32 bits; its
          // alpha, 255 times 255 in each share, adds up to 255 * 255 * W.
          const std::int64_t colour = d.weight * 255;
          const std::int64_t alpha = d.weight * 255 * 255 * std::int64_t(W);
          if (uniformAcross) {
            // Each column whole source pixels, every one's share w: summed plainly, w taken
            // out (odd sizes halved across, 2658 to 1329, and rounded up down only).
            const std::int64_t scaled = colour * w;
            for (int x = 0; x < w; ++x) {
              std::int32_t acc[3] = {0, 0, 0};
              for (const QRgb* p = in + size_t(x) * kx, *end = p + kx; p < end; ++p) {
                acc[0] += qRed(*p);
                acc[1] += qGreen(*p);
                acc[2] += qBlue(*p);
              }
              std::int64_t* out = &sum[size_t(x) * 4];
              out[0] += scaled * acc[0];
              out[1] += scaled * acc[1];
              out[2] += scaled * acc[2];
              out[3] += alpha;
            }
            continue;
          }
          for (int x = 0; x < w; ++x) {
            std::int32_t acc[3] = {0, 0, 0};
            for (int i = first[size_t(x)]; i < first[size_t(x) + 1]; ++i) {
              const QRgb p = in[source[size_t(i)]];
              const std::int32_t k = weight[size_t(i)];
              acc[0] += k * qRed(p);
              acc[1] += k * qGreen(p);
              acc[2] += k * qBlue(p);
            }
            std::int64_t* out = &sum[size_t(x) * 4];
            out[0] += colour * acc[0];
            out[1] += colour * acc[1];
            out[2] += colour * acc[2];
            out[3] += alpha;
          }
          continue;
        }
        for (int x = 0; x < w; ++x) {
          std::int64_t acc[4] = {0, 0, 0, 0};
          for (int i = first[size_t(x)]; i < first[size_t(x) + 1]; ++i) {
            const QRgb p = in[source[size_t(i)]];
            const int a = qAlpha(p);
            const int scale = straight ? a : 255;
            const std::int64_t k = weight[size_t(i)];
            acc[0] += k * (qRed(p) * scale);
            acc[1] += k * (qGreen(p) * scale);
            acc[2] += k * (qBlue(p) * scale);
            acc[3] += k * (a * 255);
          }
          std::int64_t* out = &sum[size_t(x) * 4];
          for (int c = 0; c < 4; ++c) out[c] += d.weight * acc[c];
        }
      }
      QRgb* out = row(y, band);
      for (int x = 0; x < w; ++x) {
        auto level = [&](int c) {
          return int(quotient(sum[size_t(x) * 4 + c] + whole / 2, whole, inverse));
        };
        // An opaque area's alpha needs no division.
        const int a = sum[size_t(x) * 4 + 3] == opaque ? 255 : level(3);
        out[x] = qRgba(std::min(a, level(0)), std::min(a, level(1)), std::min(a, level(2)), a);
      }
    }
  });
  return true;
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
  QImage result = largePicture(w, h, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return result;
  for (int y = 0; y < h; ++y) {
    const QRgb* source = reinterpret_cast<const QRgb*>(reference.constScanLine(rows[size_t(y)]));
    QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < w; ++x) out[x] = source[columns[size_t(x)]];
  }
  return result;
}

// `reduced` sharpened as much as `page` shows it sharpened (an unsharp mask over the 3 x 3
// pixels around each, its amount fitted to the page's luma by least squares, within 0 and
// kMostSharpening) and, with `tones`, each colour's gain (within kLeastToneGain and
// kMostToneGain) and offset fitted too. Both pictures premultiplied, of one size.
QImage sharpenedAndToned(const QImage& reduced, const QImage& page, bool tones)
{
  const int w = reduced.width(), h = reduced.height();
  const double n = double(w) * double(h);
  // A pixel's own samples (red, green, blue, alpha), its difference from the mean of the 3 x 3
  // pixels around it, and the page's samples there; read from the pictures in each pass, so that
  // nothing of the page's size is held beside them.
  auto at = [&](int x, int y, float* own, float* detail, float* seen) {
    samplesOf(reinterpret_cast<const QRgb*>(reduced.constScanLine(y))[x], false, own);
    samplesOf(reinterpret_cast<const QRgb*>(page.constScanLine(y))[x], false, seen);
    float sum[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy) {
      const QRgb* row =
          reinterpret_cast<const QRgb*>(reduced.constScanLine(std::clamp(y + dy, 0, h - 1)));
      for (int dx = -1; dx <= 1; ++dx) {
        float s[4];
        samplesOf(row[std::clamp(x + dx, 0, w - 1)], false, s);
        for (int c = 0; c < 3; ++c) sum[c] += s[c];
      }
    }
    for (int c = 0; c < 3; ++c) detail[c] = own[c] - sum[c] / 9;
  };
  auto luma = [](const float* s) { return 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]; };
  // Page luma = gain * own + amount * detail + offset (tones) or own + amount * detail.
  double sOO = 0, sOD = 0, sDD = 0, sO = 0, sD = 0, sP = 0, sPO = 0, sPD = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float own[4], detail[3], seen[4];
      at(x, y, own, detail, seen);
      const double o = luma(own), d = luma(detail), p = luma(seen);
      sOO += o * o, sOD += o * d, sDD += d * d, sO += o, sD += d, sP += p, sPO += p * o,
          sPD += p * d;
    }
  double amount = 0;
  if (!tones) {
    amount = sDD > 0 ? (sPD - sOD) / sDD : 0;
  } else {
    // The normal equations of gain, amount and offset, by Cramer's rule.
    const double m[3][3] = {{sOO, sOD, sO}, {sOD, sDD, sD}, {sO, sD, n}};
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
  const float sharpening = float(std::clamp(amount, 0.0, kMostSharpening));
  float gain[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
  if (tones) {
    double s[3] = {0, 0, 0}, p[3] = {0, 0, 0}, ss[3] = {0, 0, 0}, sp[3] = {0, 0, 0};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float own[4], detail[3], seen[4];
        at(x, y, own, detail, seen);
        for (int c = 0; c < 3; ++c) {
          const double a = own[c] + sharpening * detail[c], b = seen[c];
          s[c] += a, p[c] += b, ss[c] += a * a, sp[c] += a * b;
        }
      }
    for (int c = 0; c < 3; ++c) {
      const double variance = ss[c] - s[c] * s[c] / n;
      const double g = variance > 0 ? (sp[c] - s[c] * p[c] / n) / variance : 1.0;
      gain[c] = float(std::clamp(g, kLeastToneGain, kMostToneGain));
      offset[c] = float((p[c] - double(gain[c]) * s[c]) / n);
    }
  }
  QImage result = largePicture(w, h, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return result;
  for (int y = 0; y < h; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < w; ++x) {
      float own[4], detail[3], seen[4], s[4];
      at(x, y, own, detail, seen);
      for (int c = 0; c < 3; ++c) s[c] = gain[c] * (own[c] + sharpening * detail[c]) + offset[c];
      s[3] = own[3];
      out[x] = premultipliedPixel(s);
    }
  }
  return result;
}

}  // namespace zotiff
