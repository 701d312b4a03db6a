/*
 * Builds a preview pane around a ZoImage canvas over an image the window owns, and copies another
 * canvas's view state into this one when a pane is made from an existing view.
 */
#include "image_view.h"

#include <QVBoxLayout>

#include "zo_image.h"

ImageView::ImageView(QImage* image, QWidget* parent) : QWidget(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("ImageView"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(300, 240);
  layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setSpacing(1);
  layout->setContentsMargins(0, 0, 0, 0);
  canvas = new ZoImage(image, this);
  canvas->setObjectName(QStringLiteral("previewImage_p"));
  canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(canvas);
}

void ImageView::copyFromImage(ZoImage* source, int id) {
  canvas->zoom = source->zoom;
  canvas->followsFit = source->followsFit;
  canvas->orig = source->orig;
  canvas->mouseMode = source->mouseMode;
  canvas->tmValue = source->tmValue;
  canvas->setLineWidth(source->lineWidth);
  // Rebuilds the cursor from the mode and trimap value just copied; the cast turns the copied
  // mouseMode into the MMODE that setMyCursor takes.
  canvas->setMyCursor(static_cast<ZoImage::MMODE>(source->mouseMode), source->tmValue);
  canvas->selection = source->selection;
  canvas->autoCompute = source->autoCompute;
  canvas->stickyMode = source->stickyMode;
  // The view id comes from the caller rather than from source.
  canvas->viewId = id;
}

void ImageView::updateImageView(QRect& rect) { canvas->updateView(rect); }
