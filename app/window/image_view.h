// ImageView, one preview pane of the main window: a canvas (ZoImage) over the pane's view image
// in a plain vertical layout. The pane never owns the view image; the window does.
#ifndef IMAGE_VIEW_H
#define IMAGE_VIEW_H

#include <QRect>
#include <QWidget>

class QImage;
class QVBoxLayout;
class ZoImage;

class ImageView : public QWidget {
  Q_OBJECT

 public:
  // A pane over `image`, which must outlive it: object name "ImageView" unless one is set,
  // expanding, at least 300 x 240, the canvas "previewImage_p" filling it.
  ImageView(QImage* image, QWidget* parent = nullptr);

  // Gives this pane's canvas the view state of `source` (zoom and whether it follows the fit,
  // origin, mouse mode, trimap value, brush radius and cursor, selection, auto compute, sticky
  // mode) and the view id `id`. The brush mode and quick mode are not taken: the new canvas
  // paints until the window sets them.
  void copyFromImage(ZoImage* source, int id);

  ZoImage* canvas = nullptr;     // child
  QVBoxLayout* layout = nullptr;  // child

 signals:
  // Declared for the window's wiring; the pane itself never emits them.
  void requestUpdate(QRect& rect);
  void modeChange(QRect& rect, int mode);

 public slots:
  // Repaints the canvas over the image rectangle `rect`.
  void updateImageView(QRect& rect);
};

#endif  // IMAGE_VIEW_H
