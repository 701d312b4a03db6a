/*
 * Checks ZoSlider through Qt Test and GoogleTest: entries ended by Return, keypad Enter or focus
 * loss, the bound kept while typing, updates from code, the display format, the state after
 * construction, the wheel, the double-click reset, a drag with tracking off and slider actions.
 * SliderWindow puts one slider and a plain line edit in a window that also carries a Return
 * shortcut, and counts that shortcut, sliderChanged and the owner's valueChanged connection. Each
 * test compares those counts with the slider's value, box text and inner position. Tests that move
 * focus first make the window active.
 */
#include "zo_slider.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A window holding one slider, with a window-wide "Return" shortcut as COMPUTE MASK has, and
// counters for the slider's signals and the owner's connection to the inner slider.
struct SliderWindow {
  SliderWindow(double min, double max, double def, const char* format, bool tracking)
  {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    slider = new ZoSlider(window.get(), "Color Range", "", min, max, def, format, tracking);
    layout->addWidget(slider);
    // The plain line edit gives the focus somewhere to go, which the focus-loss cases need.
    other = new QLineEdit(window.get());
    layout->addWidget(other);
    auto* computeAction = new QAction(window.get());
    // Added to the window with Qt's default window shortcut context, so Return triggers it from
    // any focused child unless that child accepts the shortcut override, as ZoNumberBox does.
    computeAction->setShortcut(QKeySequence(Qt::Key_Return));
    window->addAction(computeAction);
    QObject::connect(computeAction, &QAction::triggered, [this] { ++shortcutFired; });
    // Each emission must carry the slider itself; `changed` counts finished changes.
    QObject::connect(slider, &ZoSlider::sliderChanged, [this](ZoSlider* s) {
      EXPECT_EQ(s, slider);
      ++changed;
    });
    // Counts what an owner connected to the inner slider sees: with tracking off, one update per
    // release or move from code, not one per drag step.
    QObject::connect(slider->slider, &QSlider::valueChanged, [this](int) { ++ownerUpdates; });
  }
  // False when the window is not active before qWaitForWindowActive gives up; callers ASSERT on it
  // because setFocus only gives hasFocus in the active window.
  bool activate()
  {
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get());
  }
  std::unique_ptr<QWidget> window;
  ZoSlider* slider = nullptr;
  QLineEdit* other = nullptr;
  int shortcutFired = 0, changed = 0, ownerUpdates = 0;
};

enum class Confirm { Return, Enter, FocusLoss };

// One confirmed entry: the text typed over the selected box, how it ends, and the value, box text
// and slider position expected afterwards.
struct EntryCase {
  const char* typed;  // nullptr: enter and leave the box without typing
  Confirm confirm;
  double value;
  const char* box;
  int position;
};

// Color Range: 1 to 50, default 10, tracking off, whole numbers; updateSlider(10) first.
const EntryCase kEntryCases[] = {
    {"70", Confirm::Return, 50, "50", 50},
    {"70", Confirm::Enter, 50, "50", 50},
    {"70", Confirm::FocusLoss, 50, "50", 50},
    {"25", Confirm::Return, 25, "25", 25},
    {"abc", Confirm::FocusLoss, 1, "1", 1},
    {"abc", Confirm::Return, 1, "1", 1},
    {"-5", Confirm::Enter, 1, "1", 1},
    {"0", Confirm::Return, 1, "1", 1},
    {nullptr, Confirm::FocusLoss, 10, "10", 10},  // unchanged box: still confirmed
    {nullptr, Confirm::Return, 10, "10", 10},
};

class ZoSliderEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ZoSliderEntryTest, ConfirmsOnReturnEnterAndFocusLossNeverFiringTheWindowShortcut)
{
  const EntryCase& c = GetParam();
  // Color Range settings: tracking off and "%3.0f", so whole numbers in a four-character box.
  SliderWindow w(1, 50, 10, "%3.0f", false);
  ASSERT_TRUE(w.activate());
  w.slider->updateSlider(10);
  // updateSlider(10) may move the inner slider and fire its valueChanged; the count is cleared so
  // only the confirmation's effect is measured.
  w.ownerUpdates = 0;
  w.slider->valueEdit->setFocus();
  ASSERT_TRUE(w.slider->valueEdit->hasFocus());
  if (c.typed) {
    // Selecting first makes the typed text replace "10"; without it "70" would be appended as
    // "1070", which the four-character limit still accepts.
    w.slider->valueEdit->selectAll();
    QTest::keyClicks(w.slider->valueEdit, c.typed);
  }
  switch (c.confirm) {
    case Confirm::Return:
      // Sent to the box while it has focus: the box takes Return's shortcut override, so the
      // window action sees nothing.
      QTest::keyClick(w.slider->valueEdit, Qt::Key_Return);
      break;
    case Confirm::Enter:
      // Keypad Enter arrives as Key_Enter with the keypad modifier, a separate key from Return.
      QTest::keyClick(w.slider->valueEdit, Qt::Key_Enter, Qt::KeypadModifier);
      break;
    case Confirm::FocusLoss:
      // Moving focus to the other line edit makes the box lose focus, which confirms like Return.
      w.other->setFocus();
      break;
  }
  EXPECT_EQ(w.shortcutFired, 0);
  // Out-of-range and unreadable entries end at a bound: "abc" reads as 0 and "-5" as -5, both
  // below 1, so value, box and position become 1.
  EXPECT_DOUBLE_EQ(w.slider->value, c.value);
  EXPECT_EQ(w.slider->valueEdit->text(), QString(c.box));
  EXPECT_EQ(w.slider->slider->value(), c.position);
  // Exactly one sliderChanged per confirmation, also when the box text was never edited.
  EXPECT_EQ(w.changed, 1);
  // The inner slider emits valueChanged only when its position changes: "70" moves it from 10 to
  // 50 and counts one, while the untouched "10" counts none.
  EXPECT_EQ(w.ownerUpdates, c.position == 10 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(ZoSlider, ZoSliderEntryTest, ::testing::ValuesIn(kEntryCases));

// Counter-case: Return in an ordinary line edit still reaches the window shortcut, so the zero
// counts above come from the number box.
TEST(ZoSliderTest, ReturnOutsideANumberBoxStillFiresTheWindowShortcut)
{
  SliderWindow w(1, 50, 10, "%3.0f", false);
  ASSERT_TRUE(w.activate());
  w.other->setFocus();
  QTest::keyClick(w.other, Qt::Key_Return);
  EXPECT_EQ(w.shortcutFired, 1);
  EXPECT_EQ(w.changed, 0);
}

struct TypingCase {
  double min, max;
  const char* typed;
  double value;
};

// Owners read `value` before any confirmation (OK's Desaturation, the stored brush size).
TEST(ZoSliderTest, ValueStaysInRangeWhileTyping)
{
  // Tracking on and the minimum as default; "x" reads as 0, bounded to 1, and "2.5" stays 2.5
  // though the format is whole numbers.
  const TypingCase cases[] = {
      {0, 100, "150", 100}, {0, 100, "37", 37}, {1, 255, "9999", 255},
      {1, 255, "-9", 1},    {1, 255, "x", 1},   {0, 100, "2.5", 2.5},
  };
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.typed);
    SliderWindow w(c.min, c.max, c.min, "%3.0f", true);
    // Fills the box with the minimum so selectAll and the typed text replace it.
    w.slider->updateSlider(c.min);
    w.slider->valueEdit->selectAll();
    QTest::keyClicks(w.slider->valueEdit, c.typed);
    EXPECT_DOUBLE_EQ(w.slider->value, c.value);
    // Typing alone changes `value` but emits no sliderChanged.
    EXPECT_EQ(w.changed, 0);
  }
}

TEST(ZoSliderTest, UpdateSliderShowsTheBoundedValue)
{
  SliderWindow w(1, 255, 50, "%3.0f", true);
  // 300 is above 255 and 0 below 1: value, position and box all take the bound, and updateSlider
  // emits no sliderChanged.
  w.slider->updateSlider(300);
  EXPECT_DOUBLE_EQ(w.slider->value, 255);
  EXPECT_EQ(w.slider->slider->value(), 255);
  EXPECT_EQ(w.slider->valueEdit->text(), "255");
  w.slider->updateSlider(0);
  EXPECT_DOUBLE_EQ(w.slider->value, 1);
  EXPECT_EQ(w.slider->slider->value(), 1);
  EXPECT_EQ(w.slider->valueEdit->text(), "1");
  EXPECT_EQ(w.changed, 0);
}

TEST(ZoSliderTest, FourthFormatCharacterChoosesTheDisplay)
{
  // The fourth character of "%3.2f" is '2', so two decimals: 10 shows as "10.00"; '0' in "%3.0f"
  // gives "10".
  SliderWindow decimals(0, 100, 0, "%3.2f", true);
  decimals.slider->updateSlider(10);
  EXPECT_EQ(decimals.slider->valueEdit->text(), "10.00");
  SliderWindow whole(0, 100, 0, "%3.0f", true);
  whole.slider->updateSlider(10);
  EXPECT_EQ(whole.slider->valueEdit->text(), "10");
}

TEST(ZoSliderTest, ConstructionLeavesBoxEmptyAndValueAtTheDefault)
{
  SliderWindow w(1, 50, 10, "%3.0f", false);
  // The constructor sets value and range but not the box, which stays empty until updateSlider;
  // maxLength 4 comes from the whole-number format.
  EXPECT_DOUBLE_EQ(w.slider->value, 10);
  EXPECT_TRUE(w.slider->valueEdit->text().isEmpty());
  EXPECT_EQ(w.slider->slider->minimum(), 1);
  EXPECT_EQ(w.slider->slider->maximum(), 50);
  EXPECT_FALSE(w.slider->slider->hasTracking());
  EXPECT_EQ(w.slider->objectName(), "ZoSlider");
  EXPECT_EQ(w.slider->valueEdit->maxLength(), 4);
}

TEST(ZoSliderTest, WheelOverTheSliderDoesNothing)
{
  SliderWindow w(1, 50, 10, "%3.0f", true);
  w.slider->updateSlider(10);
  QSlider* inner = w.slider->slider;
  const QPointF centre(inner->width() / 2.0, inner->height() / 2.0);
  // One wheel notch (angle delta 120) at the slider's centre, which a QSlider would step on by
  // itself.
  QWheelEvent wheel(centre, inner->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(inner, &wheel);
  // Position, value and signal count are unchanged: the event filter swallowed the wheel event.
  EXPECT_EQ(inner->value(), 10);
  EXPECT_DOUBLE_EQ(w.slider->value, 10);
  EXPECT_EQ(w.changed, 0);
}

TEST(ZoSliderTest, DoubleClickOnTheCaptionRestoresTheDefault)
{
  SliderWindow w(1, 50, 10, "%3.0f", false);
  w.slider->updateSlider(33);
  const QPointF at(2, 2);
  // Sent to the caption label rather than to ZoSlider, so the test covers a double-click on the
  // caption reaching the reset.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w.slider->nameLabel->mapToGlobal(at),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.slider->nameLabel, &dbl);
  EXPECT_DOUBLE_EQ(w.slider->value, 10);
  EXPECT_EQ(w.slider->slider->value(), 10);
  EXPECT_EQ(w.slider->valueEdit->text(), "10");
  // The reset counts as one finished change.
  EXPECT_EQ(w.changed, 1);
}

TEST(ZoSliderTest, TrackingOffDragUpdatesTheBoxLiveAndTheOwnerOnRelease)
{
  SliderWindow w(1, 50, 10, "%3.0f", false);
  w.slider->updateSlider(10);
  w.ownerUpdates = 0;
  QSlider* inner = w.slider->slider;
  // setSliderDown and setSliderPosition act as a drag without mouse events; with tracking off the
  // box and value follow each move while the slider's value() waits.
  inner->setSliderDown(true);
  inner->setSliderPosition(20);
  EXPECT_EQ(w.slider->valueEdit->text(), "20");
  inner->setSliderPosition(30);
  EXPECT_EQ(w.slider->valueEdit->text(), "30");
  EXPECT_DOUBLE_EQ(w.slider->value, 30);
  EXPECT_EQ(w.ownerUpdates, 0);
  EXPECT_EQ(w.changed, 0);
  // Release: the slider commits position 30 and emits valueChanged once, and ZoSlider emits
  // sliderChanged once.
  inner->setSliderDown(false);
  EXPECT_EQ(w.ownerUpdates, 1);
  EXPECT_EQ(inner->value(), 30);
  EXPECT_EQ(w.changed, 1);
}

TEST(ZoSliderTest, SliderActionsTakeTheBoundsAndSignal)
{
  // 1.5 to 50.7 gives an inner range of 1 to 50 (truncated), while `value` is bounded by the real
  // 1.5 and 50.7.
  SliderWindow w(1.5, 50.7, 10, "%3.0f", true);
  w.slider->updateSlider(10);
  w.slider->slider->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_DOUBLE_EQ(w.slider->value, 50);
  EXPECT_EQ(w.slider->valueEdit->text(), "50");
  EXPECT_EQ(w.changed, 1);
  w.slider->slider->triggerAction(QAbstractSlider::SliderToMinimum);
  // Position 1 lies below 1.5, so value takes 1.5 while the slider shows 1.
  EXPECT_DOUBLE_EQ(w.slider->value, 1.5);
  EXPECT_EQ(w.slider->slider->value(), 1);
  EXPECT_EQ(w.changed, 2);
  // A single step from 1 lands on 2, inside the range, so value and position agree again.
  w.slider->slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(w.slider->slider->value(), 2);
  EXPECT_DOUBLE_EQ(w.slider->value, 2);
  EXPECT_EQ(w.changed, 3);
}

}  // namespace
