// A picture reduced by area averaging, against the area mean taken here by another route: each
// reduced pixel the mean of the source over the rectangle it covers, in source coordinates,
// each source pixel weighted by the part of it inside (in doubles, premultiplied colours). The
// reduced samples are that mean rounded to a level, for every ratio of sizes, halving and
// shares alike, opaque and transparent, also in pictures held in large blocks of memory.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "page_reductions.h"

using namespace zotiff;

namespace {

// A picture of w x h with every sample of its own (a hash of where it is), alpha `alpha` where
// given (0..255), from the hash too for -1, and for -2 opaque but in every 5th row; straight
// colours.
QImage patterned(int w, int h, int alpha = -1)
{
  QImage picture(w, h, QImage::Format_ARGB32);
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      int a = int(state >> 24);
      if (alpha >= 0) a = alpha;
      else if (alpha == -2 && y % 5 != 0) a = 255;
      picture.setPixel(x, y, qRgba(int(state & 0xff), int(state >> 8 & 0xff),
                                   int(state >> 16 & 0xff), a));
    }
  return picture;
}

// The part of the source interval [i, i + 1) inside [lo, hi).
double overlap(int i, double lo, double hi)
{
  return std::max(0.0, std::min(hi, double(i + 1)) - std::max(lo, double(i)));
}

// The mean of `source`'s premultiplied sample c (0..3: red, green, blue, alpha) over the area
// that reduced pixel (x, y) of a w x h reduction covers, in levels.
double areaMean(const QImage& source, int w, int h, int x, int y, int c)
{
  const double sx = double(source.width()) / w, sy = double(source.height()) / h;
  const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
  double sum = 0;
  for (int j = int(std::floor(y0)); j < std::min(source.height(), int(std::ceil(y1))); ++j)
    for (int i = int(std::floor(x0)); i < std::min(source.width(), int(std::ceil(x1))); ++i) {
      const QRgb p = source.pixel(i, j);
      const double a = qAlpha(p) / 255.0;
      const double sample[4] = {qRed(p) * a, qGreen(p) * a, qBlue(p) * a, double(qAlpha(p))};
      sum += sample[c] * overlap(i, x0, x1) * overlap(j, y0, y1);
    }
  return sum / (sx * sy);
}

}  // namespace

TEST(PageReductions, AreaReducedIsTheAreaMeanRoundedForEveryRatio)
{
  struct Case {
    const char* name;
    int W, H, w, h;
    int alpha;  // -1: alpha of its own in every pixel; -2: opaque but in every 5th row
  };
  const Case cases[] = {
      {"halved, opaque", 64, 48, 32, 24, 255},
      {"halved, transparent in parts", 64, 48, 32, 24, -1},
      {"a quarter", 64, 48, 16, 12, -1},
      {"one column less (3999 of 4000)", 200, 30, 199, 30, 255},
      {"one column and one row less, transparent", 97, 61, 96, 60, -1},
      {"a third across, two fifths down", 90, 50, 30, 20, -1},
      {"shares of no simple ratio", 451, 300, 160, 107, -1},
      {"shares of no simple ratio, opaque rows among others", 451, 300, 160, 107, -2},
      {"halved, the odd side rounded up (a map tool's level)", 66, 67, 33, 34, 255},
      {"halved, the odd side rounded up, opaque rows among others", 67, 66, 34, 33, -2},
      {"halved across, the odd side rounded up down, opaque rows among others", 66, 67, 33, 34,
       -2},
      {"a third across, two fifths down, opaque", 90, 50, 30, 20, 255},
      {"the same size", 33, 17, 33, 17, -1},
      {"one pixel", 41, 29, 1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage source = patterned(c.W, c.H, c.alpha);
    const QImage reduced = areaReduced(source, c.w, c.h);
    ASSERT_EQ(QSize(c.w, c.h), reduced.size());
    ASSERT_EQ(QImage::Format_ARGB32_Premultiplied, reduced.format());
    int off = 0;  // samples farther than half a level from the mean
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const QRgb p = reduced.pixel(x, y);
        const int got[4] = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
        for (int s = 0; s < 4; ++s) {
          const double mean = areaMean(source, c.w, c.h, x, y, s);
          if (std::abs(got[s] - mean) <= 0.5 + 1e-9) continue;
          if (off++ < 5)
            ADD_FAILURE() << "pixel " << x << ", " << y << " sample " << s << ": " << got[s]
                          << " for a mean of " << mean;
        }
      }
    EXPECT_EQ(0, off);

    // Made band by band into buffers of a run of rows each, told run by run: the same rows,
    // each told once, within one multiple of the run.
    std::vector<std::vector<QRgb>> runs(8, std::vector<QRgb>(size_t(c.w) * kReducedRowsRun));
    QImage byRuns(c.w, c.h, QImage::Format_ARGB32_Premultiplied);
    byRuns.fill(0x12345678u);
    std::vector<int> told(size_t(c.h));
    ASSERT_TRUE(areaReducedRows(
        source, c.w, c.h,
        [&](int y, int band) { return &runs[size_t(band)][size_t(y % kReducedRowsRun) * c.w]; },
        [&](int first, int end, int band) {
          EXPECT_LT(first, end);
          EXPECT_EQ(first / kReducedRowsRun, (end - 1) / kReducedRowsRun);
          for (int y = first; y < end; ++y) {
            ++told[size_t(y)];
            std::copy_n(&runs[size_t(band)][size_t(y % kReducedRowsRun) * c.w], c.w,
                        reinterpret_cast<QRgb*>(byRuns.scanLine(y)));
          }
        }));
    EXPECT_EQ(std::vector<int>(size_t(c.h), 1), told);
    EXPECT_TRUE(byRuns == reduced);
  }
}

// A picture held in memory the system may map in large pages is a picture like any other: of
// its size and format, its rows where Qt's accessors find them, writable, and copied when shared.
TEST(PageReductions, LargePicturesBehaveAsOthers)
{
  for (const QSize size : {QSize(3, 2), QSize(1024, 1024), QSize(4000, 3001)}) {
    SCOPED_TRACE(size.width());
    QImage picture = largePicture(size.width(), size.height(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(size, picture.size());
    ASSERT_EQ(QImage::Format_ARGB32_Premultiplied, picture.format());
    EXPECT_EQ(qsizetype(size.width()) * 4, picture.bytesPerLine());
    picture.fill(0xff204060u);
    const QImage shared = picture;
    picture.setPixel(size.width() - 1, size.height() - 1, 0xff000000u);
    EXPECT_EQ(0xff204060u, shared.pixel(size.width() - 1, size.height() - 1));
    EXPECT_EQ(0xff000000u, picture.pixel(size.width() - 1, size.height() - 1));
    EXPECT_EQ(0xff204060u, picture.pixel(0, 0));
  }
}

// Row bands cover every row once, whatever the sizes; work too small to be worth a thread (a
// small page's pass) runs on the calling thread alone.
TEST(PageReductions, RowBandsCoverEveryRowOnceSmallWorkOnThisThread)
{
  struct Case {
    int rows, minRows;
    std::int64_t rowPixels;
  };
  const Case cases[] = {{167, 16, 167},     {334, 16, 333},  {1334, 16, 1329}, {3000, 32, 3999},
                        {1, 16, 1 << 30},    {7, 1, 1 << 20}, {0, 16, 100},     {100, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<int> hits(size_t(std::max(c.rows, 0)));
    std::vector<std::thread::id> ids(8);
    std::vector<std::pair<int, int>> bands(8, {-1, -1});
    const int count = forRowBands(c.rows, c.minRows, c.rowPixels, [&](int first, int end, int band) {
      bands[size_t(band)] = {first, end};
      ids[size_t(band)] = std::this_thread::get_id();
    });
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 8);
    for (int b = 0; b < count; ++b)
      for (int y = std::max(bands[size_t(b)].first, 0); y < bands[size_t(b)].second; ++y)
        ++hits[size_t(y)];
    EXPECT_EQ(std::vector<int>(hits.size(), 1), hits);
    if (c.rows > 0 && std::int64_t(c.rows) * c.rowPixels < 2 * kLeastBandPixels) {
      EXPECT_EQ(1, count);
      EXPECT_EQ(std::this_thread::get_id(), ids[0]);
    }
  }
}
