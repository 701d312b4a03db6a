// Counts of the pixels of a keep/cut/compute map that are still to be computed. The tree's
// leaf solver asks how many pixels of a leaf are not fixed by the user; the cell-wise recovery
// asks whether a cell holds any semi-transparent value. Nothing is written.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "image/img.h"

// Pixels of the map's region of interest whose value has bit 0 clear (not fixed by the user).
int32_t numCompPixels(GIMG<unsigned char>& map);

// Pixels of a width x height plane (rows `stride` bytes apart) whose value is even and lies
// from 6 to 248. A null plane or a size of 0 or less counts 0.
int32_t numCompPixels(const uint8_t* data, int32_t stride, int32_t width, int32_t height);

// Elements of an 8-bit one-channel matrix whose value lies from 6 to 249, whatever bit 0 holds.
int32_t numCompPixelsRecoverComputeOnly(cv::Mat& map);
