// The main window over the real engine, on padded planes (bytes per line above the width, the
// padding filled with a sentinel): start state, button groups, the close rule, the wiring to the
// document, OK before and after a compute, Cancel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zo_trace.h"

namespace {

constexpr uchar kPad = 0xAB;

// A w x h run: the picture (B, G, R, A) and the map, each with padded rows. The left half of
// the picture is dark blue and of the map 0 (transparent: a cut mark once the document has
// exchanged 0 and 1); the right half is orange and 255 (keep).
struct Planes {
  static constexpr int w = 40;
  static constexpr int h = 30;
  static constexpr int argbBpl = w * 4 + 12;
  static constexpr int maskBpl = w + 5;
  std::vector<uchar> argb = std::vector<uchar>(size_t(argbBpl) * h, kPad);
  std::vector<uchar> mask = std::vector<uchar>(size_t(maskBpl) * h, kPad);

  Planes() {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool left = x < w / 2;
        uchar* p = &argb[size_t(y) * argbBpl + size_t(x) * 4];
        p[0] = left ? 120 : 30;
        p[1] = left ? 40 : 140;
        p[2] = left ? 20 : 240;
        p[3] = 255;
        mask[size_t(y) * maskBpl + x] = left ? 0 : 255;
      }
    }
  }
  uchar map(int x, int y) const { return mask[size_t(y) * maskBpl + x]; }
  bool paddingIntact() const {
    for (int y = 0; y < h; ++y) {
      for (int i = w * 4; i < argbBpl; ++i)
        if (argb[size_t(y) * argbBpl + i] != kPad) return false;
      for (int i = w; i < maskBpl; ++i)
        if (mask[size_t(y) * maskBpl + i] != kPad) return false;
    }
    return true;
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zoTestUseRealEngine();
    gZoLib_p->computed = false;
    window = std::make_unique<MyMainWindow>(Planes::w, Planes::h, planes.argb.data(),
                                            Planes::argbBpl, planes.mask.data(), Planes::maskBpl);
    // The strokes below are a few pixels wide (the window starts at the stored size, 50).
    window->brushSizeSlider->updateSlider(10);
    window->show();
  }

  ZoImage* canvas() const { return window->panes[0]->canvas; }

  // A COMPUTE stroke down column x by QTest mouse events (zoom 1, image at the canvas's origin).
  // A stroke down image column x (the canvas shows the picture centred, at zoom 1).
  void strokeDown(int x) {
    auto at = [this](int ix, int iy) {
      return canvas()->transformFromImageToDeviceCoordinates(QPoint(ix, iy));
    };
    QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, at(x, 0));
    for (int y = 5; y < Planes::h; y += 5)
      QTest::mouseMove(canvas(), at(x, y));
    QTest::mouseMove(canvas(), at(x, Planes::h - 1));
    QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, at(x, Planes::h - 1));
  }

  Planes planes;
  std::unique_ptr<MyMainWindow> window;
};

TEST_F(MainWindowTest, StartState) {
  MyMainWindow& w = *window;
  EXPECT_EQ(-1, w.exitStatus);
  EXPECT_FALSE(w.closeAllowed);
  EXPECT_EQ(QStringLiteral("QuarnPellix (4.0.0)"), w.windowTitle());
  EXPECT_EQ(QStringLiteral("Brush over the area that you want to Compute. "),
            w.statusTipLabel->text());
  EXPECT_TRUE(w.statusTipLabel->font().italic());

  // No close button: a customised title bar with minimise and maximise only.
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));

  // Exactly Trimap and the one-pane layout checked; progress and background colour hidden.
  for (int id = 0; id < 5; ++id) EXPECT_EQ(id == 1, w.viewButtons[id]->isChecked()) << id;
  for (int id = 0; id < 3; ++id) EXPECT_EQ(id == 0, w.splitButtons[id]->isChecked()) << id;
  EXPECT_TRUE(w.progressBar->isHidden());
  EXPECT_TRUE(w.bgColorButton->isHidden());
  EXPECT_TRUE(w.okButton->isVisible());
  EXPECT_TRUE(w.cancelButton->isVisible());

  // One pane over the first view image, the document rendering into it in Trimap mode, the
  // canvas painting COMPUTE.
  EXPECT_EQ(1, w.paneCount);
  EXPECT_EQ(0, w.activePane);
  EXPECT_EQ((std::vector<int>{1, 5, 0, 3}), std::vector<int>(w.paneViewModes, w.paneViewModes + 4));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(nullptr, w.panes[i]);
  EXPECT_EQ(w.viewImages[0], w.imageData->viewImage);
  EXPECT_EQ(1, w.imageData->viewMode);
  EXPECT_EQ(ZoImage::MM_BRUSH, canvas()->mouseMode);
  EXPECT_EQ(2, canvas()->tmValue);
  EXPECT_EQ(2, w.currentTool);
  EXPECT_EQ(QStringLiteral("Fit"), w.zoomText);
  EXPECT_EQ(QStringLiteral("ImageView"), w.panes[0]->objectName());
  EXPECT_EQ(QStringLiteral("previewImage_p"), canvas()->objectName());
  EXPECT_EQ(QSize(300, 240), w.panes[0]->minimumSize());

  // Texts and shortcuts of the command bar.
  EXPECT_EQ(QStringLiteral("OK"), w.okButton->text());
  EXPECT_EQ(QStringLiteral("CANCEL"), w.cancelButton->text());
  EXPECT_EQ(QStringLiteral("MENU..."), w.menuButton->text());
  EXPECT_EQ(QStringLiteral("RESET..."), w.resetButton->text());
  EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+Return")), w.okButton->shortcut());
  EXPECT_EQ(QKeySequence(Qt::Key_Escape), w.cancelButton->shortcut());
  // The start step hands the first canvas's zoom to the document.
  w.imageData->zoom = 0.0f;
  EXPECT_TRUE(w.doPreProcessing(true));
  EXPECT_FLOAT_EQ(float(canvas()->zoom), w.imageData->zoom);
  EXPECT_FALSE(w.getFgRcvAppliedStatus());
}

TEST_F(MainWindowTest, ViewAndSplitButtonsGiveTheirIds) {
  struct Case {
    QButtonGroup* group;
    QToolButton* const* buttons;
    int count;
  };
  for (const Case& c : {Case{window->viewGroup, window->viewButtons, 5},
                        Case{window->splitGroup, window->splitButtons, 3}}) {
    ASSERT_EQ(c.count, int(c.group->buttons().size()));
    QSignalSpy spy(c.group, &QButtonGroup::idClicked);
    for (int id = 0; id < c.count; ++id) c.buttons[id]->click();
    ASSERT_EQ(c.count, spy.count());
    for (int id = 0; id < c.count; ++id) EXPECT_EQ(id, spy.at(id).at(0).toInt());
    EXPECT_TRUE(c.group->exclusive());
  }
}

TEST_F(MainWindowTest, CloseAndQuitAreRefused) {
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(-1, window->exitStatus);

  // A quit request while the application's loop runs leaves the window open; only Cancel
  // ends it.
  bool ranInLoop = false;
  QTimer::singleShot(0, window.get(), [&] {
    QCoreApplication::quit();
    ranInLoop = true;
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(-1, window->exitStatus);
    window->cancelButton->click();
    QCoreApplication::exit(0);
  });
  ZOApp::instance()->runLoop();
  EXPECT_TRUE(ranInLoop);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(1, window->exitStatus);
}

TEST_F(MainWindowTest, SignalsReachTheDocument) {
  ZoImageData& doc = *window->imageData;
  QRect whole(0, 0, Planes::w, Planes::h);
  emit window->modeChange(whole, 5);
  EXPECT_EQ(5, doc.viewMode);
  emit window->modeChange(whole, 1);

  QRgb fg = qRgb(10, 20, 30), bg = qRgb(40, 50, 60), anchor = qRgb(70, 80, 90);
  emit window->fgColorPicked(fg);
  emit window->bgColorPicked(bg);
  emit window->anchorColorPicked(anchor);
  EXPECT_EQ(10, doc.fgPicked[0]);
  EXPECT_EQ(60, doc.bgPicked[2]);
  EXPECT_EQ(80, doc.anchorPicked[1]);

  emit window->zoomChanged(2.0f);
  EXPECT_EQ(2.0f, doc.zoom);

  // A stroke reaches the map through the canvas, the window and the document, and the update
  // cycle repaints the pane; undo by the window's request restores the map.
  const std::vector<uchar> before = planes.mask;
  strokeDown(5);
  for (int y = 0; y < Planes::h; ++y) EXPECT_EQ(126, planes.map(5, y)) << y;
  EXPECT_EQ(0, window->panesUpdated);
  const QByteArray trace = gZoTrace_p->contents();
  EXPECT_TRUE(trace.contains("MyMainWindow - updateView(), BEGIN, view =  - 0"));
  EXPECT_TRUE(trace.contains("MyMainWindow - updateView(), END, state =  - 0"));
  emit window->requestUndoRedo(2);
  for (int y = 0; y < Planes::h; ++y) EXPECT_EQ(1, planes.map(5, y)) << y;

  // A fill hands on to the document the same way.
  QPoint p(30, 10);
  emit canvas()->drawAlphaFlood(p, 2);
  EXPECT_EQ(126, planes.map(30, 10));
  EXPECT_TRUE(planes.paddingIntact());
  Q_UNUSED(before);
}

TEST_F(MainWindowTest, OkBeforeComputeShowsTheReminder) {
  const std::vector<uchar> argb = planes.argb;
  const std::vector<uchar> mask = planes.mask;
  QString shown;
  zoWhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    shown = box->text();
    EXPECT_EQ(nullptr, box->parentWidget());
    box->accept();
  });
  window->okButton->click();
  EXPECT_EQ(QStringLiteral("<h3>Reminder</h3><p>You have not processed your mask yet. Please "
                           "select the Compute button to complete your mask before pressing OK "
                           "in the main window."),
            shown);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(-1, window->exitStatus);
  EXPECT_EQ(argb, planes.argb);
  EXPECT_EQ(mask, planes.mask);
}

TEST_F(MainWindowTest, StrokeComputeOkAppliesTheMask) {
  strokeDown(Planes::w / 2 - 1);
  strokeDown(Planes::w / 2);
  for (int y = 0; y < Planes::h; ++y) {
    EXPECT_EQ(1, planes.map(0, y));
    EXPECT_EQ(126, planes.map(Planes::w / 2, y));
    EXPECT_EQ(255, planes.map(Planes::w - 1, y));
  }
  emit window->compute(0);
  ASSERT_TRUE(gZoLib_p->computed);

  // What OK must leave: the final scaling of the computed map, then 0 and 1 exchanged.
  ZoImageData& doc = *window->imageData;
  std::vector<uchar> expected = planes.mask;
  ASSERT_EQ(1, gZoLib_p->zoScaleAlpha(expected.data(), Planes::maskBpl, Planes::w, Planes::h,
                                      doc.thresholdHigh, doc.thresholdLow, doc.edgeGain,
                                      doc.edgeShift, 1));
  for (int y = 0; y < Planes::h; ++y) {
    for (int x = 0; x < Planes::w; ++x) {
      uchar& v = expected[size_t(y) * Planes::maskBpl + x];
      v = v == 0 ? 1 : v == 1 ? 0 : v;
    }
  }
  const QImage work = doc.workImage->copy();

  window->okButton->click();
  EXPECT_EQ(0, window->exitStatus);
  EXPECT_TRUE(window->closeAllowed);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(expected, planes.mask);
  EXPECT_TRUE(planes.paddingIntact());
  // The cut side leaves transparent, the keep side opaque.
  EXPECT_EQ(0, planes.map(0, 0));
  EXPECT_EQ(255, planes.map(Planes::w - 1, 0));
  // The run's picture holds the work colours, row by row.
  for (int y = 0; y < Planes::h; ++y) {
    EXPECT_EQ(0, std::memcmp(&planes.argb[size_t(y) * Planes::argbBpl], work.constScanLine(y),
                             Planes::w * 4))
        << y;
  }
}

// A result the run cannot keep (a file run's photo that cannot be written): OK names the reason,
// puts the planes back as they were before OK and leaves the window open; a later OK whose
// result is kept ends the run.
TEST_F(MainWindowTest, UnkeptResultLeavesTheWindowAndThePlanes) {
  strokeDown(Planes::w / 2);
  emit window->compute(0);
  ASSERT_TRUE(gZoLib_p->computed);
  window->desaturationSlider->updateSlider(50);
  EXPECT_TRUE(window->getFgRcvAppliedStatus());
  const std::vector<uchar> argb = planes.argb;
  const std::vector<uchar> mask = planes.mask;

  std::vector<uchar> handedMask;
  bool keep = false;
  window->resultWriter = [&](QString* failure) {
    handedMask = planes.mask;
    if (!keep) *failure = QStringLiteral("/tmp/a <b>.tif: No space left on device");
    return keep;
  };
  QString shown;
  zoWhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    shown = box->text();
    box->accept();
  });
  window->okButton->click();
  EXPECT_TRUE(shown.contains(QStringLiteral("/tmp/a &lt;b&gt;.tif: No space left on device")))
      << shown.toStdString();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(-1, window->exitStatus);
  EXPECT_EQ(argb, planes.argb);
  EXPECT_EQ(mask, planes.mask);
  EXPECT_NE(mask, handedMask) << "the writer saw the result, not the map before OK";

  keep = true;
  window->okButton->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(0, window->exitStatus);
  EXPECT_EQ(handedMask, planes.mask);

  window->desaturationSlider->updateSlider(0);
  EXPECT_FALSE(window->getFgRcvAppliedStatus());
}

TEST_F(MainWindowTest, CancelEndsWithoutResult) {
  strokeDown(10);
  const std::vector<uchar> argb = planes.argb;
  const std::vector<uchar> mask = planes.mask;
  window->cancelButton->click();
  EXPECT_EQ(1, window->exitStatus);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(argb, planes.argb);
  EXPECT_EQ(mask, planes.mask);
}

// The command-bar and layout buttons draw their pictures (a style sheet's `image: url(...) 1`
// would draw nothing).
TEST_F(MainWindowTest, ButtonsShowTheirPictures) {
  struct Case {
    QToolButton* button;
    QPoint at;
    QRgb colour;
  };
  const Case cases[] = {
      {window->okButton, QPoint(6, 16), qRgb(70, 75, 78)},          // button-ok.png
      {window->splitButtons[0], QPoint(12, 12), qRgb(120, 170, 220)},  // checked: active
      {window->splitButtons[1], QPoint(12, 12), qRgb(91, 97, 100)},    // inactive
  };
  for (const Case& c : cases) {
    const QImage shot = c.button->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(c.colour, shot.pixel(c.at) | 0xff000000u) << c.button->toolTip().toStdString();
  }
}

// ENABLE_TOOLTIP 0 swallows the tooltips of the filtered buttons; 1 shows them again at the
// next hover, without a restart.
TEST_F(MainWindowTest, TooltipSwitchTakesEffectAtOnce) {
  QSettings settings;
  for (QToolButton* button : {window->okButton, window->viewButtons[0], window->splitButtons[2],
                              window->bgColorButton, window->cancelButton}) {
    for (int enabled : {0, 1}) {
      settings.setValue(QStringLiteral("ENABLE_TOOLTIP"), enabled);
      settings.sync();
      QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
      QApplication::sendEvent(button, &help);
      EXPECT_EQ(enabled == 1, QToolTip::isVisible() && QToolTip::text() == button->toolTip())
          << enabled << " " << button->toolTip().toStdString();
    }
  }
  settings.remove(QStringLiteral("ENABLE_TOOLTIP"));
  QToolTip::hideText();
}

// A view image that cannot be allocated fails the construction; the planes are never touched.
TEST(MainWindowConstructionTest, UnallocatableViewImageThrows) {
  zoTestUseRealEngine();
  std::vector<uchar> argb(16, kPad), mask(4, kPad);
  // Too wide for a 32-bit image: Qt answers a null image without trying to allocate.
  const int w = 70000000;
  EXPECT_THROW(MyMainWindow(w, 2, argb.data(), w * 4, mask.data(), w), std::bad_alloc);
  EXPECT_EQ(std::vector<uchar>(16, kPad), argb);
  EXPECT_EQ(std::vector<uchar>(4, kPad), mask);
}

}  // namespace
