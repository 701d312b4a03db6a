// The first-start guide: the navigation states, the show-again box, the last slide's link bands
// and the slides themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <set>

#include "url_recorder.h"
#include "zo_first_time_ui.h"
#include "zo_startup.h"
#include "zo_web_links.h"

namespace {

class ZOFirstTimeUITest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Runs before the settings key is touched, so that both QSettings() calls below and the guide
    // open the same store.
    zoIdentifyApplication();
    // With the key removed, each test starts with no stored choice; TheBoxWritesTheKeyAtOnce
    // relies on this when it expects the box to start unchecked.
    QSettings().remove(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"));
  }
  // Leaves the key set to true after every test, so the guide is marked to show again whatever a
  // test stored.
  void TearDown() override { QSettings().setValue(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"), true); }
};

// The expected state of the four navigation buttons on one slide; "shown" means not hidden, which
// is checked apart from "enabled".
struct ButtonState {
  bool prevEnabled;
  bool nextEnabled;
  bool nextShown;
  bool closeShown;
};

// Checks the guide against one slide: the current index, the "N of 7" counter, the four button
// states, and the Skip button, which is shown and enabled on every slide. It also checks that the
// label's picture equals slidePixmap(slide), and for slides before the last that it equals the
// plain resource image.
void expectState(const ZOFirstTimeUI& guide, int slide, const ButtonState& s)
{
  SCOPED_TRACE(slide);
  EXPECT_EQ(slide, guide.currentSlide);
  EXPECT_EQ(QStringLiteral("%1 of 7").arg(slide), guide.counterLabel->text());
  EXPECT_EQ(s.prevEnabled, guide.prevButton->isEnabled());
  EXPECT_EQ(s.nextEnabled, guide.nextButton->isEnabled());
  EXPECT_EQ(s.nextShown, !guide.nextButton->isHidden());
  EXPECT_EQ(s.closeShown, !guide.closeButton->isHidden());
  EXPECT_FALSE(guide.skipButton->isHidden());
  EXPECT_TRUE(guide.skipButton->isEnabled());
  // Both sides are converted to the shown image's format, so only pixels are compared, not the
  // pixel format the pixmap happens to use.
  const QImage shown = guide.slideLabel->pixmap().toImage();
  EXPECT_EQ(guide.slidePixmap(slide).toImage().convertToFormat(shown.format()), shown);
  // The last slide is left out because a line is drawn onto it (see
  // ClosingSlideNamesWhatOkDoesInTheRun), so it no longer matches the bare resource.
  if (slide < ZOFirstTimeUI::kSlideCount) {
    EXPECT_EQ(QImage(ZOFirstTimeUI::slideResource(slide)).convertToFormat(shown.format()), shown);
  }
}

// Walks 1 to 7 with Next and back to 1 with Prev, checking every slide on the way. It also calls
// the slots past both ends.
TEST_F(ZOFirstTimeUITest, NextAndPreviousFollowTheButtonTable)
{
  ZOFirstTimeUI guide;
  expectState(guide, 1, {false, true, true, false});
  for (int slide = 2; slide <= 6; ++slide) {
    guide.nextButton->click();
    expectState(guide, slide, {true, true, true, false});
  }
  guide.nextButton->click();
  expectState(guide, 7, {true, false, false, true});
  // Next cannot be pressed on slide 7 (hidden and disabled); the slot itself stays on slide 7.
  guide.handleNext();
  expectState(guide, 7, {true, false, false, true});
  for (int slide = 6; slide >= 2; --slide) {
    guide.prevButton->click();
    expectState(guide, slide, {true, true, true, false});
  }
  guide.prevButton->click();
  expectState(guide, 1, {false, true, true, false});
  // The counter never shows 0.
  guide.handlePrev();
  expectState(guide, 1, {false, true, true, false});
}

TEST_F(ZOFirstTimeUITest, SkipAndCloseHideTheGuide)
{
  ZOFirstTimeUI guide;
  guide.show();
  EXPECT_TRUE(guide.isVisible());
  // The guide is application-modal and frameless, so Skip and Close are the only ways out of it.
  EXPECT_EQ(Qt::ApplicationModal, guide.windowModality());
  EXPECT_TRUE(guide.windowFlags() & Qt::FramelessWindowHint);
  guide.skipButton->click();
  EXPECT_FALSE(guide.isVisible());

  guide.show();
  // Six Next clicks from slide 1 reach slide 7, the only slide where Close is shown.
  for (int i = 0; i < 6; ++i) guide.nextButton->click();
  guide.closeButton->click();
  EXPECT_FALSE(guide.isVisible());
}

TEST_F(ZOFirstTimeUITest, TheBoxWritesTheKeyAtOnce)
{
  {
    ZOFirstTimeUI guide;
    EXPECT_FALSE(guide.showAgainBox->isChecked());
    guide.showAgainBox->click();
    // The value is read right after the click, before the guide closes, so the key is written by
    // the click itself and not on closing.
    EXPECT_TRUE(QSettings().value(QStringLiteral("ZO_SHOW_FIRST_TIME_UI")).toBool());
    guide.skipButton->click();
  }
  {
    // A later guide shows the stored choice; unchecking stores false.
    ZOFirstTimeUI guide;
    EXPECT_TRUE(guide.showAgainBox->isChecked());
    guide.showAgainBox->click();
    QSettings settings;
    // contains() tells a stored false apart from an absent key, since both read back as false.
    ASSERT_TRUE(settings.contains(QStringLiteral("ZO_SHOW_FIRST_TIME_UI")));
    EXPECT_FALSE(settings.value(QStringLiteral("ZO_SHOW_FIRST_TIME_UI")).toBool());
  }
}

TEST_F(ZOFirstTimeUITest, LastSlideBandsOpenTheLinks)
{
  ZoUrlRecorder recorder;
  ZOFirstTimeUI guide;
  guide.show();
  // The clicks below go to widget coordinates, so the window has to be exposed before they can
  // land.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&guide));
  for (int i = 0; i < 6; ++i) guide.nextButton->click();
  ASSERT_EQ(7, guide.currentSlide);

  // The band width is the slide label's width less the 100 left pixels, split in three. For a
  // label 800 wide, b is 233, so presses at x 101, 334 and 567 open the guide, the tutorials and
  // the video, while the borders at 100, 333, 566 and 799 open nothing.
  const int b = (guide.slideLabel->width() - 100) / 3;
  const QUrl guideUrl = zoMakerPageUrl(QStringLiteral("/userguide/pellix"));
  const QUrl tutorialUrl = zoMakerPageUrl(QStringLiteral("/tutorials/pellix.html"));
  const QUrl videoUrl(QStringLiteral("https://video.example/user/quarnlabs/search?query=pellix"));
  struct Case {
    const char* name;
    QPoint at;
    Qt::MouseButton button;
    QUrl opened;  // empty: nothing
  };
  // Rows 30 and 50 open nothing even at x 101, while row 60 does. A right press opens nothing. A
  // left press 20 pixels above the guide's bottom still opens the middle band's link.
  const Case cases[] = {
      {"top rows", QPoint(101, 30), Qt::LeftButton, QUrl()},
      {"row 50", QPoint(101, 50), Qt::LeftButton, QUrl()},
      {"x 100", QPoint(100, 60), Qt::LeftButton, QUrl()},
      {"just over 100", QPoint(101, 60), Qt::LeftButton, guideUrl},
      {"first border", QPoint(100 + b, 300), Qt::LeftButton, QUrl()},
      {"just over the first border", QPoint(101 + b, 300), Qt::LeftButton, tutorialUrl},
      {"second border", QPoint(100 + 2 * b, 300), Qt::LeftButton, QUrl()},
      {"just over the second border", QPoint(101 + 2 * b, 300), Qt::LeftButton, videoUrl},
      {"last border", QPoint(100 + 3 * b, 300), Qt::LeftButton, QUrl()},
      {"right button", QPoint(101 + b, 300), Qt::RightButton, QUrl()},
      {"on the bar", QPoint(101 + b, guide.height() - 20), Qt::LeftButton, tutorialUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, so every case sees only the URLs opened by its own press.
    recorder.urls.clear();
    QTest::mouseClick(&guide, c.button, Qt::NoModifier, c.at);
    if (c.opened.isEmpty()) {
      EXPECT_TRUE(recorder.urls.isEmpty());
    } else {
      ASSERT_EQ(1, recorder.urls.size());
      EXPECT_EQ(c.opened, recorder.urls.front());
      // Opening a link leaves the guide open.
      EXPECT_TRUE(guide.isVisible());
    }
  }

  // On the other slides the same presses do nothing.
  recorder.urls.clear();
  // Four Prev clicks from slide 7 reach slide 3, where the same points that opened links on slide
  // 7 must open nothing.
  for (int i = 0; i < 4; ++i) guide.prevButton->click();
  ASSERT_EQ(3, guide.currentSlide);
  QTest::mouseClick(&guide, Qt::LeftButton, Qt::NoModifier, QPoint(101 + b, 300));
  QTest::mouseClick(&guide, Qt::LeftButton, Qt::NoModifier, QPoint(101, 60));
  EXPECT_TRUE(recorder.urls.isEmpty());
  guide.close();
}

// Every slide resource loads at 800x551, no two slides have the same pixels, and both arrow
// pictures are 34x29.
TEST_F(ZOFirstTimeUITest, SlidesAndButtonsAreDistinctPicturesOfTheirSize)
{
  std::set<QByteArray> seen;
  for (int n = 1; n <= ZOFirstTimeUI::kSlideCount; ++n) {
    const QImage slide(ZOFirstTimeUI::slideResource(n));
    ASSERT_FALSE(slide.isNull()) << n;
    EXPECT_EQ(QSize(800, 551), slide.size()) << n;
    const QImage rgb = slide.convertToFormat(QImage::Format_RGB32);
    // Converting to RGB32 first makes the bytes depend on the pixels only, not on how each file
    // was stored.
    seen.insert(QByteArray(reinterpret_cast<const char*>(rgb.constBits()), rgb.sizeInBytes()));
  }
  EXPECT_EQ(7u, seen.size());
  for (const char* button : {":/resources/images/button-next.png", ":/resources/images/button-back.png"}) {
    const QImage picture{QString::fromLatin1(button)};
    ASSERT_FALSE(picture.isNull()) << button;
    EXPECT_EQ(QSize(34, 29), picture.size()) << button;
  }
}

// The closing slide names what OK does in the run: back to the host program from the photo
// editor, saving the photo in a file run. The line is drawn in the band below "Done!" only.
TEST_F(ZOFirstTimeUITest, ClosingSlideNamesWhatOkDoesInTheRun)
{
  ZOFirstTimeUI guide;
  // Six calls to handleNext move the guide from slide 1 to slide 7.
  for (int k = 1; k < ZOFirstTimeUI::kSlideCount; ++k) guide.handleNext();
  ASSERT_EQ(ZOFirstTimeUI::kSlideCount, guide.currentSlide);
  const QImage bare = QImage(ZOFirstTimeUI::slideResource(7)).convertToFormat(QImage::Format_RGB32);
  // The picture shown before setEnding is called is the host-program ending; it is compared with
  // the File ending and with the bare slide.
  const QImage host = guide.slideLabel->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
  guide.setEnding(ZOFirstTimeUI::Ending::File);
  const QImage file = guide.slideLabel->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(bare.size(), host.size());
  ASSERT_EQ(bare.size(), file.size());
  // Collects every row in which any pixel differs from the bare slide.
  auto changedRows = [&](const QImage& shown) {
    std::set<int> rows;
    for (int y = 0; y < bare.height(); ++y)
      for (int x = 0; x < bare.width(); ++x)
        if (shown.pixel(x, y) != bare.pixel(x, y)) rows.insert(y);
    return rows;
  };
  for (const QImage* shown : {&host, &file}) {
    const std::set<int> rows = changedRows(*shown);
    ASSERT_FALSE(rows.empty());
    // Each ending changes only rows 262 to 301, and the two endings differ from each other.
    EXPECT_GE(*rows.begin(), 262);
    EXPECT_LT(*rows.rbegin(), 302);
  }
  EXPECT_NE(host, file);
}

// The bar font is one size above the application font, in the unit that font is set in: the
// start-up font has a pixel size only, and must not give a point size of 0.
TEST_F(ZOFirstTimeUITest, BarFontIsOneSizeAboveTheApplicationFont)
{
  // Static because the handler has to be a captureless lambda, which converts to the plain
  // function pointer that qInstallMessageHandler takes.
  static QStringList warnings;
  warnings.clear();
  const QFont before = QApplication::font();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
  struct Case {
    QFont font;
    int pixelSize;
    qreal pointSize;
  };
  QFont points(before.family());
  points.setPointSizeF(9);
  // The first case is a font set in pixels only, which gives the bar 12 pixels and no point size
  // (-1). The second is 9 points, which gives 10 points and no pixel size.
  const Case cases[] = {{zoApplicationFont(QByteArray(), 9), 12, -1}, {points, -1, 10}};
  for (const Case& c : cases) {
    QApplication::setFont(c.font);
    ZOFirstTimeUI guide;
    for (QWidget* w : std::initializer_list<QWidget*>{guide.skipButton, guide.closeButton,
                                                       guide.captionLabel, guide.counterLabel}) {
      EXPECT_EQ(c.pixelSize, w->font().pixelSize());
      EXPECT_EQ(c.pointSize, w->font().pointSizeF());
    }
  }
  // The font and the message handler are restored before the warnings are checked, so a failed
  // expectation cannot leave them changed for later tests.
  QApplication::setFont(before);
  qInstallMessageHandler(previous);
  // No message about QFont may appear, such as one for a point size of 0 derived from a pixel-only
  // font.
  for (const QString& w : warnings) EXPECT_FALSE(w.contains(QLatin1String("QFont"))) << w.toStdString();
}

}  // namespace
