// Carrying a reduced alpha to full resolution through a local affine colour model.
//
// At every low-resolution pixel alpha is fitted as a1 c0 + a2 c1 + a3 c2 + b over the pixel's 3x3
// neighbourhood (c0..c2 being colour channels 0..2 scaled to 0..1); the four coefficient planes
// are interpolated bilinearly to full resolution and the model is evaluated on the full-resolution
// colours, so the alpha's edges follow the photo's edges rather than the coarse grid.
//
// Beside it live the helpers of a pyramid variant of the same upsampling (point subsampling, a
// scatter of coefficients with per-sample offsets and a hole-filling pyramid). Empty samples of
// those helpers hold kEmptySample; a sample counts as empty when it is kEmptyThreshold or less.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

// Overwrites the fullColour-sized area of fullAlpha with the upsampled alpha.
//
// lowAlpha: 8-bit one-channel alpha of the low size; lowColour: 8-bit four-channel colours
// (B, G, R, A; channel 3 is ignored) of the same size; fullColour: 8-bit four-channel colours of
// the full size; fullAlpha: 8-bit one-channel plane at least the full size. All are only read
// except fullAlpha. Every full-size pixel is written, user marks included.
//
// Before the fits, Gaussian noise (mean 0, deviation 0.0004) is added to the low colours and then
// to the low alpha from one generator seeded with 1 on every call, so equal inputs always give
// equal outputs and no window is exactly uniform. The result does not depend on the number of
// threads. A low side under 3 pixels fits over the rows or columns there are.
//
// Throws std::invalid_argument for empty or mismatched inputs (wrong type, lowColour not the size
// of lowAlpha, fullAlpha smaller than fullColour) without writing anything, and the allocator's
// exception when the low-resolution work planes cannot be had. Works in O(low pixels) memory;
// the full-resolution pass streams row by row as an OpenMP loop.
void computeUpsampled_a1a2a3b_memorySave(const cv::Mat& lowAlpha, const cv::Mat& lowColour,
                                         const cv::Mat& fullColour, cv::Mat& fullAlpha);

// The value of an empty sample, and the bound at or below which a sample counts as empty.
constexpr float kEmptySample = -1e20f;
constexpr float kEmptyThreshold = -9.9e19f;

// Point subsampling by the integer step (at least 1): for every pixel (i, j) of lowColour's size,
// lowPlaneA(i, j) = planeA(i step, j step), likewise lowPlaneB, and channels 0 to 2 of
// lowColour(i, j) = those of colour(i step, j step); channel 3 of lowColour is not written.
// colour and lowColour are 8-bit four-channel, the planes single-channel of one type (any depth).
// The caller sizes the low images; throws std::invalid_argument when a source is too small for
// them or the step is below 1.
void downSampleAIC(const cv::Mat& colour, const cv::Mat& planeA, const cv::Mat& planeB,
                   cv::Mat& lowColour, cv::Mat& lowPlaneA, cv::Mat& lowPlaneB, int step);

// Sets every sample of the single-precision fullCoefficient to kEmptySample, writes each low
// sample (i, j) at row step/2 + i step + rowOffset(i, j) and column step/2 + j step +
// columnOffset(i, j) (offsets: 32-bit signed planes of lowCoefficient's size), skipping targets
// outside the plane, then fills the remaining empty samples with pyramidFill_32f.
void upsampleRecover_a1a2a3bPyramidMemorySave(const cv::Mat& lowCoefficient,
                                              const cv::Mat& columnOffset, const cv::Mat& rowOffset,
                                              cv::Mat& fullCoefficient, int step);

// Fills every empty sample of a single-precision plane in place from a pyramid of 2x2 means of
// the non-empty samples: the reduction runs until a level holds no empty sample (or is 1x1), then
// each level fills the empty samples of the finer one. A plane without empty samples is left
// unchanged; a plane with no non-empty sample stays empty.
void pyramidFill_32f(cv::Mat& plane);

// One reduction step: coarse becomes int(rows 0.5 + 0.51) x int(cols 0.5 + 0.51) single-precision
// samples (reallocated when its size or type differ), each the mean of the non-empty samples of
// its 2x2 block of fine (the block starts at 2i, or at 2i - 1 when 2i + 1 is past the last row;
// columns alike; a 1-row or 1-column fine uses its one row or column), or empty when all are.
void pyramidFillD_32f(const cv::Mat& fine, cv::Mat& coarse);

// One expansion step: every empty sample of fine's 2x2 block (as in pyramidFillD_32f) of a coarse
// sample receives that coarse value (which may itself be empty).
void pyramidFillU_32f(const cv::Mat& coarse, cv::Mat& fine);

// The number of empty samples of a single-precision plane.
int64_t countEmptyPixels_32f(const cv::Mat& plane);
