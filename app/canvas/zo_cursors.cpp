/*
 * Draws the brush cursor at run time, sized to the brush as it appears on screen, and loads fixed
 * picture cursors from Qt resources with their hot spots. zoBrushCursor turns a radius and a zoom
 * into a pixmap size and a circle diameter and hands them to createCursorPixmap, which paints the
 * cross and the circle; zoPictureCursor needs only a path and a hot spot.
 */
#include "zo_cursors.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace {

// The arm length of the brush cursor's cross and the largest on-screen diameter that shows the
// cross alone.
constexpr int kBrushCross = 10;
constexpr int kCrossOnlyDiameter = 9;
// The side of the square cursor used when the cross shows alone.
constexpr int kCrossOnlySize = 10;

}  // namespace

const ZoCursorPicture kFillCursorRed{":/resources/fillcursor_red.png", QPoint(9, 19)};
const ZoCursorPicture kFillCursorGreen{":/resources/fillcursor_green.png", QPoint(9, 19)};
const ZoCursorPicture kFillCursorBlue{":/resources/fillcursor_blue.png", QPoint(9, 19)};
const ZoCursorPicture kFgColorPickerCursor{":resources/fgcolor_picker.png", QPoint(2, 19)};
const ZoCursorPicture kBgColorPickerCursor{":resources/bgcolor_picker.png", QPoint(2, 19)};
const ZoCursorPicture kQuickBrushGreenCursor{":resources/quickbrush_green.png", QPoint(2, 20)};
const ZoCursorPicture kQuickBrushRedCursor{":resources/quickbrush_red.png", QPoint(2, 20)};
const ZoCursorPicture kQuickBrushEraseCursor{":resources/quickbrush_erase.png", QPoint(2, 20)};

void createCursorPixmap(QPixmap* pixmap, int size, int cross, int diameter, QColor colour)
{
  if (pixmap == nullptr || size < 1) return;
  // An existing pixmap that already has the right size is reused rather than replaced.
  if (pixmap->size() != QSize(size, size)) *pixmap = QPixmap(size, size);
  pixmap->fill(Qt::transparent);

  const int c = size / 2 + 1;
  // Example: size 25 and cross 10 give c = 13, a = 9 and b = 18.
  const int a = size / 2 + 2 - cross / 2;
  const int b = size + 2 - a;
  const QRectF circle(c - diameter / 2.0, c - diameter / 2.0, diameter, diameter);

  QPainter painter(pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  const auto drawShape = [&](const QColor& penColour, int penWidth) {
    painter.setPen(QPen(penColour, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(a, c, b, c);
    painter.drawLine(c, a, c, b);
    if (diameter > 10) painter.drawEllipse(circle);
  };
  // The wide white pass goes first so that the 1-pixel colour pass lies over it.
  drawShape(Qt::white, 3);
  drawShape(colour, 1);
}

QCursor zoBrushCursor(int radius, double zoom, const QColor& colour)
{
  // Example: radius 5 at zoom 1 gives d = 11 and a 15-pixel cursor; radius 10 at zoom 0.25 gives d
  // = 5, so only the cross is drawn.
  int diameter = int((2 * radius + 1) * zoom);
  int size = diameter + 4;
  if (diameter <= kCrossOnlyDiameter) {
    diameter = 0;
    size = kCrossOnlySize;
  }
  QPixmap pixmap(size, size);
  createCursorPixmap(&pixmap, size, kBrushCross, diameter, colour);
  return QCursor(pixmap);
}

QCursor zoPictureCursor(const ZoCursorPicture& picture)
{
  return QCursor(QPixmap(QString::fromLatin1(picture.path)), picture.hotSpot.x(),
                 picture.hotSpot.y());
}
