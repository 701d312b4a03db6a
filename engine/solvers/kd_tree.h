// The divide-and-conquer tree that keeps every closed-form solve of a large matting problem small.
//
// KDTree splits a problem (a constraint plane, a value plane and three colour planes of one size)
// recursively at the centroid of its unmarked pixels, across the direction in which they spread
// most, until a piece is too small or no longer holds both keep-like and cut-like fixed values.
// The pieces (leaves) are then solved one after another, each over a window that overlaps its
// neighbours by 10 pixels; every solved window is marked fixed in the constraint plane, so leaves
// solved later take the earlier results as constraints. The tree strategies use it in this order:
// construct; constructTree(root); checkMemoryUsage(root); traverseTree(root, 1);
// traverseTree(root, 0); destroy.
//
// The planes belong to the caller; the tree only reads and writes them during the calls. The node
// records belong to the tree and are released with it, also when an exception leaves a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "image/img.h"

class CFMatt;

// One node of the tree: a rectangle of the planes, inclusive bounds in plane coordinates.
struct Node {
  unsigned char* planeOrigin[3] = {nullptr, nullptr, nullptr};  // first pixel in each colour plane
  unsigned char* colourOrigin = nullptr;  // first pixel in the four-bytes-a-pixel colour image
  unsigned char* fixedOrigin = nullptr;   // first pixel in the constraint plane
  unsigned char* valueOrigin = nullptr;   // first pixel in the value plane
  int32_t centreX = -1;  // centroid of the unmarked pixels, truncated; -1 until computed
  int32_t centreY = -1;
  int32_t splitRows = -1;  // 1: split into upper/lower at centreY; 0: left/right at centreX
  int32_t x0 = -1, x1 = -1, y0 = -1, y1 = -1;
  std::unique_ptr<Node> child[2];  // both null for a leaf; child 0 is the upper (left) part
  int32_t leafKind = 0;            // 1 for a leaf made by the stop rule, else 0
};

// Which leaves a traversal solves: the stop-rule leaves (leafKind 1) or the one-sided ones (0).
enum TreePriority : int32_t {
  kOneSidedLeaves = 0,
  kStopRuleLeaves = 1,
};

// The classes of a would-be child (see KDTree::checkTermination).
constexpr int32_t kClassMixed = 0;     // holds keep-like and cut-like fixed values
constexpr int32_t kClassKeepOnly = 1;  // only keep-like fixed values
constexpr int32_t kClassNoKeep = 2;    // no keep-like fixed value (possibly no fixed value at all)
constexpr int32_t kClassTooSmall = 4;  // narrower or lower than kMinNodeSide

constexpr int32_t kMinNodeSide = 12;   // a child narrower or lower than this stops the split
constexpr int32_t kKeepLikeAbove = 5;  // fixed values above this are keep-like
constexpr int64_t kMaxLeafUnknowns = 2000000;  // a leaf with more unmarked pixels throws -1
constexpr int32_t kLeafMargin = 10;            // the leaf window's margin on every side

// Solves the matting problem of one leaf window in place: planes are headers over the three colour
// planes, fixed over the constraint plane and values over the value plane of the window. Returns 1
// when the window was solved and another value (-5) when it was left alone.
using LeafSolveFn = std::function<int(GIMG<unsigned char>** planes, GIMG<unsigned char>* fixed,
                                      GIMG<unsigned char>* values)>;

class KDTree {
 public:
  unsigned char* fixedPlane;  // constraint plane: 0 = to compute, 255 = fixed
  int32_t fixedStride;
  unsigned char* valuePlane;  // value plane: fixed values in, computed alpha out
  int32_t valueStride;
  unsigned char* colourPlanes[3];
  int32_t planeStride;
  unsigned char* colourImage;  // four bytes a pixel; node origins point into it, never read
  int32_t colourStride;
  int32_t width;
  int32_t height;
  std::unique_ptr<Node> root;
  CFMatt* solver;     // the caller's solver; kept only (every leaf solve makes its own)
  int32_t leafCount;  // leaves settled by constructTree

  // The leaf solve of the traversal; compAlphaKDTree(planes, fixed, values, 1, false) unless
  // replaced (tests replace it to watch the traversal without solving).
  LeafSolveFn leafSolve;

  // Stores the planes and allocates the root over the whole plane, bounds (0, width - 1, 0,
  // height - 1). Nothing is read or checked; a width or height of 0 or less gives a root that the
  // traversal skips.
  KDTree(unsigned char* fixedPlane, int fixedStride, unsigned char** colourPlanes, int planeStride,
         unsigned char* valuePlane, int valueStride, unsigned char* colourImage, int colourStride,
         int width, int height, CFMatt* solver);
  ~KDTree();

  KDTree(const KDTree&) = delete;
  KDTree& operator=(const KDTree&) = delete;

  // Builds the subtree below node by the split and stop rules and returns the tree's root.
  // Counts every settled leaf in leafCount. A node without unmarked pixels is not split: it
  // becomes a stop-rule leaf. The decision sums are exact integers, so the tree does not depend on
  // the number of threads. Cost O(area x depth).
  Node* constructTree(Node* node);

  // Throws the integer -1 as soon as a leaf below node holds more than kMaxLeafUnknowns unmarked
  // pixels (bit 0 of the constraint clear) in its own region; otherwise returns normally.
  void checkMemoryUsage(Node* node);

  // Solves, depth first with child 0 before child 1, every leaf below node whose leafKind equals
  // priority. Per leaf: the window (leaf grown by kLeafMargin, clipped to the plane) is solved by
  // leafSolve, " start " and then " compAlphaKDTree good \n" (or "... problem \n" when the solve
  // returned anything but 1) go to the last-error ring, one progress step is taken and the window
  // less a 9-pixel band is filled with 255 in the constraint plane, also after a failed solve.
  // Exceptions of the solve or the progress callback pass out; leaves solved so far keep their
  // results in the planes.
  void traverseTree(Node* node, TreePriority priority);

  // Centroid and split direction of the unmarked pixels inside the given inclusive bounds (steps
  // 1 and 2 of the split): centreX/centreY the truncated mean position, splitRows 1 when the
  // spread along x is at most the spread along y. Without unmarked pixels the three are -1.
  void getMedianPt(int x0, int x1, int y0, int y1, int& centreX, int& centreY, int& splitRows);

  // The class of node's region: kClassTooSmall, kClassNoKeep, kClassKeepOnly or kClassMixed.
  int32_t checkTermination(Node* node);

  // Walks the subtree below node; the nodes themselves are released with their parents.
  void destroyTree(Node* node);

 private:
  std::unique_ptr<Node> makeChild(int x0, int x1, int y0, int y1) const;
  int32_t classify(int x0, int x1, int y0, int y1) const;
  void settleLeaf(Node* node, int32_t kind);
  void solveLeaf(Node* node);
};

// Solves one window: planes are the three colour planes, map the constraint window and out the
// value window (which receives the alpha at its unmarked pixels), all of one size. Returns -5
// without solving when the window holds fewer than 3 unmarked pixels (bit 0 clear), else 1. A
// fresh CFMatt with default settings does the solve; its exceptions pass out. With noUpSampling 0
// the (zero-level) pyramid is walked back up, which changes nothing. The bool is not used.
int compAlphaKDTree(GIMG<unsigned char>** planes, GIMG<unsigned char>* map,
                    GIMG<unsigned char>* out, int noUpSampling, bool unused);
