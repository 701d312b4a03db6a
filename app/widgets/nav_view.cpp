/*
 * The thumbnail is built once in the constructor. draw paints the frames onto a fresh copy of it
 * each time, so old frames never build up on the label. The two slots convert image rectangles
 * with toThumbnail and redraw. The mouse handlers turn a left drag into moveOrig offsets in image
 * pixels.
 */
#include "nav_view.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>

NavView::NavView(QImage* image, QWidget* parent) : QFrame(parent), imageSize(image->size())
{
  const int w = imageSize.width();
  const int h = imageSize.height();
  scale = 200.0 / w;
  QSize thumbSize;
  // 4000 x 3000: 200 / 4000 = 0.05 is not above 150 / 3000 = 0.05, so the thumbnail is 200 x
  // trunc(150 + 1) = 151. 1000 x 2000: 0.2 > 0.075, so the scale is 0.075 and the size trunc(75 +
  // 1) = 76 x 150.
  if (scale > 150.0 / h) {
    scale = 150.0 / h;
    thumbSize = QSize(int(scale * w + 1.0), 150);
  } else {
    thumbSize = QSize(200, int(scale * h + 1.0));
  }
  thumbnail = std::make_unique<QPixmap>(thumbSize);
  {
    // The scope ends the painter before the pixmap is used anywhere else.
    QPainter painter(thumbnail.get());
    painter.drawImage(QRect(QPoint(0, 0), thumbSize), *image, QRect(0, 0, w, h));
  }

  if (objectName().isEmpty()) setObjectName(QStringLiteral("NavView"));
  resize(202, 152);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setMinimumSize(200, 150);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Raised);
  label = new QLabel(this);
  label->setObjectName(QStringLiteral("navViewLabel"));
  label->setGeometry(0, 0, 200, 150);
  label->setMinimumSize(138, 130);
  label->setAlignment(Qt::AlignCenter);
  setStyleSheet(QStringLiteral("background-color: rgb(45,49,51);"));

  // Starts as the whole thumbnail, with inclusive corners, until a canvas reports its visible
  // rectangle.
  viewRect = QRect(QPoint(0, 0), QPoint(thumbSize.width() - 1, thumbSize.height() - 1));
  draw();
}

NavView::~NavView() = default;

void NavView::draw()
{
  // Drawing on a copy keeps the thumbnail free of frames for the next redraw.
  QPixmap copy = thumbnail->copy(thumbnail->rect());
  {
    QPainter painter(&copy);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    if (!roiRect.isNull()) painter.drawRect(roiRect);
    painter.setPen(QPen(Qt::red, 2));
    painter.drawRect(QRect(QPoint(viewRect.left() + 1, viewRect.top() + 1),
                           QPoint(viewRect.right() - 1, viewRect.bottom() - 1)));
  }
  label->clear();
  label->setBackgroundRole(QPalette::Dark);
  label->setAutoFillBackground(true);
  label->setPixmap(copy);
}

QRect NavView::toThumbnail(const QRect& rect_ic) const
{
  return QRect(QPoint(int(rect_ic.left() * scale), int(rect_ic.top() * scale)),
               QPoint(int(rect_ic.right() * scale), int(rect_ic.bottom() * scale)));
}

void NavView::displayImageRect(QRect& rect_ic, int id)
{
  Q_UNUSED(id);
  viewRect = toThumbnail(rect_ic);
  draw();
}

void NavView::setRoi(QRect& rect_ic)
{
  roiRect = rect_ic.isNull() ? QRect() : toThumbnail(rect_ic);
  draw();
}

void NavView::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) return;
  lastPos = event->position().toPoint();
  dragging = true;
}

void NavView::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) dragging = false;
}

void NavView::mouseMoveEvent(QMouseEvent* event)
{
  // dragging is set only by a left press on this widget, so a left-button move that began
  // elsewhere does not pan.
  if (!(event->buttons() & Qt::LeftButton) || !dragging) return;
  const QPoint pos = event->position().toPoint();
  // Dividing by scale turns thumbnail pixels into image pixels, truncated toward zero. At scale
  // 0.05, a 10-pixel move right gives -200.
  QPoint offset(int((lastPos.x() - pos.x()) / scale), int((lastPos.y() - pos.y()) / scale));
  emit moveOrig(offset);
  // Each emission is the step since the previous move, not since the press.
  lastPos = pos;
}
