// page_reductions.h - a picture reduced to the size of a page that may show it (reduced_page.h
// compares the two): by area averaging, by nearest neighbour of the phase the page shows, and
// sharpened and toned as the page shows it; and the row bands that work runs over on several
// threads.
#ifndef PAGE_REDUCTIONS_H
#define PAGE_REDUCTIONS_H

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace zotiff {

// The most a fitted sharpening may add of a pixel's difference from the mean of the 3 x 3 pixels
// around it (an unsharp mask's amount), and the range of a stale tone's gain per colour.
constexpr double kMostSharpening = 4;
constexpr double kLeastToneGain = 0.7;
constexpr double kMostToneGain = 1.4;

// Runs work(first, end, band) over bands of `rows` rows (band numbered from 0) on up to 8
// threads, this one among them; answers the number of bands. A band holds at least minRows rows
// and kLeastBandPixels pixels of work (`rowPixels` a row): the work of a small page runs on this
// thread alone. Bands whose thread cannot be started run on this one. `work` must not throw.
int forRowBands(int rows, int minRows, std::int64_t rowPixels,
                const std::function<void(int, int, int)>& work);

// The least pixels of work a band of forRowBands is given a thread for: starting a thread costs
// about what a pass over 100,000 pixels does (a pyramid's smaller levels were proved faster on
// this thread alone than on eight started for each pass).
constexpr std::int64_t kLeastBandPixels = std::int64_t(1) << 17;

// A picture of w x h pixels in `format` (32 bits a pixel), its pixels not set; a large one in
// memory the system may map in pages of 2 MB: first touched in pages of 4 KB, a 48 MB picture
// took 12,000 faults, a sixth of the time proving a 3999 x 3000 preview on the build machine (a
// virtual machine, where a fault is dear). Null when there is no memory for it.
QImage largePicture(int w, int h, QImage::Format format);

// `reference` reduced to w x h (at most its size on either side) by area averaging, as
// Format_ARGB32_Premultiplied rounded to 8 bits; null when w x h does not fit. Costs one pass
// over `reference`, on several threads.
QImage areaReduced(const QImage& reference, int w, int h);

// The rows of `reference` reduced to w x h by area averaging, as areaReduced makes them, in bands
// on several threads, without a picture of them all: row(y, band) answers where reduced row y
// goes (w premultiplied pixels), and done(first, end, band), when given, is called on the same
// thread once rows [first, end) are there: runs of rows within one multiple of
// kReducedRowsRun, so that a band may keep row y at y % kReducedRowsRun of a buffer of its own
// until then. False (nothing made) when w x h does not fit.
constexpr int kReducedRowsRun = 16;
bool areaReducedRows(const QImage& reference, int w, int h,
                     const std::function<QRgb*(int, int)>& row,
                     const std::function<void(int, int, int)>& done);

// `reference` reduced to `page`'s size (at most its size on either side) by taking one pixel of
// each source area, the column and row of each area that `page` shows best (over up to 512 rows
// and columns of it, evenly spread): a nearest-neighbour reduction of any phase, every 2nd pixel
// from the first or from the second alike. Format_ARGB32_Premultiplied; null when it does not fit.
QImage nearestReduced(const QImage& reference, const QImage& page);

// `reduced` sharpened as much as `page` shows it sharpened (an unsharp mask over the 3 x 3
// pixels around each, its amount fitted to the page's luma by least squares, within 0 and
// kMostSharpening) and, with `tones`, each colour's gain (within kLeastToneGain and
// kMostToneGain) and offset fitted too. Both pictures premultiplied, of one size. No pixel
// moves: what the page shows elsewhere than the reference stays as far from it.
QImage sharpenedAndToned(const QImage& reduced, const QImage& page, bool tones);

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

// Premultiplied samples as a pixel, each rounded and clamped to 0..255, no colour above alpha.
inline QRgb premultipliedPixel(const float* s)
{
  auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 255.0f))); };
  const int a = byte(s[3]);
  return qRgba(std::min(a, byte(s[0])), std::min(a, byte(s[1])), std::min(a, byte(s[2])), a);
}

}  // namespace zotiff

#endif
