#include "zo_cursors.h"

#include "zo_canvas_test_support.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QImage drawn(int size, int cross, int diameter, QColor colour)
{
  QPixmap pixmap;
  createCursorPixmap(&pixmap, size, cross, diameter, colour);
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The cross of a 10-pixel cursor is centred at c = 6 with arms from a = 2 to b = 10: the centre
// takes the colour over the white halo, the arms' ends carry the halo, the corners stay clear.
TEST(ZoCursors, CreateCursorPixmapDrawsTheColouredCrossOverAWhiteHalo)
{
  struct Case {
    QColor colour;
    int dominant;  // 0 red, 1 green, 2 blue
  };
  for (const Case& c : {Case{Qt::red, 0}, Case{Qt::green, 1}, Case{Qt::blue, 2}}) {
    const QImage image = drawn(10, 10, 0, c.colour);
    ASSERT_EQ(image.size(), QSize(10, 10));
    const QRgb centre = image.pixel(6, 6);
    const int channels[] = {qRed(centre), qGreen(centre), qBlue(centre)};
    EXPECT_EQ(qAlpha(centre), 255);
    for (int i = 0; i < 3; ++i) {
      if (i != c.dominant) {
        EXPECT_GT(channels[c.dominant], channels[i] + 60) << "channel " << i;
      }
    }
    for (const QPoint& arm : {QPoint(2, 6), QPoint(9, 6), QPoint(6, 2), QPoint(6, 9)}) {
      EXPECT_GT(qAlpha(image.pixel(arm)), 100) << arm.x() << "," << arm.y();
    }
    for (const QPoint& corner : {QPoint(0, 0), QPoint(9, 0), QPoint(0, 9), QPoint(9, 9)}) {
      EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
  }
}

// The circle is drawn only for diameters above 10: probe its upper-left point on the diagonal,
// far from the cross.
TEST(ZoCursors, CreateCursorPixmapDrawsTheCircleAboveDiameterTen)
{
  EXPECT_EQ(qAlpha(drawn(15, 10, 10, Qt::green).pixel(4, 4)), 0);
  EXPECT_GT(qAlpha(drawn(15, 10, 11, Qt::green).pixel(4, 4)), 0);
  // Diameter 21 in 25 pixels: centre 13, the ring passes through x = 2.5 on the centre row.
  const QImage circle = drawn(25, 10, 21, Qt::blue);
  EXPECT_GT(qAlpha(circle.pixel(2, 13)), 100);
  EXPECT_GT(qAlpha(circle.pixel(13, 2)), 100);
  EXPECT_EQ(qAlpha(circle.pixel(5, 13)), 0);  // between the ring and the cross
}

TEST(ZoCursors, CreateCursorPixmapResizesThePixmapAndIgnoresNull)
{
  QPixmap pixmap(3, 3);
  createCursorPixmap(&pixmap, 12, 10, 0, Qt::red);
  EXPECT_EQ(pixmap.size(), QSize(12, 12));
  createCursorPixmap(nullptr, 12, 10, 0, Qt::red);
}

// d = trunc((2 * radius + 1) * zoom); the cross alone (10 x 10) up to d = 9, else d + 4.
TEST(ZoCursors, BrushCursorSizeFollowsRadiusAndZoom)
{
  struct Case {
    int radius;
    double zoom;
    int size;
  };
  const Case cases[] = {
      {10, 0.25, 10},                       // d = 5
      {10, 1.0, 25},                        // d = 21
      {0, 1.0, 10},     {4, 1.0, 10},       // d = 9
      {5, 1.0, 15},                         // d = 11
      {2, 2.0, 14},                         // d = 10: circle size, cross only drawn
      {127, 4.0, 1024}, {10, 1.0 / 3, 10},  // d = 6
  };
  for (const Case& c : cases) {
    const QCursor cursor = zoBrushCursor(c.radius, c.zoom, Qt::red);
    EXPECT_EQ(cursor.pixmap().size(), QSize(c.size, c.size))
        << "radius " << c.radius << " zoom " << c.zoom;
    EXPECT_EQ(cursor.hotSpot(), QPoint(c.size / 2, c.size / 2));
  }
}

TEST(ZoCursors, PictureCursorsLoadWithTheirSizesAndHotSpots)
{
  struct Case {
    const ZoCursorPicture* picture;
    int size;
    QPoint hotSpot;
  };
  const Case cases[] = {
      {&kFillCursorRed, 20, {9, 19}},       {&kFillCursorGreen, 20, {9, 19}},
      {&kFillCursorBlue, 20, {9, 19}},      {&kFgColorPickerCursor, 24, {2, 19}},
      {&kBgColorPickerCursor, 24, {2, 19}}, {&kQuickBrushGreenCursor, 24, {2, 20}},
      {&kQuickBrushRedCursor, 24, {2, 20}}, {&kQuickBrushEraseCursor, 24, {2, 20}},
  };
  for (const Case& c : cases) {
    const QCursor cursor = zoPictureCursor(*c.picture);
    EXPECT_EQ(cursor.pixmap().size(), QSize(c.size, c.size)) << c.picture->path;
    EXPECT_EQ(cursor.hotSpot(), c.hotSpot) << c.picture->path;
  }
  // The quick-mode pictures also serve as icons under the path with the slash.
  EXPECT_FALSE(QPixmap(":/resources/quickbrush_green.png").isNull());
  EXPECT_FALSE(QPixmap(":/resources/quickbrush_red.png").isNull());
}

}  // namespace
