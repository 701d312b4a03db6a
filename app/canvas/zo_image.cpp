/*
 * Shows an image in a frame at a zoom factor, with `orig` as the widget-pixel position of the
 * image's top-left corner, and turns left-button mouse input into signals for strokes, flood
 * fills, colour picks, selections and panning. The mouse mode, the brush mode and quick mode
 * decide how a press, a move and a release are read, and lastDevicePos and lastImagePos carry the
 * pointer between those events. Zoom changes and resizes keep `orig` confined and emit the visible
 * image rectangle. Below zoom 1 painting draws a cached grid of sampled pixels; otherwise it
 * scales the image, after rectRenderer redraws the visible stale regions.
 */
#include "zo_image.h"

#include "zo_cursors.h"
#include "zo_round.h"
#include "zoom_math.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// The rectangle spanned by two corners given in any order.
QRect spanOf(const QRect& r)
{
  // QRect(QPoint, QPoint) keeps the corners as given, so corners (10, 10) and (4, 6) would give a
  // negative size; taking the min and max yields (4, 6) to (10, 10).
  return QRect(QPoint(std::min(r.left(), r.right()), std::min(r.top(), r.bottom())),
               QPoint(std::max(r.left(), r.right()), std::max(r.top(), r.bottom())));
}

bool isBrushMode(int mode)
{
  return mode == ZoImage::MM_BRUSH || mode == ZoImage::MM_HAIR_BRUSH ||
         mode == ZoImage::MM_FG_COLOR_BRUSH || mode == ZoImage::MM_BG_COLOR_BRUSH;
}

bool isColourBrushMode(int mode)
{
  return mode == ZoImage::MM_HAIR_BRUSH || mode == ZoImage::MM_FG_COLOR_BRUSH ||
         mode == ZoImage::MM_BG_COLOR_BRUSH;
}

// The quick-mode radius for an image of the given size: one pixel more per 400 pixels of its
// longer side, from 1 to 13.
int quickBrushWidthFor(const QImage* image)
{
  const int longest = image ? std::max(image->width(), image->height()) : 0;
  const int steps = int(float(longest) / 400.0f);
  // Example: a 1000-pixel side gives steps 2 and a width of 3; 6000 gives 15, capped to 12, so 13;
  // a null image gives 1.
  return std::min(steps, 12) + 1;
}

// A selection of this many image pixels across or fewer is no selection.
constexpr int kSmallestDroppedSelection = 3;
// The frame's repaint margin around the old and new selection, in widget pixels.
constexpr int kSelectionRepaintMargin = 8;

}  // namespace

ZoImage::ZoImage(QImage* image, QWidget* parent)
    : QFrame(parent), quickBrushWidth(quickBrushWidthFor(image)), image(image)
{
  // The dark fill shows wherever the image does not cover the frame.
  setBackgroundRole(QPalette::Dark);
  setAutoFillBackground(true);
}

ZoViewTransform ZoImage::viewTransform() const
{
  ZoViewTransform t;
  t.zoom = zoom;
  t.orig = orig;
  return t;
}

QPointF ZoImage::transformFromImageToDeviceCoordinates(const QPointF& p) const
{
  return viewTransform().imageToDevice(p);
}

QPointF ZoImage::transformFromDeviceToImageCoordinates(const QPointF& p) const
{
  return viewTransform().deviceToImage(p);
}

QPoint ZoImage::transformFromImageToDeviceCoordinates(const QPoint& p) const
{
  return viewTransform().imageToDevice(p);
}

QPoint ZoImage::transformFromDeviceToImageCoordinates(const QPoint& p) const
{
  return viewTransform().deviceToImage(p);
}

QRect ZoImage::transformFromImageToDeviceCoordinates(const QRect& r) const
{
  return viewTransform().imageToDevice(r);
}

QRect ZoImage::transformFromDeviceToImageCoordinates(const QRect& r) const
{
  return viewTransform().deviceToImage(r);
}

QRect ZoImage::imageRect() const
{
  return image ? image->rect() : QRect();
}

QPoint ZoImage::pixelAt(const QPointF& device) const
{
  return viewTransform().pixelAt(device);
}

void ZoImage::setSelection(QRect r)
{
  // Taken before the selection changes, so the repaint also clears the old frame.
  const QRect oldFrame =
      selection.isNull() ? QRect() : transformFromImageToDeviceCoordinates(selection);
  QRect repaintArea = oldFrame;
  if (r.isNull()) {
    selection = QRect();
  } else {
    // The two corners in either order span the same rectangle, so a drag up or to the left
    // selects what the drag from the other corner does.
    const QRect spanned = spanOf(r);
    repaintArea = repaintArea.united(spanned);
    // Converted to image pixels and clipped to the image, so a drag that runs partly outside keeps
    // its inside part.
    selection = transformFromDeviceToImageCoordinates(spanned).intersected(imageRect());
    // Example: a drag that covers 3 image pixels across yields no selection.
    if (selection.width() <= kSmallestDroppedSelection ||
        selection.height() <= kSmallestDroppedSelection) {
      selection = QRect();
    }
  }
  QRect roi = selection;
  // Emitted on every call, with an empty rectangle when the selection is cleared or dropped.
  emit setRoi(roi);
  if (!repaintArea.isNull()) {
    update(repaintArea.adjusted(-kSelectionRepaintMargin, -kSelectionRepaintMargin,
                                kSelectionRepaintMargin, kSelectionRepaintMargin));
  }
}

void ZoImage::setMyCursor(ZoImage::MMODE mode, int value)
{
  // The brush size comes from lineWidth, not from value.
  Q_UNUSED(value);
  // Cleared first, so a mode, tmValue or brush mode with no matching case leaves the default
  // cursor.
  unsetCursor();
  switch (mode) {
    case MM_BRUSH: {
      static const QColor kValueColours[] = {Qt::red, Qt::green, Qt::blue};
      if (tmValue >= 0 && tmValue <= 2) {
        // The brush colour follows tmValue: red for 0, green for 1 and blue for 2.
        setCursor(zoBrushCursor(lineWidth, zoom, kValueColours[tmValue]));
      }
      break;
    }
    case MM_FILL: {
      static const ZoCursorPicture* const kFillCursors[] = {&kFillCursorRed, &kFillCursorGreen,
                                                            &kFillCursorBlue};
      if (tmValue >= 0 && tmValue <= 2) setCursor(zoPictureCursor(*kFillCursors[tmValue]));
      break;
    }
    case MM_SELECT:
      setCursor(Qt::CrossCursor);
      break;
    case MM_PAN:
      setCursor(Qt::OpenHandCursor);
      break;
    case MM_COLOR_PICK:
      setCursor(Qt::PointingHandCursor);
      break;
    case MM_HAIR_BRUSH:
    case MM_FG_COLOR_BRUSH:
    case MM_BG_COLOR_BRUSH:
      if (brushMode == BM_PICK_FG) {
        setCursor(zoPictureCursor(kFgColorPickerCursor));
      } else if (brushMode == BM_PICK_BG) {
        setCursor(zoPictureCursor(kBgColorPickerCursor));
      } else if (brushMode == BM_PAINT) {
        // Paint cursors are black for the hair brush, green for the foreground brush and red for
        // the background brush.
        const QColor colour = mode == MM_HAIR_BRUSH       ? QColor(Qt::black)
                              : mode == MM_FG_COLOR_BRUSH ? QColor(Qt::green)
                                                          : QColor(Qt::red);
        setCursor(zoBrushCursor(lineWidth, zoom, colour));
      }
      break;
    default:
      break;
  }
}

void ZoImage::setLineWidth(int w)
{
  lineWidth = w;
  // Only the brush modes draw a size-dependent cursor, so the other modes keep theirs.
  if (isBrushMode(mouseMode)) setMyCursor(MMODE(mouseMode), w);
}

void ZoImage::setQuickMode(bool on)
{
  quickMode = on;
}

void ZoImage::setQuickModeTmValue(int v)
{
  quickTmValue = v;
  // Values 1, 0 and 2 pick the green, red and erase pictures; any other value leaves the default
  // cursor.
  setQuickBrushCursor();
}

void ZoImage::setQuickBrushCursor()
{
  unsetCursor();
  if (quickTmValue == 1) {
    setCursor(zoPictureCursor(kQuickBrushGreenCursor));
  } else if (quickTmValue == 0) {
    setCursor(zoPictureCursor(kQuickBrushRedCursor));
  } else if (quickTmValue == 2) {
    setCursor(zoPictureCursor(kQuickBrushEraseCursor));
  }
}

void ZoImage::updateView(QRect& rect)
{
  // The rectangle is normalised first, so one given with swapped corners still repaints.
  const QRect area = viewTransform().repaintRect(rect.normalized());
  if (!area.isNull()) update(area);
}

void ZoImage::paintPress(QPoint p, Qt::KeyboardModifiers modifiers)
{
  // With Shift the segment starts at the previous image position and joins it to this one; without
  // Shift the line is a single dot.
  QPoint from = (modifiers & Qt::ShiftModifier) ? lastImagePos : p;
  lastImagePos = p;
  emit drawAlphaLine(from, p, lineWidth, tmValue, mouseMode);
}

void ZoImage::strokeEnd(QPoint p)
{
  // A zero-length line whose width is -2 when autoCompute is non-zero and -1 otherwise.
  emit drawAlphaLine(p, p, autoCompute != 0 ? -2 : -1, tmValue, mouseMode);
}

void ZoImage::strokeMove(QPoint p, int width, int value, int mode, const QPoint& device)
{
  // The start is re-mapped from the previous pointer position at the current zoom, so each segment
  // joins the last pointer spot to this one.
  QPoint from = pixelAt(lastDevicePos);
  lastDevicePos = device;
  lastImagePos = p;
  emit drawAlphaLine(from, p, width, value, mode);
}

void ZoImage::colourBrushPress(QPoint p, Qt::KeyboardModifiers modifiers)
{
  switch (brushMode) {
    case BM_PAINT:
      paintPress(p, modifiers);
      break;
    case BM_PICK_FG:
    case BM_PICK_BG:
      // A pick outside the image has no colour to take: the press is ignored and does not step
      // the brush mode on its release.
      pickPressTaken = imageRect().contains(p);
      if (!pickPressTaken) break;
      if (brushMode == BM_PICK_FG) {
        emit pickFgColorAt(p);
      } else {
        emit pickBgColorAt(p);
      }
      break;
    default:
      break;
  }
}

void ZoImage::colourBrushRelease(QPoint p)
{
  const int mode = mouseMode;
  switch (brushMode) {
    case BM_PAINT:
      strokeEnd(p);
      // The cycle without stickyMode: the hair brush goes from paint to pick foreground, to pick
      // background and back to paint; the foreground and background brushes alternate between
      // paint and their own pick.
      if (!stickyMode) setBrushModeAndNotify(mode == MM_BG_COLOR_BRUSH ? BM_PICK_BG : BM_PICK_FG);
      break;
    case BM_PICK_FG:
      // A press outside the image left pickPressTaken false, so its release keeps the mode.
      if (!pickPressTaken) break;
      pickPressTaken = false;
      setBrushModeAndNotify(mode == MM_HAIR_BRUSH ? BM_PICK_BG : BM_PAINT);
      break;
    case BM_PICK_BG:
      if (!pickPressTaken) break;
      pickPressTaken = false;
      setBrushModeAndNotify(BM_PAINT);
      break;
    default:
      break;
  }
}

void ZoImage::setBrushModeAndNotify(int bm)
{
  brushMode = bm;
  // Sent together with the current tmValue.
  emit brushModeChanged(bm, tmValue);
}

void ZoImage::panByMouse(const QPoint& device)
{
  // The widget distance in whole image pixels: the image follows the pointer.
  QPoint offset(zoRound((device.x() - lastDevicePos.x()) / zoom),
                zoRound((device.y() - lastDevicePos.y()) / zoom));
  updateOrigPositionWithOffset(offset);
  lastDevicePos = device;
}

double ZoImage::getFitZoom() const
{
  return zoom_math::fitZoom(width(), height(), image ? image->width() : 0,
                            image ? image->height() : 0);
}

void ZoImage::setZoom(double z)
{
  // A zoom within the tolerance of the current one changes nothing and emits nothing.
  if (z - zoom_math::kLevelTolerance <= zoom && zoom <= z + zoom_math::kLevelTolerance) return;
  const double lowest = zoom_math::lowestZoom(getFitZoom());
  // The zoom is clamped between the lowest zoom allowed for the fit zoom and kMaxZoom.
  if (lowest >= z) z = lowest;
  z = std::min(z, zoom_math::kMaxZoom);

  // The image point at the centre of the visible part stays where it is on screen.
  const QRect r = getViewImageRect();
  const QPoint c(zoRound((r.left() + r.right()) / 2.0), zoRound((r.top() + r.bottom()) / 2.0));
  const QPoint d = transformFromImageToDeviceCoordinates(c);
  const double k = z / zoom;
  // Scaling orig about d keeps the image point c at d. Example: going from zoom 1 to 2 with d =
  // (100, 100) and orig = (-20, 0) gives orig = (-140, -100).
  orig = d + QPoint(zoRound((orig.x() - d.x()) * k), zoRound((orig.y() - d.y()) * k));
  zoom = z;

  confineOrig();
  update();
  QRect view = getViewImageRect();
  emit viewRectChanged(view, viewId);
  // The brush cursor's size depends on the zoom, so it is rebuilt.
  if (isBrushMode(mouseMode)) setMyCursor(MMODE(mouseMode), lineWidth);
}

void ZoImage::confineOrig()
{
  const int sw = image ? zoRound(image->width() * zoom) : 0;
  const int sh = image ? zoRound(image->height() * zoom) : 0;
  // Example: a canvas of 800 and a shown width of 500 centre the image at 150; with a shown width
  // of 1200, o = -500 becomes -400 so that the far edges meet, and o = 30 becomes 0.
  auto confine = [](int canvas, int shown, int o) {
    if (canvas > shown) return (canvas - shown) / 2;
    if (canvas > o + shown) o = canvas - shown;
    return o > 0 ? 0 : o;
  };
  orig = QPoint(confine(width(), sw, orig.x()), confine(height(), sh, orig.y()));
  QRect view = getViewImageRect();
  emit viewRectChanged(view, viewId);
}

QRect ZoImage::getViewImageRect() const
{
  if (!image) return QRect();
  const int x0 = std::max(orig.x(), 0);
  const int y0 = std::max(orig.y(), 0);
  // x0 and y0 clip a negative orig to the widget edge; the span is then limited by the widget and
  // by the scaled image size.
  const int w = std::min(width() - x0, zoRound(image->width() * zoom));
  const int h = std::min(height() - y0, zoRound(image->height() * zoom));
  if (w <= 0 || h <= 0) return QRect();
  // The last covered widget pixel is x0 + w - 1, so both corners are inclusive.
  return QRect(transformFromDeviceToImageCoordinates(QPoint(x0, y0)),
               transformFromDeviceToImageCoordinates(QPoint(x0 + w - 1, y0 + h - 1)));
}

void ZoImage::updateOrigPositionWithOffset(QPoint& offset)
{
  // The offset is given in image pixels and is turned into widget pixels here.
  orig += QPoint(zoRound(offset.x() * zoom), zoRound(offset.y() * zoom));
  confineOrig();
  update();
}

void ZoImage::resizeEvent(QResizeEvent* event)
{
  const double fit = getFitZoom();
  // A frame that follows the fit zoom always refits; otherwise the zoom is raised only when the
  // resize pushes the lowest allowed zoom above it.
  if (followsFit) {
    setZoom(fit);
  } else {
    const double lowest = zoom_math::lowestZoom(fit);
    if (lowest > zoom) setZoom(lowest);
  }
  confineOrig();
  update();
  QFrame::resizeEvent(event);
}

void ZoImage::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) return;
  const QPoint device = event->position().toPoint();
  QPoint p = pixelAt(device);
  // Cleared on every press, so a pick release counts only after a pick press inside the image.
  pickPressTaken = false;
  // Quick mode overrides the mouse mode and paints as the plain brush, at quickBrushWidth with
  // quickTmValue.
  if (quickMode) {
    lastImagePos = p;
    lastDevicePos = device;
    emit drawAlphaLine(p, p, quickBrushWidth, quickTmValue, MM_BRUSH);
    return;
  }
  switch (mouseMode) {
    case MM_BRUSH:
      paintPress(p, event->modifiers());
      break;
    case MM_FILL:
      // A flood that starts outside the image is ignored.
      if (imageRect().contains(p)) emit drawAlphaFlood(p, tmValue);
      break;
    case MM_SELECT:
      lastDevicePos = device;
      // The press point is the selection's anchor; mouseMoveEvent spans the selection from it,
      // because moves in select mode do not advance lastDevicePos.
      setSelection(QRect());
      break;
    case MM_PAN:
      emit panStarted();
      break;
    case MM_HAIR_BRUSH:
    case MM_FG_COLOR_BRUSH:
    case MM_BG_COLOR_BRUSH:
      colourBrushPress(p, event->modifiers());
      break;
    default:
      break;
  }
  // Set in every mode, so pan and stroke moves start from the press point.
  lastDevicePos = device;
}

void ZoImage::mouseMoveEvent(QMouseEvent* event)
{
  // buttons() reports the held buttons during a move, while button() is Qt::NoButton for move
  // events.
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint device = event->position().toPoint();
  const QPoint p = pixelAt(device);
  if (quickMode) {
    strokeMove(p, quickBrushWidth, quickTmValue, MM_BRUSH, device);
    return;
  }
  if (isBrushMode(mouseMode)) {
    if (brushMode == BM_PAINT) {
      strokeMove(p, lineWidth, tmValue, mouseMode, device);
    } else {
      lastDevicePos = device;
      lastImagePos = p;
    }
  } else if (mouseMode == MM_SELECT) {
    setSelection(QRect(lastDevicePos, device));
  } else if (mouseMode == MM_PAN) {
    panByMouse(device);
  }
}

void ZoImage::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) return;
  const QPoint device = event->position().toPoint();
  QPoint p = pixelAt(device);
  lastDevicePos = device;
  if (quickMode) {
    // A quick stroke always ends with width -2.
    emit drawAlphaLine(p, p, -2, quickTmValue, MM_BRUSH);
    return;
  }
  if (mouseMode == MM_BRUSH) {
    strokeEnd(p);
  } else if (mouseMode == MM_PAN) {
    emit panCompleted();
  } else if (isColourBrushMode(mouseMode)) {
    colourBrushRelease(p);
  }
}

void ZoImage::outdate(const QRect& rect)
{
  // Any change invalidates the whole sample cache, not only the changed region.
  stale += rect;
  samplesValid = false;
}

void ZoImage::rendered(const QRect& rect)
{
  stale -= rect;
  if (!samplesValid || !image) return;
  // The shown pixels inside the rectangle are taken from the fresh view image.
  const auto first = [](const QVector<int>& v, int lo) {
    // The sample lists are non-decreasing, because u rises and the zoom is positive, so
    // lower_bound finds the range. Example: sampleXs {0, 2, 4, 6} and a rect from x 3 to 5 give i0
    // = 2 and i1 = 3, which copies only the sample of pixel 4.
    return int(std::lower_bound(v.begin(), v.end(), lo) - v.begin());
  };
  const int i0 = first(sampleXs, rect.left()), i1 = first(sampleXs, rect.right() + 1);
  const int j0 = first(sampleYs, rect.top()), j1 = first(sampleYs, rect.bottom() + 1);
  for (int j = j0; j < j1; ++j) {
    const QRgb* in = reinterpret_cast<const QRgb*>(image->constScanLine(sampleYs[j]));
    QRgb* out = reinterpret_cast<QRgb*>(samples.scanLine(j));
    for (int i = i0; i < i1; ++i) out[i] = in[sampleXs[i]];
  }
}

void ZoImage::takeOutdatedView(const ZoImage& other)
{
  // The new view starts fully stale; the other view's samples are reused only when the size, zoom
  // and origin match, so that they map the same pixels.
  stale = QRegion(image ? image->rect() : QRect());
  samplesValid = other.samplesValid && other.size() == size() && other.zoom == zoom &&
                 other.orig == orig;
  if (!samplesValid) return;
  samples = other.samples;
  sampleXs = other.sampleXs;
  sampleYs = other.sampleYs;
  samplesAt = other.samplesAt;
}

void ZoImage::sampleGrid(QVector<int>& xs, QVector<int>& ys, QPoint& at) const
{
  xs.clear();
  ys.clear();
  at = QPoint();
  const auto axis = [this](int screen, int origin, int length, QVector<int>& out) {
    int first = -1;
    for (int u = 0; u < screen; ++u) {
      // The image pixel under the centre of widget pixel u. Example: zoom 0.5 and origin 0 sample
      // pixels 1, 3 and 5 for u = 0, 1 and 2.
      const int p = int(std::floor((u + 0.5 - origin) / zoom));
      if (p < 0 || p >= length) continue;
      // The first widget pixel that lands on the image becomes the cache's drawing position.
      if (first < 0) first = u;
      out.push_back(p);
    }
    return first;
  };
  const int ax = axis(width(), orig.x(), image->width(), xs);
  const int ay = axis(height(), orig.y(), image->height(), ys);
  // If either axis misses the image there is no grid, and at stays null.
  if (xs.isEmpty() || ys.isEmpty()) {
    xs.clear();
    ys.clear();
    return;
  }
  at = QPoint(ax, ay);
}

void ZoImage::prepareSamples()
{
  QVector<int> xs, ys;
  QPoint at;
  sampleGrid(xs, ys, at);
  // An unchanged grid with a valid cache needs no work.
  if (samplesValid && xs == sampleXs && ys == sampleYs && at == samplesAt) return;
  sampleXs = xs;
  sampleYs = ys;
  samplesAt = at;
  // While regions are stale and a renderer is set, the renderer produces the samples; otherwise
  // they are copied straight from the image.
  if (!stale.isEmpty() && sampleRenderer) {
    sampleRenderer(xs, ys, samples);
  } else {
    samples = QImage(int(xs.size()), int(ys.size()), QImage::Format_ARGB32);
    for (int j = 0; j < ys.size() && !samples.isNull(); ++j) {
      const QRgb* in = reinterpret_cast<const QRgb*>(image->constScanLine(ys[j]));
      QRgb* out = reinterpret_cast<QRgb*>(samples.scanLine(j));
      for (int i = 0; i < xs.size(); ++i) out[i] = in[xs[i]];
    }
  }
  // An empty grid counts as valid, because there is nothing to show.
  samplesValid = !samples.isNull() || xs.isEmpty();
}

void ZoImage::prepareVisible()
{
  if (stale.isEmpty() || !rectRenderer) return;
  // Every image pixel the canvas touches, with one pixel to spare for the rounding of the
  // scaled drawing.
  const QPointF a = transformFromDeviceToImageCoordinates(QPointF(0, 0));
  const QPointF b = transformFromDeviceToImageCoordinates(QPointF(width(), height()));
  const QRect touched(QPoint(int(std::floor(a.x())) - 1, int(std::floor(a.y())) - 1),
                      QPoint(int(std::ceil(b.x())) + 1, int(std::ceil(b.y())) + 1));
  // Only stale parts that are both visible and inside the image are rendered; the other stale
  // parts stay in stale.
  const QRegion need = stale & (touched & image->rect());
  for (const QRect& r : need) rectRenderer(r);
  stale -= need;
}

void ZoImage::paintEvent(QPaintEvent* event)
{
  QPainter painter(this);
  const QRect target = event->rect();
  // Below zoom 1 the cache is drawn unscaled at samplesAt, one sample for each widget pixel.
  if (image && !image->isNull() && zoom < 1.0) {
    prepareSamples();
    if (!samples.isNull()) painter.drawImage(samplesAt, samples);
  } else if (image && !image->isNull()) {
    prepareVisible();
    // Only the part of the view image behind the exposed rectangle is scaled; where it leaves
    // the image the background shows.
    const QPointF sourceTopLeft = transformFromDeviceToImageCoordinates(QPointF(target.topLeft()));
    const QPointF sourceBottomRight = transformFromDeviceToImageCoordinates(
        QPointF(target.left() + target.width(), target.top() + target.height()));
    painter.drawImage(QRectF(target), *image, QRectF(sourceTopLeft, sourceBottomRight));
  }
  // The frame is drawn only for a selection of at least 4 by 4 pixels that is not the whole image.
  if (selection.width() >= 4 && selection.height() >= 4 && selection != imageRect()) {
    const QRect frame = transformFromImageToDeviceCoordinates(selection);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    painter.drawRect(frame);
    // White dashes of 6 on and 5 off are drawn over the solid black line.
    QPen dashes(Qt::white, 1);
    dashes.setDashPattern({6, 5});
    painter.setPen(dashes);
    painter.drawRect(frame);
  }
}
