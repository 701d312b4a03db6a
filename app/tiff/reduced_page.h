// reduced_page.h - whether a later page of a TIFF is the first page's picture reduced (a
// thumbnail a camera or raw converter wrote behind the photo without marking it), told by its
// pixels, not by its size alone: a page of its own is never taken for a preview and dropped.
//
// The first page is reduced to the later page's size by area averaging (each pixel of the
// reduced picture the mean of the source area it covers, parts of pixels weighted by the part
// covered) and compared pixel by pixel, colour by colour. A thumbnail made with another filter
// (bilinear, bicubic, Lanczos, sharpened) and stored with JPEG compression differs from that
// mean by little where the picture is flat, and by at most a part of the local contrast at the
// picture's edges; a page of other content differs by more somewhere, or by much everywhere.
//
// A camera's thumbnail of another shape than the photo (160 x 120 of a 3:2 photo) holds the
// photo fitted inside uniform bars, top and bottom or left and right: there the photo is
// reduced to the part between the bars, and every sample of the bars is compared with the
// bar's own colour, so that the thumbnail is proved to hold nothing but the photo reduced.
#ifndef REDUCED_PAGE_H
#define REDUCED_PAGE_H

#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

namespace zotiff {

// How far a later page lies from the first page reduced to its size, per colour sample over
// 0..255 (premultiplied red, green, blue and alpha; what is unexplained is told in luma, colour
// differences and alpha, as below).
struct ReductionDifference {
  double meanDifference = 0;  // the mean absolute difference
  double psnr = 0;            // peak signal-to-noise ratio, dB (100 for identical pictures)
  // Samples whose difference the local contrast does not explain: more than kFlatDifference +
  // kEdgeShare times the smaller of two ranges (largest less smallest), the reduced first page's
  // over the pixels within kFirstReach of it and the page's over the 3 x 3 pixels around it.
  std::uint64_t unexplained = 0;
  std::uint64_t samples = 0;  // samples compared (4 a pixel)
};

// Differences a thumbnail's own making leaves. Measured on the sample photo (451 x 300) reduced
// to 225 x 150, 160 x 106, 112 x 75 and 32 x 21 by ImageMagick (Lanczos, Mitchell, Catmull-Rom,
// triangle, Gaussian, its thumbnail operator, point sampling, Lanczos then sharpened) and stored
// plain and as JPEG of quality 95, 75 and 50, and on a letter's page scanned at 100 dpi reduced
// to half as JPEG: no sample beyond these bounds, a PSNR of 25 dB or more, a mean difference of
// 9 or less (most 1 to 4). Pages of their own: the photo mirrored, in grey, shifted by 2 px
// (225 x 150), another photo (means 13 to 88, PSNR 7 to 25 dB), and the thumbnail with a label
// of 30 x 30 px drawn on it, "Page 2" written on it, the letter with a page number added: at least
// 9 samples beyond these bounds where the label spans more than a pixel or two of the page.
// JPEG rings up to 7 pixels from an edge (its 8 x 8 blocks): hence the reach.
//
// The pictures are compared as luma, the two colour differences and alpha, as JPEG codes them.
// Luma and alpha are compared pixel by pixel; the colour differences in blocks of 2 x 2 pixels,
// each block's mean, since JPEG as cameras and libtiff write it keeps one colour difference a
// block (YCbCr subsampling 2 x 2): at a sharp edge between colours of like brightness each
// pixel of such a thumbnail holds the block's colour, up to 78 levels of blue from the photo's
// own in a 160 x 107 thumbnail of a portrait in front of coloured cloth (JPEG quality 90), all
// of it within the blocks' means. The blocks' contrast is taken over kFirstReach / 2 blocks of
// the reduced photo and kChromaThumbnailReach of the thumbnail: JPEG codes a block's colour
// differences in 8 x 8 blocks of their own, 16 x 16 pixels, so that its ringing reaches farther
// there (quality 50 and 30: one block beyond the contrast of the next one, none beyond that of
// the next two).
constexpr double kFlatDifference = 24;
constexpr double kEdgeShare = 0.75;
constexpr int kFirstReach = 7;
constexpr int kChromaThumbnailReach = 2;
constexpr double kLeastPsnr = 24;
constexpr double kMostMeanDifference = 10;

// Bars of a letterboxed thumbnail: a sample farther than kBarReach pixels from the picture
// between them lies within kBarNoise of its bar's colour (the mean of the bar's samples); one
// nearer, k pixels from it, within kBarNoise and kBarRinging / k of the range of the reduced
// picture and its bars within kFirstReach of it, the ringing JPEG leaves at the picture's edge.
// Measured on the sample photo fitted into 160 x 120 in black bars and stored as JPEG of quality
// 80: 20 levels one row from the picture, 14 two rows, 10 three rows, at most 8 beyond, at a
// contrast of 170.
constexpr double kBarNoise = 12;
constexpr int kBarReach = kFirstReach + 1;
constexpr double kBarRinging = 0.5;

// The difference between `page` and `first` reduced to page's size. Both are Format_ARGB32 or
// Format_ARGB32_Premultiplied (others are converted); `page` must be no larger than `first` on
// either side. Costs a pass or two over `first` (each of its rows is read for each reduced row
// it overlaps) and memory of 2 x kFirstReach + 4 rows of `page` beside a copy of `page`.
ReductionDifference reductionDifference(const QImage& first, const QImage& page);

// The same with `first` reduced to the part `inside` of `page` (within it, no larger than
// `first` on either side) and the rest of `page` taken as bars: the rows above and below
// `inside` and the columns left and right of it, each bar compared with its own mean colour
// (kBarNoise, kBarReach). The mean difference and PSNR are those of `inside` alone; `unexplained`
// counts the samples of the whole page. An empty answer (no samples) when `inside` does not fit.
ReductionDifference reductionDifference(const QImage& first, const QImage& page,
                                        const QRect& inside);

// Whether `page` shows `first` reduced: no sample unexplained by the local contrast, a PSNR of
// at least kLeastPsnr and a mean difference of at most kMostMeanDifference.
bool showsFirstReduced(const QImage& first, const QImage& page);

// The parts of a w x h thumbnail that can hold a picture of firstWidth x firstHeight fitted
// inside bars: the picture's shape scaled to the thumbnail's width (bars top and bottom) or
// height (bars left and right), its other side rounded down or up, and centred, the odd row or
// column of the bars above or below, left or right. Empty when the thumbnail has the
// picture's shape (its sides within a pixel of the scaled ones), or no room for a bar.
std::vector<QRect> fittedInsides(int firstWidth, int firstHeight, int w, int h);

// Whether `page`, a picture no larger than `first` on either side, shows `first` reduced: the
// whole page (showsFirstReduced), or, for a page of another shape, the part between uniform bars
// of one of fittedInsides, the bars compared too (the same bounds, over the part). Costs a pass
// over `first` for each shape tried: at most 5.
bool showsFirstThumbnail(const QImage& first, const QImage& page);

}  // namespace zotiff

#endif
