// NavView, the window's navigator: a thumbnail of the whole input picture (at most 200 x 150) with
// a red frame around the part of the image the panes show and a white frame around the selection.
// A left-button drag anywhere on it asks for a pan of the first canvas through `moveOrig`; the
// frames change only through the two slots, which the window connects to the canvases.
#ifndef NAV_VIEW_H
#define NAV_VIEW_H

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

class QImage;
class QLabel;
class QMouseEvent;
class QPixmap;

class NavView : public QFrame {
  Q_OBJECT

 public:
  // A navigator over `image` (the picture; read once here, not kept), which must not be empty.
  // scale = 200 / width, or 150 / height when that is smaller; the thumbnail is
  // trunc(scale * width + 1) x 150 or 200 x trunc(scale * height + 1) pixels.
  NavView(QImage* image, QWidget* parent = nullptr);
  ~NavView() override;
  NavView(const NavView&) = delete;
  NavView& operator=(const NavView&) = delete;

  // Draws the thumbnail with the selection frame (1-pixel white) and the view frame (2-pixel red,
  // one pixel inside viewRect) into the label.
  void draw();

  double scale = 1.0;  // thumbnail pixels per image pixel
  QSize imageSize;
  QRect viewRect;  // the visible part of the image, in thumbnail pixels
  QRect roiRect;   // the selection, in thumbnail pixels; null when none
  QPoint lastPos;  // last mouse position of a drag, in navigator coordinates
  bool dragging = false;
  QLabel* label = nullptr;                // child
  std::unique_ptr<QPixmap> thumbnail;     // the scaled picture without frames

 signals:
  // A pan by p image pixels, the opposite of the mouse motion: the frame follows the mouse.
  void moveOrig(QPoint& p);

 public slots:
  // The visible image rectangle of a canvas (id unused: the last report wins).
  void displayImageRect(QRect& rect_ic, int id);
  // The selection in image coordinates; a null rectangle clears the frame.
  void setRoi(QRect& rect_ic);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // Each corner times scale, truncated toward zero.
  QRect toThumbnail(const QRect& rect_ic) const;
};

#endif  // NAV_VIEW_H
