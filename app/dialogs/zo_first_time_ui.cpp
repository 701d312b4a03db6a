// The first-start guide: construction, navigation, the show-again box and the link bands.
#include "zo_first_time_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "zo_checked_settings.h"
#include "zo_web_links.h"

namespace {

// Builds the first-start guide: a slide label above a dark bar of navigation controls, all of it
// laid out in one frameless dialog. The guide's state is currentSlide and ending. handleNext and
// handlePrev step currentSlide through setSplashPixmap and then show or hide Next, Previous and
// Close to match it. slidePixmap adds the run's closing line to the last picture, the check box
// writes its setting at each change, and a left click turns a horizontal position into one of
// three links that open only on the last slide.
const char kTransparentSheet[] = "border-style: none;background-color: transparent;";

// Fixed to the icon's own 34 x 29, so the button is exactly the picture and the bar's layout
// cannot stretch it.
QToolButton* pictureButton(QWidget* parent, const char* icon, const QString& text)
{
  auto* button = new QToolButton(parent);
  button->setIcon(QIcon(QString::fromLatin1(icon)));
  button->setText(text);
  button->setIconSize(QSize(34, 29));
  button->setFixedSize(34, 29);
  return button;
}

}  // namespace

QString ZOFirstTimeUI::slideResource(int n)
{
  return QStringLiteral(":/resources/images/firsttimeui_%1.png").arg(n);
}

// Redraws the slide now showing, so a change made while the closing slide is up shows at once. On
// any other slide slidePixmap gives the plain resource, so nothing visibly changes.
void ZOFirstTimeUI::setEnding(Ending e)
{
  ending = e;
  slideLabel->setPixmap(slidePixmap(currentSlide));
}

QPixmap ZOFirstTimeUI::slidePixmap(int n) const
{
  QPixmap pixmap(slideResource(n));
  // A resource that failed to load comes back as a null pixmap and is not painted on. Only slide
  // kSlideCount gets the added line.
  if (n != kSlideCount || pixmap.isNull()) return pixmap;
  // The line sits in the band the picture leaves free below "Done!" (rows 262 to 302 of 800 x
  // 551), in the picture's own font and colour.
  const QString line = ending == Ending::File ? tr("Press OK to save the mask into the photo.")
                                              : tr("Press OK to return to the host program.");
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(22);
  painter.setFont(font);
  painter.setPen(QColor(232, 232, 232));
  painter.drawText(QRectF(0, 262, pixmap.width(), 40), Qt::AlignCenter, line);
  return pixmap;
}

ZOFirstTimeUI::ZOFirstTimeUI() : QDialog(nullptr)
{
  slideLabel = new QLabel(this);
  // Slide 1 is loaded straight from the resource rather than through slidePixmap, which gives the
  // same picture because only slide kSlideCount gets a drawn line.
  slideLabel->setPixmap(QPixmap(slideResource(1)));
  currentSlide = 1;

  nextButton = pictureButton(this, ":/resources/images/button-next.png", tr("Next"));
  prevButton = pictureButton(this, ":/resources/images/button-back.png", tr("Previous"));
  prevButton->setEnabled(false);

  // One size above the application font, in the unit that font is set in (the application font
  // has a pixel size, and then no point size).
  QFont barFont = QApplication::font();
  // QFont::pointSizeF answers -1 for a font set in pixels, so that test picks the unit to enlarge.
  if (barFont.pointSizeF() > 0)
    barFont.setPointSizeF(barFont.pointSizeF() + 1);
  else
    barFont.setPixelSize(barFont.pixelSize() + 1);

  closeButton = new QToolButton(this);
  closeButton->setText(tr("Close"));
  closeButton->setFixedWidth(70);
  closeButton->setMaximumHeight(29);
  closeButton->setFont(barFont);
  closeButton->setStyleSheet(QStringLiteral(
      "background-color: rgb(77,153,38);border-color: rgb(40,40,40);border-width: 1px;"
      "border-radius: 3px;border-style: solid;color: rgb(221,221,221);"));
  // Close stays hidden until handleNext reaches the last slide, where it takes Next's place at the
  // end of the bar.
  closeButton->hide();
  skipButton = new QToolButton(this);
  skipButton->setText(tr("Skip >>"));
  skipButton->setFixedSize(70, 29);
  skipButton->setFont(barFont);
  skipButton->setStyleSheet(QStringLiteral(
      "background-color: transparent;border-color: rgb(40,40,40);border-width: 1px;"
      "border-radius: 3px;border-style: solid;color: rgb(221,221,221);"));

  connect(nextButton, &QToolButton::clicked, this, &ZOFirstTimeUI::handleNext);
  connect(prevButton, &QToolButton::clicked, this, &ZOFirstTimeUI::handlePrev);
  connect(closeButton, &QToolButton::clicked, this, &ZOFirstTimeUI::handleExit);
  connect(skipButton, &QToolButton::clicked, this, &ZOFirstTimeUI::handleExit);

  // The stored true means "do not show at start", which matches a checked box.
  const bool dontShow =
      zo::prefs::CheckedSettings()->value(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"), false).toBool();
  showAgainBox = new QCheckBox(this);
  showAgainBox->setCheckState(dontShow ? Qt::Checked : Qt::Unchecked);
  // The signal is connected after the initial state is set, so loading the stored value does not
  // write it straight back.
  connect(showAgainBox, &QCheckBox::stateChanged, this, &ZOFirstTimeUI::handleCheckBox);
  showAgainBox->setStyleSheet(QString::fromLatin1(kTransparentSheet));

  captionLabel = new QLabel(tr("Don't show again at startup"), this);
  captionLabel->setFont(barFont);
  captionLabel->setStyleSheet(QString::fromLatin1(kTransparentSheet));
  counterLabel = new QLabel(this);
  counterLabel->setFont(barFont);
  counterLabel->setStyleSheet(QString::fromLatin1(kTransparentSheet));
  // Must come after counterLabel is created; it gives e.g. "1 of 7".
  updateCounter();

  barLayout = new QHBoxLayout();
  barLayout->setAlignment(Qt::AlignVCenter);
  barLayout->setSpacing(0);
  barLayout->setContentsMargins(10, 8, 10, 8);
  barLayout->addWidget(skipButton);
  barLayout->addSpacing(4);
  barLayout->addWidget(captionLabel);
  barLayout->addWidget(showAgainBox);
  barLayout->addStretch();
  barLayout->addWidget(counterLabel);
  barLayout->addSpacing(10);
  barLayout->addWidget(prevButton);
  barLayout->addSpacing(4);
  barLayout->addWidget(nextButton);
  barLayout->addWidget(closeButton);
  auto* bar = new QFrame(this);
  bar->setFixedHeight(60);
  bar->setStyleSheet(QStringLiteral("background-color: #444444;border: none;"));
  bar->setLayout(barLayout);

  mainLayout = new QVBoxLayout();
  mainLayout->setSpacing(0);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setAlignment(Qt::AlignCenter);
  mainLayout->addWidget(slideLabel);
  mainLayout->addWidget(bar);
  mainLayout->addStretch();
  setLayout(mainLayout);

  setWindowModality(Qt::ApplicationModal);
  setWindowFlags(Qt::FramelessWindowHint);
  setStyleSheet(QStringLiteral(
      "border-style: inset;border-width: 1px;border-radius: 0px;border-color: rgb(40,40,40);"
      "padding: 2px;background-color: #808080;"));
}

void ZOFirstTimeUI::updateCounter()
{
  counterLabel->setText(QString::number(currentSlide) + tr(" of ") +
                        QString::number(kSlideCount));
}

void ZOFirstTimeUI::setSplashPixmap(bool aForward)
{
  // At either end the call does nothing, so currentSlide stays within 1 to kSlideCount even when
  // the slot is called directly.
  if (aForward ? currentSlide >= kSlideCount : currentSlide <= 1) return;
  currentSlide += aForward ? 1 : -1;
  slideLabel->setPixmap(slidePixmap(currentSlide));
  updateCounter();
  // Paints the counter at once instead of waiting for a scheduled update.
  counterLabel->repaint();
}

void ZOFirstTimeUI::handleNext()
{
  setSplashPixmap(true);
  prevButton->setEnabled(true);
  // On slide 7 Next is both disabled and hidden, and Close appears in its place.
  const bool last = currentSlide == kSlideCount;
  nextButton->setEnabled(!last);
  nextButton->setVisible(!last);
  closeButton->setEnabled(true);
  closeButton->setVisible(last);
}

void ZOFirstTimeUI::handlePrev()
{
  setSplashPixmap(false);
  // Stepping back to slide 1 disables Previous again.
  prevButton->setEnabled(currentSlide > 1);
  nextButton->setEnabled(true);
  nextButton->show();
  closeButton->setEnabled(true);
  closeButton->hide();
}

void ZOFirstTimeUI::handleExit()
{
  close();
}

void ZOFirstTimeUI::handleCheckBox(int state)
{
  Q_UNUSED(state);
  const zo::prefs::CheckedSettings settings;
  // When the settings cannot be written the change is dropped, and the box then shows a state that
  // is not stored.
  if (settings.writable()) {
    settings->setValue(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"),
                       showAgainBox->checkState() == Qt::Checked);
  }
}

void ZOFirstTimeUI::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  // Clicks in the top 50 rows are ignored.
  if (at.y() <= 50) return;
  // The three bands split the label's width after the first 100 pixels. For a width of 800, band =
  // 233, giving 101–332, 334–565 and 567–798. The edge pixels 100, 333, 566 and 799 fall in no
  // band.
  const int band = (slideLabel->width() - 100) / 3;
  const int x = at.x();
  if (x > 100 && x < 100 + band) {
    handleFinalSlideTop();
  } else if (x > 100 + band && x < 100 + 2 * band) {
    handleFinalSlideMid();
  } else if (x > 100 + 2 * band && x < 100 + 3 * band) {
    handleFinalSlideBottom();
  }
}

void ZOFirstTimeUI::paintEvent(QPaintEvent* event)
{
  Q_UNUSED(event);
}

void ZOFirstTimeUI::handleFinalSlideTop()
{
  // Each link handler checks the slide, so clicks on the bands of earlier slides open nothing.
  if (currentSlide == kSlideCount)
    QDesktopServices::openUrl(zoMakerPageUrl(QStringLiteral("/userguide/pellix")));
}

void ZOFirstTimeUI::handleFinalSlideMid()
{
  if (currentSlide == kSlideCount)
    QDesktopServices::openUrl(zoMakerPageUrl(QStringLiteral("/tutorials/pellix.html")));
}

void ZOFirstTimeUI::handleFinalSlideBottom()
{
  if (currentSlide == kSlideCount) QDesktopServices::openUrl(zoVideoSearchUrl());
}
