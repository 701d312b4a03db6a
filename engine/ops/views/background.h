// Background composition: the geometry behind zoLoadBackground and zoShowImageComposition
// (rotating a point, the box of a rotated rectangle, a rotated and scaled copy of a plane) and
// the blend of a background into the output by the shaped map.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zo::ops {

// out = M (x, y, 1) in double precision, stored as floats. M is a 2 x 3 CV_64F matrix.
void rotPoint(cv::Point2f& out, const cv::Mat& M, cv::Point2f p);

// Size of the box around the rectangle's four corners mapped by M: each side is
// trunc(max - min + 0.5), the difference in single precision.
void rotatedImageBB(cv::Size& out, const cv::Mat& M, cv::Rect r);

// A copy of `source` rotated by `angle` degrees (counter-clockwise) and scaled by `scale` about
// its centre, bilinear, in a target whose sides are the rotated box's, clamped to 1 .. the
// source's side. The source's centre lands on the target's centre. `target` keeps its storage
// when it already has that size and type (pixels no source pixel reaches keep their contents);
// otherwise it is re-created cleared to 0. Positions on the source's last column or row take
// the edge's value (so angle 0 and scale 1 copy the source whole). The warp runs in fixed row bands
// of the target, so the result does not depend on the number of threads. The source must not be
// empty.
void rotateImage(cv::Mat& target, const cv::Mat& source, double angle, double scale);

// The size rotateImage gives its target for these arguments.
cv::Size rotatedSize(const cv::Mat& source, double angle, double scale);

// Blends the 4-byte `layer` into the 4-byte `output` with its top-left pixel at (left, top)
// of the output (any position, clipped): colour bytes become trunc(o a + l (1 - a)) with
// a = alpha / 255 from the 8-bit `alpha` plane of the output's size. With `onlyCovered`,
// pixels whose layer alpha byte is 0 are skipped. Rows run in parallel.
void blendLayer(cv::Mat& output, const cv::Mat& alpha, const cv::Mat& layer, int64_t left,
                int64_t top, bool onlyCovered);

}  // namespace zo::ops
