// ToolState, the tool state machine of the main window, without widgets: it keeps the current tool
// and the mouse mode, brush mode and trimap value last given to the canvases, and turns each event
// of the tool panel (a tool, a brush tab, a canvas's pick-then-paint step, sticky mode, the Space
// key, a reset) into a ToolUpdate that says what the window writes into every canvas, which tip it
// shows and which button pictures change. The window applies an update to the canvases of all
// panes in pane order; ToolState never touches a widget.
//
// Tool ids: 0 KEEP brush, 1 CUT brush, 2 COMPUTE brush, 3-5 fills (KEEP, CUT, COMPUTE), 6
// selection, 7 hand, 8 Dual Color Brush, 9 Foreground Brush, 10 Background Brush. Mouse and brush
// modes are ZoImage::MMODE and ZoImage::BRUSHMODE values; trimap values 0 cut, 1 keep, 2 compute, 3
// dual-colour stroke.
#ifndef TOOL_STATE_H
#define TOOL_STATE_H

#include <QString>

#include <optional>
#include <vector>

// The cursor a canvas shows for a mouse mode and brush mode (what ZoImage::setMyCursor picks).
enum class ToolCursor {
  Unchanged,     // the update leaves the cursors alone
  None,          // the default arrow
  Brush,         // the brush circle (trimap-value colour, or the colour brush's)
  Fill,          // the fill picture of the trimap value
  Cross,         // selection
  OpenHand,      // pan
  PointingHand,  // colour pick
  PickFg,        // foreground colour picker
  PickBg,        // background colour picker
};

// A tool button picture to set: ":/resources/images/..." for tool id `id`.
struct ToolButtonImage {
  int id = 0;
  QString path;
  bool operator==(const ToolButtonImage& o) const { return id == o.id && path == o.path; }
};

// What the window does after an event. Fields left empty or false change nothing; the values to
// write are ToolState's members after the event.
struct ToolUpdate {
  bool mouseMode = false;   // write ToolState::mouseMode into every canvas
  bool brushMode = false;   // write ToolState::brushMode into every canvas
  bool trimapCode = false;  // write ToolState::trimapCode into every canvas (tmValue)
  bool radius = false;      // setLineWidth(radiusForSize(brush size)) on every canvas
  bool sticky = false;      // write ToolState::sticky into every canvas
  bool colorRange = false;  // hand the colour-range slider's value to the document
  // The cursor every canvas shows afterwards (set with setMyCursor for the mouse mode).
  ToolCursor cursor = ToolCursor::Unchanged;
  std::optional<QString> tip;               // the status tip to write (translated)
  std::vector<ToolButtonImage> images;      // tool button pictures, in the order to set them
  std::vector<QString> tabImages;           // Primary, Color Range, Transparency tab pictures
  std::optional<int> clickTool;             // click this tool's button as a user would
  std::optional<int> checkTool;             // check this tool's button without its signal
};

class ToolState {
 public:
  // The state at the window's start: COMPUTE brush, paint, trimap value 2, sticky off.
  ToolState() = default;

  // The radius the canvases get for a brush size: (size - 1) / 2, truncated.
  static int radiusForSize(int size) { return (size - 1) / 2; }
  // The cursor of a mouse mode and brush mode.
  static ToolCursor cursorFor(int mouseMode, int brushMode);
  // The tip of a colour brush (8 to 10) in brush mode bm; empty when that step has none.
  static QString colourBrushTip(int tool, int bm);
  // The start tip, written once by the window's construction.
  static QString startTip();

  // A tool button was clicked (also the current one again: a colour brush restarts at its first
  // pick). Ids outside 0 to 10 change only currentTool.
  ToolUpdate selectTool(int id);
  // A brush tab was chosen (0 Primary, 1 Color Range, 2 Transparency): the tab pictures and the
  // tab's default tool to click (2, 9, 8). Other ids: nothing.
  ToolUpdate selectTab(int idx);
  // A canvas stepped its colour brush to bm: every canvas follows; the tip of the new step.
  ToolUpdate canvasBrushModeChanged(int bm);
  // Sticky mode on or off (settings at start and after the preferences).
  ToolUpdate setSticky(bool on);
  // The Space key: pressed saves the tool and pans; released restores the saved tool, keeping a
  // colour brush's pick step. `checkedTool` is the tool group's checked id at the press.
  ToolUpdate spacePressed(int checkedTool);
  ToolUpdate spaceReleased();
  // A reset of the trimap (0 to KEEP, 1 to CUT, 2 to COMPUTE): its tip, the COMPUTE brush current
  // (checked without the group's signal) with the paint brush mode and trimap value 2. Other ids:
  // nothing.
  ToolUpdate reset(int id);

  int currentTool = 2;
  int mouseMode = 1;   // MM_BRUSH
  int brushMode = 0;   // BM_PAINT
  int trimapCode = 2;  // the window's brushValue
  bool sticky = false;

 private:
  // The brush, fill, selection and pan steps of a tool id 0 to 7 (the tool click without its
  // button pictures); false for other ids.
  bool applyBasicTool(int id, ToolUpdate& u);
  void setBrush(int mm, int bm, int code, ToolUpdate& u);
  void buttonImages(int oldTool, int newTool, ToolUpdate& u) const;
};

#endif  // TOOL_STATE_H
