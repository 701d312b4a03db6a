// The document's set-up, rendering of the view image and setters.
#include "zo_image_data.h"

#include <QImage>
#include <QMessageBox>
#include <QPixmap>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "zo_final_colours.h"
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
  finalMaskCache = FinalMaskCache();
  samplePlanes = SamplePlanes();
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
  if (viewTracking.outdated && qint64(r.width()) * r.height() >= deferPixels) {
    viewTracking.outdated(r);
    return;
  }
  renderRect(r);
}

void ZoImageData::renderViewNow(const QRect& rect)
{
  if (!sharedImage || !viewImage || viewImage->depth() != 32) return;
  const QRect r = rect.normalized() & pictureRect() & viewImage->rect();
  if (!r.isEmpty()) renderRect(r);
}

void ZoImageData::renderRect(const QRect& r)
{
  const int viewBpl = static_cast<int>(viewImage->bytesPerLine());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::memcpy(viewImage->scanLine(y) + r.left() * 4, sharedImage->constScanLine(y) + r.left() * 4,
                static_cast<size_t>(r.width()) * 4);
  }
  if (viewMode >= 1 && viewMode <= 6) {
    uchar* view = viewImage->scanLine(r.top()) + r.left() * 4;
    const uchar* map = mapImage->constScanLine(r.top()) + r.left();
    const int mapBpl = static_cast<int>(mapImage->bytesPerLine());
    // The views of the mask show the final mask, the one OK writes: shaped over the whole
    // picture unless each value depends on its own alone.
    QImage part;
    const uchar* mask = nullptr;
    int maskBpl = 0;
    if (viewMode >= 3) {
      const ZoMaskShaping shaping = maskShaping();
      if (shaping.pointwise()) {
        part = mapImage->copy(r);
        if (part.isNull()) throw std::bad_alloc();
        zoMakeFinalMask(part, shaping);
        mask = part.constBits();
        maskBpl = static_cast<int>(part.bytesPerLine());
      } else {
        const QImage* whole = wholeFinalMask();
        if (!whole) throw std::bad_alloc();
        mask = whole->constScanLine(r.top()) + r.left();
        maskBpl = static_cast<int>(whole->bytesPerLine());
      }
      const ZoColourControls controls = colourControls();
      if (viewMode == 3 && controls.any()) {
        zoFinalColours(view, viewBpl, sharedImage->constScanLine(r.top()) + r.left() * 4,
                       static_cast<int>(sharedImage->bytesPerLine()),
                       workImage->constScanLine(r.top()) + r.left() * 4,
                       static_cast<int>(workImage->bytesPerLine()), mask, maskBpl, r.width(),
                       r.height(), controls, ZoColourStage::kFinal);
      }
    }
    present(view, viewBpl, r.width(), r.height(), map, mapBpl, mask, maskBpl, r.left(), r.top(),
            zoom);
  }
  if (viewTracking.rendered) viewTracking.rendered(r);
}

void ZoImageData::present(uchar* view, int viewBpl, int w, int h, const uchar* map, int mapBpl,
                          const uchar* mask, int maskBpl, int left, int top, float checkerZoom)
{
  // The views draw over the whole pane: a photo's own alpha (a file run) does not show through.
  for (int y = 0; y < h; ++y) {
    uchar* row = view + static_cast<ptrdiff_t>(y) * viewBpl;
    for (int x = 0; x < w; ++x) row[4 * x + 3] = 255;
  }
  if (viewMode == 1 || viewMode == 2) {
    gZoLib_p->zoShowImageAlpha(view, viewBpl, w, h, left, top, 0.0f, checkerZoom, map, mapBpl, 255,
                               0, 0, viewMode, bgColour, checkerboard);
  } else {
    gZoLib_p->zoShowImageAlpha(view, viewBpl, w, h, left, top, 0.0f, checkerZoom, mask, maskBpl,
                               255, 0, 0, viewMode, bgColour, checkerboard);
  }
}

const QImage* ZoImageData::wholeFinalMask()
{
  FinalMaskCache& c = finalMaskCache;
  const QRect picture = pictureRect();
  const ZoMaskShaping shaping = maskShaping();
  if (c.valid && (c.shaping.high != shaping.high || c.shaping.low != shaping.low ||
                  c.shaping.edgeGain != shaping.edgeGain ||
                  c.shaping.edgeShift != shaping.edgeShift || c.source.size() != picture.size()))
    c.valid = false;
  const int w = picture.width(), h = picture.height();
  // Any change of the map since: a look at the whole map costs a few milliseconds, a new final
  // mask of a large picture tens.
  for (int y = 0; y < h && c.valid; ++y)
    c.valid = std::memcmp(mapImage->constScanLine(y), c.source.constScanLine(y), size_t(w)) == 0;
  if (c.valid) return &c.mask;

  if (c.source.size() != picture.size()) {
    c.source = QImage(w, h, QImage::Format_Grayscale8);
    c.mask = QImage(w, h, QImage::Format_Grayscale8);
    if (c.source.isNull() || c.mask.isNull()) {
      c = FinalMaskCache();
      return nullptr;
    }
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(c.source.scanLine(y), mapImage->constScanLine(y), size_t(w));
    std::memcpy(c.mask.scanLine(y), mapImage->constScanLine(y), size_t(w));
  }
  zoMakeFinalMask(c.mask, shaping);
  c.shaping = shaping;
  c.valid = true;
  return &c.mask;
}

void ZoImageData::prepareFinalMask()
{
  FinalMaskCache& c = finalMaskCache;
  const QRect picture = pictureRect();
  const int w = picture.width(), h = picture.height();
  // Made once for a picture: the buffers are then kept, and so is the engine's memory.
  if (w <= 0 || h <= 0 || c.source.size() == picture.size()) return;
  c = FinalMaskCache();
  c.source = QImage(w, h, QImage::Format_Grayscale8);
  c.mask = QImage(w, h, QImage::Format_Grayscale8);
  if (c.source.isNull() || c.mask.isNull()) {
    c = FinalMaskCache();
    return;
  }
  c.source.fill(0);
  c.mask.fill(0);
  // A final pass with the smallest edge shift that filters (a 2 x 2 window) uses both of the
  // engine's work planes, at little cost. The mask it leaves is not valid: it is made anew.
  gZoLib_p->zoScaleAlpha(c.mask.bits(), int(c.mask.bytesPerLine()), w, h, 255, 0, 0.0f, 2, 1);
}

namespace {

// The checkerboard's parity class (0 or 1) of each position of `positions` along one axis of
// the picture, as the engine draws it at `zoom`: a probe line of the Keep view over alpha 0
// shows the checkerboard itself, light where the class equals that of position 0 on the other
// axis.
QVector<int> checkerClasses(const QVector<int>& positions, int length, bool columns, float zoom)
{
  std::vector<uchar> line(size_t(length) * 4, 0), zero(size_t(length), 0);
  const uchar grey[3] = {0, 0, 0};
  if (columns)
    gZoLib_p->zoShowImageAlpha(line.data(), length * 4, length, 1, 0, 0, 0.0f, zoom, zero.data(),
                               length, 255, 0, 0, ZO_VIEW_KEEP, grey, 1);
  else
    gZoLib_p->zoShowImageAlpha(line.data(), 4, 1, length, 0, 0, 0.0f, zoom, zero.data(), 1, 255, 0,
                               0, ZO_VIEW_KEEP, grey, 1);
  QVector<int> classes(positions.size());
  for (int i = 0; i < positions.size(); ++i)
    classes[i] = line[size_t(positions[i]) * 4] == 255 ? 0 : 1;
  return classes;
}

// The order of the positions with class 0 first, then class 1; `firstOfOne` receives the
// number of class-0 positions.
QVector<int> classOrder(const QVector<int>& classes, int* firstOfOne)
{
  QVector<int> order;
  order.reserve(classes.size());
  for (int k = 0; k < 2; ++k) {
    if (k == 1) *firstOfOne = int(order.size());
    for (int i = 0; i < classes.size(); ++i)
      if (classes[i] == k) order.push_back(i);
  }
  return order;
}

}  // namespace

void ZoImageData::renderSamples(const QVector<int>& xs, const QVector<int>& ys, QImage& out)
{
  const int nx = int(xs.size()), ny = int(ys.size());
  if (out.size() != QSize(nx, ny) || out.format() != QImage::Format_ARGB32)
    out = QImage(nx, ny, QImage::Format_ARGB32);
  if (!sharedImage || nx == 0 || ny == 0 || out.isNull()) return;
  const QRect picture = pictureRect();

  // The checkerboard depends on where a pixel is; the samples are gathered by class of column
  // and of row, so that each of the four blocks lies on one colour of a board whose squares
  // cover the block (zoom 0 gives the largest squares, and a position of INT_MIN lies in the
  // square before position 0).
  const bool board = checkerboard && (viewMode == 3 || viewMode == 4 || viewMode == 6);
  int colSplit = nx, rowSplit = ny;
  QVector<int> cols(nx), rows(ny);
  for (int i = 0; i < nx; ++i) cols[i] = i;
  for (int j = 0; j < ny; ++j) rows[j] = j;
  if (board) {
    cols = classOrder(checkerClasses(xs, picture.width(), true, zoom), &colSplit);
    rows = classOrder(checkerClasses(ys, picture.height(), false, zoom), &rowSplit);
  }

  const bool shows = viewMode >= 1 && viewMode <= 6;
  const bool ofMask = shows && viewMode >= 3;
  const ZoMaskShaping shaping = maskShaping();
  const QImage* whole = ofMask && !shaping.pointwise() ? wholeFinalMask() : nullptr;
  if (ofMask && !shaping.pointwise() && !whole) throw std::bad_alloc();
  // The gathered planes are kept for the next render: new ones would cost their page faults on
  // every move of a control.
  QImage& view = samplePlanes.view;
  QImage& work = samplePlanes.work;
  QImage& map = samplePlanes.map;
  QImage& mask = samplePlanes.mask;
  if (view.size() != QSize(nx, ny)) {
    view = QImage(nx, ny, QImage::Format_ARGB32);
    work = QImage(nx, ny, QImage::Format_ARGB32);
    map = QImage(nx, ny, QImage::Format_Grayscale8);
    mask = QImage(nx, ny, QImage::Format_Grayscale8);
    if (view.isNull() || work.isNull() || map.isNull() || mask.isNull()) {
      samplePlanes = SamplePlanes();
      throw std::bad_alloc();
    }
  }
  for (int j = 0; j < ny; ++j) {
    const int y = ys[rows[j]];
    const QRgb* p = reinterpret_cast<const QRgb*>(sharedImage->constScanLine(y));
    const QRgb* wk = reinterpret_cast<const QRgb*>(workImage->constScanLine(y));
    const uchar* m = mapImage->constScanLine(y);
    const uchar* f = whole ? whole->constScanLine(y) : m;
    QRgb* v = reinterpret_cast<QRgb*>(view.scanLine(j));
    QRgb* wo = reinterpret_cast<QRgb*>(work.scanLine(j));
    uchar* mo = map.scanLine(j);
    uchar* fo = mask.scanLine(j);
    for (int i = 0; i < nx; ++i) {
      const int x = xs[cols[i]];
      v[i] = p[x];
      wo[i] = wk[x];
      mo[i] = m[x];
      fo[i] = f[x];
    }
  }

  if (shows) {
    const int viewBpl = int(view.bytesPerLine()), mapBpl = int(map.bytesPerLine());
    const int maskBpl = int(mask.bytesPerLine());
    if (ofMask) {
      // A pointwise shaping gives each sample the final value of its own map value.
      if (!whole) zoMakeFinalMask(mask, shaping);
      const ZoColourControls controls = colourControls();
      if (viewMode == 3 && controls.any()) {
        zoFinalColours(view.bits(), viewBpl, view.constBits(), viewBpl, work.constBits(),
                       int(work.bytesPerLine()), mask.constBits(), maskBpl, nx, ny, controls,
                       ZoColourStage::kFinal);
      }
    }
    const int colStart[2] = {0, colSplit}, colEnd[2] = {colSplit, nx};
    const int rowStart[2] = {0, rowSplit}, rowEnd[2] = {rowSplit, ny};
    for (int rc = 0; rc < (board ? 2 : 1); ++rc) {
      for (int cc = 0; cc < (board ? 2 : 1); ++cc) {
        const int x0 = board ? colStart[cc] : 0, x1 = board ? colEnd[cc] : nx;
        const int y0 = board ? rowStart[rc] : 0, y1 = board ? rowEnd[rc] : ny;
        if (x1 <= x0 || y1 <= y0) continue;
        present(view.scanLine(y0) + x0 * 4, viewBpl, x1 - x0, y1 - y0,
                map.constScanLine(y0) + x0, mapBpl, mask.constScanLine(y0) + x0, maskBpl,
                board && cc ? INT_MIN : 0, board && rc ? INT_MIN : 0, board ? 0.0f : zoom);
      }
    }
  }

  for (int j = 0; j < ny; ++j) {
    const QRgb* v = reinterpret_cast<const QRgb*>(view.constScanLine(j));
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(rows[j]));
    for (int i = 0; i < nx; ++i) o[cols[i]] = v[i];
  }
}

ZoMaskShaping ZoImageData::maskShaping() const
{
  ZoMaskShaping shaping;
  shaping.high = thresholdHigh;
  shaping.low = thresholdLow;
  shaping.edgeGain = edgeGain;
  shaping.edgeShift = edgeShift;
  return shaping;
}

ZoColourControls ZoImageData::colourControls() const
{
  ZoColourControls controls;
  controls.recovery = fgBlendRatio;
  controls.desaturation = satLevel;
  return controls;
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
