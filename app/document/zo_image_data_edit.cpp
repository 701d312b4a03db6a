// The document's editing: selection, strokes, fills, resets, mask files and the history.
#include <QImage>

#include <algorithm>
#include <cstring>

#include "zo_image_data.h"
#include "zo_improc.h"

namespace {

// Restores the selection and clears the local-compute switch when a stroke-end compute
// returns, normally or by an exception.
class LocalComputeScope {
 public:
  // Holds references, so roi and localCompute must outlive it; the selection is copied here, so
  // any narrowing done afterwards is undone at destruction.
  LocalComputeScope(QRect& roi, bool& localCompute)
      : roi_(roi), saved_(roi), localCompute_(localCompute)
  {
  }
  ~LocalComputeScope()
  {
    roi_ = saved_;
    localCompute_ = false;
  }
  LocalComputeScope(const LocalComputeScope&) = delete;
  LocalComputeScope& operator=(const LocalComputeScope&) = delete;

 private:
  QRect& roi_;
  const QRect saved_;
  bool& localCompute_;
};

// A map file holds one 8-bit grey sample a pixel: an 8-bit grey image, or an 8-bit indexed one
// whose colour table is the grey ramp (entry i grey i), so that each byte is the map value it
// shows. Other kinds (1-bit, 16-bit, colour, any other palette) have rows that are not map bytes.
bool isGreyMapFile(const QImage& image)
{
  if (image.format() == QImage::Format_Grayscale8) return true;
  if (image.format() != QImage::Format_Indexed8) return false;
  const QList<QRgb> table = image.colorTable();
  // A shorter table passes when each entry i is grey i, for example two entries black and grey 1;
  // an empty one fails.
  if (table.isEmpty() || table.size() > 256) return false;
  for (int i = 0; i < table.size(); ++i) {
    const QRgb c = table[i];
    if (qRed(c) != i || qGreen(c) != i || qBlue(c) != i) return false;
  }
  return true;
}

}  // namespace

QRect ZoImageData::workRegion() const
{
  return roi.isEmpty() ? pictureRect() : roi;
}

void ZoImageData::setRoi(QRect& rect)
{
  if (rect.isNull()) rect = pictureRect();
  roi = rect & pictureRect();
}

void ZoImageData::setAlpha(int trValue)
{
  if (!mapImage) return;
  // Keep writes 255, compute 126, and any other value the cut byte 1, which setup also gives the
  // host's transparent pixels.
  const unsigned char value = trValue == 1 ? 255 : trValue == 2 ? 126 : 1;
  QRect region = workRegion();
  if (region.isEmpty()) return;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    std::memset(mapImage->scanLine(y) + region.left(), value, region.width());
  }
  copyPictureToWork(region);
  historyRequest(1);
  makeViewImage(region);
  emit updateView(region);
}

void ZoImageData::drawAlphaFlood(QPoint& p, int trValue)
{
  if (!mapImage) return;
  const QRect region = workRegion();
  if (!region.contains(p)) return;
  ZoRect filled = {0, 0, 0, 0};
  // The engine sees only the work region, with the click and filled box relative to its top-left.
  // Example: region at (100, 50), click (130, 60) passes (30, 10); a box at (5, 0) of 20 x 10
  // becomes (105, 50) to (124, 59).
  gZoLib_p->zoFloodFillAlpha(
      mapImage->scanLine(region.top()) + region.left(), static_cast<int>(mapImage->bytesPerLine()),
      region.width(), region.height(), p.x() - region.left(), p.y() - region.top(),
      gZoLib_p->trimapHigh, gZoLib_p->trimapLow, static_cast<uint8_t>(trValue), 0, &filled);
  // An empty fill records no history step and renders nothing.
  if (filled.width <= 0 || filled.height <= 0) return;
  historyRequest(1);
  QRect changed =
      QRect(filled.x + region.left(), filled.y + region.top(), filled.width, filled.height) &
      region;
  makeViewImage(changed);
  emit updateView(changed);
}

void ZoImageData::drawAlphaLine(QPoint& p0, QPoint& p1, int widht, int trValue, int mmd)
{
  if (!mapImage) return;
  if (widht == -1) {
    historyRequest(1);
    return;
  }
  if (widht < -1) {
    // In quick mode the selection is replaced by the whole picture for good and a full compute
    // runs, whatever brush made the stroke.
    if (quickMode) {
      roi = pictureRect();
      localCompute = false;
      compute(0);
      return;
    }
    // Otherwise only the stroke's box is computed; the scope restores the selection and clears
    // localCompute even when compute throws. An empty box computes nothing but still resets the
    // union.
    QRect r = strokeBox;
    if (!r.isEmpty()) {
      r &= mapImage->rect();
      LocalComputeScope scope(roi, localCompute);
      localCompute = true;
      roi = r & roi;
      // Hair strokes send command 2, colour-range strokes 3 and plain strokes 0; all three run the
      // mask compute.
      compute(mmd == kHairBrush ? 2 : mmd == kFgColorBrush || mmd == kBgColorBrush ? 3 : 0);
    }
    resetStrokeUnion();
    return;
  }

  // The stroke's trimap value becomes the next compute's merge rule; a colour-range brush
  // overrides it with 1 for keep, 0 for cut.
  mergeRule = trValue;
  const QRect region = workRegion();
  if (!region.isEmpty()) {
    const int x0 = p0.x() - region.left(), y0 = p0.y() - region.top();
    const int x1 = p1.x() - region.left(), y1 = p1.y() - region.top();
    if (mmd == kHairBrush || mmd == kFgColorBrush || mmd == kBgColorBrush) {
      // The planes start at the work region's origin, so the request's extent is the work
      // region's size: the engine then never reaches past the region, wherever it lies.
      ZOPSStructMsk2 request;
      std::memset(&request, 0, sizeof(request));
      request.image = sharedImage->scanLine(region.top()) + region.left() * 4;
      request.imageStride = static_cast<int32_t>(sharedImage->bytesPerLine());
      request.map = mapImage->scanLine(region.top()) + region.left();
      request.mapStride = static_cast<int32_t>(mapImage->bytesPerLine());
      request.width = region.width();
      request.height = region.height();
      request.roiX = region.left();
      request.roiY = region.top();
      request.roiWidth = region.width();
      request.roiHeight = region.height();
      if (mmd == kHairBrush) {
        request.colorA = fgPicked;
        request.colorB = bgPicked;
        gZoLib_p->zoHairSelect(&request, x0, y0, x1, y1, widht);
      } else {
        const bool keep = mmd == kFgColorBrush;
        mergeRule = keep ? 1 : 0;
        gZoLib_p->zoColorRangeSelect(&request, x0, y0, x1, y1, widht, anchorPicked, colorRange,
                                     keep);
      }
    } else {
      gZoLib_p->zoDrawLine8u(mapImage->scanLine(region.top()) + region.left(),
                             static_cast<int>(mapImage->bytesPerLine()), region.width(),
                             region.height(), x0, y0, x1, y1, widht, static_cast<uint8_t>(trValue),
                             static_cast<uint8_t>(trValue));
    }
  }

  // Each segment's box is grown by the half-width plus 10 pixels a side. Example: p0 (40, 30), p1
  // (60, 35), widht 5 gives (25, 15) to (75, 50).
  const QRect box(
      QPoint(std::min(p0.x(), p1.x()) - widht - 10, std::min(p0.y(), p1.y()) - widht - 10),
      QPoint(std::max(p0.x(), p1.x()) + widht + 10, std::max(p0.y(), p1.y()) + widht + 10));
  // strokeBounds widens by min and max over every segment of the stroke; strokeBox clips it to the
  // selection for the stroke-end compute.
  strokeBounds = QRect(
      QPoint(std::min(strokeBounds.left(), box.left()), std::min(strokeBounds.top(), box.top())),
      QPoint(std::max(strokeBounds.right(), box.right()),
             std::max(strokeBounds.bottom(), box.bottom())));
  strokeBox = strokeBounds & roi;

  QRect repaint = box & pictureRect();
  makeViewImage(repaint);
  emit updateView(repaint);
}

bool ZoImageData::loadAlpha(const QString& path)
{
  if (!mapImage) return false;
  QImage file;
  if (!file.load(path)) return false;
  if (file.size() != mapImage->size() || !isGreyMapFile(file)) return false;

  const int w = mapImage->width();
  for (int y = 0; y < mapImage->height(); ++y) {
    // Rows are copied w bytes at a time because the file and the map may differ in bytes per line.
    std::memcpy(mapImage->scanLine(y), file.constScanLine(y), static_cast<size_t>(w));
  }
  historyRequest(1);
  auxImage->fill(0);
  strokeBox = pictureRect();
  makeViewImage(roi);
  emit updateView(roi);
  return true;
}

void ZoImageData::historyRequest(int cmd)
{
  // Before setup there is no history: no command acts and historyStatusChange is not emitted.
  if (!history) return;
  switch (cmd) {
    case 0:
      history->clearAll();
      break;
    case 1:
      history->add(mapImage.get());
      break;
    case 2:
    case 3:
      // Undo and redo rewrite the map in place; the whole picture is re-rendered only when the
      // ring had a step to move to.
      if (cmd == 2 ? history->undo(mapImage.get()) : history->redo(mapImage.get())) {
        QRect whole = pictureRect();
        makeViewImage(whole);
        emit updateView(whole);
      }
      break;
    default:
      break;
  }
  emit historyStatusChange(history->status());
}
