/*
 * Tests NavView on plain grey pictures, so any red or white pixel read from the label's pixmap
 * comes from a frame. The tests check scale and thumbnail size for large, tall and small pictures,
 * where the frames land after view and selection changes, and the pan offsets that left drags
 * emit. Mouse input goes through helpers from zo_canvas_test_support.h.
 */
#include "nav_view.h"

#include "zo_canvas_test_support.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include <vector>

namespace {

QImage greyPicture(int w, int h)
{
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(QColor(128, 128, 128));
  return image;
}

QImage shown(const NavView& nav)
{
  return nav.label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

bool isRed(QRgb p)
{
  // The grey 128 of the picture fails both tests, so only frame pixels pass.
  return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}
bool isWhite(QRgb p)
{
  return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

struct SizeCase {
  int w, h;
  double scale;
  int thumbW, thumbH;
};

TEST(NavViewTest, ScaleAndThumbnailFitTheBox)
{
  // 200 x 150 keeps scale 1.0 because 1.0 is not above 150 / 150, giving 200 x 151. For 100 x 100,
  // 2.0 > 1.5, so the scale is 1.5 and the thumbnail trunc(150 + 1) = 151 wide by 150.
  const SizeCase cases[] = {
      {4000, 3000, 0.05, 200, 151},
      {1000, 2000, 0.075, 76, 150},
      {200, 150, 1.0, 200, 151},
      {100, 100, 1.5, 151, 150},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    QImage picture = greyPicture(c.w, c.h);
    NavView nav(&picture);
    EXPECT_DOUBLE_EQ(nav.scale, c.scale);
    EXPECT_EQ(nav.thumbnail->size(), QSize(c.thumbW, c.thumbH));
    EXPECT_EQ(nav.imageSize, QSize(c.w, c.h));
    // QRect(0, 0, w, h) has the same inclusive corners (0, 0) to (w - 1, h - 1) that the
    // constructor sets.
    EXPECT_EQ(nav.viewRect, QRect(0, 0, c.thumbW, c.thumbH));
    EXPECT_TRUE(nav.roiRect.isNull());
    EXPECT_EQ(nav.objectName(), "NavView");
    EXPECT_EQ(nav.label->objectName(), "navViewLabel");
    EXPECT_EQ(nav.size(), QSize(202, 152));
  }
}

TEST(NavViewTest, FramesShowTheViewAndTheSelection)
{
  QImage picture = greyPicture(4000, 3000);
  NavView nav(&picture);
  // The whole picture visible: the red frame lies one pixel inside the thumbnail's edge.
  QImage img = shown(nav);
  ASSERT_EQ(img.size(), QSize(200, 151));
  // The 2-pixel pen on the inset rectangle (1, 1) to (198, 149) colours columns 1 and 198 and row
  // 1. Column 5 and the centre stay grey.
  EXPECT_TRUE(isRed(img.pixel(1, 75)));
  EXPECT_TRUE(isRed(img.pixel(198, 75)));
  EXPECT_TRUE(isRed(img.pixel(100, 1)));
  EXPECT_TRUE(isRed(img.pixel(100, 149)));
  EXPECT_FALSE(isRed(img.pixel(100, 75)));
  EXPECT_FALSE(isRed(img.pixel(5, 75)));

  // Image (1000, 1000)-(2999, 1999) -> thumbnail (50, 50)-(149, 99).
  QRect visible(QPoint(1000, 1000), QPoint(2999, 1999));
  nav.displayImageRect(visible, 3);
  // 2999 * 0.05 = 149.95, truncated to 149.
  EXPECT_EQ(nav.viewRect, QRect(QPoint(50, 50), QPoint(149, 99)));
  img = shown(nav);
  // The frame is now inset to (51, 51) to (148, 98). Pixel (1, 75) turning grey shows that the old
  // frame is gone, because draw starts from the clean thumbnail.
  EXPECT_TRUE(isRed(img.pixel(51, 75)));
  EXPECT_TRUE(isRed(img.pixel(148, 75)));
  EXPECT_TRUE(isRed(img.pixel(100, 51)));
  EXPECT_FALSE(isRed(img.pixel(1, 75)));
  EXPECT_FALSE(isRed(img.pixel(100, 75)));
  EXPECT_FALSE(isRed(img.pixel(45, 75)));

  // Selection (200, 400)-(599, 999) -> (10, 20)-(29, 49), a 1-pixel white frame.
  QRect selection(QPoint(200, 400), QPoint(599, 999));
  nav.setRoi(selection);
  // 599 * 0.05 = 29.95 and 999 * 0.05 = 49.95, both truncated.
  EXPECT_EQ(nav.roiRect, QRect(QPoint(10, 20), QPoint(29, 49)));
  img = shown(nav);
  EXPECT_TRUE(isWhite(img.pixel(10, 30)));
  EXPECT_TRUE(isWhite(img.pixel(20, 20)));
  // (20, 30) is inside the selection and off its border; (8, 30) lies outside it.
  EXPECT_FALSE(isWhite(img.pixel(20, 30)));
  EXPECT_FALSE(isWhite(img.pixel(8, 30)));
  // The view frame is still drawn along with the selection.
  EXPECT_TRUE(isRed(img.pixel(51, 75)));

  // A null selection removes the white frame.
  QRect none;
  nav.setRoi(none);
  EXPECT_TRUE(nav.roiRect.isNull());
  EXPECT_FALSE(isWhite(shown(nav).pixel(10, 30)));
}

struct DragCase {
  QPoint from, to;
  QPoint offset;
};

TEST(NavViewTest, LeftDragEmitsTheOppositeOffsetInImagePixels)
{
  QImage picture = greyPicture(4000, 3000);
  NavView nav(&picture);
  std::vector<QPoint> offsets;
  QObject::connect(&nav, &NavView::moveOrig, [&](QPoint& p) { offsets.push_back(p); });
  // Each case moves 10 pixels at scale 0.05, so 10 / 0.05 = 200 image pixels, with the sign
  // opposite to the motion. The last two cases start outside the thumbnail, which shows that the
  // whole widget takes drags.
  const DragCase cases[] = {
      {{50, 50}, {60, 50}, {-200, 0}},
      {{100, 151}, {110, 151}, {-200, 0}},  // starts below the 151-row thumbnail
      {{201, 20}, {191, 25}, {200, -100}},  // starts right of the thumbnail
  };
  for (const DragCase& c : cases) {
    offsets.clear();
    leftPress(&nav, c.from);
    leftDrag(&nav, c.to);
    leftRelease(&nav, c.to);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(offsets[0], c.offset);
    EXPECT_FALSE(nav.dragging);
  }

  // Steps are taken from the last position; a move after the release does nothing.
  offsets.clear();
  leftPress(&nav, {10, 10});
  leftDrag(&nav, {11, 10});
  leftDrag(&nav, {13, 12});
  leftRelease(&nav, {13, 12});
  leftDrag(&nav, {40, 40});
  ASSERT_EQ(offsets.size(), 2u);
  // (10, 10) to (11, 10) gives -1 / 0.05 = -20. (11, 10) to (13, 12) gives -40, -40.
  EXPECT_EQ(offsets[0], QPoint(-20, 0));
  EXPECT_EQ(offsets[1], QPoint(-40, -40));
}

TEST(NavViewTest, OtherButtonsDoNotPan)
{
  QImage picture = greyPicture(4000, 3000);
  NavView nav(&picture);
  int moves = 0;
  QObject::connect(&nav, &NavView::moveOrig, [&](QPoint&) { ++moves; });
  sendMouse(&nav, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::RightButton);
  sendMouse(&nav, QEvent::MouseMove, {60, 50}, Qt::NoButton, Qt::RightButton);
  sendMouse(&nav, QEvent::MouseButtonRelease, {60, 50}, Qt::RightButton, Qt::NoButton);
  EXPECT_FALSE(nav.dragging);
  // A move with the left button held but no press on the navigator.
  leftDrag(&nav, {70, 50});
  EXPECT_EQ(moves, 0);
}

}  // namespace
