// reduced_page.h - whether a later page of a TIFF is a picture reduced (a preview a camera, raw
// converter or map tool wrote behind the photo), told by its pixels, not by its size alone: a
// page of its own is never taken for a preview and dropped.
//
// A page is compared with its reference (the photo, or a preview of it already proved) reduced
// to the page's size, pixel by pixel, colour by colour. The reference is reduced by area
// averaging (each pixel of the reduced picture the mean of the source area it covers, parts of
// pixels weighted by the part covered) and, where that does not explain the page, by nearest
// neighbour (each pixel one source pixel of the area it covers, the columns and rows taken as
// the page shows them: every 2nd pixel from the first or from the second, ...), as map tools
// reduce palette pictures and by default. A preview made with another filter (bilinear,
// bicubic, Lanczos, sharpened) and stored with JPEG compression differs from the area mean by
// little where the picture is flat, and by at most a part of the local contrast at the
// picture's edges; a page of other content differs by more somewhere, or by much everywhere.
// A strongly sharpened preview (a camera's thumbnail) is compared with the reduced reference
// sharpened as much as the page shows; a page its writer marked as reduced may hold the
// reference's picture in stale tones (darker, of other colour balance), each colour's gain and
// offset then fitted too. Neither fit moves a pixel: a mirror, a crop, a shift, a label, a dot
// or a cloned patch stays as far from the reference as it was.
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

// How far a later page lies from its reference reduced to its size, per colour sample over
// 0..255 (premultiplied red, green, blue and alpha; what is unexplained is told in luma, colour
// differences and alpha, as below).
struct ReductionDifference {
  double meanDifference = 0;  // the mean absolute difference
  double psnr = 0;            // peak signal-to-noise ratio, dB (100 for identical pictures)
  // Samples whose difference the local contrast does not explain: more than kFlatDifference +
  // kEdgeShare times the smaller of two ranges (largest less smallest), the reduced reference's
  // over the pixels within kFirstReach of it and the page's over the 3 x 3 pixels around it
  // (for alpha, the whole of that range: see kAlphaEdgeShare).
  std::uint64_t unexplained = 0;
  std::uint64_t samples = 0;  // samples compared (4 a pixel)
  // The largest of the mean signed differences of red, green and blue: how far the page's tones
  // lie from the reference's.
  double toneShift = 0;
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
//
// Alpha is a mask: a reducer that keeps it sharp (map tools' bilinear and Gaussian overviews
// make a transparent area a pixel larger along its edges, 255 levels from the area mean in
// 127 of 16,384 pixels) moves an edge, it does not blur it, so that a difference of alpha is
// explained by the whole of the local contrast (kAlphaEdgeShare). Colours are compared as far
// as both pictures show them: each premultiplied by the smaller of the two alphas.
constexpr double kFlatDifference = 24;
constexpr double kEdgeShare = 0.75;
constexpr double kAlphaEdgeShare = 1.0;
constexpr int kFirstReach = 7;
constexpr int kChromaThumbnailReach = 2;
constexpr double kLeastPsnr = 24;
constexpr double kMostMeanDifference = 10;
// Filters and JPEG keep a picture's mean: thumbnails of the sample photo made by ImageMagick
// (box, triangle, Gaussian, Mitchell, Catmull-Rom, Lanczos, point sampling, its thumbnail
// operator, in linear light, as JPEG of quality 50) lie within 0.3 levels of the area mean in
// each colour. A page 12 levels darker, or of another colour balance, shows the picture in other
// tones.
constexpr double kMostToneShift = 6;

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

// What a page may show beside its reference's picture at its size.
struct PageLeeway {
  // Marked by its writer as a reduced version: its tones may be stale (each colour's gain and
  // offset fitted). An unmarked page counts as a preview only when its tones match.
  bool staleTones = false;
};

// The difference between `page` and `reduced`, a picture of `inside`'s size (its reference
// reduced), within `page`; the rest of `page` taken as bars: the rows above and below `inside`
// and the columns left and right of it, each bar compared with its own mean colour (kBarNoise,
// kBarReach). The mean difference and PSNR are those of `inside` alone; `unexplained` counts the
// samples of the whole page. An empty answer (no samples) when `inside` does not fit `page` or
// is not `reduced`'s size.
ReductionDifference differenceFromReduced(const QImage& reduced, const QImage& page,
                                          const QRect& inside);

// The difference between `page` and `first` reduced to page's size by area averaging; with
// `inside`, `first` reduced to that part of `page` and the rest taken as bars
// (differenceFromReduced). `page` must be no larger than `first` on either side.
ReductionDifference reductionDifference(const QImage& first, const QImage& page);
ReductionDifference reductionDifference(const QImage& first, const QImage& page,
                                        const QRect& inside);

// Whether a difference shows the page as its reference reduced: no sample unexplained by the
// local contrast, a PSNR of at least kLeastPsnr, a mean difference of at most
// kMostMeanDifference and tones within kMostToneShift.
bool showsReduced(const ReductionDifference& d);

// Whether `page` shows `first` reduced by area averaging (showsReduced).
bool showsFirstReduced(const QImage& first, const QImage& page);

// The parts of a w x h thumbnail that can hold a picture of firstWidth x firstHeight fitted
// inside bars: the picture's shape scaled to the thumbnail's width (bars top and bottom) or
// height (bars left and right), its other side rounded down or up, and centred, the odd row or
// column of the bars above or below, left or right. Empty when the thumbnail has the
// picture's shape (its sides within a pixel of the scaled ones), or no room for a bar.
std::vector<QRect> fittedInsides(int firstWidth, int firstHeight, int w, int h);

// Whether `page`, a picture no larger than `reference` on either side, shows `reference`
// reduced, as a whole (`whole` is then set when given): reduced by area averaging or by nearest
// neighbour, then sharpened and (with leeway.staleTones) toned as the page shows it, or, for a
// page of another shape, the part between uniform bars of one of fittedInsides (area averaging,
// the bars compared too). `toned` is set when given and the page shows it only in other tones
// (a page proved so is no reference for one whose tones must match). Costs a pass over
// `reference` for each reduction tried: at most 7, one for a page that shows it reduced by area
// averaging.
bool showsReference(const QImage& reference, const QImage& page, PageLeeway leeway = {},
                    bool* whole = nullptr, bool* toned = nullptr);

// showsReference without leeway: whether `page` is a thumbnail of `first`.
bool showsFirstThumbnail(const QImage& first, const QImage& page);

}  // namespace zotiff

#endif
