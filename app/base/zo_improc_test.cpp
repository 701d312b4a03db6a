// Tests of the engine binding: loading, missing entries, the request it builds, the result
// codes it answers, and a compute over the real engine.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "zo_improc.h"
#include "zo_progress_receiver.h"
#include "zo_trace.h"

namespace {

// Records every (done, total) pair in order, so tests can check the first and the last report.
struct ProgressLog : ZoProgressReceiver {
  std::vector<std::pair<long, long>> calls;
  void doProgressProc(long done, long total) override { calls.emplace_back(done, total); }
};

// Each variant names a folder beneath ZO_FAKE_ENGINE_DIR; the names used here are "full" and "no_"
// followed by the entries that build lacks.
QString fakeFolder(const char* variant)
{
  return QDir(QStringLiteral(ZO_FAKE_ENGINE_DIR)).filePath(QLatin1String(variant));
}

// The binding's constructor's thrown text, or "" when it loads.
std::string bindingFailure(const QStringList& folders)
{
  // The binding is destroyed at the end of the try block; only a thrown const char* is caught, so
  // any other exception fails the test.
  try {
    ZoImProc binding(folders);
  } catch (const char* text) {
    return text;
  }
  // No failure text is empty, so "" reliably means the load succeeded.
  return "";
}

TEST(ZoImProcLoad, MissingEntriesThrowTheirTextsInCheckOrder)
{
  // The expected texts follow the constructor's table exactly, including "MaskAlpha" and
  // "zoFloodFill" for the keep-cut and flood-fill entries.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"no_zoShowImageAlpha", "Failed to get zoShowImageAlpha function!"},
      {"no_zoMaskBBox", "Failed to get zoMaskBBox function!"},
      {"no_zoKeepCutToAlpha", "Failed to get MaskAlpha function!"},
      {"no_zoFloodFillAlpha", "Failed to get zoFloodFill function!"},
      {"no_zoDrawLine8u", "Failed to get zoDrawLine8u function!"},
      {"no_zoScaleAlpha", "Failed to get zoScaleAlpha function!"},
      {"no_zoHairSelect", "Failed to get zoHairSelect function!"},
      {"no_zoColorRangeSelect", "Failed to get zoColorRangeSelect function!"},
      {"no_zoShowKeepBlend", "Failed to get zoShowKeepBlend function!"},
      {"no_zoDesaturation", "Failed to get zoDesaturation function!"},
      {"no_zoRecoverForegroundCell", "Failed to get zoRecoverForegroundCell function!"},
      {"no_zoRecoverDuringComputeOnly", "Failed to get zoRecoverDuringComputeOnly function!"},
      {"no_zoSetQuickMode", "Failed to get zoSetQuickMode function!"},
      // Two missing: the first in check order, which puts the line entry last.
      {"no_zoDrawLine8u_zoRecoverForegroundCell",
       "Failed to get zoRecoverForegroundCell function!"},
  };
  for (const auto& [variant, text] : cases) {
    // Each variant's library does load from its folder, so the text comes from the entry check and
    // not from the load failure.
    EXPECT_EQ(bindingFailure({fakeFolder(variant)}), text) << variant;
  }
}

TEST(ZoImProcLoad, NoLibraryThrowsTheLoadText)
{
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  // Passes only where the system loader's own search by base name, tried after the folders, finds
  // no engine either.
  EXPECT_EQ(bindingFailure({empty.path()}), "cannot load image processing engine");
}

TEST(ZoImProcLoad, FoldersAreTriedInOrderAndTheLoadIsTraced)
{
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  // The global trace is saved and restored so that later tests find whatever trace was installed
  // before.
  ZoTrace* saved = gZoTrace_p;
  ZoTrace trace;
  gZoTrace_p = &trace;
  {
    // The empty folder first, then a full fake: the fake is taken.
    ZoImProc binding({empty.path(), fakeFolder("full")});
    // startsWith rather than equality, because once loaded the file name can carry the platform's
    // library suffix.
    EXPECT_TRUE(binding.library->fileName().startsWith(fakeFolder("full")));
    EXPECT_FALSE(binding.computed);
    EXPECT_TRUE(binding.hqCompute);
    EXPECT_EQ(binding.trimapHigh, 255);
    EXPECT_EQ(binding.trimapLow, 0);
  }
  // Restored only after the binding's scope has closed, though the constructor already wrote both
  // lines.
  gZoTrace_p = saved;
  // Each put writes "name - value" and a newline, so a successful load leaves exactly these two
  // lines.
  EXPECT_EQ(trace.contents(), QByteArray("ZQ-ZoImProc() - load library - begin\n"
                                         "ZQ-ZoImProc() - load library - end\n"));
}

TEST(ZoImProcCodes, EngineResultsMapToDocumentCodes)
{
  struct Case {
    int engine, compute, recover;
  };
  // Each row is an engine result, its compute code and its recover code. Only the 0 row differs (1
  // against 8), because only recoverCode treats 0 as a cancel; rows expecting 1 and 1 reach the
  // default branch.
  const Case cases[] = {
      {ZO_OK, 0, 0},
      {ZO_ERR_NO_MARKS, 3, 3},
      {ZO_ERR_TOO_LARGE, 6, 6},
      {ZO_ERR_OUT_OF_MEMORY, 7, 7},
      {ZO_ERR_BAD_ARGUMENT, 1, 1},
      {ZO_ERR_UNKNOWN, 1, 1},
      {ZO_ERR_IMAGE_ALLOC, 1, 1},
      {ZO_ERR_SOLVER_ANALYSIS, 1, 1},
      {0, 1, 8},
      {-3, 1, 1},
      {12345, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZoImProc::computeCode(c.engine), c.compute) << c.engine;
    EXPECT_EQ(ZoImProc::recoverCode(c.engine), c.recover) << c.engine;
  }
}

// The binding over the full fake, with the fake's controls.
class ZoImProcFake : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Every test in this fixture runs against the "full" variant, which has all thirteen entries.
    binding = std::make_unique<ZoImProc>(QStringList{fakeFolder("full")});
    // A second QLibrary on the same file reaches the already loaded library, so the control
    // functions share the fake's state with the binding's entries.
    QLibrary controls(binding->library->fileName());
    setResult = reinterpret_cast<void (*)(int32_t)>(controls.resolve("zoFakeSetResult"));
    setEnlarged = reinterpret_cast<void (*)(int32_t, int32_t, int32_t, int32_t)>(
        controls.resolve("zoFakeSetEnlargedRegion"));
    reset = reinterpret_cast<void (*)()>(controls.resolve("zoFakeReset"));
    calls = reinterpret_cast<int32_t (*)()>(controls.resolve("zoFakeCalls"));
    lastMode = reinterpret_cast<int32_t (*)()>(controls.resolve("zoFakeLastMode"));
    lastRequest =
        reinterpret_cast<const ZOPSStructMsk2* (*)()>(controls.resolve("zoFakeLastRequest"));
    // ASSERT inside SetUp stops the test when the fake lacks any control entry.
    ASSERT_TRUE(setResult && setEnlarged && reset && calls && lastMode && lastRequest);
    // Brings the fake back to its starting state, so calls() counts from zero in each test.
    reset();
  }

  // The defaults are no local flag, no recovery and merge rule 2.
  int compute(QRect& region, ProgressLog* log, bool local = false, bool recover = false,
              int merge = 2)
  {
    return binding->computeAlpha(region, &colour, &map, &out, &aux, log, local, recover, merge);
  }
  int recoverFg(QRect& region, ProgressLog* log, bool hq)
  {
    // Recovery is always asked here with local off.
    return binding->recoverForeground(region, &colour, &map, &out, log, false, hq);
  }

  std::unique_ptr<ZoImProc> binding;
  void (*setResult)(int32_t) = nullptr;
  void (*setEnlarged)(int32_t, int32_t, int32_t, int32_t) = nullptr;
  void (*reset)() = nullptr;
  int32_t (*calls)() = nullptr;
  int32_t (*lastMode)() = nullptr;
  const ZOPSStructMsk2* (*lastRequest)() = nullptr;

  // All four images are 40x20, the map that every region is clipped to.
  QImage colour{40, 20, QImage::Format_ARGB32};
  QImage map{40, 20, QImage::Format_Grayscale8};
  QImage out{40, 20, QImage::Format_ARGB32};
  QImage aux{40, 20, QImage::Format_Grayscale8};
};

TEST_F(ZoImProcFake, EmptyRegionCallsNothing)
{
  ProgressLog log;
  // The three empty cases: a default QRect, an inverted one (right 4 < left 5) and one wholly off
  // the 40x20 map.
  for (QRect region : {QRect(), QRect(QPoint(5, 5), QPoint(4, 9)), QRect(100, 100, 5, 5)}) {
    const QRect before = region;
    EXPECT_EQ(compute(region, &log), 0);
    EXPECT_EQ(recoverFg(region, &log, false), 0);
    EXPECT_EQ(region, before);
  }
  // None of the cases reached the engine or the receiver.
  EXPECT_EQ(calls(), 0);
  EXPECT_TRUE(log.calls.empty());
  EXPECT_FALSE(binding->computed);
}

TEST_F(ZoImProcFake, ComputeRequestHoldsTheClippedRegionAndTheSwitches)
{
  ProgressLog log;
  // With hqCompute off the entry receives mode 0, checked below.
  binding->hqCompute = false;
  QRect region(-5, 3, 20, 100);  // reaches past the map's left and bottom edges
  // The fake answers this enlarged region, which the binding must hand back.
  setEnlarged(1, 2, 30, 15);
  ASSERT_EQ(compute(region, &log, true, true, 1), 0);

  const ZOPSStructMsk2& request = *lastRequest();
  EXPECT_EQ(request.image, colour.bits());
  EXPECT_EQ(request.imageStride, colour.bytesPerLine());
  EXPECT_EQ(request.map, map.bits());
  EXPECT_EQ(request.mapStride, map.bytesPerLine());
  EXPECT_EQ(request.output, out.bits());
  EXPECT_EQ(request.aux, aux.bits());
  EXPECT_EQ(request.auxStride, aux.bytesPerLine());
  EXPECT_EQ(request.width, 40);
  EXPECT_EQ(request.height, 20);
  EXPECT_EQ(QRect(request.roiX, request.roiY, request.roiWidth, request.roiHeight),
            QRect(0, 3, 15, 17));
  // local set gives flags 4; recover and merge 1 arrive as recoverAfter 1 and mergeRule 1.
  EXPECT_EQ(request.flags, 4);
  EXPECT_EQ(request.recoverAfter, 1);
  EXPECT_EQ(request.mergeRule, 1);
  EXPECT_EQ(lastMode(), 0);

  // The engine's region comes back, and the mask counts as computed.
  EXPECT_EQ(region, QRect(1, 2, 30, 15));
  EXPECT_TRUE(binding->computed);
  // The engine's progress is forwarded; the binding ends it with 100 of 100.
  ASSERT_FALSE(log.calls.empty());
  // The fake's first report, 0 of 1000000, reaches the log unchanged through progProc.
  EXPECT_EQ(log.calls.front(), std::make_pair(0L, 1000000L));
  EXPECT_EQ(log.calls.back(), std::make_pair(100L, 100L));
}

TEST_F(ZoImProcFake, FailedComputeKeepsRegionAndComputedFlag)
{
  // Each pair is an engine result and the code the binding must answer for it.
  const std::pair<int, int> cases[] = {{ZO_ERR_NO_MARKS, 3},      {ZO_ERR_TOO_LARGE, 6},
                                       {ZO_ERR_OUT_OF_MEMORY, 7}, {ZO_ERR_UNKNOWN, 1},
                                       {ZO_ERR_IMAGE_ALLOC, 1},   {ZO_ERR_BAD_ARGUMENT, 1}};
  // The fake would answer the whole map, so a region still equal to (2, 2, 5, 5) proves that
  // failures ignore it.
  setEnlarged(0, 0, 40, 20);
  for (const auto& [engine, code] : cases) {
    setResult(engine);
    QRect region(2, 2, 5, 5);
    ProgressLog log;
    EXPECT_EQ(compute(region, &log), code) << engine;
    EXPECT_EQ(region, QRect(2, 2, 5, 5));
    EXPECT_FALSE(binding->computed);
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.back(), std::make_pair(100L, 100L));
  }
  // Success then failure: the failure leaves computed true, since only a success writes the flag.
  setResult(ZO_OK);
  QRect region(2, 2, 5, 5);
  EXPECT_EQ(compute(region, nullptr), 0);
  EXPECT_TRUE(binding->computed);
  setResult(ZO_ERR_NO_MARKS);
  EXPECT_EQ(compute(region, nullptr), 3);
  EXPECT_TRUE(binding->computed);
}

TEST_F(ZoImProcFake, NullReceiverGetsNoCallsAndTheEngineNoCallback)
{
  QRect region(0, 0, 40, 20);
  EXPECT_EQ(compute(region, nullptr), 0);
  // The binding still installs progProc, but with null data it forwards nothing.
  EXPECT_EQ(lastRequest()->progData, nullptr);
  EXPECT_EQ(recoverFg(region, nullptr, true), 0);
  EXPECT_EQ(recoverFg(region, nullptr, false), 0);
}

TEST_F(ZoImProcFake, RecoveryRequestAndProgress)
{
  // Standard quality: the entry reports nothing, the binding brings the display to its end.
  ProgressLog standard;
  QRect region(10, 5, 10, 5);
  EXPECT_EQ(recoverFg(region, &standard, false), 0);
  // aux null and auxStride 0 come from the zeroed request, as recovery never sets them.
  const ZOPSStructMsk2& request = *lastRequest();
  EXPECT_EQ(request.aux, nullptr);
  EXPECT_EQ(request.auxStride, 0);
  EXPECT_EQ(request.mergeRule, 0);
  EXPECT_EQ(request.recoverAfter, 1);
  EXPECT_EQ(request.flags, 0);
  EXPECT_EQ(QRect(request.roiX, request.roiY, request.roiWidth, request.roiHeight), region);
  // Exactly one report, the binding's own closing 100 of 100.
  ASSERT_EQ(standard.calls.size(), 1u);
  EXPECT_EQ(standard.calls[0], std::make_pair(100L, 100L));

  // High quality: the entry's own progress only, ending at all of it.
  ProgressLog high;
  EXPECT_EQ(recoverFg(region, &high, true), 0);
  // Three reports, all from the fake's high-quality entry; the binding adds none on this path.
  ASSERT_EQ(high.calls.size(), 3u);
  EXPECT_EQ(high.calls.back(), std::make_pair(1000000L, 1000000L));

  // An entry answering 0 means the recovery was cancelled; neither the region nor the
  // computed flag changes.
  setResult(0);
  // 0 becomes CodeCancelled on both paths, where computeCode alone would give 1.
  EXPECT_EQ(recoverFg(region, &high, true), 8);
  EXPECT_EQ(recoverFg(region, &high, false), 8);
  EXPECT_EQ(region, QRect(10, 5, 10, 5));
  EXPECT_FALSE(binding->computed);
}

TEST(ZoImProcProgress, ForwardsToTheReceiverAndAnswersOne)
{
  ProgressLog log;
  // The values pass through unchanged, widened to long.
  EXPECT_EQ(ZoImProc::progProc(250000, 1000000, &log), 1);
  // Null data: no call is made, yet the answer is still 1.
  EXPECT_EQ(ZoImProc::progProc(3, 4, nullptr), 1);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0], std::make_pair(250000L, 1000000L));
}

// A photo composed as a F + (1 - a) B with a ramp of a over columns [90, 105), and its map:
// keep left of the ramp, cut right of it, the ramp's columns (with a margin) to compute.
struct RampPhoto {
  QImage colour, map, out, aux;
  RampPhoto(int width, int height)
      : colour(width, height, QImage::Format_ARGB32),
        map(width, height, QImage::Format_Grayscale8),
        out(width, height, QImage::Format_ARGB32),
        aux(width, height, QImage::Format_Grayscale8)
  {
    const QColor fg(220, 60, 40), bg(30, 90, 200);
    for (int y = 0; y < height; ++y) {
      uchar* m = map.scanLine(y);
      for (int x = 0; x < width; ++x) {
        // Full foreground left of column 90, background from column 105, and a linear ramp
        // between: column 97 gives a = 8/15, column 104 gives 1/15.
        const double a = x < 90 ? 1.0 : x >= 105 ? 0.0 : (105 - x) / 15.0;
        colour.setPixel(x, y,
                        qRgb(int(a * fg.red() + (1 - a) * bg.red() + 0.5),
                             int(a * fg.green() + (1 - a) * bg.green() + 0.5),
                             int(a * fg.blue() + (1 - a) * bg.blue() + 0.5)));
        // The compute band, columns 87 to 107, is three columns wider than the ramp on each side.
        m[x] = x < 87 ? ZO_MAP_KEEP : x >= 108 ? ZO_MAP_CUT : ZO_MAP_COMPUTE;
      }
    }
    // out starts as the photo and aux as a copy of the map, the forms computeAlpha expects.
    out = colour.copy();
    aux = map.copy();
  }
};

TEST(ZoImProcRealEngine, SmallRegionComesBackEnlargedAndProgressEnds)
{
  zoTestUseRealEngine();
  ZoImProc& binding = *gZoLib_p;
  // The shared binding is reset first, since earlier tests may have left computed true or
  // hqCompute changed.
  binding.computed = false;
  binding.hqCompute = false;
  RampPhoto photo(200, 60);
  // Holds keep and cut marks, but is far below the engine's minimum compute size.
  const QRect selection(80, 10, 40, 40);
  QRect region = selection;
  ProgressLog log;
  ASSERT_EQ(binding.computeAlpha(region, &photo.colour, &photo.map, &photo.out, &photo.aux, &log,
                                 false, false, 2),
            0);
  EXPECT_TRUE(binding.computed);
  // Grown, and within the photo.
  EXPECT_TRUE(region.contains(selection));
  EXPECT_TRUE(photo.map.rect().contains(region));
  EXPECT_GT(region.width(), selection.width());
  EXPECT_GT(region.height(), selection.height());
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back(), std::make_pair(100L, 100L));
  // The ramp's middle is neither keep nor cut any more.
  const int middle = photo.map.constScanLine(30)[97];
  EXPECT_GT(middle, 40);
  EXPECT_LT(middle, 215);
}

TEST(ZoImProcRealEngine, RegionWithoutMarksAnswersCode3)
{
  zoTestUseRealEngine();
  RampPhoto photo(200, 60);
  photo.map.fill(ZO_MAP_COMPUTE);
  photo.aux.fill(ZO_MAP_COMPUTE);
  QRect region(0, 0, 200, 60);
  // The shared binding's flag is read first because earlier tests may have set it; a failed
  // compute must leave it unchanged.
  const bool before = gZoLib_p->computed;
  EXPECT_EQ(gZoLib_p->computeAlpha(region, &photo.colour, &photo.map, &photo.out, &photo.aux,
                                   nullptr, false, false, 2),
            3);
  EXPECT_EQ(gZoLib_p->computed, before);
}

}  // namespace
