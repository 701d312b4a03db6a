// The document's set-up, rendering of the view image and setters.
#include "zo_image_data.h"

#include <QImage>
#include <QMessageBox>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <new>

#include "zo_improc.h"

namespace {

// Grey colour table of the two 8-bit images: entry i is opaque grey i.
const QList<QRgb>& greyTable()
{
  static const QList<QRgb> table = [] {
    QList<QRgb> t(256);
    for (int i = 0; i < 256; ++i) t[i] = qRgba(i, i, i, 255);
    return t;
  }();
  return table;
}

void showMessageBox(const QString& text)
{
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

// An image allocated by the document; QImage reports a failed allocation as a null image.
std::unique_ptr<QImage> newImage(int w, int h, QImage::Format format)
{
  auto image = std::make_unique<QImage>(w, h, format);
  if (image->isNull()) throw std::bad_alloc();
  return image;
}

}  // namespace

ZoImageData::ZoImageData(ZoProgressReceiver* window, QObject* parent)
    : QObject(parent), window(window), messageSeam(&showMessageBox)
{
}

ZoImageData::~ZoImageData()
{
  deallocImage();
}

void ZoImageData::deallocImage()
{
  sharedImage.reset();
  mapImage.reset();
  workImage.reset();
  auxImage.reset();
  history.reset();
}

QRect ZoImageData::pictureRect() const
{
  return sharedImage ? sharedImage->rect() : QRect();
}

void ZoImageData::resetStrokeUnion()
{
  const QRect picture = pictureRect();
  strokeBounds = QRect(QPoint(picture.width(), picture.height()), QPoint(0, 0));
  strokeBox = QRect();
}

void ZoImageData::copyPictureToWork(const QRect& region)
{
  const QRect r = region & pictureRect();
  if (r.isEmpty()) return;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::memcpy(workImage->scanLine(y) + r.left() * 4, sharedImage->constScanLine(y) + r.left() * 4,
                static_cast<size_t>(r.width()) * 4);
  }
}

void ZoImageData::setup(int w, int h, unsigned char* picture, int pictureBpl, unsigned char* map,
                        int mapBpl, QImage* view)
{
  Q_ASSERT(w > 0 && h > 0 && picture && map && pictureBpl >= 4 * w && mapBpl >= w);
  deallocImage();

  // Wrappers over the caller's bytes: the non-const constructors, so that writing through them
  // never detaches into a copy.
  sharedImage = std::make_unique<QImage>(picture, w, h, pictureBpl, QImage::Format_ARGB32);
  viewImage = view;
  mapImage = std::make_unique<QImage>(map, w, h, mapBpl, QImage::Format_Indexed8);
  mapImage->setColorTable(greyTable());

  for (int y = 0; y < h; ++y) {
    unsigned char* row = mapImage->scanLine(y);
    for (int x = 0; x < w; ++x) {
      if (row[x] <= 1) row[x] ^= 1;
    }
  }

  workImage = newImage(w, h, QImage::Format_ARGB32);
  auxImage = newImage(w, h, QImage::Format_Indexed8);
  auxImage->setColorTable(greyTable());
  auxImage->fill(0);

  roi = QRect(0, 0, w, h);
  history = std::make_unique<ZoTrimapHist>(w, h);
  historyRequest(1);

  copyPictureToWork(roi);
  makeViewImage(roi);

  resetStrokeUnion();
  mergeRule = 0;
}

void ZoImageData::makeViewImage(QRect& rect)
{
  if (!sharedImage || !viewImage || viewImage->depth() != 32) return;
  const QRect r = rect.normalized() & pictureRect() & viewImage->rect();
  if (r.isEmpty()) return;

  const int viewBpl = static_cast<int>(viewImage->bytesPerLine());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::memcpy(viewImage->scanLine(y) + r.left() * 4, sharedImage->constScanLine(y) + r.left() * 4,
                static_cast<size_t>(r.width()) * 4);
  }
  if (viewMode < 1 || viewMode > 6) return;

  uchar* view = viewImage->scanLine(r.top()) + r.left() * 4;
  const uchar* map = mapImage->constScanLine(r.top()) + r.left();
  const int mapBpl = static_cast<int>(mapImage->bytesPerLine());
  if (viewMode == 3) {
    if (fgBlendRatio > 0) {
      const uchar* work = workImage->constScanLine(r.top()) + r.left() * 4;
      gZoLib_p->zoShowKeepBlend(view, viewBpl, r.width(), r.height(), work,
                                static_cast<int>(workImage->bytesPerLine()),
                                static_cast<float>(fgBlendRatio / 100.0), map, mapBpl);
    }
    if (satLevel > 0) {
      gZoLib_p->zoDesaturation(view, viewBpl, r.width(), r.height(), map, mapBpl,
                               static_cast<float>(satLevel / 100.0));
    }
  }
  gZoLib_p->zoShowImageAlpha(view, viewBpl, r.width(), r.height(), r.left(), r.top(), edgeGain,
                             zoom, map, mapBpl, static_cast<uint8_t>(thresholdHigh),
                             static_cast<uint8_t>(thresholdLow), edgeShift, viewMode, bgColour,
                             checkerboard);
}

void ZoImageData::modeChange(QRect& rect, int mode)
{
  viewMode = mode;
  makeViewImage(rect);
  emit modeChanged(rect);
}

void ZoImageData::requestUpdate(QRect& rect)
{
  QRect r = rect.isNull() ? pictureRect() : rect;
  makeViewImage(r);
  emit updateView(r);
}

void ZoImageData::onZoomChanged(float newZoom)
{
  // Only the checkerboard of the Keep and Cut views reads the zoom, and only through its square
  // size: the window re-renders the panes that show it when that size changes.
  zoom = newZoom;
}

void ZoImageData::setSatLevel(int level)
{
  satLevel = level;
  makeViewImage(roi);
  emit updateView(roi);
}

void ZoImageData::setTrimapThreshold(int high, int low)
{
  thresholdHigh = high;
  thresholdLow = low;
}

void ZoImageData::setQuickMode(bool on)
{
  quickMode = on;
  gZoLib_p->zoSetQuickMode(on ? 1 : 0);
}

void ZoImageData::setBGToCheckerBoard(bool on)
{
  checkerboard = on;
}

void ZoImageData::setInRect(QRect& rect)
{
  inRect = rect & pictureRect();
}

namespace {
void storeColour(unsigned char* rgb, QRgb argb)
{
  rgb[0] = static_cast<unsigned char>(qRed(argb));
  rgb[1] = static_cast<unsigned char>(qGreen(argb));
  rgb[2] = static_cast<unsigned char>(qBlue(argb));
}
}  // namespace

void ZoImageData::setFgColorPicked(QRgb& argb)
{
  storeColour(fgPicked, argb);
}
void ZoImageData::setBgColorPicked(QRgb& argb)
{
  storeColour(bgPicked, argb);
}
void ZoImageData::setAnchorColorPicked(QRgb& argb)
{
  storeColour(anchorPicked, argb);
}
