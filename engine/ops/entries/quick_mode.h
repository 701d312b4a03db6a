// Quick mode: the fast compute used while the application's quick brush is active. The whole
// photo is decimated by a factor that follows its longer side, the alpha is solved on the small
// planes by the closed-form pyramid matting and carried back to full size by the affine colour
// model. zoComputeAlphaInQuickMode is the exported entry (declared in zoipellix40.h).
//
// Beside it lives computeAlphaSingleStroke, a colour-histogram selection from one stroke.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "zoipellix40.h"

// The quick decimation factor of a w x h photo: min(12, max(1, trunc(max(w, h) / 400 + 0.95))) in
// single precision, so 1 below a longer side of 420 and 12 from 4420 on.
int32_t quickDecimationFactor(int32_t w, int32_t h);

// Computes the whole photo's alpha at 1 / factor of its size and writes it into the whole map
// (every pixel of the width x height plane): user marks keep the odd values they had, every other
// pixel gets an even alpha. Inside the request's region the marks come from `aux` (the caller's
// copy of the map there); outside it from the map as it stood on entry, so a region smaller than
// the photo loses no mark. Stores the factor in maskv3Decimation.
//
// When the photo holds fewer than 3 pixels to compute, or no cut or no keep mark, nothing is
// computed and the map is given back as it was; this is not an error.
//
// smooth switches two Gaussian bilateral passes on (value square-sigma 255 x sigma; they run only
// when that is above 0.01), the second blended into the result through gaussianBlurTable. Quick
// mode passes false. Exceptions pass through (the map then holds its marks again and even values
// elsewhere outside the region, and what the failing step left inside it).
void computeAlphaInDeci(ZOPSStructMsk2* req, bool smooth, float sigma);

// Solves the alpha of a decimated photo in place: img is 8-bit four-channel (B, G, R, A), map the
// decoded map (receives the alpha) and fixed the fixed-mark mask (255 at user marks), all of one
// size. Afterwards every value is even except at the fixed pixels, which keep their decoded value
// (keep 255, cut 0).
void zoKeepCutToAlphaDeci(cv::Mat& img, cv::Mat& map, cv::Mat& fixed);

// Selects the colours of a stroke: out (8-bit, img's size) becomes the back projection of the
// 30-bin hue histogram of the image's pixels under strokeMask (non-zero), scaled to 0..255 and then
// smoothed by the Gaussian bilateral filter. img is 8-bit four-channel (B, G, R, A); strokeMask is
// 8-bit of img's size. An empty stroke gives an all-zero out.
void computeAlphaSingleStroke(cv::Mat& img, cv::Mat& out, cv::Mat& strokeMask);
