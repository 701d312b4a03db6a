#include "zo_view_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ZoViewTransform makeTransform(double zoom, QPoint orig = QPoint(0, 0))
{
  ZoViewTransform t;
  t.zoom = zoom;
  t.orig = orig;
  return t;
}

TEST(ZoViewTransform, IdentityAtZoomOneWithoutOffset)
{
  const ZoViewTransform t = makeTransform(1.0);
  for (const QPoint p : {QPoint(0, 0), QPoint(7, 3), QPoint(-4, 9), QPoint(1000, -1)}) {
    EXPECT_EQ(t.imageToDevice(p), p);
    EXPECT_EQ(t.deviceToImage(p), p);
    EXPECT_EQ(t.pixelAt(QPointF(p)), p);
    EXPECT_EQ(t.imageToDevice(QPointF(p)), QPointF(p));
    EXPECT_EQ(t.deviceToImage(QPointF(p)), QPointF(p));
  }
  const QRect r(3, 4, 10, 20);
  EXPECT_EQ(t.imageToDevice(r), r);
  EXPECT_EQ(t.deviceToImage(r), r);
  EXPECT_EQ(t.repaintRect(r), r);
}

TEST(ZoViewTransform, IntegerTransformsRoundHalvesUp)
{
  struct Case {
    double zoom;
    QPoint orig;
    QPoint from;
    QPoint toDevice;  // imageToDevice(from)
    QPoint toImage;   // deviceToImage(from)
  };
  const Case cases[] = {
      // zoom 0.5: widget (3,3) is image (6,6); image (3,3) is widget (2,2), 1.5 rounded up.
      {0.5, {0, 0}, {3, 3}, {2, 2}, {6, 6}},
      // widget -5 at zoom 2 is image -2 (-2.5 rounded up, not away from zero).
      {2.0, {0, 0}, {-5, -5}, {-10, -10}, {-2, -2}},
      {2.0, {10, 20}, {3, 4}, {16, 28}, {-3, -8}},  // -3.5 rounds to -3
      {4.0, {0, 0}, {2, 6}, {8, 24}, {1, 2}},       // 0.5 and 1.5 rounded up
      {1.0 / 3, {0, 0}, {4, 5}, {1, 2}, {12, 15}},
      {0.25, {-7, 3}, {10, 10}, {-4, 6}, {68, 28}},
  };
  for (const Case& c : cases) {
    const ZoViewTransform t = makeTransform(c.zoom, c.orig);
    EXPECT_EQ(t.imageToDevice(c.from), c.toDevice) << "zoom " << c.zoom;
    EXPECT_EQ(t.deviceToImage(c.from), c.toImage) << "zoom " << c.zoom;
  }
}

TEST(ZoViewTransform, RealTransformsDoNotRound)
{
  const ZoViewTransform t = makeTransform(4.0, QPoint(10, -2));
  EXPECT_EQ(t.deviceToImage(QPointF(13, 0)), QPointF(0.75, 0.5));
  EXPECT_EQ(t.imageToDevice(QPointF(0.75, 0.5)), QPointF(13, 0));
}

TEST(ZoViewTransform, RectanglesTransformTheirInclusiveCornersSeparately)
{
  const ZoViewTransform t = makeTransform(2.0, QPoint(1, 1));
  EXPECT_EQ(t.imageToDevice(QRect(QPoint(2, 3), QPoint(4, 5))), QRect(QPoint(5, 7), QPoint(9, 11)));
  // A rectangle with inverted corners keeps them inverted.
  const QRect inverted(QPoint(9, 9), QPoint(5, 5));
  EXPECT_EQ(t.deviceToImage(inverted), QRect(QPoint(4, 4), QPoint(2, 2)));
}

// The pixel under the pointer: at zoom 4 all four widget columns of a shown pixel address it,
// where rounding would send the right half to the next pixel.
TEST(ZoViewTransform, PixelAtTakesThePixelUnderThePointer)
{
  struct Case {
    double zoom;
    QPoint orig;
    QPointF device;
    QPoint pixel;
  };
  const Case cases[] = {
      {4.0, {0, 0}, {0, 0}, {0, 0}},      {4.0, {0, 0}, {2, 3}, {0, 0}},
      {4.0, {0, 0}, {3, 3}, {0, 0}},      {4.0, {0, 0}, {4, 7}, {1, 1}},
      {4.0, {0, 0}, {39, 39}, {9, 9}},    {4.0, {5, 5}, {4, 5}, {-1, 0}},
      {4.0, {5, 5}, {8.5, 8.9}, {0, 0}},  {0.5, {0, 0}, {3, 3}, {6, 6}},
      {0.5, {0, 0}, {0, 1}, {0, 2}},      {0.5, {10, 0}, {9, 0}, {-2, 0}},
      {1.0 / 3, {0, 0}, {3, 6}, {9, 18}}, {1.0 / 6, {0, 0}, {5, 7}, {30, 42}},
      {2.0, {0, 0}, {-1, -2}, {-1, -1}},  {3.0, {0, 0}, {8, 9}, {2, 3}},
  };
  for (const Case& c : cases) {
    const ZoViewTransform t = makeTransform(c.zoom, c.orig);
    EXPECT_EQ(t.pixelAt(c.device), c.pixel)
        << "zoom " << c.zoom << " device " << c.device.x() << "," << c.device.y();
  }
}

// Every widget pixel whose centre samples a changed image pixel lies in the repaint rectangle:
// at zoom levels above 1, where the inclusive bottom-right corner lands on the last pixel's
// top-left, and below 1, where a rounded corner can pass the pixel that shows the change.
TEST(ZoViewTransform, RepaintRectCoversEveryWidgetPixelOfTheChange)
{
  const double zooms[] = {4.0, 3.0, 2.0, 1.0, 0.5, 1.0 / 3, 0.25, 1.0 / 6, 1.2345};
  const QPoint origins[] = {QPoint(0, 0), QPoint(7, -5), QPoint(-13, 11)};
  const QRect changes[] = {QRect(0, 0, 1, 1), QRect(2, 3, 5, 1), QRect(10, 10, 7, 9),
                           QRect(31, 0, 1, 40)};
  for (double zoom : zooms) {
    for (const QPoint& orig : origins) {
      const ZoViewTransform t = makeTransform(zoom, orig);
      for (const QRect& change : changes) {
        const QRect repaint = t.repaintRect(change);
        for (int dx = orig.x() - 5; dx < orig.x() + int(50 * zoom) + 5; ++dx) {
          const int sampled = int(std::floor((dx + 0.5 - orig.x()) / zoom));
          if (sampled < change.left() || sampled > change.right()) continue;
          EXPECT_TRUE(repaint.left() <= dx && dx <= repaint.right())
              << "zoom " << zoom << " column " << dx << " change " << change.left() << ".."
              << change.right();
        }
        for (int dy = orig.y() - 5; dy < orig.y() + int(50 * zoom) + 5; ++dy) {
          const int sampled = int(std::floor((dy + 0.5 - orig.y()) / zoom));
          if (sampled < change.top() || sampled > change.bottom()) continue;
          EXPECT_TRUE(repaint.top() <= dy && dy <= repaint.bottom())
              << "zoom " << zoom << " row " << dy;
        }
      }
    }
  }
}

TEST(ZoViewTransform, RepaintRectReachesThePixelBeforeTheExclusiveCorner)
{
  // Image pixel (2,2) at zoom 4 covers widget pixels 8..11 on both axes.
  EXPECT_EQ(makeTransform(4.0).repaintRect(QRect(2, 2, 1, 1)), QRect(8, 8, 4, 4));
  EXPECT_EQ(makeTransform(3.0, QPoint(1, 2)).repaintRect(QRect(0, 0, 2, 1)), QRect(1, 2, 6, 3));
  EXPECT_TRUE(makeTransform(2.0).repaintRect(QRect()).isNull());
}

}  // namespace
