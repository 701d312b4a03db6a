// ViewRefresh, the window's coalescing of re-renders after a refinement control moves. The
// control's handler stores its value in the document at once and asks for a refresh of the view
// modes that read it; ViewRefresh posts one render for the whole event pass, so several moves
// queued together (a slider dragged quickly, keys held down) render once, with the last values,
// and only the panes whose mode reads the changed values. Each render is of the whole picture,
// exactly what an immediate render would have drawn; on a large picture the document leaves it to
// the pane, which renders only what it shows when it paints (ZoImage), so that a move answers in
// the time of the shown pixels and moves that arrive during a render join the next one.
//
// While held (an engine run is under way and its progress callback lets events through) nothing
// renders; the requests gather and render once, after the hold ends.
#ifndef VIEW_REFRESH_H
#define VIEW_REFRESH_H

#include <QObject>

#include <functional>

class ViewRefresh : public QObject {
  Q_OBJECT

 public:
  // View modes as a bit set: bit m stands for rendering mode m (1 Trimap, 3 Keep, 4 Cut, 5 Mask).
  static constexpr unsigned modeBit(int mode) { return 1u << mode; }
  // The modes that read the thresholds, the edge gain and the edge shift.
  static constexpr unsigned kMaskModes = (1u << 3) | (1u << 4) | (1u << 5);
  // The modes that read the blend ratio and the desaturation level.
  static constexpr unsigned kKeepModes = 1u << 3;

  // What the window provides: its pane count, each pane's rendering mode, and the render of one
  // pane (the whole picture into its view image, then a repaint of its canvas).
  struct Panes {
    std::function<int()> count;
    std::function<int(int pane)> mode;
    std::function<void(int pane)> render;
    // Optional: gives pane `to` the view image just rendered for pane `from` in the same mode
    // (a render of the same mode from the same document gives the same pixels), then repaints.
    std::function<void(int from, int to)> copy;
  };

  explicit ViewRefresh(Panes panes, QObject* parent = nullptr);

  // Asks for a render of every pane whose mode is in `modes`. The first request of an event pass
  // posts the render; later ones join it.
  void request(unsigned modes);
  // Holds or releases the renders. Releasing with requests pending posts their render.
  void setHeld(bool held);
  bool isHeld() const { return held; }
  // The modes waiting for a render.
  unsigned pendingModes() const { return pending; }

 private slots:
  // The posted render: each pane, in pane order, whose mode is pending, once; a second pane in a
  // mode already rendered in this pass takes a copy when the window provides one.
  void flush();

 private:
  void post();

  Panes panes;
  unsigned pending = 0;
  bool posted = false;
  bool held = false;
};

#endif  // VIEW_REFRESH_H
