// The document over the real engine: photos composed as a F + (1 - a) B with a known ramp of a,
// and the alpha-matting photos when they are there.
#include "zo_image_data.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app_test_support.h"
#include "zo_improc.h"
#include "zo_progress_receiver.h"

namespace {

// Foreground minus background is a multiple of 17 in each channel, so with a ramp of 16 columns
// every composed colour is a whole level and alpha an exact affine function of the colour.
constexpr unsigned char kF[3] = {200, 179, 47};  // foreground red, green, blue
constexpr unsigned char kB[3] = {30, 60, 200};   // background red, green, blue

// A photo of w x h pixels: background on the left, a ramp of alpha over `rampColumns` columns
// from column `rampStart`, foreground on the right; each pixel is a F + (1 - a) B. The map is a
// host's mask: 0 (transparent, a cut mark once set up) left of the band, 255 right of it and
// the band to compute (126) within `band` columns of the ramp. The planes carry padding bytes
// at the end of each row, as the host's do.
struct Photo {
  Photo(int w, int h, int rampStart, int rampColumns, int band)
      : w(w),
        h(h),
        rampStart(rampStart),
        rampColumns(rampColumns),
        pictureBpl(4 * w + 8),
        mapBpl(w + 5),
        picture(static_cast<size_t>(h) * pictureBpl, 0xAB),
        map(static_cast<size_t>(h) * mapBpl, 0xCD),
        view(w, h, QImage::Format_ARGB32)
  {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double a = alpha(x);
        unsigned char* p = pixel(x, y);
        for (int c = 0; c < 3; ++c) {
          p[2 - c] = static_cast<unsigned char>(std::lround(a * kF[c] + (1 - a) * kB[c]));
        }
        p[3] = 255;
        unsigned char m = 126;
        if (x < rampStart - band) m = 0;
        if (x >= rampStart + rampColumns + band) m = 255;
        mapAt(x, y) = m;
      }
    }
    view.fill(0);
  }
  double alpha(int x) const
  {
    if (x < rampStart) return 0.0;
    if (x >= rampStart + rampColumns) return 1.0;
    return (x - rampStart + 1.0) / (rampColumns + 1.0);
  }
  unsigned char* pixel(int x, int y)
  {
    return &picture[static_cast<size_t>(y) * pictureBpl + 4 * x];
  }
  unsigned char& mapAt(int x, int y) { return map[static_cast<size_t>(y) * mapBpl + x]; }
  void setup(ZoImageData& doc)
  {
    doc.setup(w, h, picture.data(), pictureBpl, map.data(), mapBpl, &view);
  }

  int w, h, rampStart, rampColumns, pictureBpl, mapBpl;
  std::vector<unsigned char> picture;
  std::vector<unsigned char> map;
  QImage view;
};

// Everything the document signals, in order.
struct Recorder {
  explicit Recorder(ZoImageData& doc)
  {
    QObject::connect(&doc, &ZoImageData::updateView, [this](QRect& r) { updates.push_back(r); });
    QObject::connect(&doc, &ZoImageData::historyStatusChange,
                     [this](int s) { statuses.push_back(s); });
    QObject::connect(&doc, &ZoImageData::computeStarted, [this](int c) { log.push_back(100 + c); });
    QObject::connect(&doc, &ZoImageData::computeCompleted,
                     [this](int c) { log.push_back(200 + c); });
    QObject::connect(&doc, &ZoImageData::computeFailed, [this](int c) { log.push_back(300 + c); });
    QObject::connect(&doc, &ZoImageData::computeCancelled,
                     [this](int c) { log.push_back(400 + c); });
    doc.messageSeam = [this](const QString& text) { messages.push_back(text); };
  }
  void clear()
  {
    updates.clear();
    statuses.clear();
    log.clear();
    messages.clear();
  }
  int started(int cmd) const
  {
    return static_cast<int>(std::count(log.begin(), log.end(), 100 + cmd));
  }
  std::vector<QRect> updates;
  std::vector<int> statuses;
  std::vector<int>
      log;  // 100 + cmd started, 200 + cmd completed, 300 + cmd failed, 400 + cancelled
  std::vector<QString> messages;
};

// Progress calls the document's window receives.
struct ProgressLog : ZoProgressReceiver {
  void doProgressProc(long done, long total) override { calls.emplace_back(done, total); }
  std::vector<std::pair<long, long>> calls;
};

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    zoTestUseRealEngine();
    gZoLib_p->zoSetQuickMode(0);
    gZoLib_p->hqCompute = true;
  }
  void TearDown() override { gZoLib_p->zoSetQuickMode(0); }
};

// The map's values as they stand, row by row without padding.
std::vector<unsigned char> mapValues(const ZoImageData& doc)
{
  std::vector<unsigned char> v;
  const QImage& m = *doc.mapImage;
  for (int y = 0; y < m.height(); ++y)
    v.insert(v.end(), m.constScanLine(y), m.constScanLine(y) + m.width());
  return v;
}

bool workEqualsPicture(const ZoImageData& doc)
{
  for (int y = 0; y < doc.sharedImage->height(); ++y) {
    if (std::memcmp(doc.workImage->constScanLine(y), doc.sharedImage->constScanLine(y),
                    4 * static_cast<size_t>(doc.sharedImage->width())) != 0) {
      return false;
    }
  }
  return true;
}

TEST_F(DocumentTest, SetupWrapsPlanesSwapsZeroAndOneAndRecordsFirstSnapshot)
{
  Photo photo(40, 12, 15, 10, 3);
  photo.mapAt(0, 0) = 0;
  photo.mapAt(1, 0) = 1;
  photo.mapAt(2, 0) = 2;
  photo.mapAt(3, 0) = 254;
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);

  // The wrappers are the caller's bytes; the map's 0 and 1 are exchanged and nothing else.
  EXPECT_EQ(doc.sharedImage->constBits(), photo.picture.data());
  EXPECT_EQ(doc.mapImage->constBits(), photo.map.data());
  EXPECT_EQ(photo.mapAt(0, 0), 1);
  EXPECT_EQ(photo.mapAt(1, 0), 0);
  EXPECT_EQ(photo.mapAt(2, 0), 2);
  EXPECT_EQ(photo.mapAt(3, 0), 254);
  EXPECT_EQ(photo.mapAt(0, 5), 1);
  EXPECT_EQ(photo.map[photo.mapBpl - 1], 0xCD) << "padding is not the map's";
  EXPECT_EQ(doc.mapImage->color(200), qRgba(200, 200, 200, 255));

  EXPECT_EQ(doc.roi, QRect(0, 0, 40, 12));
  EXPECT_TRUE(workEqualsPicture(doc));
  EXPECT_EQ(doc.auxImage->pixelIndex(20, 6), 0);
  EXPECT_EQ(doc.strokeBounds, QRect(QPoint(40, 12), QPoint(0, 0)));
  EXPECT_TRUE(doc.strokeBox.isNull());
  EXPECT_EQ(rec.statuses, std::vector<int>{0});
  EXPECT_TRUE(rec.updates.empty());

  // The view shows the marks (mode 1) over the whole picture: differs from the picture at a
  // cut mark, a keep mark and in the band.
  for (QPoint p : {QPoint(2, 6), QPoint(20, 6), QPoint(38, 6)}) {
    EXPECT_NE(photo.view.pixel(p), doc.sharedImage->pixel(p)) << p.x();
  }
}

TEST_F(DocumentTest, ViewModesAndRectangles)
{
  Photo photo(40, 12, 15, 10, 3);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);

  // A mode above 6 shows the picture; a rectangle partly outside renders its inside part only.
  photo.view.fill(0xFF123456);
  QRect mode(0, 0, 1, 1);
  doc.modeChange(mode, 7);
  QRect partly(30, 8, 50, 50);
  doc.requestUpdate(partly);
  ASSERT_EQ(rec.updates.size(), 1u);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = (x >= 30 && y >= 8) || (x == 0 && y == 0);
      EXPECT_EQ(photo.view.pixel(x, y), inside ? doc.sharedImage->pixel(x, y) : 0xFF123456u)
          << x << "," << y;
    }
  }

  // The null rectangle renders and announces the whole picture; mode 5 shows the alpha as grey.
  doc.viewMode = 5;
  QRect null;
  doc.requestUpdate(null);
  EXPECT_EQ(rec.updates.back(), QRect(0, 0, 40, 12));
  EXPECT_EQ(photo.view.pixel(38, 5), qRgba(255, 255, 255, 255));
  EXPECT_LE(qRed(photo.view.pixel(1, 5)), 1);

  // An empty or wholly outside rectangle renders nothing.
  photo.view.fill(0);
  QRect outside(100, 100, 5, 5);
  doc.makeViewImage(outside);
  QRect empty(5, 5, 0, 0);
  doc.makeViewImage(empty);
  EXPECT_EQ(photo.view.pixel(0, 0), 0u);
  EXPECT_EQ(photo.view.pixel(39, 11), 0u);
}

TEST_F(DocumentTest, EditsLandInTheCallersBytes)
{
  Photo photo(40, 12, 15, 10, 3);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);
  rec.clear();

  // A plain keep stroke one pixel thick, within the whole picture; its repaint box reaches 10
  // pixels beyond the line, clipped to the picture.
  QPoint p0(20, 2), p1(20, 9);
  doc.drawAlphaLine(p0, p1, 0, 1, 1);
  for (int y = 0; y < 12; ++y) EXPECT_EQ(photo.mapAt(20, y), y >= 2 && y <= 9 ? 255 : 126) << y;
  EXPECT_EQ(photo.mapAt(19, 5), 126);
  EXPECT_EQ(photo.mapAt(21, 5), 126);
  ASSERT_EQ(rec.updates.size(), 1u);
  EXPECT_EQ(rec.updates[0], QRect(QPoint(10, 0), QPoint(30, 11)));
  EXPECT_EQ(doc.strokeBounds, QRect(QPoint(10, -8), QPoint(30, 19)));
  EXPECT_EQ(doc.strokeBox, QRect(QPoint(10, 0), QPoint(30, 11)));
  EXPECT_EQ(doc.mergeRule, 1);
  EXPECT_TRUE(rec.statuses.empty());

  // The end of a plain stroke records it.
  doc.drawAlphaLine(p0, p1, -1, 1, 1);
  EXPECT_EQ(rec.statuses, std::vector<int>{1});

  // A segment partly outside the selection paints only inside it; its box and the union are
  // not limited by the selection.
  QRect sel(QPoint(10, 3), QPoint(29, 8));
  doc.setRoi(sel);
  QPoint q0(5, 6), q1(35, 6);
  doc.drawAlphaLine(q0, q1, 0, 0, 1);
  for (int x = 0; x < 40; ++x) {
    // Inside the selection the cut stroke; outside, the set-up values (cut left, keep right).
    EXPECT_EQ(photo.mapAt(x, 6), x <= 29 ? 1 : 255) << x;
  }
  EXPECT_EQ(photo.mapAt(20, 2), 255);  // the keep stroke outside the selection stays
  EXPECT_EQ(rec.updates.back(), QRect(QPoint(0, 0), QPoint(39, 11)));
  EXPECT_EQ(doc.strokeBounds, QRect(QPoint(-5, -8), QPoint(45, 19)));
  EXPECT_EQ(doc.strokeBox, sel);

  // setAlpha on the selection: keep marks there, work colours restored there only.
  doc.workImage->fill(0);
  rec.clear();
  doc.setAlpha(1);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (sel.contains(x, y)) {
        EXPECT_EQ(photo.mapAt(x, y), 255);
        EXPECT_EQ(doc.workImage->pixel(x, y), doc.sharedImage->pixel(x, y));
      } else {
        EXPECT_EQ(doc.workImage->pixel(x, y), 0u);
      }
    }
  }
  EXPECT_EQ(rec.updates, std::vector<QRect>{sel});
  EXPECT_EQ(rec.statuses, std::vector<int>{1});
  doc.setAlpha(0);
  EXPECT_EQ(photo.mapAt(15, 5), 1);
  EXPECT_EQ(photo.mapAt(15, 9), 126);

  // setRoi with the null rectangle selects the whole picture and rewrites the caller's rect.
  QRect null;
  doc.setRoi(null);
  EXPECT_EQ(null, QRect(0, 0, 40, 12));
  EXPECT_EQ(doc.roi, QRect(0, 0, 40, 12));
}

TEST_F(DocumentTest, FillsAndHistory)
{
  Photo photo(40, 12, 15, 10, 3);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);
  rec.clear();

  // Undo at the oldest snapshot: nothing changes or renders, the status is still announced.
  doc.historyRequest(2);
  EXPECT_TRUE(rec.updates.empty());
  EXPECT_EQ(rec.statuses, std::vector<int>{0});

  // A fill outside the work region does nothing.
  QRect sel(QPoint(0, 0), QPoint(19, 11));
  doc.setRoi(sel);
  QPoint outside(30, 5);
  doc.drawAlphaFlood(outside, 1);
  EXPECT_EQ(rec.statuses.size(), 1u);

  // Filling the cut area with keep marks changes it within the selection and records a step.
  const std::vector<unsigned char> before = mapValues(doc);
  QPoint seed(2, 5);
  doc.drawAlphaFlood(seed, 1);
  EXPECT_EQ(photo.mapAt(0, 0), 255);
  EXPECT_EQ(photo.mapAt(11, 11), 255);
  EXPECT_EQ(photo.mapAt(12, 11), 126);
  EXPECT_EQ(rec.statuses.back(), 1);
  ASSERT_EQ(rec.updates.size(), 1u);
  EXPECT_TRUE(sel.contains(rec.updates[0]));
  EXPECT_TRUE(rec.updates[0].contains(QRect(QPoint(0, 0), QPoint(11, 11))));

  // A fill on a pixel that already holds the fill's value records nothing.
  const size_t statuses = rec.statuses.size();
  doc.drawAlphaFlood(seed, 1);
  EXPECT_EQ(rec.statuses.size(), statuses);
  EXPECT_EQ(rec.updates.size(), 1u);

  // Undo brings the map back and re-renders the whole picture; redo returns the fill.
  const std::vector<unsigned char> filled = mapValues(doc);
  doc.historyRequest(2);
  EXPECT_EQ(mapValues(doc), before);
  EXPECT_EQ(rec.updates.back(), QRect(0, 0, 40, 12));
  EXPECT_EQ(rec.statuses.back(), 2);
  doc.historyRequest(3);
  EXPECT_EQ(mapValues(doc), filled);
  EXPECT_EQ(rec.statuses.back(), 1);
  doc.historyRequest(0);
  EXPECT_EQ(rec.statuses.back(), 0);
  doc.historyRequest(9);
  EXPECT_EQ(rec.statuses.back(), 0);
}

TEST_F(DocumentTest, ComputeGivesBackTheRampAndRecordsASnapshot)
{
  // At least 1002 columns: the whole-photo compute then works on a reduced copy of a photo
  // with enough columns to pin the colour model (a narrower photo is enlarged first).
  const int w = 1100, h = 40, rampStart = 540;
  Photo photo(w, h, rampStart, 16, 8);
  ProgressLog progress;
  ZoImageData doc(&progress);
  Recorder rec(doc);
  photo.setup(doc);
  QPoint p0(545, 20), p1(547, 22);
  doc.drawAlphaLine(p0, p1, 0, 2, 1);  // a compute stroke: the union is not empty
  gZoLib_p->computed = false;
  rec.clear();

  EXPECT_EQ(doc.compute(0), 1);
  EXPECT_EQ(rec.log, (std::vector<int>{100, 200}));
  EXPECT_EQ(rec.statuses, std::vector<int>{1});
  EXPECT_EQ(rec.updates, std::vector<QRect>{QRect(0, 0, w, h)});
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_TRUE(gZoLib_p->computed);
  EXPECT_TRUE(doc.strokeBox.isNull());
  EXPECT_EQ(doc.strokeBounds, QRect(QPoint(w, h), QPoint(0, 0)));
  // The window's receiver follows the engine's progress to the end.
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(100L, 100L));

  // Within 6/255 of the ramp over the band; the marks stay.
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int m = photo.mapAt(x, y);
      if (x < rampStart - 8) {
        ASSERT_EQ(m, 1) << x << "," << y;
      } else if (x >= rampStart + 16 + 8) {
        ASSERT_EQ(m, 255) << x << "," << y;
      } else {
        ASSERT_EQ(m % 2, 0) << x << "," << y;
        worst = std::max(worst, std::abs(m - static_cast<int>(std::lround(255 * photo.alpha(x)))));
      }
    }
  }
  EXPECT_LE(worst, 6);

  // The snapshot is the computed map: undo returns to the marks.
  doc.historyRequest(2);
  EXPECT_EQ(photo.mapAt(550, 20), 126);
}

TEST_F(DocumentTest, TooFewMarksShowsMessageOne)
{
  Photo photo(60, 20, 25, 10, 4);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (photo.mapAt(x, y) == 0) photo.mapAt(x, y) = 126;  // no cut marks at all
    }
  }
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);
  const std::vector<unsigned char> before = mapValues(doc);
  rec.clear();

  EXPECT_EQ(doc.compute(0), -1);
  EXPECT_EQ(rec.messages, std::vector<QString>{ZoImageData::messageText(1)});
  EXPECT_TRUE(rec.messages[0].startsWith("<h3>Cannot Compute</h3><p>Please make sure"));
  EXPECT_EQ(rec.log, (std::vector<int>{100, 300}));
  EXPECT_TRUE(rec.statuses.empty());
  EXPECT_TRUE(rec.updates.empty());
  EXPECT_EQ(mapValues(doc), before);
}

TEST_F(DocumentTest, CommandsOutsideZeroToThreeAreIgnored)
{
  Photo photo(40, 12, 15, 10, 3);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);
  rec.clear();
  for (int cmd : {4, -1, 100}) {
    EXPECT_EQ(doc.compute(cmd), 1);
  }
  EXPECT_TRUE(rec.log.empty());
  EXPECT_TRUE(rec.statuses.empty());
}

TEST_F(DocumentTest, BlendRatioSequenceRecoversOnlyWhenNeeded)
{
  Photo photo(120, 40, 50, 16, 8);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);
  ASSERT_EQ(doc.compute(0), 1);
  rec.clear();

  doc.setFgBlendRatio(30);
  EXPECT_EQ(rec.started(1), 1);
  EXPECT_TRUE(doc.coloursRecovered);
  // Recovered colours of the ramp's half-transparent pixels come close to the foreground.
  const QRgb recovered = doc.workImage->pixel(58, 20);
  EXPECT_NEAR(qRed(recovered), kF[0], 30);
  EXPECT_NEAR(qGreen(recovered), kF[1], 30);
  EXPECT_NEAR(qBlue(recovered), kF[2], 30);
  EXPECT_EQ(rec.updates.back(), doc.roi);

  doc.setFgBlendRatio(60);
  EXPECT_EQ(rec.started(1), 1);
  EXPECT_EQ(rec.updates.size(), 2u);

  doc.setFgBlendRatio(0);
  EXPECT_EQ(rec.started(1), 1);
  EXPECT_FALSE(doc.coloursRecovered);
  EXPECT_TRUE(workEqualsPicture(doc));

  doc.setFgBlendRatio(10);
  EXPECT_EQ(rec.started(1), 2);
  EXPECT_TRUE(doc.coloursRecovered);
  EXPECT_FALSE(workEqualsPicture(doc));

  // High quality switched on while colours are recovered: the next positive ratio recovers
  // again, at high quality; switching it off keeps the colours.
  doc.setHQRcvFg(true);
  EXPECT_FALSE(doc.coloursRecovered);
  doc.setFgBlendRatio(20);
  EXPECT_EQ(rec.started(1), 3);
  EXPECT_TRUE(doc.coloursRecovered);
  doc.setHQRcvFg(false);
  EXPECT_TRUE(doc.coloursRecovered);
  EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), 201), 3);
  EXPECT_TRUE(rec.messages.empty());
}

TEST_F(DocumentTest, QuickModeWithAnEmptySelectionKeepsTheMarks)
{
  // The empty selection computes over the whole picture; the marks of the whole picture must
  // reach the engine's auxiliary plane, or every mark turns into computed alpha.
  Photo photo(120, 40, 50, 16, 8);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);
  doc.setQuickMode(true);
  QRect outside(500, 500, 10, 10);
  doc.setRoi(outside);
  ASSERT_TRUE(doc.roi.isEmpty());

  EXPECT_EQ(doc.compute(0), 1);
  int band = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      const int m = photo.mapAt(x, y);
      if (x < 42) {
        ASSERT_EQ(m, 1) << x << "," << y;
      } else if (x >= 74) {
        ASSERT_EQ(m, 255) << x << "," << y;
      } else {
        ASSERT_EQ(m % 2, 0);
        band += m != 126;
      }
    }
  }
  EXPECT_GT(band, 0) << "the quick compute wrote alpha into the band";

  // A stroke end in quick mode selects the whole picture for good and computes it.
  QPoint p0(60, 5), p1(60, 30);
  doc.drawAlphaLine(p0, p1, 1, 1, 1);
  doc.drawAlphaLine(p0, p1, -2, 1, 1);
  EXPECT_EQ(doc.roi, QRect(0, 0, 120, 40));
  EXPECT_FALSE(doc.localCompute);
  EXPECT_EQ(rec.started(0), 2);
  EXPECT_EQ(photo.mapAt(0, 0), 1);
  EXPECT_EQ(photo.mapAt(60, 10), 255);
  doc.setQuickMode(false);
}

// The end of a stroke in automatic-compute mode runs a local compute over the stroke's area
// with the stroke's merge rule: keep strokes may only raise alpha, cut strokes only lower it.
TEST_F(DocumentTest, MagicBrushMergeRules)
{
  struct Case {
    int trValue;
    int mergeRule;
    int column;     // where the stroke runs
    int direction;  // +1 alpha may only grow, -1 only shrink, 0 no merge
  };
  for (const Case& c : {Case{1, 1, 56, +1}, Case{0, 0, 60, -1}, Case{2, 2, 58, 0}}) {
    SCOPED_TRACE(c.trValue);
    Photo photo(120, 40, 50, 16, 8);
    ZoImageData doc(nullptr);
    Recorder rec(doc);
    photo.setup(doc);
    ASSERT_EQ(doc.compute(0), 1);
    const std::vector<unsigned char> before = mapValues(doc);
    rec.clear();

    QPoint p0(c.column, 12), p1(c.column, 27);
    doc.drawAlphaLine(p0, p1, 1, c.trValue, 1);
    doc.drawAlphaLine(p0, p1, -2, c.trValue, 1);
    EXPECT_EQ(doc.mergeRule, c.mergeRule);
    EXPECT_EQ(rec.log, (std::vector<int>{100, 200}));
    EXPECT_EQ(rec.statuses, std::vector<int>{1});
    EXPECT_FALSE(doc.localCompute);
    EXPECT_EQ(doc.roi, QRect(0, 0, 120, 40));
    EXPECT_TRUE(doc.strokeBox.isNull());

    const std::vector<unsigned char> after = mapValues(doc);
    int raised = 0, lowered = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (before[i] % 2 || after[i] % 2) continue;  // marks
      raised += after[i] > before[i];
      lowered += after[i] < before[i];
    }
    if (c.direction > 0) {
      EXPECT_EQ(lowered, 0);
      EXPECT_GT(raised, 0);
    } else if (c.direction < 0) {
      EXPECT_EQ(raised, 0);
      EXPECT_GT(lowered, 0);
    }
  }
}

TEST_F(DocumentTest, StrokeEndWithEmptyUnionComputesNothing)
{
  Photo photo(40, 12, 15, 10, 3);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);
  rec.clear();
  QPoint p(5, 5);
  doc.drawAlphaLine(p, p, -2, 1, 1);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_TRUE(rec.statuses.empty());
  EXPECT_EQ(doc.strokeBounds, QRect(QPoint(40, 12), QPoint(0, 0)));
}

// The hair and colour-range brushes work on planes that start at the selection's origin; with a
// selection at (5, 5) nothing outside it may change, even for a stroke at its far corner.
TEST_F(DocumentTest, DetailBrushesStayInsideTheSelection)
{
  struct Case {
    const char* name;
    int mmd;
    int mergeRule;
  };
  for (const Case& c : {Case{"hair", ZoImageData::kHairBrush, 3},
                        Case{"keep colour range", ZoImageData::kFgColorBrush, 1},
                        Case{"cut colour range", ZoImageData::kBgColorBrush, 0}}) {
    SCOPED_TRACE(c.name);
    Photo photo(120, 40, 50, 16, 8);
    ZoImageData doc(nullptr);
    Recorder rec(doc);
    photo.setup(doc);
    QRgb fg = qRgb(kF[0], kF[1], kF[2]), bg = qRgb(kB[0], kB[1], kB[2]);
    doc.setFgColorPicked(fg);
    doc.setBgColorPicked(bg);
    doc.setAnchorColorPicked(c.mmd == ZoImageData::kBgColorBrush ? bg : fg);
    doc.colorRange = 30;
    QRect sel(5, 5, 80, 30);  // columns 5 to 84, rows 5 to 34
    doc.setRoi(sel);
    const std::vector<unsigned char> before = photo.map;

    QPoint p0(40, 31), p1(84, 34);
    doc.drawAlphaLine(p0, p1, 4, 3, c.mmd);
    EXPECT_EQ(doc.mergeRule, c.mergeRule);

    int changedInside = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < photo.mapBpl; ++x) {
        const size_t i = static_cast<size_t>(y) * photo.mapBpl + x;
        if (sel.contains(x, y)) {
          changedInside += photo.map[i] != before[i];
        } else {
          ASSERT_EQ(photo.map[i], before[i]) << x << "," << y;
        }
      }
    }
    EXPECT_GT(changedInside, 0);
  }
}

TEST_F(DocumentTest, LoadAlpha)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Photo photo(40, 12, 15, 10, 3);
  ZoImageData doc(nullptr);
  Recorder rec(doc);
  photo.setup(doc);

  QImage mask(40, 12, QImage::Format_Grayscale8);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 40; ++x) mask.scanLine(y)[x] = static_cast<unsigned char>(x * 6 + y);
  }
  const QString good = dir.filePath("mask.png");
  ASSERT_TRUE(mask.save(good));
  const QString wrongSize = dir.filePath("small.png");
  ASSERT_TRUE(mask.copy(0, 0, 39, 12).save(wrongSize));
  const QString oneBit = dir.filePath("mono.png");
  ASSERT_TRUE(mask.convertToFormat(QImage::Format_Mono).save(oneBit));
  const QString notAnImage = dir.filePath("text.png");
  {
    QFile f(notAnImage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
  }

  const std::vector<unsigned char> before = photo.map;
  rec.clear();
  for (const QString& path : {dir.filePath("missing.png"), notAnImage, wrongSize, oneBit}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_FALSE(doc.loadAlpha(path));
  }
  EXPECT_EQ(photo.map, before);
  EXPECT_TRUE(rec.statuses.empty());
  EXPECT_TRUE(rec.updates.empty());
  EXPECT_EQ(doc.history->status(), 0);

  doc.auxImage->fill(77);
  QRect sel(2, 2, 10, 5);
  doc.setRoi(sel);
  EXPECT_TRUE(doc.loadAlpha(good));
  EXPECT_EQ(photo.mapAt(39, 11), 39 * 6 + 11);
  EXPECT_EQ(photo.mapAt(3, 4), 3 * 6 + 4);
  EXPECT_EQ(photo.map[photo.mapBpl - 1], 0xCD);
  EXPECT_EQ(rec.statuses, std::vector<int>{1});
  EXPECT_EQ(rec.updates, std::vector<QRect>{sel});
  EXPECT_EQ(doc.auxImage->pixelIndex(20, 6), 0);
  EXPECT_EQ(doc.strokeBox, QRect(0, 0, 40, 12));
}

// The alpha-matting photos with their narrow trimaps: a whole-picture compute through the
// document comes close to the ground truth.
TEST_F(DocumentTest, AlphaMattingPhotos)
{
  const QDir data(QStringLiteral(ZO_TEST_DATA_DIR "/alphamatting"));
  if (!data.exists("image/GT02.png")) GTEST_SKIP() << "no alpha-matting photos";
  for (const char* name : {"GT02.png", "GT13.png"}) {
    SCOPED_TRACE(name);
    QImage image =
        QImage(data.filePath(QString("image/") + name)).convertToFormat(QImage::Format_ARGB32);
    const QImage trimap = QImage(data.filePath(QString("trimap1/") + name))
                              .convertToFormat(QImage::Format_Grayscale8);
    const QImage gt =
        QImage(data.filePath(QString("gt/") + name)).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(trimap.size(), image.size());
    const int w = image.width(), h = image.height();
    std::vector<unsigned char> map(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int t = trimap.constScanLine(y)[x];
        map[static_cast<size_t>(y) * w + x] = t == 0 ? 0 : t == 255 ? 255 : 126;
      }
    }
    QImage view(w, h, QImage::Format_ARGB32);
    ZoImageData doc(nullptr);
    Recorder rec(doc);
    doc.setup(w, h, image.bits(), static_cast<int>(image.bytesPerLine()), map.data(), w, &view);
    ASSERT_EQ(doc.compute(0), 1);

    double sad = 0;
    long unknown = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int t = trimap.constScanLine(y)[x];
        if (t == 0 || t == 255) continue;
        ++unknown;
        sad += std::abs(map[static_cast<size_t>(y) * w + x] - gt.constScanLine(y)[x]) / 255.0;
      }
    }
    ASSERT_GT(unknown, 0);
    EXPECT_LT(sad / unknown, 0.1) << "mean absolute error over the unknown band";
  }
}

}  // namespace
