// The mapping between a canvas's image pixels and its widget pixels.
//
// A canvas shows its view image magnified by `zoom` (widget pixels per image pixel) with the
// top-left corner of image pixel (0, 0) at the widget position `orig`. ZoViewTransform holds these
// two values and answers every conversion the canvas makes:
// - the real transforms, without rounding, for the part of the image a repaint needs;
// - the integer transforms, rounded by zoRound, which zooming, panning, the selection and its
//   frame use;
// - pixelAt, the image pixel under a widget position (rounded down), for mouse input;
// - repaintRect, the widget pixels that show a changed image rectangle.
// QRect corners are inclusive throughout, as QRect keeps them.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>

struct ZoViewTransform {
  // Widget pixels per image pixel; positive.
  double zoom = 1.0;
  // Widget position of the top-left corner of image pixel (0, 0).
  QPoint orig;

  // Real transforms: x' = x * zoom + orig.x and x = (x' - orig.x) / zoom, per axis.
  QPointF imageToDevice(const QPointF& image) const;
  QPointF deviceToImage(const QPointF& device) const;

  // Integer transforms: x' = zoRound(x * zoom) + orig.x and x = zoRound((x' - orig.x) / zoom).
  QPoint imageToDevice(const QPoint& image) const;
  QPoint deviceToImage(const QPoint& device) const;

  // The rectangle between the integer transforms of the two inclusive corners, transformed
  // separately; the corners keep their order, so a non-normalised rectangle stays one.
  QRect imageToDevice(const QRect& image) const;
  QRect deviceToImage(const QRect& device) const;

  // The image pixel whose square contains the widget position: floor((x' - orig.x) / zoom) per
  // axis. Above zoom 1 every widget pixel of a shown image pixel addresses that pixel. The result
  // may lie outside the image; callers check.
  QPoint pixelAt(const QPointF& device) const;

  // The widget rectangle that must be repainted when the image pixels of `image` (normalised)
  // change: every widget pixel their area touches, from the top-left corner of the first pixel to
  // the exclusive corner past the last one, and never less than the integer transform of the
  // inclusive corners. An empty rectangle gives the null rectangle.
  QRect repaintRect(const QRect& image) const;
};
