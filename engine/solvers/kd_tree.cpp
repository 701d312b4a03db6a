/*
 * Builds and runs the divide-and-conquer tree over planes the caller owns. The split sums are
 * exact 64-bit integers, added up by an OpenMP reduction only on large rectangles, so the centroid
 * and split direction, and with them the tree's shape, come out the same for any thread count.
 * constructTree recurses from the root, judging each pair of would-be children with classify.
 * checkMemoryUsage then checks the leaves' sizes. traverseTree solves the leaves of one kind, and
 * each solved window is marked 255 in the constraint plane, so later leaves see the earlier
 * results as constraints.
 */
#include "solvers/kd_tree.h"

#include <algorithm>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "solvers/progress.h"
#include "zoipellix40.h"

namespace {

// Regions smaller than this are scanned on one thread: a parallel region costs more than the scan.
constexpr int64_t kParallelScanPixels = 1 << 16;

// The integer sums behind the centroid and the spread of the unmarked pixels of a rectangle.
// Exact in 64 bits for any plane the engine can hold, so the split cannot depend on the order in
// which threads add them up.
struct UnmarkedSums {
  // Here "unmarked" means a constraint byte of exactly 0.
  int64_t n = 0;
  int64_t sx = 0, sy = 0;
  int64_t sxx = 0, syy = 0;
};

UnmarkedSums sumUnmarked(const unsigned char* plane, int stride, int x0, int x1, int y0, int y1)
{
  int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
  // The area only decides whether threads are used; the integer sums are the same either way. For
  // example, 256 x 256 = 65536 just reaches the threshold.
  const int64_t area = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
#pragma omp parallel for schedule(static) reduction(+ : n, sx, sy, sxx, syy) if (area >= kParallelScanPixels)
  for (int y = y0; y <= y1; ++y) {
    const unsigned char* row = plane + static_cast<int64_t>(y) * stride;
    // Row partials: sy and syy come from the row's count times y. A row y = 3 holding 4 unmarked
    // pixels adds 12 to sy and 36 to syy.
    int64_t rn = 0, rsx = 0, rsxx = 0;
    for (int x = x0; x <= x1; ++x) {
      if (row[x] == 0) {
        ++rn;
        rsx += x;
        rsxx += static_cast<int64_t>(x) * x;
      }
    }
    n += rn;
    sx += rsx;
    sxx += rsxx;
    sy += rn * y;
    syy += rn * static_cast<int64_t>(y) * y;
  }
  UnmarkedSums s;
  s.n = n;
  s.sx = sx;
  s.sy = sy;
  s.sxx = sxx;
  s.syy = syy;
  return s;
}

// Centroid (truncated) and split direction from the sums; false when there is no unmarked pixel.
bool centroidAndDirection(const UnmarkedSums& s, int& centreX, int& centreY, int& splitRows)
{
  if (s.n == 0) return false;
  // Example: unmarked columns 3..4 over rows 6..9 give n = 8, sx = 28 and cx = 3 (3.5 truncated),
  // and sy = 60 and cy = 7 (7.5 truncated).
  const int64_t cx = s.sx / s.n;  // coordinates are non-negative: division truncates toward zero
  const int64_t cy = s.sy / s.n;
  // Sum of (x - cx)^2 = Sxx - 2 cx Sx + n cx^2, exact in integers.
  const int64_t spreadX = s.sxx - 2 * cx * s.sx + s.n * cx * cx;
  const int64_t spreadY = s.syy - 2 * cy * s.sy + s.n * cy * cy;
  centreX = static_cast<int>(cx);
  centreY = static_cast<int>(cy);
  // A tie splits rows, so a square of unmarked pixels is cut into upper and lower parts.
  splitRows = spreadX <= spreadY ? 1 : 0;
  return true;
}

}  // namespace

KDTree::KDTree(unsigned char* fixedPlane_, int fixedStride_, unsigned char** colourPlanes_,
               int planeStride_, unsigned char* valuePlane_, int valueStride_,
               unsigned char* colourImage_, int colourStride_, int width_, int height_,
               CFMatt* solver_)
    : fixedPlane(fixedPlane_),
      fixedStride(fixedStride_),
      valuePlane(valuePlane_),
      valueStride(valueStride_),
      colourPlanes{colourPlanes_ ? colourPlanes_[0] : nullptr,
                   colourPlanes_ ? colourPlanes_[1] : nullptr,
                   colourPlanes_ ? colourPlanes_[2] : nullptr},
      planeStride(planeStride_),
      colourImage(colourImage_),
      colourStride(colourStride_),
      width(width_),
      height(height_),
      solver(solver_),
      leafCount(0),
      leafSolve([](GIMG<unsigned char>** planes, GIMG<unsigned char>* fixed,
                   GIMG<unsigned char>* values) {
        return compAlphaKDTree(planes, fixed, values, 1, false);
      })
{
  // With a width or height of 0 the bounds are empty, for example (0, -1), and every later pass
  // returns early.
  root = makeChild(0, width - 1, 0, height - 1);
}

KDTree::~KDTree()
{
  // The nodes themselves are freed when root, a unique_ptr, is destroyed.
  destroyTree(root.get());
}

void KDTree::destroyTree(Node* node)
{
  if (node == nullptr) return;
  destroyTree(node->child[0].get());
  destroyTree(node->child[1].get());
}

std::unique_ptr<Node> KDTree::makeChild(int x0, int x1, int y0, int y1) const
{
  // Only the bounds and origins are set here; classifying the node is left to constructTree.
  auto node = std::make_unique<Node>();
  node->x0 = x0;
  node->x1 = x1;
  node->y0 = y0;
  node->y1 = y1;
  // Origins are only pointer arithmetic over the caller's planes; they are never dereferenced
  // outside the plane, and a plane that was not given stays null.
  auto origin = [&](unsigned char* plane, int stride, int bytesPerPixel) -> unsigned char* {
    if (plane == nullptr) return nullptr;
    // The origin scales x by the pixel size, so a child starting at x0 = 11 has its colour-image
    // origin 44 bytes into the row.
    return plane + static_cast<int64_t>(y0) * stride + static_cast<int64_t>(x0) * bytesPerPixel;
  };
  for (int k = 0; k < 3; ++k) node->planeOrigin[k] = origin(colourPlanes[k], planeStride, 1);
  node->colourOrigin = origin(colourImage, colourStride, 4);
  node->fixedOrigin = origin(fixedPlane, fixedStride, 1);
  node->valueOrigin = origin(valuePlane, valueStride, 1);
  return node;
}

int32_t KDTree::classify(int x0, int x1, int y0, int y1) const
{
  // Too-small is decided before any scan, so such a child costs nothing to reject.
  if (x1 - x0 + 1 < kMinNodeSide || y1 - y0 + 1 < kMinNodeSide) return kClassTooSmall;
  int64_t keepLike = 0, cutLike = 0;
  const int64_t area = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
#pragma omp parallel for schedule(static) reduction(+ : keepLike, cutLike) if (area >= kParallelScanPixels)
  for (int y = y0; y <= y1; ++y) {
    const unsigned char* fixedRow = fixedPlane + static_cast<int64_t>(y) * fixedStride;
    const unsigned char* valueRow = valuePlane + static_cast<int64_t>(y) * valueStride;
    for (int x = x0; x <= x1; ++x) {
      // Only fixed pixels (nonzero constraint) vote; the values at unmarked pixels are ignored.
      if (fixedRow[x] == 0) continue;
      if (valueRow[x] > kKeepLikeAbove)
        ++keepLike;
      else
        ++cutLike;
    }
  }
  // This check comes first, so a region without any fixed pixel is classed NoKeep.
  if (keepLike == 0) return kClassNoKeep;
  if (cutLike == 0) return kClassKeepOnly;
  return kClassMixed;
}

int32_t KDTree::checkTermination(Node* node)
{
  return classify(node->x0, node->x1, node->y0, node->y1);
}

void KDTree::getMedianPt(int x0, int x1, int y0, int y1, int& centreX, int& centreY, int& splitRows)
{
  // centroidAndDirection leaves its outputs untouched when it finds nothing, so these -1s are what
  // the caller sees then.
  centreX = centreY = splitRows = -1;
  if (x1 < x0 || y1 < y0) return;
  centroidAndDirection(sumUnmarked(fixedPlane, fixedStride, x0, x1, y0, y1), centreX, centreY,
                       splitRows);
}

void KDTree::settleLeaf(Node* node, int32_t kind)
{
  node->leafKind = kind;
  node->child[0].reset();
  node->child[1].reset();
  ++leafCount;
}

Node* KDTree::constructTree(Node* node)
{
  if (node == nullptr) return root.get();
  int cx = -1, cy = -1, splitRows = -1;
  // Short-circuit: with empty bounds the scan is skipped altogether.
  const bool hasUnmarked = node->x0 <= node->x1 && node->y0 <= node->y1 &&
                           centroidAndDirection(sumUnmarked(fixedPlane, fixedStride, node->x0,
                                                            node->x1, node->y0, node->y1),
                                                cx, cy, splitRows);
  if (!hasUnmarked) {
    // Nothing to compute: no centroid, nothing to split.
    settleLeaf(node, 1);
    return root.get();
  }
  node->centreX = cx;
  node->centreY = cy;
  node->splitRows = splitRows;

  // Both children share the split row (column).
  if (splitRows == 1) {
    // The split row belongs to both children, so rows 0..59 split at 30 give 0..30 and 30..59.
    node->child[0] = makeChild(node->x0, node->x1, node->y0, cy);
    node->child[1] = makeChild(node->x0, node->x1, cy, node->y1);
  } else {
    node->child[0] = makeChild(node->x0, cx, node->y0, node->y1);
    node->child[1] = makeChild(cx, node->x1, node->y0, node->y1);
  }
  const int32_t g = checkTermination(node->child[0].get());
  const int32_t h = checkTermination(node->child[1].get());

  // Once TooSmall (4) is excluded, the classes left are 0, 1 and 2, and a sum of 3 means one
  // keep-only child and one keep-free child. The node is then solved whole: settleLeaf drops both
  // children and counts only this node.
  if (g == kClassTooSmall || h == kClassTooSmall || g + h == kClassKeepOnly + kClassNoKeep) {
    settleLeaf(node, 1);
    return root.get();
  }
  const int32_t classes[2] = {g, h};
  // A mixed child is split further. Any other child becomes a one-sided leaf (kind 0), solved in
  // the second pass.
  for (int k = 0; k < 2; ++k) {
    Node* child = node->child[k].get();
    if (classes[k] == kClassMixed)
      constructTree(child);
    else
      settleLeaf(child, 0);
  }
  // The root is returned whichever node was passed in.
  return root.get();
}

void KDTree::checkMemoryUsage(Node* node)
{
  if (node == nullptr) return;
  if (node->child[0]) {
    checkMemoryUsage(node->child[0].get());
    checkMemoryUsage(node->child[1].get());
    return;
  }
  if (node->x1 < node->x0 || node->y1 < node->y0) return;
  int64_t count = 0;
  const int x0 = node->x0, x1 = node->x1;
#pragma omp parallel for schedule(static) reduction(+ : count)
  for (int y = node->y0; y <= node->y1; ++y) {
    const unsigned char* row = fixedPlane + static_cast<int64_t>(y) * fixedStride;
    int64_t rowCount = 0;
    // This count tests bit 0, unlike the split scan, which tests for 0: a constraint of 255 is not
    // counted, and 0 is.
    for (int x = x0; x <= x1; ++x) rowCount += (row[x] & 1) == 0;
    count += rowCount;
  }
  // The check runs between construction and traversal, so the throw comes before any leaf is
  // solved.
  if (count > kMaxLeafUnknowns) throw -1;
}

void KDTree::traverseTree(Node* node, TreePriority priority)
{
  if (node == nullptr) return;
  if (node->child[0]) {
    traverseTree(node->child[0].get(), priority);
    traverseTree(node->child[1].get(), priority);
    return;
  }
  if (node->x0 < 0 || node->x1 >= width || node->y0 < 0 || node->y1 >= height) return;
  if (node->x1 < node->x0 || node->y1 < node->y0) return;  // an empty plane
  // Only leaves whose kind matches the pass are solved; the other pass handles the rest.
  if (node->leafKind != priority) return;
  solveLeaf(node);
}

void KDTree::solveLeaf(Node* node)
{
  // Example: a leaf over rows 0..15 of a 20 x 60 plane gets a window of columns 0..19 and rows
  // 0..25.
  const int wx0 = std::max(node->x0 - kLeafMargin, 0);
  const int wy0 = std::max(node->y0 - kLeafMargin, 0);
  const int wx1 = std::min(node->x1 + kLeafMargin, width - 1);
  const int wy1 = std::min(node->y1 + kLeafMargin, height - 1);
  const int F = wx1 - wx0 + 1;
  const int G = wy1 - wy0 + 1;

  auto at = [](unsigned char* plane, int stride, int x, int y) {
    return plane + static_cast<int64_t>(y) * stride + x;
  };
  // Each header starts at the window's origin and keeps its own plane's stride, so the solve
  // addresses the caller's planes at the window.
  GIMG<unsigned char> plane0(F, G, at(colourPlanes[0], planeStride, wx0, wy0), planeStride);
  GIMG<unsigned char> plane1(F, G, at(colourPlanes[1], planeStride, wx0, wy0), planeStride);
  GIMG<unsigned char> plane2(F, G, at(colourPlanes[2], planeStride, wx0, wy0), planeStride);
  GIMG<unsigned char> fixed(F, G, at(fixedPlane, fixedStride, wx0, wy0), fixedStride);
  GIMG<unsigned char> values(F, G, at(valuePlane, valueStride, wx0, wy0), valueStride);
  GIMG<unsigned char>* planes[3] = {&plane0, &plane1, &plane2};

  copyErrMsg(" start ");
  // The result only picks the log text; the marking below happens in either case.
  const int r = leafSolve(planes, &fixed, &values);
  copyErrMsg(r == 1 ? " compAlphaKDTree good \n" : " compAlphaKDTree problem \n");

  // An exception from the progress step leaves this window unmarked.
  gProgressObj.progStep();

  // The window less a 9-pixel band becomes fixed, holding the alpha just computed. Where the
  // margin was not cut by the plane's edge this is the leaf grown by one pixel on each side.
  cv::Mat fixedWindow(G, F, CV_8UC1, fixed.roiData, static_cast<size_t>(fixedStride));
  // The filled rectangle runs from (9, 9) to (F - 10, G - 10) inclusive. For a 20 x 26 window that
  // is columns 9..10 and rows 9..16.
  cv::rectangle(fixedWindow, cv::Point(kLeafMargin - 1, kLeafMargin - 1),
                cv::Point(F - kLeafMargin, G - kLeafMargin), cv::Scalar(255), cv::FILLED,
                cv::LINE_8, 0);
}
