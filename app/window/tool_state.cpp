/*
 * Turns each tool action (a tool button, a brush tab, a brush-mode change from the canvas, the
 * space bar, a trimap reset) into a ToolUpdate that the caller applies. Each call changes only
 * some of the kept fields (currentTool, mouseMode, brushMode, trimapCode, sticky), and raises the
 * update's flag for each field it changed. Alongside the flags it sets the cursor, the status tip
 * and any button pictures to swap. spaceReleased rebuilds the tool from the currentTool that
 * spacePressed stored, so the two calls go in that order.
 */
#include "tool_state.h"

#include <QCoreApplication>

namespace {

// Mouse and brush modes, as ZoImage numbers them.
constexpr int kBrush = 1, kFill = 2, kSelect = 3, kPan = 4, kColorPick = 5, kHairBrush = 6,
              kFgColorBrush = 7, kBgColorBrush = 8;
// Brush modes within the colour and hair brushes: paint, pick a foreground colour, pick a
// background colour.
constexpr int kPaint = 0, kPickFg = 1, kPickBg = 2;

QString tr(const char* text)
{
  return QCoreApplication::translate("MyMainWindow", text);
}

// The trimap value of the brush and fill tools 0 to 5.
constexpr int kToolCode[6] = {1, 0, 2, 1, 0, 2};

// Indexed by tool ids 0 to 7; the colour brushes 8 to 10 take their tips from colourBrushTip
// instead.
const char* const kToolTips[8] = {
    "Brush over the area that you want to keep. ",
    "Brush over the area that you want to cut. ",
    "Brush over the area that you want to compute. ",
    "Fill over the area that you want to keep. ",
    "Fill over the area that you want to cut. ",
    "Fill over the area that you want to compute. ",
    "Make a selection of a rectangle area. ",
    "Pan image by moving the mouse while hold down the left button. ",
};

// Active and inactive pictures of the tool buttons; ids 6 and 7 show their state by style sheet.
struct ButtonPictures {
  const char* active;
  const char* inactive;
};
// Indexed by tool id 0 to 10; the null pictures of ids 6 and 7 make buttonImages skip those
// buttons.
const ButtonPictures kButtonPictures[11] = {
    {"brush-primary-keep-active.png", "brush-primary-keep-inactive.png"},
    {"brush-primary-cut-active.png", "brush-primary-cut-inactive.png"},
    {"brush-primary-compute-active.png", "brush-primary-compute-inactive.png"},
    {"fill-keep-active.png", "fill-keep-inactive.png"},
    {"fill-cut-active.png", "fill-cut-inactive.png"},
    {"fill-compute-active.png", "fill-compute-inactive.png"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"button-transparent-brush-active.png", "button-transparent-brush-inactive.png"},
    {"button-color-brush-keep-active.png", "button-color-brush-keep.png"},
    {"button-color-brush-cut-active.png", "button-color-brush-cut.png"},
};

QString imagePath(const char* name)
{
  return QStringLiteral(":/resources/images/") + QLatin1String(name);
}

}  // namespace

// For the three colour brush modes the cursor follows the brush mode, so a brush mode outside 0 to
// 2 gives no cursor.
ToolCursor ToolState::cursorFor(int mouseMode, int brushMode)
{
  switch (mouseMode) {
    case kBrush:
      return ToolCursor::Brush;
    case kFill:
      return ToolCursor::Fill;
    case kSelect:
      return ToolCursor::Cross;
    case kPan:
      return ToolCursor::OpenHand;
    case kColorPick:
      return ToolCursor::PointingHand;
    case kHairBrush:
    case kFgColorBrush:
    case kBgColorBrush:
      if (brushMode == kPickFg) return ToolCursor::PickFg;
      if (brushMode == kPickBg) return ToolCursor::PickBg;
      if (brushMode == kPaint) return ToolCursor::Brush;
      return ToolCursor::None;
    default:
      return ToolCursor::None;
  }
}

// Tool 8 has a tip in either pick mode, tool 9 only in foreground pick and tool 10 only in
// background pick; tool 9 in kPickBg, for one, gets an empty string.
QString ToolState::colourBrushTip(int tool, int bm)
{
  if (bm == kPickFg && (tool == 8 || tool == 9)) return tr("Pick a foreground color");
  if (bm == kPickBg && (tool == 8 || tool == 10)) return tr("Pick a background color");
  if (bm == kPaint) {
    if (tool == 8) return tr("Brush out the object with specfied Foreground/Background color.");
    if (tool == 9) return tr("Brush out the foreground within specified color range.");
    if (tool == 10) return tr("Brush out the background within specified color range.");
  }
  return QString();
}

QString ToolState::startTip()
{
  return tr("Brush over the area that you want to Compute. ");
}

// Unlike the fill, select and pan paths, this also flags the radius.
void ToolState::setBrush(int mm, int bm, int code, ToolUpdate& u)
{
  mouseMode = mm;
  brushMode = bm;
  trimapCode = code;
  u.mouseMode = u.brushMode = u.trimapCode = u.radius = true;
  u.cursor = cursorFor(mouseMode, brushMode);
}

// The old button's inactive picture is queued before the new one's active picture, so when both
// ids are the same the active picture comes last.
void ToolState::buttonImages(int oldTool, int newTool, ToolUpdate& u) const
{
  if (oldTool >= 0 && oldTool <= 10 && kButtonPictures[oldTool].inactive) {
    u.images.push_back({oldTool, imagePath(kButtonPictures[oldTool].inactive)});
  }
  if (newTool >= 0 && newTool <= 10 && kButtonPictures[newTool].active) {
    u.images.push_back({newTool, imagePath(kButtonPictures[newTool].active)});
  }
}

// A fill keeps the current brush mode and does not flag it; select and pan change only the mouse
// mode and keep the last trimap code. The result is false for ids outside 0 to 7.
bool ToolState::applyBasicTool(int id, ToolUpdate& u)
{
  if (id < 0 || id > 7) return false;
  if (id <= 2) {
    setBrush(kBrush, kPaint, kToolCode[id], u);
  } else if (id <= 5) {
    mouseMode = kFill;
    trimapCode = kToolCode[id];
    u.mouseMode = u.trimapCode = true;
  } else {
    mouseMode = id == 6 ? kSelect : kPan;
    u.mouseMode = true;
  }
  u.cursor = cursorFor(mouseMode, brushMode);
  u.tip = tr(kToolTips[id]);
  return true;
}

ToolUpdate ToolState::selectTool(int id)
{
  ToolUpdate u;
  const int oldTool = currentTool;
  // currentTool takes any id, even one outside 0 to 10, which then yields only the old button's
  // inactive picture.
  currentTool = id;
  buttonImages(oldTool, id, u);
  if (applyBasicTool(id, u)) return u;
  if (id == 8) {
    // The hair brush writes trimap code 3 and the two colour brushes code 2; each starts in a pick
    // mode, so its first tip asks for a colour.
    setBrush(kHairBrush, kPickFg, 3, u);
  } else if (id == 9) {
    setBrush(kFgColorBrush, kPickFg, 2, u);
    u.colorRange = true;
  } else if (id == 10) {
    setBrush(kBgColorBrush, kPickBg, 2, u);
    u.colorRange = true;
  } else {
    return u;
  }
  u.tip = colourBrushTip(id, brushMode);
  return u;
}

// Changes no state: it returns the three tab pictures, pressed only for idx, and the tool to
// click, so tab 1 leads to tool 9. An idx outside 0 to 2 gives an empty update.
ToolUpdate ToolState::selectTab(int idx)
{
  ToolUpdate u;
  static const int kDefaultTool[3] = {2, 9, 8};
  if (idx < 0 || idx > 2) return u;
  u.tabImages = {imagePath(idx == 0 ? "button-primary-brush-pressed.png" : "button-primary-brush.png"),
                 imagePath(idx == 1 ? "button-color-brush-pressed.png" : "button-color-brush.png"),
                 imagePath(idx == 2 ? "button-transparency-brush-pressed.png"
                                    : "button-transparency-brush.png")};
  u.clickTool = kDefaultTool[idx];
  return u;
}

ToolUpdate ToolState::canvasBrushModeChanged(int bm)
{
  ToolUpdate u;
  brushMode = bm;
  u.brushMode = true;
  u.cursor = cursorFor(mouseMode, brushMode);
  if (bm == kPickFg) {
    u.tip = tr("Pick a foreground color");
  } else if (bm == kPickBg) {
    u.tip = tr("Pick a background color");
  } else if (bm == kPaint && currentTool >= 8 && currentTool <= 10) {
    u.tip = colourBrushTip(currentTool, kPaint);
  }
  return u;
}

ToolUpdate ToolState::setSticky(bool on)
{
  ToolUpdate u;
  sticky = on;
  u.sticky = true;
  return u;
}

ToolUpdate ToolState::spacePressed(int checkedTool)
{
  ToolUpdate u;
  currentTool = checkedTool;
  // Brush mode and trimap code are left untouched so that spaceReleased can bring the tool back.
  mouseMode = kPan;
  u.mouseMode = true;
  u.cursor = ToolCursor::OpenHand;
  u.tip = tr("Pan image by moving the mouse while hold down the space key. ");
  return u;
}

ToolUpdate ToolState::spaceReleased()
{
  ToolUpdate u;
  if (applyBasicTool(currentTool, u)) return u;
  static const int kColourModes[3] = {kHairBrush, kFgColorBrush, kBgColorBrush};
  if (currentTool < 8 || currentTool > 10) return u;
  // The brush mode kept from before the pan is reused, so a colour brush that was painting goes on
  // painting; an empty tip leaves the update's tip unset.
  setBrush(kColourModes[currentTool - 8], brushMode, currentTool == 8 ? 3 : 2, u);
  const QString tip = colourBrushTip(currentTool, brushMode);
  if (!tip.isEmpty()) u.tip = tip;
  return u;
}

ToolUpdate ToolState::reset(int id)
{
  ToolUpdate u;
  static const char* const kResetTips[3] = {"Reset the trimap to KEEP. ", "Reset the trimap to CUT. ",
                                            "Reset the trimap to Unknown. "};
  if (id < 0 || id > 2) return u;
  u.tip = tr(kResetTips[id]);
  // Whatever the tool was, a reset switches to tool 2, the compute brush, and, unlike setBrush,
  // does not flag the radius.
  buttonImages(currentTool, 2, u);
  currentTool = 2;
  u.checkTool = 2;
  mouseMode = kBrush;
  brushMode = kPaint;
  trimapCode = 2;
  u.mouseMode = u.brushMode = u.trimapCode = true;
  u.cursor = ToolCursor::Brush;
  return u;
}
