/*
 * Checks ToolState as a table of events. Each row runs a setup chain of tool clicks and canvas
 * steps on a fresh state, then one event, and compares the resulting tool, mouse mode, brush mode,
 * trimap value, cursor and tip. A second test carries one state through several events in order,
 * so each step depends on the ones before it. It checks the button and tab pictures, the click and
 * check requests, the colour-range and radius flags, the size-to-radius arithmetic and sticky
 * mode.
 */
#include "tool_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// Mouse modes as ToolState writes them; kHair, kFgBrush and kBgBrush are the modes of tools 8, 9
// and 10.
constexpr int kBrush = 1, kFill = 2, kSelect = 3, kPan = 4, kHair = 6, kFgBrush = 7, kBgBrush = 8;
constexpr int kPaint = 0, kPickFg = 1, kPickBg = 2;
constexpr int kKeep = -1;  // "the value the setup left"

// Shared by every pick step of the three colour brushes. Unlike the tool tips, they end without a
// space, and the comparison is exact.
const char* const kPickFgTip = "Pick a foreground color";
const char* const kPickBgTip = "Pick a background color";

using Step = std::function<ToolUpdate(ToolState&)>;

// Clicks tool button `id`; ids outside 0 to 10 are allowed, to check that only currentTool moves.
Step tool(int id)
{
  return [id](ToolState& s) { return s.selectTool(id); };
}
// Stands for a canvas that has stepped its colour brush to `bm`, as after a pick or the end of a
// stroke.
Step canvasStep(int bm)
{
  return [bm](ToolState& s) { return s.canvasBrushModeChanged(bm); };
}
// Runs `a` and drops its update, so only its state carries over. Nesting builds longer chains:
// then(then(tool(8), canvasStep(kPickBg)), canvasStep(kPaint)) clicks the dual brush, picks the
// foreground, then picks the background.
Step then(Step a, Step b)
{
  return [a, b](ToolState& s) {
    a(s);
    return b(s);
  };
}
// Leaves the default state: tool 2, mouse mode 1, brush mode 0, value 2.
const Step kStart = [](ToolState&) { return ToolUpdate(); };

struct Row {
  const char* name;
  Step setup;
  Step event;
  // The expected currentTool, mouseMode, brushMode and trimapCode after the event.
  int tool, mouseMode, brushMode, code;
  ToolCursor cursor;
  const char* tip;  // nullptr: no tip written
};
// gtest finds this by argument lookup and names a failing row by its name instead of printing its
// bytes.
void PrintTo(const Row& r, std::ostream* os)
{
  *os << r.name;
}

// Rows with a setup check what the event keeps from it. After tool(8), tool(3) keeps brush mode
// kPickFg. After tool(0), tool(6) keeps value 1, and tool(12) changes only the tool, with no
// cursor. Brush mode 7 gives cursor None and no tip. After a space release, the selection keeps
// the default value 2, and a reset with id 3 leaves the background brush untouched.
const Row kRows[] = {
    // Tool selection.
    {"keep brush", kStart, tool(0), 0, kBrush, kPaint, 1, ToolCursor::Brush,
     "Brush over the area that you want to keep. "},
    {"cut brush", kStart, tool(1), 1, kBrush, kPaint, 0, ToolCursor::Brush,
     "Brush over the area that you want to cut. "},
    {"compute brush", tool(0), tool(2), 2, kBrush, kPaint, 2, ToolCursor::Brush,
     "Brush over the area that you want to compute. "},
    {"fill keep keeps the brush mode", tool(8), tool(3), 3, kFill, kPickFg, 1, ToolCursor::Fill,
     "Fill over the area that you want to keep. "},
    {"fill cut", kStart, tool(4), 4, kFill, kPaint, 0, ToolCursor::Fill,
     "Fill over the area that you want to cut. "},
    {"fill compute", kStart, tool(5), 5, kFill, kPaint, 2, ToolCursor::Fill,
     "Fill over the area that you want to compute. "},
    {"selection keeps the value", tool(0), tool(6), 6, kSelect, kPaint, 1, ToolCursor::Cross,
     "Make a selection of a rectangle area. "},
    {"hand", tool(1), tool(7), 7, kPan, kPaint, 0, ToolCursor::OpenHand,
     "Pan image by moving the mouse while hold down the left button. "},
    {"dual colour brush", kStart, tool(8), 8, kHair, kPickFg, 3, ToolCursor::PickFg, kPickFgTip},
    {"foreground brush", kStart, tool(9), 9, kFgBrush, kPickFg, 2, ToolCursor::PickFg,
     kPickFgTip},
    {"background brush", kStart, tool(10), 10, kBgBrush, kPickBg, 2, ToolCursor::PickBg,
     kPickBgTip},
    {"tool outside the table", tool(0), tool(12), 12, kBrush, kPaint, 1, ToolCursor::Unchanged,
     nullptr},
    // The three colour cycles, as the canvas steps them.
    {"dual: foreground picked", tool(8), canvasStep(kPickBg), 8, kHair, kPickBg, 3,
     ToolCursor::PickBg, kPickBgTip},
    {"dual: background picked", then(tool(8), canvasStep(kPickBg)), canvasStep(kPaint), 8, kHair,
     kPaint, 3, ToolCursor::Brush,
     "Brush out the object with specfied Foreground/Background color."},
    {"dual: stroke ended", then(then(tool(8), canvasStep(kPickBg)), canvasStep(kPaint)),
     canvasStep(kPickFg), 8, kHair, kPickFg, 3, ToolCursor::PickFg, kPickFgTip},
    {"foreground: anchor picked", tool(9), canvasStep(kPaint), 9, kFgBrush, kPaint, 2,
     ToolCursor::Brush, "Brush out the foreground within specified color range."},
    {"foreground: stroke ended", then(tool(9), canvasStep(kPaint)), canvasStep(kPickFg), 9,
     kFgBrush, kPickFg, 2, ToolCursor::PickFg, kPickFgTip},
    {"background: anchor picked", tool(10), canvasStep(kPaint), 10, kBgBrush, kPaint, 2,
     ToolCursor::Brush, "Brush out the background within specified color range."},
    {"background: stroke ended", then(tool(10), canvasStep(kPaint)), canvasStep(kPickBg), 10,
     kBgBrush, kPickBg, 2, ToolCursor::PickBg, kPickBgTip},
    {"current colour brush again restarts", then(tool(8), canvasStep(kPickBg)), tool(8), 8, kHair,
     kPickFg, 3, ToolCursor::PickFg, kPickFgTip},
    {"paint step with a basic brush: no tip", tool(1), canvasStep(kPaint), 1, kBrush, kPaint, 0,
     ToolCursor::Brush, nullptr},
    {"brush mode outside 0..2: no tip", tool(8), canvasStep(7), 8, kHair, 7, 3, ToolCursor::None,
     nullptr},
    // Sticky mode only reaches the canvases (they stay in paint after a stroke themselves).
    {"sticky", tool(9), [](ToolState& s) { return s.setSticky(true); }, 9, kFgBrush, kPickFg, 2,
     ToolCursor::Unchanged, nullptr},
    // The Space key.
    {"space pressed", then(tool(8), canvasStep(kPickBg)),
     [](ToolState& s) { return s.spacePressed(8); }, 8, kPan, kPickBg, 3, ToolCursor::OpenHand,
     "Pan image by moving the mouse while hold down the space key. "},
    {"space released: dual brush still waits for the background",
     then(then(tool(8), canvasStep(kPickBg)), [](ToolState& s) { return s.spacePressed(8); }),
     [](ToolState& s) { return s.spaceReleased(); }, 8, kHair, kPickBg, 3, ToolCursor::PickBg,
     kPickBgTip},
    {"space released: foreground brush keeps painting",
     then(then(tool(9), canvasStep(kPaint)), [](ToolState& s) { return s.spacePressed(9); }),
     [](ToolState& s) { return s.spaceReleased(); }, 9, kFgBrush, kPaint, 2, ToolCursor::Brush,
     "Brush out the foreground within specified color range."},
    {"space released: selection", then(tool(6), [](ToolState& s) { return s.spacePressed(6); }),
     [](ToolState& s) { return s.spaceReleased(); }, 6, kSelect, kPaint, 2, ToolCursor::Cross,
     "Make a selection of a rectangle area. "},
    {"space released: fill", then(tool(4), [](ToolState& s) { return s.spacePressed(4); }),
     [](ToolState& s) { return s.spaceReleased(); }, 4, kFill, kPaint, 0, ToolCursor::Fill,
     "Fill over the area that you want to cut. "},
    // Resets make the COMPUTE brush current.
    {"reset to keep while the dual brush waits", then(tool(8), canvasStep(kPickBg)),
     [](ToolState& s) { return s.reset(0); }, 2, kBrush, kPaint, 2, ToolCursor::Brush,
     "Reset the trimap to KEEP. "},
    {"reset to cut", tool(3), [](ToolState& s) { return s.reset(1); }, 2, kBrush, kPaint, 2,
     ToolCursor::Brush, "Reset the trimap to CUT. "},
    {"reset to compute", tool(6), [](ToolState& s) { return s.reset(2); }, 2, kBrush, kPaint, 2,
     ToolCursor::Brush, "Reset the trimap to Unknown. "},
    {"reset id outside 0..2", tool(10), [](ToolState& s) { return s.reset(3); }, 10, kBgBrush,
     kPickBg, 2, ToolCursor::Unchanged, nullptr},
};

class ToolStateTable : public ::testing::TestWithParam<Row> {};

// One case per row of kRows; the name comes from PrintTo.
TEST_P(ToolStateTable, EventGivesModesCodeCursorAndTip)
{
  const Row& r = GetParam();
  ToolState s;
  // The setup's update is dropped; only the state it leaves matters.
  r.setup(s);
  // Only the event's update is checked, against the state after it.
  const ToolUpdate u = r.event(s);
  EXPECT_EQ(s.currentTool, r.tool);
  EXPECT_EQ(s.mouseMode, r.mouseMode);
  EXPECT_EQ(s.brushMode, r.brushMode);
  EXPECT_EQ(s.trimapCode, r.code);
  EXPECT_EQ(u.cursor, r.cursor);
  // A null tip means the event must write none, so an empty tip written by mistake still fails.
  if (r.tip) {
    ASSERT_TRUE(u.tip.has_value());
    EXPECT_EQ(*u.tip, QString(r.tip));
  } else {
    EXPECT_FALSE(u.tip.has_value());
  }
  // Whatever changed a mode or the value is written into the canvases.
  if (u.cursor != ToolCursor::Unchanged) {
    EXPECT_TRUE(u.mouseMode || u.brushMode);
  }
}

INSTANTIATE_TEST_SUITE_P(ToolState, ToolStateTable, ::testing::ValuesIn(kRows));

// Builds the resource path that ToolState puts into ToolButtonImage and tabImages.
QString image(const char* name)
{
  return QString(":/resources/images/") + name;
}

TEST(ToolStateTest, ButtonImagesTabsAndSizes)
{
  ToolState s;
  EXPECT_EQ(s.currentTool, 2);
  EXPECT_EQ(ToolState::startTip(), "Brush over the area that you want to Compute. ");

  // From the start tool 2 to tool 8: the old button goes inactive first, then the new one goes
  // active.
  ToolUpdate u = s.selectTool(8);
  EXPECT_EQ(u.images, (std::vector<ToolButtonImage>{
                          {2, image("brush-primary-compute-inactive.png")},
                          {8, image("button-transparent-brush-active.png")}}));
  EXPECT_TRUE(u.radius);
  EXPECT_FALSE(u.colorRange);
  // Tool 6 has no picture, so only tool 8's inactive picture is set.
  u = s.selectTool(6);  // the selection button shows its state by style sheet
  EXPECT_EQ(u.images,
            (std::vector<ToolButtonImage>{{8, image("button-transparent-brush-inactive.png")}}));
  EXPECT_FALSE(u.radius);
  // Coming from tool 6, only the new button's picture is set. Tool 10 also asks for the
  // colour-range value.
  u = s.selectTool(10);
  EXPECT_EQ(u.images,
            (std::vector<ToolButtonImage>{{10, image("button-color-brush-cut-active.png")}}));
  EXPECT_TRUE(u.colorRange);
  // The reset sets tool 10's plain picture, then tool 2's active one. It checks tool 2 instead of
  // clicking it, so no second selectTool follows.
  u = s.reset(2);
  EXPECT_EQ(u.images, (std::vector<ToolButtonImage>{
                          {10, image("button-color-brush-cut.png")},
                          {2, image("brush-primary-compute-active.png")}}));
  EXPECT_EQ(u.checkTool, 2);
  EXPECT_FALSE(u.clickTool.has_value());

  // The Color Range tab makes the Foreground Brush current, whatever was used last.
  s.selectTool(10);
  // Tab 1 clicks tool 9 even though tool 10 was current.
  u = s.selectTab(1);
  EXPECT_EQ(u.clickTool, 9);
  EXPECT_EQ(u.tabImages, (std::vector<QString>{image("button-primary-brush.png"),
                                               image("button-color-brush-pressed.png"),
                                               image("button-transparency-brush.png")}));
  EXPECT_EQ(s.selectTab(0).clickTool, 2);
  EXPECT_EQ(s.selectTab(2).clickTool, 8);
  // Tab ids outside 0 to 2 give an empty update.
  u = s.selectTab(3);
  EXPECT_FALSE(u.clickTool.has_value());
  EXPECT_TRUE(u.tabImages.empty());

  // Pairs of size and radius, truncated: (10 - 1) / 2 = 4, (2 - 1) / 2 = 0, (255 - 1) / 2 = 127.
  const int sizes[][2] = {{1, 0}, {2, 0}, {3, 1}, {10, 4}, {50, 24}, {255, 127}};
  for (const auto& sr : sizes) EXPECT_EQ(ToolState::radiusForSize(sr[0]), sr[1]) << sr[0];

  // Checks both the update's flag and the member the window writes from.
  EXPECT_TRUE(s.setSticky(true).sticky);
  EXPECT_TRUE(s.sticky);
}

}  // namespace
