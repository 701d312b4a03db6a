// ZoImage, the zoomable canvas of one preview pane.
//
// The canvas draws the pane's view image (an ARGB32 image the document renders for the pane's
// view mode; not owned) magnified by `zoom` with image pixel (0, 0) at `orig`, draws the selection
// frame over it, shows the cursor of the current tool, and turns left-button input into signals in
// image coordinates: brush strokes, flood fills, colour picks, the selection, pans and the steps
// of the colour brushes. It never changes the map or the view image itself; the main window
// receives the signals and hands them to the document. Widget-to-image arithmetic lives in
// ZoViewTransform.
//
// Mouse positions address the image pixel under the pointer (ZoViewTransform::pixelAt); zoom, pan,
// the selection and repaints use the rounded integer transforms. Signals carry non-const
// references, so they are delivered by direct connections only (the user-interface thread).
#pragma once

#include "zo_view_transform.h"

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QVector>

#include <functional>

class QMouseEvent;
class QPaintEvent;
class QResizeEvent;

class ZoImage : public QFrame {
  Q_OBJECT

 public:
  // What the left mouse button does. Values above 8 act as MM_NONE.
  enum MMODE {
    MM_NONE = 0,
    MM_BRUSH = 1,           // trimap brush with tmValue
    MM_FILL = 2,            // flood fill with tmValue
    MM_SELECT = 3,          // rectangle selection
    MM_PAN = 4,             // move the image
    MM_COLOR_PICK = 5,      // nothing on the canvas (cursor only)
    MM_HAIR_BRUSH = 6,      // dual-colour brush: pick foreground, pick background, paint
    MM_FG_COLOR_BRUSH = 7,  // foreground colour-range brush: pick foreground, paint
    MM_BG_COLOR_BRUSH = 8,  // background colour-range brush: pick background, paint
  };
  // The step of the colour brushes (modes 6 to 8); MM_BRUSH reads it only while dragging.
  enum BRUSHMODE {
    BM_PAINT = 0,    // a press starts a stroke
    BM_PICK_FG = 1,  // a press picks the foreground colour
    BM_PICK_BG = 2,  // a press picks the background colour
  };

  // A canvas over `image`, which must outlive it. The area around the image shows the palette's
  // Dark colour. quickBrushWidth is fixed here from the image's size.
  ZoImage(QImage* image, QWidget* parent = nullptr);

  // The transforms between image and widget coordinates at the current zoom and orig.
  QPointF transformFromImageToDeviceCoordinates(const QPointF& p) const;
  QPointF transformFromDeviceToImageCoordinates(const QPointF& p) const;
  QPoint transformFromImageToDeviceCoordinates(const QPoint& p) const;
  QPoint transformFromDeviceToImageCoordinates(const QPoint& p) const;
  QRect transformFromImageToDeviceCoordinates(const QRect& r) const;
  QRect transformFromDeviceToImageCoordinates(const QRect& r) const;
  ZoViewTransform viewTransform() const;

  // Sets the selection from rectangle r in widget coordinates (corners in any order): the image
  // pixels it covers, clipped to the image; null when r is null or the result is 3 pixels wide or
  // high or less. Emits setRoi with the new selection and repaints the old and new frames.
  void setSelection(QRect r);

  // Sets the cursor for `mode` from brushMode, tmValue, lineWidth and zoom; `value` is not read.
  // Callers set mouseMode themselves.
  void setMyCursor(ZoImage::MMODE mode, int value);
  // Stores the brush radius and renews the brush cursor in the brush modes (1, 6, 7, 8).
  void setLineWidth(int w);
  // Stores quickMode; the cursor is the caller's business.
  void setQuickMode(bool on);
  // Stores quickTmValue (0 cut, 1 keep, 2 erase) and shows its quick-mode cursor.
  void setQuickModeTmValue(int v);
  // The quick-mode cursor of quickTmValue; the default arrow for values other than 0 to 2.
  void setQuickBrushCursor();

  // Zoom and pan. The fit zoom of the canvas's current size (zoom_math::fitZoom; a canvas not yet
  // laid out counts as 1 pixel across).
  double getFitZoom() const;
  // Zooms to z, bounded by the lowest zoom (zoom_math::lowestZoom of the fit zoom) and 4.0,
  // keeping the image point at the centre of the visible part where it is on screen (unless
  // confinement moves the image); repaints, reports viewRectChanged and renews the brush cursor.
  // Nothing happens when the zoom is already within 0.001 of z.
  void setZoom(double z);
  // True while the zoom follows the fit zoom (the window's Fit): a resize fits the picture again.
  // Otherwise a resize keeps the zoom unless it fell below the lowest zoom.
  bool followsFit = false;
  // Keeps the image in view: centred on an axis where it is smaller than the canvas, else with no
  // gap at either edge. Then reports viewRectChanged.
  void confineOrig();
  // The visible part of the image, in image coordinates; null when nothing is visible.
  QRect getViewImageRect() const;

  // What the view image holds. The document may leave a large render to the pane: the window
  // then marks its rectangle outdated, and before it paints the canvas renders what it shows of
  // the outdated part: at 100 % and above the visible image pixels through rectRenderer, below
  // 100 % only the pixels it shows through sampleRenderer. Below 100 % the canvas shows the
  // view image's pixel nearest to each screen pixel's centre (image column
  // floor((u + 0.5 - orig.x) / zoom) for screen column u). Without renderers the outdated part is
  // shown as it is.
  std::function<void(const QRect& rect)> rectRenderer;
  std::function<void(const QVector<int>& xs, const QVector<int>& ys, QImage& out)> sampleRenderer;
  // The document did not render `rect` (image coordinates) of the view image.
  void outdate(const QRect& rect);
  // The document rendered `rect` of the view image.
  void rendered(const QRect& rect);
  // Whether part of the view image waits for a render.
  bool viewOutdated() const { return !stale.isEmpty(); }
  // Takes the view state of `other`, a canvas of the same picture in the same view mode whose
  // view image was not copied: everything is outdated here, but the pixels `other` shows below
  // 100 % serve this canvas too when it shows the same ones.
  void takeOutdatedView(const ZoImage& other);

  // The state the window's tools write (lineWidth and quickMode through their setters).
  int mouseMode = MM_BRUSH;  // an MMODE value
  int brushMode = BM_PAINT;  // a BRUSHMODE value
  int lineWidth = 0;         // brush radius in image pixels
  int tmValue = 0;           // 0 cut, 1 keep, 2 compute, 3 dual-colour stroke
  int autoCompute = 0;       // 1: a finished stroke asks for a local compute (width -2)
  bool stickyMode = false;   // the colour brushes stay in BM_PAINT after a stroke
  bool quickMode = false;    // quick-mode painting overrides the mouse mode
  int quickBrushWidth = 1;   // quick-mode radius: min(trunc(max(w, h) / 400), 12) + 1
  int quickTmValue = 1;      // quick-mode value: 0 cut, 1 keep, 2 erase
  QPoint lastDevicePos;      // last mouse position in widget coordinates
  QPoint lastImagePos;       // last stroke point in image coordinates
  double zoom = 1.0;         // widget pixels per image pixel
  QPoint orig;               // widget position of the top-left corner of image pixel (0, 0)
  QImage* image = nullptr;   // the pane's view image, not owned
  QRect selection;           // in image coordinates; null means none
  int viewId = 0;            // index of the pane, reported with viewRectChanged

 signals:
  // A stroke segment from p0 to p1 of radius `width` (a dot when p0 == p1), or the end of a
  // stroke: width -1 records it, -2 computes its area. c is the trimap value, m the mouse mode (1
  // in quick mode).
  void drawAlphaLine(QPoint& p0, QPoint& p1, int width, int c, int m);
  // A fill press on image pixel `pos`, inside the image.
  void drawAlphaFlood(QPoint& pos, int m_tmValue);
  // The selection changed; a null rectangle means none.
  void setRoi(QRect& rect);
  // A press in BM_PICK_FG or BM_PICK_BG on image pixel `pos`, inside the image.
  void pickFgColorAt(QPoint& pos);
  void pickBgColorAt(QPoint& pos);
  // The visible part of the image changed.
  void viewRectChanged(QRect& rect, int id);
  // The canvas stepped its own brush mode to bm.
  void brushModeChanged(int bm, int tmVal);
  // A press and a release in MM_PAN.
  void panStarted();
  void panCompleted();

 public slots:
  // Repaints the widget pixels that show the image rectangle `rect`.
  void updateView(QRect& rect);
  // Pans by `offset` image pixels (positive: the image moves right and down), confined; repaints.
  void updateOrigPositionWithOffset(QPoint& offset);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // A canvas that grows keeps its zoom unless it fell below the new fit zoom; the image is
  // confined to the new size.
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect imageRect() const;
  // The image pixel under a widget position.
  QPoint pixelAt(const QPointF& device) const;
  // Start of a stroke: a dot, or with Shift a segment from the last stroke point.
  void paintPress(QPoint p, Qt::KeyboardModifiers modifiers);
  // End of a stroke at p: width -2 with autoCompute, else -1.
  void strokeEnd(QPoint p);
  // Segment from the pixel under lastDevicePos to p with the given radius, value and mode.
  void strokeMove(QPoint p, int width, int value, int mode, const QPoint& device);
  // The colour brushes (modes 6 to 8).
  void colourBrushPress(QPoint p, Qt::KeyboardModifiers modifiers);
  void colourBrushRelease(QPoint p);
  void setBrushModeAndNotify(int bm);
  // A move with the left button held in MM_PAN: the pointer position the next step starts from.
  void panByMouse(const QPoint& device);

  // The columns and rows of the view image shown below 100 %, and the widget position of the
  // first; empty lists when nothing of the image shows.
  void sampleGrid(QVector<int>& xs, QVector<int>& ys, QPoint& at) const;
  // Makes `samples` hold the pixels shown at the current zoom and position.
  void prepareSamples();
  // Renders the outdated part of the image pixels visible at 100 % and above.
  void prepareVisible();

  QRegion stale;            // outdated part of the view image
  QImage samples;           // the pixels shown below 100 %, one a screen pixel
  QVector<int> sampleXs;    // their image columns and rows
  QVector<int> sampleYs;
  QPoint samplesAt;         // widget position of samples' first pixel
  bool samplesValid = false;

  // Whether the last press in a pick step picked (inside the image); only such a press steps the
  // brush mode on its release.
  bool pickPressTaken = false;
};
