/*
 * ZoSlider pairs a QSlider, which holds only whole numbers, with a ZoNumberBox showing the double
 * value, kept within min and max. Slider moves and steps go through setValue. Typing updates value
 * at each edit and, while typedValue is set, remembers the value from before the entry. Return or
 * focus loss confirms the entry, moves the slider and emits sliderChanged. Esc restores the
 * earlier value. sliderChanged is also emitted on slider release, on step actions and on a
 * double-click reset.
 */
#include "zo_slider.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain Return or keypad Enter: the keys the box confirms with (Ctrl+Return stays the window's).
bool isConfirmKey(const QKeyEvent* event)
{
  // The keypad flag is dropped so that keypad Enter counts as a plain key.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
         mods == Qt::NoModifier;
}

// Plain Esc: the key that drops an entry (and, once it reaches the window, cancels the run).
bool isDropKey(const QKeyEvent* event)
{
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  return event->key() == Qt::Key_Escape && mods == Qt::NoModifier;
}

}  // namespace

ZoNumberBox::ZoNumberBox(QWidget* parent) : QLineEdit(parent) {}

bool ZoNumberBox::event(QEvent* event)
{
  // Accepting ShortcutOverride makes Qt deliver these keys to keyPressEvent instead of firing a
  // window shortcut bound to the same key.
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (isConfirmKey(key) || isDropKey(key)) {
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void ZoNumberBox::keyPressEvent(QKeyEvent* event)
{
  if (isConfirmKey(event)) {
    event->accept();
    emit confirmed();
    // leave moves focus away, which calls focusOutEvent. Its leaving flag stops that call from
    // emitting confirmed a second time.
    leave();
    return;
  }
  if (isDropKey(event)) {
    event->accept();
    emit dropped();
    leave();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void ZoNumberBox::focusOutEvent(QFocusEvent* event)
{
  QLineEdit::focusOutEvent(event);
  // Focus lost any other way, such as a click elsewhere or Tab, confirms the typed value.
  if (!leaving) emit confirmed();
}

void ZoNumberBox::leave()
{
  leaving = true;
  QWidget* owner = window();
  // Focus moves to the top-level window. If the box is the window itself, focus is simply cleared.
  if (owner && owner != this)
    owner->setFocus(Qt::OtherFocusReason);
  else
    clearFocus();
  leaving = false;
}

ZoSlider::ZoSlider(QWidget* parent, QString label, QString tag_, double min, double max,
                   double def, QString format_, bool tracking_)
    : QWidget(parent),
      tag(std::move(tag_)),
      minValue(min),
      maxValue(max),
      value(def),
      defaultValue(def),
      format(std::move(format_)),
      tracking(tracking_),
      integerDisplay(format.mid(3, 1) == QLatin1String("0"))
{
  QFont font;
  font.setPixelSize(11);
  if (objectName().isEmpty()) setObjectName(QStringLiteral("ZoSlider"));

  slider = new QSlider(Qt::Horizontal, this);
  // The range is truncated to int, so a bound of 0.5 becomes 0 on the slider while value still
  // keeps 0.5.
  slider->setRange(int(min), int(max));
  slider->setTracking(tracking);

  nameLabel = new QLabel(this);
  nameLabel->setFont(font);
  nameLabel->setText(label);
  nameLabel->setBuddy(slider);

  valueEdit = new ZoNumberBox(this);
  // At least as high as the font's lines, so that the number is never cut.
  valueEdit->setFixedHeight(std::max(12, QFontMetrics(font).height()));
  // Four characters hold every whole number the window uses; two decimals need six ("100.00"),
  // else the box would cut "10.00" to "10.0".
  valueEdit->setMaxLength(integerDisplay ? 4 : 6);
  valueEdit->setMaximumWidth(30);
  valueEdit->setFont(font);
  valueEdit->setAlignment(Qt::AlignRight);
  valueEdit->setFrame(false);
  valueEdit->setFocusPolicy(Qt::StrongFocus);

  auto* row = new QHBoxLayout;
  row->addWidget(nameLabel);
  row->addStretch();
  row->addWidget(valueEdit);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(1);
  column->setContentsMargins(0, 0, 0, 0);
  column->addLayout(row);
  column->addWidget(slider);

  connect(slider, &QSlider::valueChanged, this, &ZoSlider::setValue);
  connect(slider, &QSlider::sliderMoved, this, &ZoSlider::setValue);
  connect(slider, &QSlider::sliderPressed, this, &ZoSlider::doSliderPressed);
  connect(slider, &QSlider::sliderReleased, this, &ZoSlider::doSliderReleased);
  connect(slider, &QSlider::actionTriggered, this, &ZoSlider::doActionTriggered);
  connect(valueEdit, &QLineEdit::textEdited, this, &ZoSlider::doValueChanged);
  connect(valueEdit, &ZoNumberBox::confirmed, this, &ZoSlider::doEditFinished);
  connect(valueEdit, &ZoNumberBox::dropped, this, &ZoSlider::doEditDropped);
  // The filter swallows wheel events, so scrolling over the panel never changes a value.
  slider->installEventFilter(this);
}

QString ZoSlider::displayText(double v) const
{
  // Integer mode truncates (7.9 shows "7"). Otherwise two decimals are shown (12.345 shows
  // "12.35").
  return integerDisplay ? QString::number(int(v)) : QString::number(v, 'f', 2);
}

double ZoSlider::bounded(double v) const
{
  if (v > maxValue) v = maxValue;
  // The max check comes first, so when min exceeds max the result is min.
  if (minValue > v) v = minValue;
  return v;
}

void ZoSlider::updateSlider(double v)
{
  typedValue.reset();
  const double b = bounded(v);
  value = b;
  // This call reports back through valueChanged to setValue(int), which overwrites value with the
  // whole part. With v = 7.5, value becomes 7 there and 7.5 again on the next line.
  slider->setValue(int(v));
  value = b;  // the slider's own report carries only the whole part
  valueEdit->setText(displayText(b));
}

void ZoSlider::setValue(int i)
{
  typedValue.reset();
  value = bounded(i);
  valueEdit->setText(displayText(value));
}

void ZoSlider::doSliderReleased()
{
  emit sliderChanged(this);
}

void ZoSlider::doActionTriggered(int action)
{
  // Only the four step actions, which sit between SingleStepAdd and PageStepSub, and the jumps to
  // either end are handled. Any other action, such as a drag move, returns here, and a drag is
  // reported on release instead.
  int v = 0;
  if (action >= QAbstractSlider::SliderSingleStepAdd &&
      action <= QAbstractSlider::SliderPageStepSub) {
    v = slider->value();
  } else if (action == QAbstractSlider::SliderToMinimum) {
    v = int(minValue);
  } else if (action == QAbstractSlider::SliderToMaximum) {
    v = int(maxValue);
  } else {
    return;
  }
  setValue(v);
  emit sliderChanged(this);
}

void ZoSlider::doValueChanged(const QString& valStr)
{
  bool ok = false;
  double v = valStr.toDouble(&ok);
  // Text that is not a number, such as an empty box or a lone "-", counts as 0 before clamping.
  if (!ok) v = 0.0;
  // Set only at the first keystroke of an entry, so Esc later returns to the value from before the
  // typing.
  if (!typedValue) valueBeforeEntry = value;
  typedValue = v;
  value = bounded(v);
}

void ZoSlider::doSliderPressed() {}

void ZoSlider::doEditFinished()
{
  // Text typed out of range is replaced by the clamped value: with a max of 100, typing 250 leaves
  // value 100 and the box shows "100".
  if (typedValue && (*typedValue > maxValue || minValue > *typedValue)) {
    valueEdit->setText(QString::number(value));
  }
  typedValue.reset();
  const double confirmedValue = value;
  // As in updateSlider, the slider's report cuts value to its whole part, and the next line puts
  // back the confirmed value.
  slider->setValue(int(confirmedValue));
  value = confirmedValue;
  emit sliderChanged(this);
}

void ZoSlider::doEditDropped()
{
  // Nothing typed means value never changed, so only the displayed text is reset.
  if (typedValue) value = valueBeforeEntry;
  typedValue.reset();
  valueEdit->setText(displayText(value));
}

bool ZoSlider::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == slider && event->type() == QEvent::Wheel) return true;
  return QWidget::eventFilter(watched, event);
}

void ZoSlider::mouseDoubleClickEvent(QMouseEvent* event)
{
  Q_UNUSED(event);
  // A double-click anywhere on the widget resets it to its default and reports the change.
  updateSlider(defaultValue);
  emit sliderChanged(this);
}

void ZoSlider::changeEvent(QEvent* event)
{
  QWidget::changeEvent(event);
}
