/*
 * Drives ZoImage through its public fields, slots and synthetic mouse events, then checks the
 * signals it emits, the cursors it sets and the pixels it paints against expectations worked out
 * by hand. Recorder connects to every canvas signal except viewRectChanged and appends each call's
 * arguments to a vector for that kind of signal. Each fixture builds a view image of known size
 * and shows the canvas offscreen at 200 x 160. Tests then write zoom and orig directly, because
 * showing the canvas lays it out and centres the image, which would overwrite earlier values. The
 * zoom fixture collects viewRectChanged reports with their pane index.
 */
#include "zo_image.h"

#include "zo_canvas_test_support.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace {

// One drawAlphaLine call. Comparing all five fields lets EXPECT_EQ on a vector check the order of
// the segments and every argument of each.
struct Line {
  QPoint p0, p1;
  int width, c, m;
  bool operator==(const Line& o) const
  {
    return p0 == o.p0 && p1 == o.p1 && width == o.width && c == o.c && m == o.m;
  }
};
// gtest finds this overload for Line, so a failed comparison prints the points and values instead
// of raw bytes.
void PrintTo(const Line& l, std::ostream* os)
{
  *os << "(" << l.p0.x() << "," << l.p0.y() << ")-(" << l.p1.x() << "," << l.p1.y() << ") width "
      << l.width << " c " << l.c << " m " << l.m;
}

// Records every signal of a canvas, in the order of each kind.
struct Recorder {
  std::vector<Line> lines;
  std::vector<std::pair<QPoint, int>> floods;
  std::vector<QRect> rois;
  std::vector<QPoint> fgPicks, bgPicks;
  // Pairs of (brush mode, tmVal) from brushModeChanged.
  std::vector<std::pair<int, int>> modeSteps;
  int panStarts = 0, panEnds = 0;

  // The lambdas capture this. clear() assigns into the same object, so the connections keep
  // writing into the vectors the test reads.
  explicit Recorder(ZoImage* canvas)
  {
    // The lambdas take non-const references, matching the signal. Canvas and recorder share a
    // thread, so the default connection delivers the calls directly.
    QObject::connect(canvas, &ZoImage::drawAlphaLine,
                     [this](QPoint& p0, QPoint& p1, int w, int c, int m) {
                       lines.push_back({p0, p1, w, c, m});
                     });
    QObject::connect(canvas, &ZoImage::drawAlphaFlood,
                     [this](QPoint& p, int v) { floods.emplace_back(p, v); });
    QObject::connect(canvas, &ZoImage::setRoi, [this](QRect& r) { rois.push_back(r); });
    QObject::connect(canvas, &ZoImage::pickFgColorAt, [this](QPoint& p) { fgPicks.push_back(p); });
    QObject::connect(canvas, &ZoImage::pickBgColorAt, [this](QPoint& p) { bgPicks.push_back(p); });
    QObject::connect(canvas, &ZoImage::brushModeChanged,
                     [this](int bm, int v) { modeSteps.emplace_back(bm, v); });
    QObject::connect(canvas, &ZoImage::panStarted, [this] { ++panStarts; });
    QObject::connect(canvas, &ZoImage::panCompleted, [this] { ++panEnds; });
  }
  // Copies the empty vectors and zero counters of a fresh, unconnected Recorder over this one,
  // keeping its connections.
  void clear() { *this = Recorder(); }

 private:
  // Private, so the only unconnected Recorder is the temporary that clear() makes.
  Recorder() = default;
};

// A 40 x 30 view image whose pixels tell their position, shown in a 200 x 160 canvas.
class ZoImageTest : public ::testing::Test {
 protected:
  // Small enough that every pixel's colour below stays distinct.
  static constexpr int kWidth = 40;
  static constexpr int kHeight = 30;

  void SetUp() override
  {
    image = QImage(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y) {
      // Red grows by 4 a column and green by 5 a row: (39, 29) gives red 206 and green 185. No two
      // pixels share a colour, so a grabbed widget pixel tells which image pixel was drawn there.
      for (int x = 0; x < kWidth; ++x) image.setPixel(x, y, qRgb(50 + 4 * x, 40 + 5 * y, 200));
    }
    canvas = std::make_unique<ZoImage>(&image);
    canvas->resize(200, 160);
    // The resize reaches the canvas (centring the image) before a test sets zoom and origin.
    canvas->setAttribute(Qt::WA_DontShowOnScreen);
    canvas->show();
    // Pixel (0, 0) now sits at widget (0, 0), and zoom is still 1, so a widget position equals an
    // image position until a test changes either.
    canvas->orig = QPoint(0, 0);
    // Created after the canvas is shown, so only signals from the test itself are recorded.
    record = std::make_unique<Recorder>(canvas.get());
  }

  QImage image;
  std::unique_ptr<ZoImage> canvas;
  std::unique_ptr<Recorder> record;
};

// Besides the header's defaults, the Dark background role with auto-fill is what paints the margin
// around the image.
TEST_F(ZoImageTest, StartsAsDescribed)
{
  EXPECT_EQ(canvas->mouseMode, ZoImage::MM_BRUSH);
  EXPECT_EQ(canvas->brushMode, ZoImage::BM_PAINT);
  EXPECT_EQ(canvas->lineWidth, 0);
  EXPECT_EQ(canvas->tmValue, 0);
  EXPECT_EQ(canvas->autoCompute, 0);
  EXPECT_FALSE(canvas->stickyMode);
  EXPECT_FALSE(canvas->quickMode);
  EXPECT_EQ(canvas->quickTmValue, 1);
  EXPECT_EQ(canvas->zoom, 1.0);
  EXPECT_EQ(canvas->orig, QPoint(0, 0));
  EXPECT_TRUE(canvas->selection.isNull());
  EXPECT_EQ(canvas->viewId, 0);
  EXPECT_EQ(canvas->image, &image);
  EXPECT_EQ(canvas->backgroundRole(), QPalette::Dark);
  EXPECT_TRUE(canvas->autoFillBackground());
}

// At zoom 0.5, widget (3, 3) is image (6, 6) and image (3, 3) is widget 1.5 rounded to 2. At zoom
// 2, widget -5 gives -2.5, which rounds to -2.
TEST_F(ZoImageTest, TransformsFollowZoomAndOrigin)
{
  EXPECT_EQ(canvas->transformFromDeviceToImageCoordinates(QPoint(3, 3)), QPoint(3, 3));
  canvas->zoom = 0.5;
  EXPECT_EQ(canvas->transformFromDeviceToImageCoordinates(QPoint(3, 3)), QPoint(6, 6));
  EXPECT_EQ(canvas->transformFromImageToDeviceCoordinates(QPoint(3, 3)), QPoint(2, 2));
  canvas->zoom = 2.0;
  EXPECT_EQ(canvas->transformFromDeviceToImageCoordinates(QPoint(-5, -5)), QPoint(-2, -2));
  canvas->orig = QPoint(10, 20);
  // Rectangle corners map as points: the inclusive corner (3, 5) becomes 2 × (3, 5) + (10, 20) =
  // (16, 30).
  EXPECT_EQ(canvas->transformFromImageToDeviceCoordinates(QRect(1, 2, 3, 4)),
            QRect(QPoint(12, 24), QPoint(16, 30)));
  // (11 - 10) / 2 = 0.5 on both axes; the float transforms do not round.
  EXPECT_EQ(canvas->transformFromDeviceToImageCoordinates(QPointF(11, 21)), QPointF(0.5, 0.5));
  EXPECT_EQ(canvas->transformFromImageToDeviceCoordinates(QPointF(0.5, 0.5)), QPointF(11, 21));
}

// Strokes address the image pixel under the pointer: at zoom 4 widget (7,7) lies in pixel (1,1),
// where rounding would give (2,2); at zoom 0.5 widget (3,3) is pixel (6,6).
TEST_F(ZoImageTest, StrokesTakeThePixelUnderThePointer)
{
  // At zoom 4, widget 7 is 1.75, so pixel 1. (15, 3) is (3.75, 0.75), so (3, 0). (16, 4) is (4,
  // 1). Each segment starts where the previous one ended.
  canvas->zoom = 4.0;
  canvas->lineWidth = 3;
  canvas->tmValue = 2;
  leftPress(canvas.get(), QPoint(7, 7));
  leftDrag(canvas.get(), QPoint(15, 3));
  leftDrag(canvas.get(), QPoint(16, 4));
  leftRelease(canvas.get(), QPoint(16, 4));
  // The press emits a dot of radius 3 and value 2; the release emits width -1 at the last point. m
  // is 1 for MM_BRUSH.
  const std::vector<Line> expected = {{{1, 1}, {1, 1}, 3, 2, 1},
                                      {{1, 1}, {3, 0}, 3, 2, 1},
                                      {{3, 0}, {4, 1}, 3, 2, 1},
                                      {{4, 1}, {4, 1}, -1, 2, 1}};
  EXPECT_EQ(record->lines, expected);

  record->clear();
  canvas->zoom = 0.5;
  // (5 - 2) / 0.5 = 6 and 3 / 0.5 = 6, so below 100 % one widget pixel covers two image columns.
  canvas->orig = QPoint(2, 0);
  leftClick(canvas.get(), QPoint(5, 3));
  const std::vector<Line> atHalf = {{{6, 6}, {6, 6}, 3, 2, 1}, {{6, 6}, {6, 6}, -1, 2, 1}};
  EXPECT_EQ(record->lines, atHalf);
}

TEST_F(ZoImageTest, StrokeEndAsksForAComputeWithAutoCompute)
{
  // Only the width of the closing segment depends on autoCompute: -2 asks for a compute, -1 only
  // records.
  for (int autoCompute : {0, 1}) {
    record->clear();
    canvas->autoCompute = autoCompute;
    leftClick(canvas.get(), QPoint(4, 5));
    ASSERT_EQ(record->lines.size(), 2u);
    EXPECT_EQ(record->lines[1].width, autoCompute ? -2 : -1);
  }
}

TEST_F(ZoImageTest, OnlyTheLeftButtonCounts)
{
  // In the default MM_BRUSH, right and middle presses, moves and releases emit no stroke at all,
  // not even a stroke end.
  sendMouse(canvas.get(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
  sendMouse(canvas.get(), QEvent::MouseMove, QPoint(6, 6), Qt::NoButton, Qt::RightButton);
  sendMouse(canvas.get(), QEvent::MouseButtonRelease, QPoint(6, 6), Qt::RightButton, Qt::NoButton);
  sendMouse(canvas.get(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::MiddleButton,
            Qt::MiddleButton);
  EXPECT_TRUE(record->lines.empty());
}

// Shift joins the press to the last stroke point with a straight segment, also across strokes.
TEST_F(ZoImageTest, ShiftClickJoinsTheLastStrokePoint)
{
  canvas->tmValue = 1;
  // This stroke ends at (8, 6), which becomes the last stroke point.
  leftPress(canvas.get(), QPoint(5, 5));
  leftDrag(canvas.get(), QPoint(8, 6));
  leftRelease(canvas.get(), QPoint(8, 6));
  record->clear();
  // Shift joins from (8, 6) with the current lineWidth 0, in place of a dot, although the previous
  // stroke was released.
  leftPress(canvas.get(), QPoint(20, 10), Qt::ShiftModifier);
  leftRelease(canvas.get(), QPoint(20, 10));
  // Joins from (20, 10), the end of the one-point stroke before it.
  leftClick(canvas.get(), QPoint(30, 12), Qt::ShiftModifier);
  const std::vector<Line> expected = {{{8, 6}, {20, 10}, 0, 1, 1},
                                      {{20, 10}, {20, 10}, -1, 1, 1},
                                      {{20, 10}, {30, 12}, 0, 1, 1},
                                      {{30, 12}, {30, 12}, -1, 1, 1}};
  EXPECT_EQ(record->lines, expected);
}

// A fill press on the last column or row fills, one pixel beyond does nothing; at zoom 4 the
// right half of the last column still belongs to it.
TEST_F(ZoImageTest, FillOnTheLastColumnAndRowButNotBeyond)
{
  canvas->mouseMode = ZoImage::MM_FILL;
  canvas->tmValue = 1;
  struct Case {
    double zoom;
    QPoint orig;
    QPoint device;
    bool fills;
    QPoint seed;
  };
  // At zoom 4, widget 159 is 39.75, so column 39, and 160 is 40, outside. With orig (5, 5), widget
  // 4 is -1, outside. Widget 5 is pixel 0.
  const Case cases[] = {
      {1.0, {0, 0}, {39, 29}, true, {39, 29}}, {1.0, {0, 0}, {40, 29}, false, {}},
      {1.0, {0, 0}, {39, 30}, false, {}},      {4.0, {0, 0}, {159, 119}, true, {39, 29}},
      {4.0, {0, 0}, {158, 2}, true, {39, 0}},  {4.0, {0, 0}, {160, 119}, false, {}},
      {1.0, {5, 5}, {4, 10}, false, {}},       {1.0, {5, 5}, {5, 5}, true, {0, 0}},
  };
  for (const Case& c : cases) {
    record->clear();
    canvas->zoom = c.zoom;
    canvas->orig = c.orig;
    leftClick(canvas.get(), c.device);
    if (c.fills) {
      ASSERT_EQ(record->floods.size(), 1u) << c.device.x() << "," << c.device.y();
      // The flood carries the seed pixel and tmValue 1.
      EXPECT_EQ(record->floods[0], std::make_pair(c.seed, 1));
    } else {
      EXPECT_TRUE(record->floods.empty()) << c.device.x() << "," << c.device.y();
    }
    // A fill press never starts a stroke.
    EXPECT_TRUE(record->lines.empty());
  }
}

// 3 image pixels across is no selection, 4 is one; a drag up and to the left selects what the
// drag down and to the right does.
TEST_F(ZoImageTest, SelectionDragsKeepFourPixelsAndUpLeftDrags)
{
  canvas->mouseMode = ZoImage::MM_SELECT;
  // Columns 10 to 12 are 3 pixels wide, so no selection yet. Dragging to 13 makes 4, which is
  // kept.
  leftPress(canvas.get(), QPoint(10, 10));
  leftDrag(canvas.get(), QPoint(12, 20));
  EXPECT_TRUE(canvas->selection.isNull());
  leftDrag(canvas.get(), QPoint(13, 20));
  leftRelease(canvas.get(), QPoint(13, 20));
  const QRect downRight(QPoint(10, 10), QPoint(13, 20));
  EXPECT_EQ(canvas->selection, downRight);
  // The press emits null, the first drag emits null again, and the second drag emits the
  // selection. The release adds none.
  ASSERT_EQ(record->rois.size(), 3u);
  EXPECT_TRUE(record->rois[0].isNull());  // the press clears
  EXPECT_TRUE(record->rois[1].isNull());
  EXPECT_EQ(record->rois[2], downRight);

  record->clear();
  // Dragging from the far corner back to the near one normalises to the same inclusive rectangle.
  leftPress(canvas.get(), QPoint(13, 20));
  leftDrag(canvas.get(), QPoint(10, 10));
  leftRelease(canvas.get(), QPoint(10, 10));
  EXPECT_EQ(canvas->selection, downRight);
  ASSERT_EQ(record->rois.size(), 2u);
  EXPECT_EQ(record->rois[1], downRight);

  // A press without a drag leaves no selection, at every zoom.
  for (double zoom : {1.0, 0.25, 4.0}) {
    canvas->zoom = zoom;
    // The rectangle of a click covers 1 pixel or less at any zoom, far below the 4-pixel minimum.
    leftClick(canvas.get(), QPoint(12, 12));
    EXPECT_TRUE(canvas->selection.isNull()) << "zoom " << zoom;
  }
}

TEST_F(ZoImageTest, SelectionIsClippedToTheImageAndFollowsTheZoom)
{
  canvas->mouseMode = ZoImage::MM_SELECT;
  // With orig (20, 10) at zoom 2, widget (10, 2) is image (-5, -4) and widget (40, 30) is image
  // (10, 10).
  canvas->zoom = 2.0;
  canvas->orig = QPoint(20, 10);
  leftPress(canvas.get(), QPoint(10, 2));
  leftDrag(canvas.get(), QPoint(40, 30));  // image (-5,-4) to (10,10)
  EXPECT_EQ(canvas->selection, QRect(QPoint(0, 0), QPoint(10, 10)));
  // Image (85, 70) lies past the 40 x 30 image, so clipping leaves the whole image.
  leftDrag(canvas.get(), QPoint(190, 150));  // beyond the image's far corner
  EXPECT_EQ(canvas->selection, QRect(0, 0, kWidth, kHeight));
  // The press lands at image (65, 50), so the drag covers (65, 50) to (85, 70). Clipped to the
  // image this is empty, so the selection is null.
  leftPress(canvas.get(), QPoint(150, 110));  // outside the image: nothing left to select
  leftDrag(canvas.get(), QPoint(190, 150));
  EXPECT_TRUE(canvas->selection.isNull());
}

// The selection frame is black under white dashes; a selection of the whole image is kept but
// not drawn.
TEST_F(ZoImageTest, SelectionFrameIsDrawnUnlessItCoversTheWholeImage)
{
  canvas->mouseMode = ZoImage::MM_SELECT;
  // At zoom 4, widget (8, 8) is image (2, 2) and (80, 60) is (20, 15). The frame returns to those
  // widget corners.
  canvas->zoom = 4.0;
  leftPress(canvas.get(), QPoint(8, 8));
  leftDrag(canvas.get(), QPoint(80, 60));
  leftRelease(canvas.get(), QPoint(80, 60));
  ASSERT_EQ(canvas->selection, QRect(QPoint(2, 2), QPoint(20, 15)));
  QImage shown = canvas->grab().toImage();
  // Widget (8,8)..(80,60) is the frame; its left edge alternates white dashes and black gaps.
  int white = 0, black = 0;
  // Rows 8 to 60 of the frame's left column are 53 pixels. Every one is white or black, with
  // enough of each to show dashes.
  for (int y = 8; y <= 60; ++y) {
    const QRgb c = shown.pixel(8, y);
    if (c == qRgb(255, 255, 255)) ++white;
    if (c == qRgb(0, 0, 0)) ++black;
  }
  EXPECT_GT(white, 20);
  EXPECT_GT(black, 15);
  EXPECT_EQ(white + black, 53);

  leftPress(canvas.get(), QPoint(0, 0));
  // Widget (199, 159) is image (49, 39), so the rectangle clips to the whole image.
  leftDrag(canvas.get(), QPoint(199, 159));
  leftRelease(canvas.get(), QPoint(199, 159));
  EXPECT_EQ(canvas->selection, QRect(0, 0, kWidth, kHeight));
  EXPECT_EQ(record->rois.back(), QRect(0, 0, kWidth, kHeight));
  shown = canvas->grab().toImage();
  // Widget columns 0 and 159 are the image's first and last columns at zoom 4. Showing image
  // pixels there proves no frame is drawn over the image's edge.
  for (int y = 0; y < 4 * kHeight; ++y) {
    ASSERT_EQ(shown.pixel(0, y), image.pixel(0, y / 4)) << "row " << y;
    ASSERT_EQ(shown.pixel(4 * kWidth - 1, y), image.pixel(kWidth - 1, y / 4)) << "row " << y;
  }
}

TEST_F(ZoImageTest, PaintsTheExposedImageOverTheDarkBackground)
{
  // The image covers widget columns 30 to 109 and rows 20 to 79; everything else must be the
  // palette's Dark colour.
  canvas->zoom = 2.0;
  canvas->orig = QPoint(30, 20);
  const QImage shown = canvas->grab().toImage();
  const QRgb dark = canvas->palette().color(QPalette::Dark).rgb();
  for (int y = 0; y < 160; y += 3) {
    for (int x = 0; x < 200; x += 3) {
      // Integer division truncates towards zero, so the -1 gives the floor for negative offsets.
      // Those columns are outside anyway, because x < 30.
      const int ix = (x - 30) / 2 - (x < 30 ? 1 : 0);
      const int iy = (y - 20) / 2 - (y < 20 ? 1 : 0);
      const bool inside = x >= 30 && y >= 20 && ix < kWidth && iy < kHeight;
      ASSERT_EQ(shown.pixel(x, y), inside ? image.pixel(ix, iy) : dark) << x << "," << y;
    }
  }
}

// Quick mode overrides the mouse mode: left strokes with quickBrushWidth, m 1, ending in -2.
TEST_F(ZoImageTest, QuickModeOverridesTheMouseMode)
{
  // Fill mode and autoCompute 0 would give a flood and width -1. Quick mode gives a stroke ending
  // in -2 instead.
  canvas->mouseMode = ZoImage::MM_FILL;
  canvas->autoCompute = 0;
  canvas->setQuickMode(true);
  // Written directly, so the quick-mode cursor is not renewed; only the painted value matters
  // here.
  canvas->quickTmValue = 0;
  const int w = canvas->quickBrushWidth;
  sendMouse(canvas.get(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
  EXPECT_TRUE(record->lines.empty());
  leftPress(canvas.get(), QPoint(5, 5));
  leftDrag(canvas.get(), QPoint(9, 7));
  leftRelease(canvas.get(), QPoint(9, 7));
  const std::vector<Line> expected = {
      {{5, 5}, {5, 5}, w, 0, 1}, {{5, 5}, {9, 7}, w, 0, 1}, {{9, 7}, {9, 7}, -2, 0, 1}};
  EXPECT_EQ(record->lines, expected);
  EXPECT_TRUE(record->floods.empty());
}

TEST_F(ZoImageTest, QuickBrushWidthGrowsWithTheLongerSide)
{
  struct Case {
    QSize size;
    int width;
  };
  // min(trunc(max(w, h) / 400), 12) + 1: 399 gives 1, 400 gives 2, 800 gives 3. 5200 and 10000
  // both cap at 12 + 1 = 13. An empty image gives 1.
  const Case cases[] = {{{399, 1}, 1},   {{1, 400}, 2},    {{800, 799}, 3},
                        {{5200, 1}, 13}, {{1, 10000}, 13}, {{0, 0}, 1}};
  for (const Case& c : cases) {
    QImage picture(c.size, QImage::Format_ARGB32);
    EXPECT_EQ(ZoImage(&picture).quickBrushWidth, c.width)
        << c.size.width() << " x " << c.size.height();
  }
}

// One press and release in each step of a colour brush; returns the brush modes announced.
struct CycleStep {
  int brushMode;
  std::vector<std::pair<int, int>> steps;
  int fgPicks, bgPicks, lines;
};

class ZoImageCycle : public ZoImageTest {
 protected:
  // Clears first, so the counts cover only this click. The default (10, 10) lies inside the image
  // at zoom 1 and orig 0.
  CycleStep clickOnce(QPoint where = QPoint(10, 10))
  {
    record->clear();
    leftClick(canvas.get(), where);
    return {canvas->brushMode, record->modeSteps, int(record->fgPicks.size()),
            int(record->bgPicks.size()), int(record->lines.size())};
  }
};

TEST_F(ZoImageCycle, DualColourBrushPicksForegroundThenBackgroundThenPaints)
{
  canvas->mouseMode = ZoImage::MM_HAIR_BRUSH;
  // tmValue 3 is the dual-colour stroke value; each step reports it as tmVal.
  canvas->tmValue = 3;
  canvas->brushMode = ZoImage::BM_PICK_FG;
  // Two rounds show that the cycle foreground, background, paint starts over after a stroke when
  // stickyMode is false.
  for (int round = 0; round < 2; ++round) {
    CycleStep s = clickOnce();
    EXPECT_EQ(s.brushMode, ZoImage::BM_PICK_BG);
    EXPECT_EQ(s.steps, (std::vector<std::pair<int, int>>{{2, 3}}));
    EXPECT_EQ(s.fgPicks, 1);
    s = clickOnce();
    EXPECT_EQ(s.brushMode, ZoImage::BM_PAINT);
    EXPECT_EQ(s.steps, (std::vector<std::pair<int, int>>{{0, 3}}));
    EXPECT_EQ(s.bgPicks, 1);
    s = clickOnce();
    EXPECT_EQ(s.brushMode, ZoImage::BM_PICK_FG);
    EXPECT_EQ(s.steps, (std::vector<std::pair<int, int>>{{1, 3}}));
    EXPECT_EQ(s.lines, 2);  // the dot and the stroke end
  }
  // The stroke end carries m 6, the mouse mode, unlike MM_BRUSH's 1.
  EXPECT_EQ(record->lines.back(), (Line{{10, 10}, {10, 10}, -1, 3, 6}));
}

TEST_F(ZoImageCycle, ColourRangeBrushesReturnToTheirPickUnlessSticky)
{
  struct Case {
    int mode;
    int pickAfterStroke;
  };
  // Each colour-range brush has a single pick step, so after a stroke it goes back to that pick.
  for (const Case& c : {Case{ZoImage::MM_FG_COLOR_BRUSH, ZoImage::BM_PICK_FG},
                        Case{ZoImage::MM_BG_COLOR_BRUSH, ZoImage::BM_PICK_BG}}) {
    canvas->mouseMode = c.mode;
    canvas->tmValue = 1;
    canvas->stickyMode = false;
    canvas->brushMode = ZoImage::BM_PAINT;
    CycleStep s = clickOnce();
    EXPECT_EQ(s.brushMode, c.pickAfterStroke);
    EXPECT_EQ(s.steps, (std::vector<std::pair<int, int>>{{c.pickAfterStroke, 1}}));
    s = clickOnce();  // the pick
    EXPECT_EQ(s.brushMode, ZoImage::BM_PAINT);
    EXPECT_EQ(s.fgPicks + s.bgPicks, 1);
    EXPECT_EQ(s.steps, (std::vector<std::pair<int, int>>{{0, 1}}));

    // Sticky: stroke after stroke without a step; a pick still steps back to painting.
    canvas->stickyMode = true;
    // With stickyMode, each click emits its dot and stroke end and stays in BM_PAINT without
    // announcing a step.
    for (int stroke = 0; stroke < 2; ++stroke) {
      s = clickOnce();
      EXPECT_EQ(s.brushMode, ZoImage::BM_PAINT);
      EXPECT_TRUE(s.steps.empty());
      EXPECT_EQ(s.lines, 2);
    }
    // Set directly, without a signal; the pick's release still steps back to painting.
    canvas->brushMode = c.pickAfterStroke;
    s = clickOnce();
    EXPECT_EQ(s.brushMode, ZoImage::BM_PAINT);
    EXPECT_EQ(s.steps, (std::vector<std::pair<int, int>>{{0, 1}}));
  }
}

// A pick outside the image (here in the margin left of a centred image) has no colour: it emits
// nothing and the brush mode stays, so the next press inside picks.
TEST_F(ZoImageCycle, PickOutsideTheImageEmitsNothingAndDoesNotStep)
{
  canvas->mouseMode = ZoImage::MM_HAIR_BRUSH;
  // With orig (50, 40) the image covers widget columns 50 to 89 and rows 40 to 69. (49, 60), (90,
  // 60) and (60, 39) fall just outside on the left, right and top.
  canvas->orig = QPoint(50, 40);
  for (int pick : {int(ZoImage::BM_PICK_FG), int(ZoImage::BM_PICK_BG)}) {
    canvas->brushMode = pick;
    for (const QPoint& outside : {QPoint(49, 60), QPoint(90, 60), QPoint(60, 39)}) {
      const CycleStep s = clickOnce(outside);
      EXPECT_EQ(s.brushMode, pick);
      EXPECT_TRUE(s.steps.empty());
      EXPECT_EQ(s.fgPicks + s.bgPicks, 0);
    }
    // Widget (89, 69) is image (39, 29), the last pixel. The pick succeeds and the mode leaves the
    // pick step.
    const CycleStep s = clickOnce(QPoint(89, 69));  // the image's last pixel
    EXPECT_NE(s.brushMode, pick);
    EXPECT_EQ(s.fgPicks + s.bgPicks, 1);
    EXPECT_EQ(pick == ZoImage::BM_PICK_FG ? record->fgPicks : record->bgPicks,
              std::vector<QPoint>{QPoint(39, 29)});
  }
  // A release without a press does not step either.
  canvas->brushMode = ZoImage::BM_PICK_FG;
  record->clear();
  // No press took a pick, so pickPressTaken stays false and the release does not step.
  leftRelease(canvas.get(), QPoint(60, 60));
  EXPECT_EQ(canvas->brushMode, ZoImage::BM_PICK_FG);
  EXPECT_TRUE(record->modeSteps.empty());
}

TEST_F(ZoImageCycle, UnknownBrushModesAndMouseModesDoNothing)
{
  canvas->mouseMode = ZoImage::MM_FG_COLOR_BRUSH;
  // 5 is no BRUSHMODE value: the press neither picks nor paints, and the mode stays.
  canvas->brushMode = 5;
  CycleStep s = clickOnce();
  EXPECT_EQ(s.brushMode, 5);
  EXPECT_EQ(s.lines + s.fgPicks + s.bgPicks + int(s.steps.size()), 0);
  // 9 and 42 lie above MM_BG_COLOR_BRUSH and act as MM_NONE; MM_COLOR_PICK only sets a cursor.
  for (int mode : {int(ZoImage::MM_NONE), int(ZoImage::MM_COLOR_PICK), 9, 42}) {
    canvas->mouseMode = mode;
    canvas->brushMode = ZoImage::BM_PAINT;
    s = clickOnce();
    EXPECT_EQ(s.lines + s.fgPicks + s.bgPicks + int(s.steps.size()), 0) << "mode " << mode;
    EXPECT_TRUE(record->floods.empty() && record->rois.empty());
  }
}

TEST_F(ZoImageTest, PanPressAndReleaseAreAnnounced)
{
  canvas->mouseMode = ZoImage::MM_PAN;
  leftPress(canvas.get(), QPoint(10, 10));
  leftDrag(canvas.get(), QPoint(30, 20));
  // The drag updates lastDevicePos to the pointer's widget position.
  EXPECT_EQ(canvas->lastDevicePos, QPoint(30, 20));
  leftRelease(canvas.get(), QPoint(30, 20));
  EXPECT_EQ(record->panStarts, 1);
  EXPECT_EQ(record->panEnds, 1);
  EXPECT_TRUE(record->lines.empty());
}

// At zoom 0.25 a radius of 10 is d = 5, the 10 x 10 cross; at zoom 1 it is d = 21, 25 x 25.
TEST_F(ZoImageTest, CursorsFollowModeRadiusAndZoom)
{
  canvas->mouseMode = ZoImage::MM_BRUSH;
  // The brush cursor's size depends on the radius and the zoom: 10 x 10 at zoom 0.25, 25 x 25 at
  // zoom 1 with its hot spot at the centre (12, 12).
  canvas->zoom = 0.25;
  canvas->setLineWidth(10);
  EXPECT_EQ(canvas->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(canvas->cursor().pixmap().size(), QSize(10, 10));
  canvas->zoom = 1.0;
  canvas->setLineWidth(10);
  EXPECT_EQ(canvas->cursor().pixmap().size(), QSize(25, 25));
  EXPECT_EQ(canvas->cursor().hotSpot(), QPoint(12, 12));

  struct Case {
    int mode;
    int brushMode;
    Qt::CursorShape shape;
    QSize size;
    QPoint hotSpot;
  };
  // Each row sets mouseMode and brushMode first, because setMyCursor reads brushMode and ignores
  // its value argument (-1 here). Mode 9 and brush mode 4 fall back to the arrow.
  const Case cases[] = {
      {ZoImage::MM_NONE, 0, Qt::ArrowCursor, {}, {}},
      {9, 0, Qt::ArrowCursor, {}, {}},
      {ZoImage::MM_FILL, 0, Qt::BitmapCursor, {20, 20}, {9, 19}},
      {ZoImage::MM_SELECT, 0, Qt::CrossCursor, {}, {}},
      {ZoImage::MM_PAN, 0, Qt::OpenHandCursor, {}, {}},
      {ZoImage::MM_COLOR_PICK, 0, Qt::PointingHandCursor, {}, {}},
      {ZoImage::MM_HAIR_BRUSH, ZoImage::BM_PICK_FG, Qt::BitmapCursor, {24, 24}, {2, 19}},
      {ZoImage::MM_FG_COLOR_BRUSH, ZoImage::BM_PICK_BG, Qt::BitmapCursor, {24, 24}, {2, 19}},
      {ZoImage::MM_BG_COLOR_BRUSH, ZoImage::BM_PAINT, Qt::BitmapCursor, {25, 25}, {12, 12}},
      {ZoImage::MM_HAIR_BRUSH, 4, Qt::ArrowCursor, {}, {}},
  };
  for (const Case& c : cases) {
    canvas->mouseMode = c.mode;
    canvas->brushMode = c.brushMode;
    canvas->setMyCursor(ZoImage::MMODE(c.mode), -1);
    EXPECT_EQ(canvas->cursor().shape(), c.shape) << "mode " << c.mode;
    if (c.shape == Qt::BitmapCursor) {
      EXPECT_EQ(canvas->cursor().pixmap().size(), c.size) << "mode " << c.mode;
      EXPECT_EQ(canvas->cursor().hotSpot(), c.hotSpot) << "mode " << c.mode;
    }
  }
}

TEST_F(ZoImageTest, QuickBrushCursorFollowsTheQuickValue)
{
  for (int value : {0, 1, 2}) {
    canvas->setQuickModeTmValue(value);
    EXPECT_EQ(canvas->quickTmValue, value);
    EXPECT_EQ(canvas->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(canvas->cursor().pixmap().size(), QSize(24, 24));
    EXPECT_EQ(canvas->cursor().hotSpot(), QPoint(2, 20));
  }
  // The loop ended on value 2, so this is value 2's pixmap; value 1 must look different.
  const QImage keep = canvas->cursor().pixmap().toImage();
  canvas->setQuickModeTmValue(1);
  EXPECT_NE(canvas->cursor().pixmap().toImage(), keep);
  // Values outside 0 to 2 give the default arrow.
  canvas->setQuickModeTmValue(7);
  EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
}

// A canvas that remembers the regions it was asked to paint.
class PaintRecordingCanvas : public ZoImage {
 public:
  using ZoImage::ZoImage;
  QRegion painted;

 protected:
  // Adds each paint region before painting, so the test can see which widget pixels were
  // repainted.
  void paintEvent(QPaintEvent* event) override
  {
    painted += event->region();
    ZoImage::paintEvent(event);
  }
};

// updateView repaints every widget pixel of the changed image pixels: at zoom 4 all four columns
// and rows of the last pixel, not only its top-left corner.
TEST(ZoImageUpdateView, RepaintsThroughTheExclusiveCorner)
{
  QImage picture(40, 30, QImage::Format_ARGB32);
  picture.fill(Qt::gray);
  PaintRecordingCanvas canvas(&picture);
  canvas.resize(200, 160);
  canvas.show();
  // Lets the first paint after show happen before painted is cleared, so only the update below is
  // recorded.
  QApplication::processEvents();
  canvas.zoom = 4.0;
  canvas.orig = QPoint(3, 2);
  canvas.painted = QRegion();
  QRect changed(QPoint(5, 6), QPoint(7, 8));
  canvas.updateView(changed);
  QApplication::processEvents();
  // Image (5, 6) to (7, 8) at zoom 4 with orig (3, 2) starts at widget (23, 26). It ends before
  // image (8, 9), that is widget (35, 38), so the last repainted pixel is (34, 37).
  const QRect widgetPixels(QPoint(3 + 20, 2 + 24), QPoint(3 + 32 - 1, 2 + 36 - 1));
  EXPECT_TRUE((QRegion(widgetPixels) - canvas.painted).isEmpty())
      << "painted " << canvas.painted.boundingRect().x() << "," << canvas.painted.boundingRect().y()
      << " " << canvas.painted.boundingRect().width() << "x"
      << canvas.painted.boundingRect().height();
  // The repaint is limited to the changed pixels: the widget's corner stays out of it.
  EXPECT_FALSE(canvas.painted.contains(QPoint(0, 0)));
}

}  // namespace

namespace {

// Zoom and pan: a 400 x 300 picture in a 200 x 160 canvas (fit zoom 1/2).
class ZoImageZoom : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // 400 x 300 in 200 x 160 fits at min(200 / 400, 160 / 300) = 0.5.
    image = QImage(400, 300, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    canvas = std::make_unique<ZoImage>(&image);
    canvas->resize(200, 160);
    canvas->setAttribute(Qt::WA_DontShowOnScreen);
    canvas->show();
    QObject::connect(canvas.get(), &ZoImage::viewRectChanged,
                     [this](QRect& r, int id) { reports.emplace_back(r, id); });
  }

  QImage image;
  std::unique_ptr<ZoImage> canvas;
  std::vector<std::pair<QRect, int>> reports;
};

TEST_F(ZoImageZoom, FitBoundsAndReports)
{
  EXPECT_DOUBLE_EQ(canvas->getFitZoom(), 0.5);
  canvas->viewId = 2;
  // For a picture larger than the canvas the lowest zoom equals the fit zoom, so 0 becomes 0.5.
  canvas->setZoom(0.0);  // bounded up to the fit zoom
  EXPECT_DOUBLE_EQ(canvas->zoom, 0.5);
  EXPECT_EQ(canvas->orig, QPoint(0, 5));  // 200 x 150 shown: centred vertically
  ASSERT_FALSE(reports.empty());
  // The last widget pixel rounds to the image pixel nearest its corner.
  EXPECT_EQ(reports.back().first, QRect(QPoint(0, 0), QPoint(398, 298)));
  EXPECT_EQ(reports.back().second, 2);

  // Within 0.001 of the zoom nothing happens, not even a report.
  reports.clear();
  // |0.5009 - 0.5| is below 0.001, so setZoom returns before reporting.
  canvas->setZoom(0.5009);
  EXPECT_TRUE(reports.empty());
  canvas->setZoom(10.0);
  EXPECT_DOUBLE_EQ(canvas->zoom, 4.0);
  EXPECT_FALSE(reports.empty());
  // At zoom 4, 200 x 160 widget pixels hold about 50 x 40 image pixels.
  EXPECT_NEAR(canvas->getViewImageRect().width(), 50, 1);
  EXPECT_NEAR(canvas->getViewImageRect().height(), 40, 1);
}

TEST_F(ZoImageZoom, ZoomKeepsTheCentrePointInPlace)
{
  canvas->setZoom(1.0);
  QPoint middle(-50, -40);  // the picture's middle third in view
  canvas->orig = QPoint(0, 0);
  // From orig 0, an offset of (-50, -40) image pixels at zoom 1 moves orig to (-50, -40), away
  // from the edges.
  canvas->updateOrigPositionWithOffset(middle);
  for (double z : {2.0, 3.0, 4.0, 2.0, 1.0, 0.7}) {
    const QRect r = canvas->getViewImageRect();
    // The view rectangle's centre. A zoom keeps its widget position to within 2 pixels of
    // rounding, down to 0.7, which is still above the lowest zoom 0.5.
    const QPoint c((r.left() + r.right() + 1) / 2, (r.top() + r.bottom() + 1) / 2);
    const QPoint before = canvas->transformFromImageToDeviceCoordinates(c);
    canvas->setZoom(z);
    const QPoint after = canvas->transformFromImageToDeviceCoordinates(c);
    EXPECT_LE((after - before).manhattanLength(), 2) << "zoom " << z;
  }
}

TEST_F(ZoImageZoom, SmallPicturesStayCentredAndPansStopAtTheEdges)
{
  QImage small(40, 30, QImage::Format_ARGB32);
  small.fill(Qt::gray);
  ZoImage tiny(&small);
  tiny.resize(200, 160);
  tiny.setAttribute(Qt::WA_DontShowOnScreen);
  tiny.show();
  // (200 - 40) / 2 = 80 and (160 - 30) / 2 = 65. The image is smaller than the canvas on both
  // axes, so every pan is confined back to the centre.
  EXPECT_EQ(tiny.orig, QPoint(80, 65));
  for (QPoint offset : {QPoint(50, 0), QPoint(-500, 300), QPoint(7, -7)}) {
    tiny.updateOrigPositionWithOffset(offset);
    EXPECT_EQ(tiny.orig, QPoint(80, 65));
  }
  tiny.setZoom(2.0);
  // At zoom 2 it is 80 x 60: (200 - 80) / 2 = 60 and (160 - 60) / 2 = 50.
  EXPECT_EQ(tiny.orig, QPoint(60, 50));

  canvas->setZoom(1.0);
  QPoint far(1000, 1000);
  canvas->updateOrigPositionWithOffset(far);
  EXPECT_EQ(canvas->orig, QPoint(0, 0));
  QPoint back(-1000, -1000);
  canvas->updateOrigPositionWithOffset(back);
  // The far clamp leaves no gap on the right or bottom: 200 - 400 = -200 and 160 - 300 = -140,
  // which shows image (200, 140) to (399, 299).
  EXPECT_EQ(canvas->orig, QPoint(200 - 400, 160 - 300));
  EXPECT_EQ(canvas->getViewImageRect(), QRect(QPoint(200, 140), QPoint(399, 299)));
  // The navigator's offsets are image pixels: at zoom 2 the widget moves twice as far.
  canvas->setZoom(2.0);
  const QPoint o = canvas->orig;
  QPoint step(10, 5);
  canvas->updateOrigPositionWithOffset(step);
  // From the far edge there is room to move right and down, so the whole 2 × (10, 5) widget step
  // applies.
  EXPECT_EQ(canvas->orig, o + QPoint(20, 10));
}

TEST_F(ZoImageZoom, PanDragFollowsThePointerInWholeImagePixels)
{
  canvas->setZoom(1.0);
  canvas->mouseMode = ZoImage::MM_PAN;
  QPoint start(-100, -70);
  canvas->orig = QPoint(0, 0);
  canvas->updateOrigPositionWithOffset(start);
  ASSERT_EQ(canvas->orig, QPoint(-100, -70));
  leftPress(canvas.get(), QPoint(100, 100));
  leftDrag(canvas.get(), QPoint(90, 105));
  // At zoom 1 the move of (-10, +5) widget pixels is (-10, +5) image pixels.
  EXPECT_EQ(canvas->orig, QPoint(-110, -65));
  leftRelease(canvas.get(), QPoint(90, 105));

  // At zoom 4 a move of one widget pixel is under half an image pixel: no pan.
  canvas->setZoom(4.0);
  const QPoint o = canvas->orig;
  leftPress(canvas.get(), QPoint(100, 100));
  // One widget pixel is 0.25 image pixel at zoom 4, which rounds to no pan.
  leftDrag(canvas.get(), QPoint(101, 100));
  EXPECT_EQ(canvas->orig, o);
  leftDrag(canvas.get(), QPoint(93, 100));  // -8 widget pixels: 2 image pixels
  // The pointer is about 7 or 8 widget pixels left of where the pan step starts, close to 2 image
  // pixels. Whole pixels are applied, so orig moves 2 × 4 = 8.
  EXPECT_EQ(canvas->orig, o + QPoint(-8, 0));
  leftRelease(canvas.get(), QPoint(93, 100));
}

TEST_F(ZoImageZoom, ZeroSizeCanvasFitsAsOnePixelThenGrowsToFit)
{
  QImage picture(400, 300, QImage::Format_ARGB32);
  picture.fill(Qt::gray);
  ZoImage unlaid(&picture);
  unlaid.setAttribute(Qt::WA_DontShowOnScreen);
  unlaid.resize(0, 0);
  unlaid.show();
  // A 0 x 0 canvas counts as 1 x 1: min(1 / 400, 1 / 300) = 1 / 400.
  EXPECT_DOUBLE_EQ(unlaid.getFitZoom(), 1.0 / 400);
  unlaid.setZoom(0.0);
  EXPECT_DOUBLE_EQ(unlaid.zoom, 1.0 / 400);
  // At that zoom the picture covers one widget pixel of a canvas that has none, so nothing is
  // visible.
  EXPECT_TRUE(unlaid.getViewImageRect().isNull());
  unlaid.resize(200, 160);
  QApplication::processEvents();
  // 1 / 400 is below the new fit 0.5, so the grown canvas fits even without followsFit.
  EXPECT_DOUBLE_EQ(unlaid.zoom, 0.5);
}

TEST_F(ZoImageZoom, BrushCursorFollowsTheZoom)
{
  canvas->mouseMode = ZoImage::MM_BRUSH;
  canvas->tmValue = 1;
  canvas->setZoom(1.0);
  canvas->setLineWidth(10);
  EXPECT_EQ(canvas->cursor().pixmap().size(), QSize(25, 25));
  canvas->setZoom(2.0);
  // setZoom renews the brush cursor: radius 10 is 25 x 25 at zoom 1 and 46 x 46 at zoom 2.
  EXPECT_EQ(canvas->cursor().pixmap().size(), QSize(46, 46));
}

// A picture smaller than the canvas can still be shown at half size (the zoom menu's 50 %), never
// smaller; a canvas that follows its fit zoom fits again when it shrinks or grows, one that does
// not keeps its zoom.
TEST_F(ZoImageZoom, LowestZoomIsHalfForSmallPicturesAndFitIsFollowedOnResize)
{
  QImage small(40, 30, QImage::Format_ARGB32);
  small.fill(Qt::gray);
  ZoImage tiny(&small);
  tiny.resize(200, 160);
  tiny.setAttribute(Qt::WA_DontShowOnScreen);
  tiny.show();
  // 40 x 30 fits 200 x 160 at 100 %, and the fit zoom is capped at 1.
  EXPECT_DOUBLE_EQ(tiny.getFitZoom(), 1.0);
  tiny.setZoom(0.5);
  EXPECT_DOUBLE_EQ(tiny.zoom, 0.5);
  EXPECT_EQ(tiny.transformFromImageToDeviceCoordinates(QPoint(40, 30)) - tiny.orig, QPoint(20, 15));
  // (200 - 20) / 2 = 90 and (160 - 15) / 2 = 72.5, stored as 72.
  EXPECT_EQ(tiny.orig, QPoint(90, 72));  // 20 x 15 shown, centred
  tiny.setZoom(0.2);
  // Below the lowest zoom, which is 0.5 for this picture, so it stays 0.5.
  EXPECT_DOUBLE_EQ(tiny.zoom, 0.5);

  // 400 x 300 in 200 x 160: fit 1/2; in 800 x 600: fit 1.
  for (const bool follows : {true, false}) {
    SCOPED_TRACE(follows);
    canvas->resize(200, 160);
    QApplication::processEvents();
    canvas->setZoom(0.5);
    canvas->followsFit = follows;
    canvas->resize(800, 600);
    QApplication::processEvents();
    // At 800 x 600 the fit is 1. Only the following canvas takes it; the other keeps 0.5, which is
    // still allowed.
    EXPECT_DOUBLE_EQ(canvas->zoom, follows ? 1.0 : 0.5);
    canvas->resize(200, 160);
    QApplication::processEvents();
    // Back at 200 x 160 both show 0.5: the following canvas fits again, the other simply kept it.
    EXPECT_DOUBLE_EQ(canvas->zoom, 0.5);
    // Grown at zoom 1 and shrunk again: only the canvas that follows the fit fits again.
    canvas->resize(800, 600);
    QApplication::processEvents();
    canvas->setZoom(1.0);
    canvas->resize(200, 160);
    QApplication::processEvents();
    // Shrinking at zoom 1 leaves the other canvas at 1, which is above the lowest zoom 0.5, so
    // only the following canvas drops to 0.5.
    EXPECT_DOUBLE_EQ(canvas->zoom, follows ? 0.5 : 1.0);
    // The whole picture in view, or the part the canvas holds at zoom 1.
    EXPECT_EQ(canvas->transformFromImageToDeviceCoordinates(QPoint(400, 300)) - canvas->orig,
              follows ? QPoint(200, 150) : QPoint(400, 300));
  }
}

}  // namespace
