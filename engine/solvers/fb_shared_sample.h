// Shared-sample foreground separation: a second estimator of the foreground colours of partly
// transparent pixels, independent of the sparse solve of fb_extraction.h. For every pixel to be
// solved it gathers foreground and background samples along four rays (LineSet), picks the pair
// that best explains the pixel by an energy of colour fit, colour variation along the path and
// distance, then refines the choice by sharing the best pairs of a 15 x 15 neighbourhood, and
// writes the estimated foreground colours into the image. No entry of the engine calls it.
//
// Everything runs single-threaded on the caller's thread and keeps no state between calls.
#pragma once

#include <cstdint>

#include "image/img.h"
#include "image/prim/prim.h"

// One gathered sample: its colour (0..1, in the image's channel order) and its position.
struct PixelInfo {
  float c[3];
  uint16_t x;
  uint16_t y;
};

// Casts the four rays of a pixel to be solved and collects the first foreground and the first
// background sample met on each.
class LineSet {
 public:
  // Ray slopes: slope[q][k][j] = tan(q pi/2 + k pi/6 + j pi/18) in single precision, so the rays
  // of a pixel (x, y) use slope[q][y mod 3][x mod 9] and lie 90 degrees apart.
  float sinQuarterPi;
  float slope[4][3][9];
  int width;
  int height;

  // Fills the slope table and keeps W and H; the two planes are not kept.
  LineSet(GIMG<unsigned char>& mask, GIMG<unsigned char>& map, int W, int H);

  // Walks the four rays of pixel (x, y), the i-th pixel to be solved, from the pixel to the edge
  // of the W x H region. A ray whose slope t has |t| <= 1 steps the column (rays 0 and 3 to the
  // right, 1 and 2 to the left) and takes the row y + (x' - x) t; any other ray steps the row
  // (rays 0 and 1 upwards, 2 and 3 downwards) and takes the column x + (y' - y) / t. The computed
  // coordinate is rounded by adding 0.5 and truncating toward zero; the walk ends when it leaves
  // the region. Pixels with mask 0 are passed over; otherwise map 255 gives the ray's foreground
  // sample and map 1 its background sample (the first of each); the walk ends when it has both.
  // Samples go, in ray order, into fg[4i ..] and bg[4i ..]; nF[i] and nB[i] receive the counts.
  void searchLine(IMG3<float>& image, GIMG<unsigned char>& mask, GIMG<unsigned char>& map, int x,
                  int y, PixelInfo* fg, PixelInfo* bg, unsigned char* nF, unsigned char* nB, int i);
};

class FBSeperationSharedSample {
 public:
  FBSeperationSharedSample() = default;
  virtual ~FBSeperationSharedSample() = default;

  // Replaces, in an 8-bit three-channel interleaved image of W x H pixels, the colour of every
  // pixel whose mask value is 0 by its estimated foreground colour. Other mask values mark pixels
  // that may serve as samples: map 255 a foreground sample, map 1 a background sample; map / 255
  // is the alpha of the colour-fit terms. Returns 0 (also when nothing is to be solved or the size
  // is empty); -1, with the image unchanged, for a null plane, a stride shorter than a row, a side
  // above 65535 pixels (positions are 16-bit) or any exception (the integer 102 of a work image
  // that cannot be allocated, std::bad_alloc). A gathering that fails part way does not end the
  // run: the refinement goes on with whatever colours the gathering left.
  int extractF_SharedSample(unsigned char* image, int imageStride, int W, int H,
                            unsigned char* mask, int maskStride, unsigned char* map, int mapStride);

  // Gathers the samples of the n pixels of `list` and writes, for each with at least one sample of
  // each kind, the colours of the winning pair into F and B and their spreads (0.04 x the summed
  // squared colour distance over the 5 x 5 neighbourhood of the sample, clipped) into sF and sB.
  // Pixels without a winning pair are left as they are. `marks` is not read. Returns 0, or -1 when
  // an exception was caught inside (its work memory released; the outputs may be partly written).
  virtual int sampleGathering(IMG3<float>& F, IMG3<float>& B, GIMG<float>& sF, GIMG<float>& sB,
                              int W, int H, zo::prim::Point* list, int n,
                              GIMG<unsigned char>& marks, IMG3<float>& image,
                              GIMG<unsigned char>& mask, GIMG<unsigned char>& map,
                              GIMG<float>& alpha);

  // The path energy between a pixel p and a sample s over the derivative images dX and dY: the
  // path is sampled at every second pixel along its dominant axis; each term is the squared
  // directional derivative (the derivative along the dominant axis plus the path's slope times the
  // derivative along the other axis, summed over the channels) weighted by the direction's
  // component along the dominant axis; E is the square of the sum. 0 for s = p; never negative.
  // The first image is not read.
  float Eps(IMG3<float>& image, IMG3<float>& dX, IMG3<float>& dY, zo::prim::Point p,
            zo::prim::Point s);

  // Refines the n pixels of `list`: the three lowest-cost pairs of the 15 x 15 neighbourhood
  // (cost |I(p) - (a F_q + (1 - a) B_q)|, a from `alphaQ`, pairs with F_q = B_q left out) give the
  // mean foreground and spread; the pixel's refined foreground is its own colour when that lies
  // within the spread, else the mean (black without any pair). The background is refined alike into
  // refinedB. `marks` and `unused` are not read.
  void sampleRefining(IMG3<float>& image, IMG3<float>& F, IMG3<float>& B, GIMG<float>& sF,
                      GIMG<float>& sB, int W, int H, zo::prim::Point* list, int n,
                      GIMG<unsigned char>& marks, IMG3<float>& refinedF, IMG3<float>& refinedB,
                      GIMG<float>& alpha, GIMG<float>& unused, GIMG<float>& alphaQ);
};
