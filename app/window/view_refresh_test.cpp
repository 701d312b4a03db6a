#include "view_refresh.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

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
            }};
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
                       }});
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

}  // namespace
