#include "solvers/kd_tree.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvers/progress.h"
#include "zoipellix40.h"

namespace {

// A tree problem on planes of w x h pixels. Every plane has its own padding, so a stride mixed up
// between planes shows up as a wrong result.
struct Problem {
  int w, h;
  int fixedStride, valueStride, planeStride, colourStride;
  std::vector<unsigned char> fixed, values, c0, c1, c2, colour;
  unsigned char* planes[3];

  Problem(int width, int height)
      : w(width),
        h(height),
        fixedStride(width + 5),
        valueStride(width + 7),
        planeStride(width + 3),
        colourStride(4 * width + 4),
        fixed(static_cast<size_t>(fixedStride) * height, 0),
        values(static_cast<size_t>(valueStride) * height, 127),
        c0(static_cast<size_t>(planeStride) * height, 10),
        c1(static_cast<size_t>(planeStride) * height, 20),
        c2(static_cast<size_t>(planeStride) * height, 30),
        colour(static_cast<size_t>(colourStride) * height, 0),
        planes{c0.data(), c1.data(), c2.data()}
  {
  }

  unsigned char& fix(int x, int y) { return fixed[static_cast<size_t>(y) * fixedStride + x]; }
  unsigned char& value(int x, int y) { return values[static_cast<size_t>(y) * valueStride + x]; }

  // Marks the inclusive rectangle as fixed with the given value.
  void mark(int x0, int x1, int y0, int y1, unsigned char v)
  {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        fix(x, y) = 255;
        value(x, y) = v;
      }
  }

  std::unique_ptr<KDTree> makeTree()
  {
    return std::make_unique<KDTree>(fixed.data(), fixedStride, planes, planeStride, values.data(),
                                    valueStride, colour.data(), colourStride, w, h, nullptr);
  }
};

struct Box {
  int x0, x1, y0, y1;
  bool operator==(const Box& o) const
  {
    return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1;
  }
};

struct LeafInfo {
  Box box;
  int leafKind;
};

void collectLeaves(const Node* node, std::vector<LeafInfo>& out)
{
  if (node->child[0]) {
    collectLeaves(node->child[0].get(), out);
    collectLeaves(node->child[1].get(), out);
    return;
  }
  out.push_back({{node->x0, node->x1, node->y0, node->y1}, node->leafKind});
}

// Records the window of every leaf solve as a box in plane coordinates.
struct SolveRecorder {
  const Problem* problem;
  std::vector<Box> windows;
  std::vector<int> results;  // what each call returns, in call order (1 when the list runs out)

  LeafSolveFn fn()
  {
    return [this](GIMG<unsigned char>** planes, GIMG<unsigned char>* fixed,
                  GIMG<unsigned char>* values) {
      const ptrdiff_t off = fixed->roiData - problem->fixed.data();
      const int x0 = static_cast<int>(off % problem->fixedStride);
      const int y0 = static_cast<int>(off / problem->fixedStride);
      // All five headers cover the same window of their own planes.
      EXPECT_EQ(values->roiData - problem->values.data(),
                static_cast<ptrdiff_t>(y0) * problem->valueStride + x0);
      EXPECT_EQ(planes[2]->roiData - problem->c2.data(),
                static_cast<ptrdiff_t>(y0) * problem->planeStride + x0);
      EXPECT_EQ(values->roiW, fixed->roiW);
      EXPECT_EQ(planes[0]->step, problem->planeStride);
      windows.push_back({x0, x0 + fixed->roiW - 1, y0, y0 + fixed->roiH - 1});
      const size_t k = windows.size() - 1;
      return k < results.size() ? results[k] : 1;
    };
  }
};

// A map whose tree has three leaves of both kinds (worked out in the comments of TreeShape).
Problem threeLeafProblem()
{
  Problem p(20, 60);
  p.mark(0, 9, 0, 0, 255);  // keep on the left of row 0
  p.mark(10, 19, 0, 0, 0);  // cut on the right of row 0
  return p;
}

}  // namespace

TEST(KDTreeSplit, CentroidAndDirectionTable)
{
  struct Case {
    const char* what;
    int w, h;
    Box unmarked;  // the only unmarked rectangle; everything else fixed
    int cx, cy, splitRows;
  };
  const Case cases[] = {
      // 23 x 12: the spread along x wins, so the split is at column 11 (two children 12 wide).
      {"wide region splits columns", 23, 12, {0, 22, 0, 11}, 11, 5, 0},
      {"tall region splits rows", 12, 23, {0, 11, 0, 22}, 5, 11, 1},
      {"equal spread splits rows", 20, 20, {0, 19, 0, 19}, 9, 9, 1},
      {"centroid is truncated", 30, 30, {3, 4, 6, 9}, 3, 7, 1},
      {"only the unmarked pixels count", 40, 30, {20, 39, 0, 3}, 29, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Problem p(c.w, c.h);
    p.mark(0, c.w - 1, 0, c.h - 1, 255);
    for (int y = c.unmarked.y0; y <= c.unmarked.y1; ++y)
      for (int x = c.unmarked.x0; x <= c.unmarked.x1; ++x) p.fix(x, y) = 0;
    auto tree = p.makeTree();
    int cx = 0, cy = 0, rows = 0;
    tree->getMedianPt(0, c.w - 1, 0, c.h - 1, cx, cy, rows);
    EXPECT_EQ(cx, c.cx);
    EXPECT_EQ(cy, c.cy);
    EXPECT_EQ(rows, c.splitRows);
  }
}

TEST(KDTreeSplit, WideRegionGivesTwelvePixelChildrenSharingTheSplitColumn)
{
  Problem p(23, 12);
  p.mark(0, 0, 0, 0, 255);    // keep in the left part
  p.mark(22, 22, 0, 0, 255);  // keep in the right part
  p.mark(0, 0, 11, 11, 0);    // cut in the left part
  p.mark(22, 22, 11, 11, 0);  // cut in the right part
  auto tree = p.makeTree();
  tree->constructTree(tree->root.get());
  const Node* root = tree->root.get();
  EXPECT_EQ(root->centreX, 11);
  EXPECT_EQ(root->splitRows, 0);
  // Both children (0..11 and 11..22) are 12 wide: large enough, so the split stands. They are
  // too narrow to split further and become stop-rule leaves.
  ASSERT_TRUE(root->child[0] && root->child[1]);
  EXPECT_EQ((Box{root->child[0]->x0, root->child[0]->x1, root->child[0]->y0, root->child[0]->y1}),
            (Box{0, 11, 0, 11}));
  EXPECT_EQ((Box{root->child[1]->x0, root->child[1]->x1, root->child[1]->y0, root->child[1]->y1}),
            (Box{11, 22, 0, 11}));
  EXPECT_EQ(root->child[1]->fixedOrigin, p.fixed.data() + 11);
  EXPECT_EQ(root->child[1]->colourOrigin, p.colour.data() + 44);
  EXPECT_EQ(root->child[1]->valueOrigin, p.values.data() + 11);
}

TEST(KDTreeSplit, ChildClassTable)
{
  struct Case {
    const char* what;
    int w, h;
    std::vector<std::pair<Box, int>> marks;  // rectangles and their values
    int expected;
  };
  const Case cases[] = {
      {"narrower than 12", 11, 40, {{{0, 0, 0, 0}, 255}, {{1, 1, 1, 1}, 0}}, kClassTooSmall},
      {"lower than 12", 40, 11, {{{0, 0, 0, 0}, 255}, {{1, 1, 1, 1}, 0}}, kClassTooSmall},
      {"no fixed pixel", 12, 12, {}, kClassNoKeep},
      {"only values of 5 or less", 12, 12, {{{0, 0, 0, 0}, 5}, {{1, 1, 1, 1}, 0}}, kClassNoKeep},
      {"only values above 5", 12, 12, {{{0, 0, 0, 0}, 6}, {{1, 1, 1, 1}, 255}}, kClassKeepOnly},
      {"both kinds", 12, 12, {{{0, 0, 0, 0}, 6}, {{11, 11, 11, 11}, 5}}, kClassMixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Problem p(c.w, c.h);
    // Unmarked pixels with keep-like or cut-like values do not count.
    p.value(5, 5) = 255;
    p.value(6, 6) = 0;
    for (const auto& [b, v] : c.marks)
      p.mark(b.x0, b.x1, b.y0, b.y1, static_cast<unsigned char>(v));
    auto tree = p.makeTree();
    EXPECT_EQ(tree->checkTermination(tree->root.get()), c.expected);
  }
}

TEST(KDTreeShape, NarrowPlaneIsOneStopRuleLeaf)
{
  Problem p(11, 40);
  p.mark(0, 10, 0, 0, 255);
  p.mark(0, 10, 39, 39, 0);
  auto tree = p.makeTree();
  tree->constructTree(tree->root.get());
  EXPECT_FALSE(tree->root->child[0]);
  EXPECT_EQ(tree->root->leafKind, 1);
  EXPECT_EQ(tree->leafCount, 1);
}

TEST(KDTreeShape, KeepOnlyAboveNoKeepBelowUndoesTheSplit)
{
  // Keep marks on top, cut marks at the bottom, unmarked between: the row split gives a keep-only
  // upper child and a keep-free lower child, so the node is solved whole.
  Problem p(20, 60);
  p.mark(0, 19, 0, 9, 255);
  p.mark(0, 19, 50, 59, 0);
  auto tree = p.makeTree();
  tree->constructTree(tree->root.get());
  EXPECT_EQ(tree->root->splitRows, 1);
  EXPECT_EQ(tree->root->centreY, 29);
  EXPECT_FALSE(tree->root->child[0]);
  EXPECT_FALSE(tree->root->child[1]);
  EXPECT_EQ(tree->root->leafKind, 1);
  EXPECT_EQ(tree->leafCount, 1);
}

TEST(KDTreeShape, RegionWithoutUnmarkedPixelsIsNotSplit)
{
  Problem p(40, 40);
  p.mark(0, 19, 0, 39, 255);
  p.mark(20, 39, 0, 39, 0);
  auto tree = p.makeTree();
  tree->constructTree(tree->root.get());
  EXPECT_FALSE(tree->root->child[0]);
  EXPECT_EQ(tree->root->leafKind, 1);
  EXPECT_EQ(tree->root->centreX, -1);
  EXPECT_EQ(tree->leafCount, 1);
}

TEST(KDTreeShape, MixedChildIsSplitAndOneSidedChildrenWaitForTheSecondPass)
{
  // Root (rows 0..59) splits at row 30: the upper part holds keep and cut, the lower part nothing
  // fixed (a one-sided leaf). The upper part splits at row 15: rows 0..15 would split into columns
  // 0..9 and 9..19, both narrower than 12, so it stays a stop-rule leaf; rows 15..30 hold nothing
  // fixed and become a one-sided leaf.
  Problem p = threeLeafProblem();
  auto tree = p.makeTree();
  tree->constructTree(tree->root.get());
  std::vector<LeafInfo> leaves;
  collectLeaves(tree->root.get(), leaves);
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_EQ(leaves[0].box, (Box{0, 19, 0, 15}));
  EXPECT_EQ(leaves[0].leafKind, 1);
  EXPECT_EQ(leaves[1].box, (Box{0, 19, 15, 30}));
  EXPECT_EQ(leaves[1].leafKind, 0);
  EXPECT_EQ(leaves[2].box, (Box{0, 19, 30, 59}));
  EXPECT_EQ(leaves[2].leafKind, 0);
  EXPECT_EQ(tree->leafCount, 3);
}

TEST(KDTreeShape, TreeDoesNotDependOnTheThreadCount)
{
  // A large random map: the decision sums are exact, so every team size builds the same tree.
  Problem p(700, 500);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int r = pick(rng);
      if (r < 3)
        p.mark(x, x, y, y, 255);
      else if (r < 6)
        p.mark(x, x, y, y, 0);
    }
  auto shapeWith = [&](int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto tree = p.makeTree();
    tree->constructTree(tree->root.get());
    omp_set_num_threads(saved);
    std::vector<LeafInfo> leaves;
    collectLeaves(tree->root.get(), leaves);
    return leaves;
  };
  const auto one = shapeWith(1);
  const auto many = shapeWith(8);
  ASSERT_EQ(one.size(), many.size());
  EXPECT_GT(one.size(), 10u);
  for (size_t k = 0; k < one.size(); ++k) {
    EXPECT_EQ(one[k].box, many[k].box);
    EXPECT_EQ(one[k].leafKind, many[k].leafKind);
  }
}

TEST(KDTreeLeafLimit, MoreThanTwoMillionUnmarkedPixelsThrowsBeforeAnySolve)
{
  for (const int height : {2000000, 2000001}) {
    SCOPED_TRACE(height);
    Problem p(1, height);  // one column: the root stays the only leaf
    auto tree = p.makeTree();
    SolveRecorder rec{&p, {}, {}};
    tree->leafSolve = rec.fn();
    tree->constructTree(tree->root.get());
    ASSERT_FALSE(tree->root->child[0]);
    if (height > 2000000) {
      try {
        tree->checkMemoryUsage(tree->root.get());
        FAIL() << "no exception";
      } catch (int code) {
        EXPECT_EQ(code, -1);
      }
    } else {
      EXPECT_NO_THROW(tree->checkMemoryUsage(tree->root.get()));
    }
    EXPECT_TRUE(rec.windows.empty());
  }
}

TEST(KDTreeLeafLimit, CountsOnlyUnmarkedPixelsOfEachLeaf)
{
  Problem p(1, 2000100);
  p.mark(0, 0, 0, 99, 255);  // 100 fixed pixels leave exactly 2000000 unmarked
  auto tree = p.makeTree();
  tree->constructTree(tree->root.get());
  EXPECT_NO_THROW(tree->checkMemoryUsage(tree->root.get()));
}

class KDTreeTraversal : public ::testing::Test {
 protected:
  void SetUp() override
  {
    clearErrMsg();
    gProgressObj.arm(nullptr, nullptr);
  }
  void TearDown() override { gProgressObj.arm(nullptr, nullptr); }
};

TEST_F(KDTreeTraversal, StopRuleLeavesFirstThenOneSidedLeavesWithMarkedWindows)
{
  Problem p = threeLeafProblem();
  const std::vector<unsigned char> fixedBefore = p.fixed;
  auto tree = p.makeTree();
  SolveRecorder rec{&p, {}, {}};
  tree->leafSolve = rec.fn();
  tree->constructTree(tree->root.get());
  tree->checkMemoryUsage(tree->root.get());

  tree->traverseTree(tree->root.get(), kStopRuleLeaves);
  ASSERT_EQ(rec.windows.size(), 1u);
  // Leaf rows 0..15 grown by 10 and clipped: columns 0..19, rows 0..25.
  EXPECT_EQ(rec.windows[0], (Box{0, 19, 0, 25}));
  // Marked: window (9, 9) .. (F - 10, G - 10) = plane columns 9..10, rows 9..16. The left and top
  // edges cut the margin, so columns and rows 0..8 keep their constraint values.
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const bool inside = x >= 9 && x <= 10 && y >= 9 && y <= 16;
      const unsigned char before = fixedBefore[static_cast<size_t>(y) * p.fixedStride + x];
      ASSERT_EQ(p.fix(x, y), inside ? 255 : before) << x << "," << y;
    }

  tree->traverseTree(tree->root.get(), kOneSidedLeaves);
  ASSERT_EQ(rec.windows.size(), 3u);
  EXPECT_EQ(rec.windows[1], (Box{0, 19, 5, 40}));
  EXPECT_EQ(rec.windows[2], (Box{0, 19, 20, 59}));
  EXPECT_EQ(std::string(getErrMsg()),
            " start  compAlphaKDTree good \n start  compAlphaKDTree good \n"
            " start  compAlphaKDTree good \n");
}

TEST_F(KDTreeTraversal, FailedLeafIsLoggedStepsProgressAndIsStillMarked)
{
  struct Counter {
    std::vector<int> values;
  } counter;
  gProgressObj.arm(
      [](int32_t done, int32_t, void* data) {
        static_cast<Counter*>(data)->values.push_back(done);
        return 1;
      },
      &counter);
  Problem p = threeLeafProblem();
  auto tree = p.makeTree();
  SolveRecorder rec{&p, {}, {1, -5, 1}};
  tree->leafSolve = rec.fn();
  tree->constructTree(tree->root.get());
  tree->traverseTree(tree->root.get(), kStopRuleLeaves);
  tree->traverseTree(tree->root.get(), kOneSidedLeaves);

  EXPECT_EQ(std::string(getErrMsg()),
            " start  compAlphaKDTree good \n start  compAlphaKDTree problem \n"
            " start  compAlphaKDTree good \n");
  // One report per leaf, rising by one step of 0.005 each.
  ASSERT_EQ(counter.values.size(), 3u);
  EXPECT_NEAR(counter.values[0], 5000, 1);
  EXPECT_NEAR(counter.values[1], 10000, 1);
  EXPECT_NEAR(counter.values[2], 15000, 1);
  // The failed second leaf (rows 15..30, window rows 5..40) is marked all the same.
  for (int y = 14; y <= 31; ++y)
    for (int x = 9; x <= 10; ++x) EXPECT_EQ(p.fix(x, y), 255) << x << "," << y;
}

TEST_F(KDTreeTraversal, ExceptionsPassOutAndKeepEarlierLeaves)
{
  Problem p = threeLeafProblem();
  auto tree = p.makeTree();
  int calls = 0;
  tree->leafSolve = [&](GIMG<unsigned char>**, GIMG<unsigned char>*, GIMG<unsigned char>* values) {
    if (++calls == 2) throw 122;
    values->roiPixel(5, 5)[0] = 42;  // the first leaf "solves" one pixel
    return 1;
  };
  tree->constructTree(tree->root.get());
  tree->traverseTree(tree->root.get(), kStopRuleLeaves);
  try {
    tree->traverseTree(tree->root.get(), kOneSidedLeaves);
    FAIL() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 122);
  }
  EXPECT_EQ(p.value(5, 5), 42);
  EXPECT_EQ(p.fix(9, 9), 255);
}

TEST_F(KDTreeTraversal, FailingProgressCallbackPassesOutAsText)
{
  gProgressObj.arm([](int32_t, int32_t, void*) -> int { throw 7; }, reinterpret_cast<void*>(1));
  Problem p = threeLeafProblem();
  auto tree = p.makeTree();
  SolveRecorder rec{&p, {}, {}};
  tree->leafSolve = rec.fn();
  tree->constructTree(tree->root.get());
  try {
    tree->traverseTree(tree->root.get(), kStopRuleLeaves);
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "CProgMsg - proggress ");
  }
  EXPECT_EQ(rec.windows.size(), 1u);
}

TEST_F(KDTreeTraversal, EmptyPlaneSolvesNothing)
{
  Problem p(0, 0);
  unsigned char dummy[4] = {};
  unsigned char* planes[3] = {dummy, dummy, dummy};
  KDTree tree(dummy, 0, planes, 0, dummy, 0, dummy, 0, 0, 0, nullptr);
  int calls = 0;
  tree.leafSolve = [&](GIMG<unsigned char>**, GIMG<unsigned char>*, GIMG<unsigned char>*) {
    ++calls;
    return 1;
  };
  tree.constructTree(tree.root.get());
  tree.checkMemoryUsage(tree.root.get());
  tree.traverseTree(tree.root.get(), kStopRuleLeaves);
  tree.traverseTree(tree.root.get(), kOneSidedLeaves);
  EXPECT_EQ(calls, 0);
}

namespace {

// A composed photo a F + (1 - a) B with a horizontal alpha ramp over columns [rampStart, rampEnd];
// the colours step by whole levels, so alpha is exactly an affine function of the colour, which
// closed-form matting recovers.
struct RampPhoto {
  Problem p;
  std::vector<int> truth;  // 0..255 per pixel, row-major w x h

  RampPhoto(int w, int h, int rampStart, int rampEnd) : p(w, h), truth(static_cast<size_t>(w) * h)
  {
    const int fg[3] = {220, 160, 0}, bg[3] = {20, 60, 200};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double a = std::clamp((x - rampStart) / double(rampEnd - rampStart), 0.0, 1.0);
        truth[static_cast<size_t>(y) * w + x] = static_cast<int>(a * 255.0 + 0.5);
        const size_t i = static_cast<size_t>(y) * p.planeStride + x;
        p.c0[i] = static_cast<unsigned char>(a * fg[0] + (1 - a) * bg[0] + 0.5);
        p.c1[i] = static_cast<unsigned char>(a * fg[1] + (1 - a) * bg[1] + 0.5);
        p.c2[i] = static_cast<unsigned char>(a * fg[2] + (1 - a) * bg[2] + 0.5);
      }
  }
};

}  // namespace

TEST_F(KDTreeTraversal, RealLeafSolvesRecoverAComposedRampAndKeepFixedValues)
{
  RampPhoto photo(90, 70, 35, 55);
  Problem& p = photo.p;
  p.mark(0, 24, 0, 69, 0);     // cut left of the ramp
  p.mark(66, 89, 0, 69, 255);  // keep right of it
  const std::vector<unsigned char> valuesBefore = p.values;
  auto tree = p.makeTree();
  tree->constructTree(tree->root.get());
  tree->checkMemoryUsage(tree->root.get());
  tree->traverseTree(tree->root.get(), kStopRuleLeaves);
  tree->traverseTree(tree->root.get(), kOneSidedLeaves);
  EXPECT_GE(tree->leafCount, 1);

  double sumError = 0;
  int worst = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      if (x <= 24 || x >= 66) {
        ASSERT_EQ(p.value(x, y), valuesBefore[static_cast<size_t>(y) * p.valueStride + x]);
        continue;
      }
      const int err = std::abs(int(p.value(x, y)) - photo.truth[static_cast<size_t>(y) * p.w + x]);
      sumError += err;
      worst = std::max(worst, err);
    }
  EXPECT_LT(sumError / (41.0 * p.h), 3.0);
  EXPECT_LE(worst, 12);
  EXPECT_EQ(std::string(getErrMsg()).find("problem"), std::string::npos);
}

TEST(KDTreeLeafSolve, FewerThanThreeUnmarkedPixelsAreLeftAlone)
{
  Problem p(20, 20);
  p.mark(0, 19, 0, 19, 255);
  p.fix(3, 3) = 0;
  p.fix(4, 3) = 0;
  p.value(3, 3) = 127;
  GIMG<unsigned char> c0(20, 20, p.c0.data(), p.planeStride),
      c1(20, 20, p.c1.data(), p.planeStride), c2(20, 20, p.c2.data(), p.planeStride);
  GIMG<unsigned char> fixed(20, 20, p.fixed.data(), p.fixedStride);
  GIMG<unsigned char> values(20, 20, p.values.data(), p.valueStride);
  GIMG<unsigned char>* planes[3] = {&c0, &c1, &c2};
  EXPECT_EQ(compAlphaKDTree(planes, &fixed, &values, 1, false), -5);
  EXPECT_EQ(p.value(3, 3), 127);
}

TEST(KDTreeLeafSolve, WindowWithoutAnyFixedPixelSolvesToZeroInsteadOfFailing)
{
  // No constraint at all makes the matting system singular; the solve answers alpha 0 there.
  RampPhoto photo(30, 30, 5, 25);
  Problem& p = photo.p;
  GIMG<unsigned char> c0(30, 30, p.c0.data(), p.planeStride),
      c1(30, 30, p.c1.data(), p.planeStride), c2(30, 30, p.c2.data(), p.planeStride);
  GIMG<unsigned char> fixed(30, 30, p.fixed.data(), p.fixedStride);
  GIMG<unsigned char> values(30, 30, p.values.data(), p.valueStride);
  GIMG<unsigned char>* planes[3] = {&c0, &c1, &c2};
  EXPECT_EQ(compAlphaKDTree(planes, &fixed, &values, 0, false), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_LE(p.value(x, y), 1) << x << "," << y;
}
