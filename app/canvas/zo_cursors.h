// The canvas's mouse cursors: the brush circle, drawn to the brush's size on screen, and the
// picture cursors of the fill, colour-pick and quick-mode tools, compiled into the application's
// resources with their hot spots.
#pragma once

#include <QColor>
#include <QCursor>
#include <QPoint>
#include <QString>

class QPixmap;

// Draws the brush-circle cursor picture into *pixmap, which becomes size x size pixels (created
// anew when it has another size): a cross of arm length `cross` centred at c = size / 2 + 1 and,
// when diameter > 10, a circle of that diameter around it, first with a 3-pixel white pen (a halo
// that shows on dark and light images), then with a 1-pixel pen in `colour`; antialiased, round
// caps, bevel joins, the rest transparent. Integer halving: the arms run from a = size / 2 + 2 -
// cross / 2 to b = size + 2 - a. A null pixmap pointer or a size below 1 draws nothing.
void createCursorPixmap(QPixmap* pixmap, int size, int cross, int diameter, QColor colour);

// The brush circle for a brush of radius `radius` image pixels at `zoom`: d = trunc((2 * radius
// + 1) * zoom) widget pixels across in a (d + 4)-pixel square, or the 10-pixel cross alone when d
// is 9 or less. The hot spot is the picture's centre, Qt's default.
QCursor zoBrushCursor(int radius, double zoom, const QColor& colour);

// The picture cursors: the resource path and the hot spot of each.
struct ZoCursorPicture {
  const char* path;
  QPoint hotSpot;
};
// Fill cursors, 20 x 20, for the trimap values 0 (cut, red), 1 (keep, green), 2 (compute, blue).
extern const ZoCursorPicture kFillCursorRed;
extern const ZoCursorPicture kFillCursorGreen;
extern const ZoCursorPicture kFillCursorBlue;
// Colour pickers of the colour brushes, 24 x 24.
extern const ZoCursorPicture kFgColorPickerCursor;
extern const ZoCursorPicture kBgColorPickerCursor;
// Quick-mode brushes, 24 x 24: keep (green), cut (red) and erase.
extern const ZoCursorPicture kQuickBrushGreenCursor;
extern const ZoCursorPicture kQuickBrushRedCursor;
extern const ZoCursorPicture kQuickBrushEraseCursor;

// The cursor made of a picture from the resources, with its hot spot.
QCursor zoPictureCursor(const ZoCursorPicture& picture);
