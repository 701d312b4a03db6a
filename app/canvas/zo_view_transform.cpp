#include "zo_view_transform.h"

#include "zo_round.h"

#include <algorithm>
#include <cassert>
#include <cmath>

QPointF ZoViewTransform::imageToDevice(const QPointF& image) const
{
  return QPointF(image.x() * zoom + orig.x(), image.y() * zoom + orig.y());
}

QPointF ZoViewTransform::deviceToImage(const QPointF& device) const
{
  assert(zoom > 0.0);
  return QPointF((device.x() - orig.x()) / zoom, (device.y() - orig.y()) / zoom);
}

QPoint ZoViewTransform::imageToDevice(const QPoint& image) const
{
  return QPoint(zoRound(image.x() * zoom) + orig.x(), zoRound(image.y() * zoom) + orig.y());
}

QPoint ZoViewTransform::deviceToImage(const QPoint& device) const
{
  assert(zoom > 0.0);
  return QPoint(zoRound((device.x() - orig.x()) / zoom), zoRound((device.y() - orig.y()) / zoom));
}

QRect ZoViewTransform::imageToDevice(const QRect& image) const
{
  return QRect(imageToDevice(image.topLeft()), imageToDevice(image.bottomRight()));
}

QRect ZoViewTransform::deviceToImage(const QRect& device) const
{
  return QRect(deviceToImage(device.topLeft()), deviceToImage(device.bottomRight()));
}

QPoint ZoViewTransform::pixelAt(const QPointF& device) const
{
  assert(zoom > 0.0);
  // Zoom levels such as 1/3 and 1/6 are not exact in binary; the small allowance keeps a widget
  // position that lies exactly on a pixel's edge in the pixel that starts there.
  constexpr double kEdge = 1e-9;
  const double x = std::floor((device.x() - orig.x()) / zoom + kEdge);
  const double y = std::floor((device.y() - orig.y()) / zoom + kEdge);
  return QPoint(int(x), int(y));
}

QRect ZoViewTransform::repaintRect(const QRect& image) const
{
  if (image.isEmpty()) return QRect();
  // The widget pixels touched by the image pixels' area, from the corner of the first pixel to
  // the exclusive corner past the last one (real transform, rounded outward); never less than the
  // integer transform of the inclusive corners.
  const QPointF first = imageToDevice(QPointF(image.topLeft()));
  const QPointF past = imageToDevice(QPointF(image.right() + 1, image.bottom() + 1));
  const QPoint inclusive = imageToDevice(image.bottomRight());
  const QPoint topLeft(std::min(int(std::floor(first.x())), imageToDevice(image.topLeft()).x()),
                       std::min(int(std::floor(first.y())), imageToDevice(image.topLeft()).y()));
  const QPoint bottomRight(std::max(int(std::ceil(past.x())) - 1, inclusive.x()),
                           std::max(int(std::ceil(past.y())) - 1, inclusive.y()));
  return QRect(topLeft, bottomRight);
}
