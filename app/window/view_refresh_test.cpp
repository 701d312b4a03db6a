#include "view_refresh.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "zo_image_data.h"

namespace {

// Panes with fixed rendering modes that record each render and the value it read.
struct FakePanes {
  explicit FakePanes(std::vector<int> modes) : modes(std::move(modes)), renders(this->modes.size())
  {
  }
  ViewRefresh::Panes panes()
  {
    return {[this] { return int(modes.size()); }, [this](int i) { return modes[i]; },
            [this](int i) {
              ++renders[i];
              seen.push_back(value);
            },
            nullptr};
  }
  std::vector<int> modes;
  std::vector<int> renders;
  std::vector<int> seen;  // `value` as each render read it
  int value = 0;          // what the handlers store at once
};

void runPostedEvents()
{
  QCoreApplication::sendPostedEvents();
}

TEST(ViewRefreshTest, MovesOfOnePassRenderOnceWithTheLastValues)
{
  FakePanes p({1, 5, 3});  // Trimap, Mask, Keep
  ViewRefresh refresh(p.panes());
  for (int v = 1; v <= 5; ++v) {
    p.value = v;
    refresh.request(ViewRefresh::kMaskModes);
  }
  EXPECT_EQ(p.renders, (std::vector<int>{0, 0, 0}));  // nothing before the pass ends
  runPostedEvents();
  EXPECT_EQ(p.renders, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(p.seen, (std::vector<int>{5, 5}));
  EXPECT_EQ(refresh.pendingModes(), 0u);
  // A later pass renders again.
  p.value = 6;
  refresh.request(ViewRefresh::kMaskModes);
  runPostedEvents();
  EXPECT_EQ(p.renders, (std::vector<int>{0, 2, 2}));
  runPostedEvents();
  EXPECT_EQ(p.renders, (std::vector<int>{0, 2, 2}));
}

// Two panes in the same mode: the first renders, the second takes a copy of it.
TEST(ViewRefreshTest, SecondPaneInAModeTakesACopy)
{
  FakePanes p({3, 5, 0, 3});  // the four-pane layout with Keep in the first pane
  ViewRefresh::Panes panes = p.panes();
  std::vector<std::pair<int, int>> copies;
  panes.copy = [&](int from, int to) { copies.emplace_back(from, to); };
  ViewRefresh refresh(panes);
  refresh.request(ViewRefresh::modeBit(3) | ViewRefresh::modeBit(4));
  runPostedEvents();
  EXPECT_EQ(p.renders, (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(copies, (std::vector<std::pair<int, int>>{{0, 3}}));
  // Without a copy both render.
  FakePanes q({3, 5, 0, 3});
  ViewRefresh plain(q.panes());
  plain.request(ViewRefresh::modeBit(3));
  runPostedEvents();
  EXPECT_EQ(q.renders, (std::vector<int>{1, 0, 0, 1}));
}

TEST(ViewRefreshTest, OnlyPanesWhoseModeReadsTheValuesRender)
{
  struct Case {
    std::vector<int> modes;
    unsigned request;
    std::vector<int> renders;
  };
  const Case cases[] = {
      {{0, 1, 5, 3}, ViewRefresh::kMaskModes, {0, 0, 1, 1}},
      {{0, 1, 5, 3}, ViewRefresh::kKeepModes, {0, 0, 0, 1}},
      {{0, 1, 5, 4}, ViewRefresh::kKeepModes, {0, 0, 0, 0}},  // no Keep pane: nothing
      {{4, 3}, ViewRefresh::kMaskModes, {1, 1}},
      {{1, 0}, ViewRefresh::kMaskModes | ViewRefresh::kKeepModes, {0, 0}},
      {{3, 5}, ViewRefresh::kKeepModes | ViewRefresh::modeBit(5), {1, 1}},
  };
  for (const Case& c : cases) {
    FakePanes p(c.modes);
    ViewRefresh refresh(p.panes());
    refresh.request(c.request);
    runPostedEvents();
    EXPECT_EQ(p.renders, c.renders);
  }
}

TEST(ViewRefreshTest, HeldRefreshRendersOnceAfterTheRelease)
{
  FakePanes p({5, 3});
  ViewRefresh refresh(p.panes());
  refresh.request(ViewRefresh::kKeepModes);
  refresh.setHeld(true);  // a run starts before the posted render comes
  p.value = 7;
  refresh.request(ViewRefresh::kMaskModes);
  runPostedEvents();  // the run's progress lets events through
  EXPECT_EQ(p.renders, (std::vector<int>{0, 0}));
  EXPECT_EQ(refresh.pendingModes(), ViewRefresh::kMaskModes);
  refresh.setHeld(false);
  EXPECT_EQ(p.renders, (std::vector<int>{0, 0}));
  runPostedEvents();
  EXPECT_EQ(p.renders, (std::vector<int>{1, 1}));
  EXPECT_EQ(p.seen, (std::vector<int>{7, 7}));
  // Releasing with nothing pending posts nothing.
  refresh.setHeld(true);
  refresh.setHeld(false);
  runPostedEvents();
  EXPECT_EQ(p.renders, (std::vector<int>{1, 1}));
}

// The deferred render draws the same pixels as a render of the final values at once.
TEST(ViewRefreshTest, DeferredRenderGivesTheSamePixelsOverTheRealEngine)
{
  zoTestUseRealEngine();
  const int w = 61, h = 37, pictureBpl = 4 * w + 4, mapBpl = w + 3;
  std::vector<unsigned char> picture(size_t(h) * pictureBpl), map(size_t(h) * mapBpl);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* px = &picture[size_t(y) * pictureBpl + 4 * x];
      px[0] = static_cast<unsigned char>(x * 4);
      px[1] = static_cast<unsigned char>(y * 7);
      px[2] = static_cast<unsigned char>((x * y) & 0xff);
      px[3] = 255;
      map[size_t(y) * mapBpl + x] = static_cast<unsigned char>((x * 255) / (w - 1));
    }
  }
  const std::vector<int> modes = {1, 5, 3, 4};
  std::vector<QImage> views(modes.size(), QImage(w, h, QImage::Format_ARGB32));
  for (QImage& v : views) v.fill(0);
  ZoImageData doc(nullptr);
  doc.setup(w, h, picture.data(), pictureBpl, map.data(), mapBpl, &views[0]);
  std::vector<int> renders(modes.size());
  auto renderPane = [&](int i, std::vector<QImage>& into) {
    doc.viewImage = &into[i];
    doc.viewMode = modes[i];
    QRect whole(0, 0, w, h);
    doc.makeViewImage(whole);
  };
  for (size_t i = 0; i < modes.size(); ++i) renderPane(int(i), views);
  const QImage trimapBefore = views[0].copy();
  const QImage maskBefore = views[1].copy();

  ViewRefresh refresh({[&] { return int(modes.size()); }, [&](int i) { return modes[i]; },
                       [&](int i) {
                         ++renders[i];
                         renderPane(i, views);
                       },
                       nullptr});
  // The immediate way: every move renders the panes that read it at once.
  std::vector<QImage> reference = views;
  for (QImage& v : reference) v.detach();
  auto immediately = [&](unsigned modeSet) {
    for (size_t i = 0; i < modes.size(); ++i) {
      if (modeSet & ViewRefresh::modeBit(modes[i])) renderPane(int(i), reference);
    }
  };
  // Five moves of the refinement controls in one pass; the handlers store at once.
  doc.setTrimapThreshold(240, 20);
  refresh.request(ViewRefresh::kMaskModes);
  immediately(ViewRefresh::kMaskModes);
  doc.edgeGain = 1.5f;
  refresh.request(ViewRefresh::kMaskModes);
  immediately(ViewRefresh::kMaskModes);
  doc.edgeShift = 2;
  refresh.request(ViewRefresh::kMaskModes);
  immediately(ViewRefresh::kMaskModes);
  doc.setTrimapThreshold(200, 60);
  refresh.request(ViewRefresh::kMaskModes);
  immediately(ViewRefresh::kMaskModes);
  doc.satLevel = 40;
  refresh.request(ViewRefresh::kKeepModes);
  immediately(ViewRefresh::kKeepModes);
  EXPECT_EQ(renders, (std::vector<int>{0, 0, 0, 0}));
  runPostedEvents();
  EXPECT_EQ(renders, (std::vector<int>{0, 1, 1, 1}));

  for (size_t i = 1; i < modes.size(); ++i) EXPECT_EQ(views[i], reference[i]) << "pane " << i;
  EXPECT_EQ(views[0], trimapBefore);
  EXPECT_NE(views[1], maskBefore);  // the moves did change what the Mask pane shows
}

// What a pane renders of a deferred render (the image pixels it shows at 100 % and above, the
// pixels nearest to its screen pixels below) equals the whole picture's render at those pixels,
// for every view mode and shaping: the shaped map is that of the whole picture.
TEST(ViewRefreshTest, VisiblePartsAndSamplesGiveTheWholeRendersPixels)
{
  zoTestUseRealEngine();
  const int w = 233, h = 157, pictureBpl = 4 * w + 8, mapBpl = w + 5;
  std::vector<unsigned char> picture(size_t(h) * pictureBpl), map(size_t(h) * mapBpl);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* px = &picture[size_t(y) * pictureBpl + 4 * x];
      px[0] = static_cast<unsigned char>(x * 3 + y);
      px[1] = static_cast<unsigned char>(y * 5);
      px[2] = static_cast<unsigned char>((x * y) & 0xff);
      px[3] = 255;
      // A soft disc with keep and cut marks around it.
      const double d = std::hypot(x - 110.0, y - 80.0);
      map[size_t(y) * mapBpl + x] =
          d < 30 ? 255 : (d > 60 ? (x < 20 ? 0 : 2) : static_cast<unsigned char>(2 * (60 - d) * 4));
    }
  }
  QImage reference(w, h, QImage::Format_ARGB32), partial(w, h, QImage::Format_ARGB32);
  ZoImageData doc(nullptr);
  doc.setup(w, h, picture.data(), pictureBpl, map.data(), mapBpl, &reference);
  // Recovered colours that differ from the picture.
  doc.workImage->fill(qRgb(10, 200, 90));

  struct Setting {
    int high, low;
    float gain;
    int shift, recovery, desaturation;
  };
  const Setting settings[] = {{255, 0, 0.0f, 0, 0, 0},     {215, 20, 0.0f, 0, 0, 0},
                              {255, 0, 0.4f, 0, 60, 0},    {185, 0, 0.7f, 4, 0, 50},
                              {155, 50, 0.0f, -5, 40, 100}};
  // Columns and rows a canvas shows at 37 % with the picture's origin at (-9, 4) on screen.
  QVector<int> xs, ys;
  for (int u = 0; u < 100; ++u) {
    const int x = int(std::floor((u + 0.5 + 9) / 0.37));
    if (x < w) xs.push_back(x);
  }
  for (int v = 0; v < 70; ++v) {
    const int y = int(std::floor((v + 0.5 - 4) / 0.37));
    if (y >= 0 && y < h) ys.push_back(y);
  }
  const QRect visible(37, 21, 120, 90);
  for (const Setting& s : settings) {
    for (int mode : {1, 3, 4, 5}) {
      for (bool board : {true, false}) {
        for (float zoom : {0.37f, 0.05f, 2.0f}) {
          doc.setTrimapThreshold(s.high, s.low);
          doc.edgeGain = s.gain;
          doc.edgeShift = s.shift;
          doc.fgBlendRatio = s.recovery;
          doc.satLevel = s.desaturation;
          doc.checkerboard = board;
          doc.onZoomChanged(zoom);
          doc.viewMode = mode;
          doc.viewImage = &reference;
          QRect whole(0, 0, w, h);
          doc.makeViewImage(whole);

          const QString where = QStringLiteral("mode %1 board %2 zoom %3 high %4 gain %5 shift %6")
                                    .arg(mode).arg(board).arg(zoom).arg(s.high).arg(s.gain)
                                    .arg(s.shift);
          QImage samples;
          doc.renderSamples(xs, ys, samples);
          ASSERT_EQ(samples.size(), QSize(int(xs.size()), int(ys.size())));
          int differing = 0;
          for (int j = 0; j < ys.size(); ++j)
            for (int i = 0; i < xs.size(); ++i)
              differing += samples.pixel(i, j) != reference.pixel(xs[i], ys[j]);
          EXPECT_EQ(differing, 0) << where.toStdString();

          partial.fill(0);
          doc.viewImage = &partial;
          doc.renderViewNow(visible);
          differing = 0;
          for (int y = visible.top(); y <= visible.bottom(); ++y)
            for (int x = visible.left(); x <= visible.right(); ++x)
              differing += partial.pixel(x, y) != reference.pixel(x, y);
          EXPECT_EQ(differing, 0) << "visible part, " << where.toStdString();
        }
      }
    }
  }
}

// A large render is left to the pane: makeViewImage tells what it did not render, and renders
// below the size at once, telling what it rendered.
TEST(ViewRefreshTest, LargeRendersAreLeftToThePane)
{
  zoTestUseRealEngine();
  const int w = 40, h = 30;
  std::vector<unsigned char> picture(size_t(h) * w * 4, 200), map(size_t(h) * w, 128);
  QImage view(w, h, QImage::Format_ARGB32);
  view.fill(0);
  ZoImageData doc(nullptr);
  doc.setup(w, h, picture.data(), w * 4, map.data(), w, &view);
  std::vector<QRect> outdated, rendered;
  doc.viewTracking.outdated = [&](const QRect& r) { outdated.push_back(r); };
  doc.viewTracking.rendered = [&](const QRect& r) { rendered.push_back(r); };
  doc.deferPixels = 100;
  doc.viewMode = 5;
  view.fill(0);
  QRect big(0, 0, w, h), small(3, 4, 9, 11);
  doc.makeViewImage(big);
  EXPECT_EQ(outdated, std::vector<QRect>{big});
  EXPECT_TRUE(rendered.empty());
  EXPECT_EQ(view.pixel(20, 20), 0u);  // nothing drawn
  doc.makeViewImage(small);
  EXPECT_EQ(rendered, std::vector<QRect>{small});
  EXPECT_EQ(view.pixel(5, 5), qRgb(128, 128, 128));
  doc.renderViewNow(big);
  EXPECT_EQ(rendered.back(), big);
  EXPECT_EQ(outdated.size(), 1u);
}

}  // namespace
