// ZoSlider, the labelled slider of the window's panels: a caption, a compact number box and a
// horizontal slider over one numeric setting (Brush Size, Color Range, Edge Hardness, Mask
// Strength, Edge Shift, Recovery, Desaturation), with a range, a default restored by a double-click
// on the caption and a `value` that the owner reads. Owners connect to the inner slider's own
// signals; `sliderChanged` follows every finished change.
//
// The number box (ZoNumberBox) confirms its entry on Return, on keypad Enter and on every loss of
// focus, changed or not, and keeps plain Return and Enter to itself while it has focus, so a
// window shortcut on Return never fires from inside a box. Esc in the box drops the entry: the
// value and the text return to what they were before it. After Return, Enter or Esc the box hands
// the keyboard back to its window, whose keys and shortcuts (tool letters, view keys, Ctrl+Z on
// the map, Esc as CANCEL) then work again. `value` stays within min..max at every moment, also
// while an entry is being typed: owners may read it at any time.
#ifndef ZO_SLIDER_H
#define ZO_SLIDER_H

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <optional>

class QEvent;
class QFocusEvent;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QSlider;

// The number box of a ZoSlider: a QLineEdit that emits `confirmed` on Return, on keypad Enter and
// on every focus loss, and `dropped` on Esc. It accepts the shortcut override of plain Return,
// Enter and Esc, so these keys reach the box before any window shortcut bound to them (Esc is
// CANCEL's). After Return, Enter and Esc it gives the focus to its window.
class ZoNumberBox : public QLineEdit {
  Q_OBJECT

 public:
  explicit ZoNumberBox(QWidget* parent = nullptr);

 signals:
  // The entry is to be taken: Return or Enter was pressed, or the box lost focus.
  void confirmed();
  // Esc was pressed: the entry is to be dropped. The box then leaves (no `confirmed` follows).
  void dropped();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Gives the keyboard to the box's window, without confirming once more on the way out.
  void leave();

  bool leaving = false;
};

class ZoSlider : public QWidget {
  Q_OBJECT

 public:
  // A slider from trunc(min) to trunc(max) with the default `def` as its value; `format` is a
  // printf-like format of which only the fourth character counts ("0" as in "%3.0f": whole
  // numbers in a 4-character box; anything else: two decimals in a 6-character box). With `tracking` false the inner slider
  // reports valueChanged only on release. Neither the slider position nor the box is set: owners
  // call updateSlider.
  ZoSlider(QWidget* parent, QString label, QString tag, double min, double max, double def,
           QString format, bool tracking);

  // Sets the value from code: `value` is v bounded to min..max, the slider moves to its whole
  // part (its own valueChanged reaches the owner's connections when the position changes) and the
  // box shows the bounded value. Emits no signal of its own.
  void updateSlider(double v);

  QSlider* slider = nullptr;         // child
  QLabel* nameLabel = nullptr;       // child
  ZoNumberBox* valueEdit = nullptr;  // child
  QString tag;                       // the owner's tag, unused here
  double minValue = 0.0;
  double maxValue = 0.0;
  double value = 0.0;  // always within minValue..maxValue
  double defaultValue = 0.0;
  QString format;
  bool tracking = true;
  bool integerDisplay = false;

 signals:
  // After a slider release, a slider action, a confirmed entry and a double-click reset.
  void sliderChanged(ZoSlider* slider);

 protected:
  // Swallows wheel events on the inner slider.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Restores the default (a double-click on the caption or the margins; the slider keeps its own).
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private slots:
  // The inner slider moved to i: value and box follow. No signal.
  void setValue(int i);
  void doSliderReleased();
  void doActionTriggered(int action);
  // Every edit of the box: value = the entry read as a number (0 when it is none), bounded.
  void doValueChanged(const QString& valStr);
  void doSliderPressed();
  // A confirmed entry: an entry outside the range shows the bound, the slider moves to the
  // value's whole part, sliderChanged.
  void doEditFinished();
  // A dropped entry (Esc): the value from before the entry, and its text, come back. No signal.
  void doEditDropped();

 private:
  QString displayText(double v) const;
  double bounded(double v) const;

  // The number last typed, unbounded, until the entry is confirmed or the value set otherwise.
  std::optional<double> typedValue;
  // The value when the current entry began (valid while typedValue is set).
  double valueBeforeEntry = 0.0;
};

#endif  // ZO_SLIDER_H
