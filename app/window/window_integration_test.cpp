// The main window's families working together over the real engine: map files loaded with one,
// two and four panes and the view each pane keeps; the background colour of the menu against the
// views the real panes show; the zoom shortcuts and the preferences' wheel setting acting on the
// canvases. Every pane is checked against the document's own render of its mode over the current
// map, so a pane left stale or rendered in the wrong mode shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QImageWriter>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "file_answers.h"
#include "image_view.h"
#include "my_main_window.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_preferences_dialog.h"
#include "zo_slider.h"
#include "zo_startup.h"

namespace {

// Rendering modes of the views Original, Trimap, Mask, Keep and Cut (the view buttons' ids).
constexpr int kModeOfView[5] = {0, 1, 5, 3, 4};

const char* const kWindowKeys[] = {
    "ENABLE_STICKYMODE", "ENABLE_MOUSE_WHEEL_ZOOM",  "ENABLE_HQCOMP",  "CREATE_NEW_LAYER",
    "USE_LAYER_MASK",    "ENABLE_BRUSH_ON_ORIGINAL", "ENABLE_TOOLTIP", "ENABLE_AUTOUPD",
    "BG_COLOR",          "USE_CHECKERBOARD",         "brushSize",      "geometry"};

// A 64 x 48 run, smaller than a pane (the fit zoom is 1): the left part of the map cut (0, a cut
// mark once the document has exchanged 0 and 1), the rest keep (255). A polling timer answers the
// window's dialogs: a file dialog gets the next file name (cancelled when there is none), a colour
// dialog is cancelled when the test asks for it, a message box fails the test and is closed.
class IntegrationFixture : public ::testing::Test {
 protected:
  static constexpr int kW = 64, kH = 48;
  static constexpr int kCutX = 3;    // a pixel column of fixed cut marks
  static constexpr int kKeepX = 60;  // a pixel column of fixed keep marks

  void SetUp() override
  {
    zoIdentifyApplication();
    zoTestUseRealEngine();
    clearKeys();
    gZoLib_p->computed = false;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uchar* p = &argb[(size_t(y) * kW + x) * 4];
        const bool left = x < kW / 2;
        p[0] = left ? 200 : 30;
        p[1] = uchar(40 + 2 * y);
        p[2] = left ? 20 : 240;
        p[3] = 255;
        mask[size_t(y) * kW + x] = left ? 0 : 255;
      }
    }
    buildWindow();
    ASSERT_TRUE(dir.isValid());
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [this] { answer(); });
    poll.start();
  }

  // A new window over the same planes, as the next run starts: it reads the stored settings.
  void buildWindow()
  {
    window.reset();
    window = std::make_unique<MyMainWindow>(kW, kH, argb.data(), kW * 4, mask.data(), kW);
    window->imageData->messageSeam = [](const QString& text) {
      ADD_FAILURE() << text.toStdString();
    };
    window->resize(1000, 700);
    window->show();
    QApplication::processEvents();
  }

  void TearDown() override
  {
    poll.stop();
    window.reset();
    clearKeys();
    gZoLib_p->hqCompute = true;
  }

  static void clearKeys()
  {
    QSettings settings;
    for (const char* key : kWindowKeys) settings.remove(QString::fromLatin1(key));
  }

  void answer()
  {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      opened.push_back(dialog->windowTitle());
      dialog->reject();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      ADD_FAILURE() << "message: " << box->text().toStdString();
      box->button(QMessageBox::Ok)->click();
    } else if (auto* colours = qobject_cast<QColorDialog*>(modal); colours && rejectColourDialogs) {
      opened.push_back(colours->windowTitle());
      colours->reject();
    }
  }

  // Save and load with `path` as the user's answer to the file question.
  void save(const QString& path)
  {
    ZoFileAnswers answers({path});
    window->doSaveAlpha();
    for (const ZoFileQuestion& q : answers.questions) opened.push_back(q.title);
  }
  void load(const QString& path)
  {
    ZoFileAnswers answers({path});
    window->doLoadAlpha();
    for (const ZoFileQuestion& q : answers.questions) opened.push_back(q.title);
  }

  // A mask file of the run's size: cut (1) on the left, keep (255) on the right, computed alpha
  // 128 between; the first pixel, a cut mark, has bit 1 clear.
  QString writeMaskFile()
  {
    QImage image(kW, kH, QImage::Format_Grayscale8);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) image.scanLine(y)[x] = x < 20 ? 1 : x > 44 ? 255 : 128;
    const QString path = dir.filePath(QStringLiteral("mask.tiff"));
    QImageWriter writer(path, "TIFF");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return path;
  }

  static int firstByte(const QString& path)
  {
    const QImage image(path);
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
    return image.isNull() ? -1 : image.constScanLine(0)[0];
  }

  // A COMPUTE band down the middle, between the cut and the keep parts.
  void paintBand()
  {
    ZoImage* canvas = window->panes[0]->canvas;
    QPoint top(kW / 2, 0), bottom(kW / 2, kH - 1);
    emit canvas->drawAlphaLine(top, bottom, 3, 2, ZoImage::MM_BRUSH);
    emit canvas->drawAlphaLine(bottom, bottom, -1, 2, ZoImage::MM_BRUSH);
  }

  // The document's render of the whole picture in `mode`, over the current map and settings,
  // into an image of its own; the document's target is left as it was.
  QImage reference(int mode)
  {
    ZoImageData* doc = window->imageData;
    QImage scratch(kW, kH, QImage::Format_ARGB32);
    scratch.fill(Qt::magenta);
    QImage* const target = doc->viewImage;
    const int targetMode = doc->viewMode;
    doc->viewImage = &scratch;
    doc->viewMode = mode;
    QRect whole(0, 0, kW, kH);
    doc->makeViewImage(whole);
    doc->viewImage = target;
    doc->viewMode = targetMode;
    return scratch;
  }

  // Every pane shows the document's render of its own mode, once the renders held for the event
  // pass are done.
  void expectPanesShowTheirModes()
  {
    QApplication::processEvents();
    MyMainWindow& w = *window;
    for (int i = 0; i < w.paneCount; ++i) {
      ASSERT_NE(w.viewImages[i], nullptr) << "pane " << i;
      EXPECT_TRUE(*w.viewImages[i] == reference(w.paneViewModes[i]))
          << "pane " << i << " in mode " << w.paneViewModes[i];
    }
  }

  // Runs the preferences dialog from the menu; `edit` may change its boxes, then `button`
  // closes it.
  void preferences(QDialogButtonBox::StandardButton button,
                   const std::function<void(ZoPreferencesDialog&)>& edit = {})
  {
    zoWhenModal([edit, button](QWidget* modal) {
      auto* dialog = qobject_cast<ZoPreferencesDialog*>(modal);
      ASSERT_NE(nullptr, dialog);
      if (edit) edit(*dialog);
      dialog->buttonBox->button(button)->click();
    });
    window->preferencesAction->trigger();
  }
  // The same with only the wheel box set.
  void preferences(bool wheelZoom, QDialogButtonBox::StandardButton button)
  {
    preferences(button,
                [wheelZoom](ZoPreferencesDialog& d) { d.wheelZoomBox->setChecked(wheelZoom); });
  }

  // Chooses `colour` in the colour dialog of "Set Background Color ...".
  void chooseColour(const QColor& colour)
  {
    zoWhenModal([colour](QWidget* modal) {
      auto* dialog = qobject_cast<QColorDialog*>(modal);
      ASSERT_NE(nullptr, dialog);
      dialog->setCurrentColor(colour);
      dialog->accept();
    });
    window->bgColorAction->trigger();
  }

  // Whether a backdrop pixel shows `colour`. The engine composes in steps of 1/256 and takes a
  // cut mark (1) for alpha 1/255, so the backdrop of a fixed mark lies within 2 of the colour
  // (round(b 254 / 256) + round(p / 256)) rather than on it.
  static bool shows(QRgb pixel, const QColor& colour)
  {
    return std::abs(qRed(pixel) - colour.red()) <= 2 &&
           std::abs(qGreen(pixel) - colour.green()) <= 2 &&
           std::abs(qBlue(pixel) - colour.blue()) <= 2;
  }

  // The pixel of pane i where its view shows the backdrop: the cut part for Keep, the keep part
  // for Cut.
  QRgb backdropPixel(int i) const
  {
    const int mode = window->paneViewModes[i];
    EXPECT_TRUE(mode == 3 || mode == 4);
    return window->viewImages[i]->pixel(mode == 3 ? kCutX : kKeepX, 10);
  }

  std::vector<int> modes() const
  {
    return std::vector<int>(window->paneViewModes, window->paneViewModes + window->paneCount);
  }

  std::vector<uchar> argb = std::vector<uchar>(size_t(kW) * kH * 4);
  std::vector<uchar> mask = std::vector<uchar>(size_t(kW) * kH);
  std::unique_ptr<MyMainWindow> window;
  QTemporaryDir dir;
  QTimer poll;
  bool rejectColourDialogs = false;  // the poll closes colour dialogs too
  QStringList opened;                // titles of the file questions and dialogs answered
};

// ---------------------------------------------------------------------------------------------
// Map files and the views of the panes

class WindowIntegrationFiles : public IntegrationFixture {};

// A mask file before any compute, one pane in the Trimap view: the pane switches to the Mask
// view and shows the loaded mask, with the refinement controls.
TEST_F(WindowIntegrationFiles, MaskLoadBeforeAnyComputeShowsTheMask)
{
  MyMainWindow& w = *window;
  ASSERT_EQ(w.paneViewModes[0], 1);
  ASSERT_EQ(w.viewGroup->checkedId(), 1);
  ASSERT_TRUE(w.refinementGroup->isHidden());

  load(writeMaskFile());
  EXPECT_EQ(w.paneViewModes[0], 5);
  EXPECT_EQ(w.viewGroup->checkedId(), 2);
  EXPECT_EQ(w.imageData->viewMode, 5);
  EXPECT_TRUE(w.refinementGroup->isVisible());
  EXPECT_TRUE(w.magicBrushRow->isVisible());
  EXPECT_FALSE(w.maskComputed);
  expectPanesShowTheirModes();
  // The loaded mask in grey: white keep, black cut, the computed alpha between.
  const QImage& view = *w.viewImages[0];
  EXPECT_GT(qGray(view.pixel(kKeepX, 10)), 252);
  EXPECT_LT(qGray(view.pixel(kCutX, 10)), 3);
  const int grey = qGray(view.pixel(32, 10));
  EXPECT_GT(grey, 40);
  EXPECT_LT(grey, 215);
}

// Compute (the Mask view), a trimap saved before it loaded back (the Trimap view, the marks of
// the trimap), compute again (the Mask view), save: a mask.
TEST_F(WindowIntegrationFiles, TrimapLoadAfterComputeShowsTheTrimapAndTheNextComputeAMask)
{
  MyMainWindow& w = *window;
  paintBand();
  const QString trimap = dir.filePath(QStringLiteral("trimap.tiff"));
  save(trimap);
  ASSERT_EQ(firstByte(trimap) & 2, 2);

  w.computeClicked();
  ASSERT_TRUE(w.maskComputed);
  EXPECT_EQ(w.paneViewModes[0], 5);
  expectPanesShowTheirModes();

  load(trimap);
  EXPECT_EQ(w.paneViewModes[0], 1);
  EXPECT_EQ(w.viewGroup->checkedId(), 1);
  EXPECT_EQ(w.imageData->viewMode, 1);
  EXPECT_TRUE(w.refinementGroup->isHidden());
  EXPECT_FALSE(w.maskComputed);
  expectPanesShowTheirModes();

  w.computeClicked();
  EXPECT_TRUE(w.maskComputed);
  EXPECT_EQ(w.paneViewModes[0], 5);
  EXPECT_EQ(w.viewGroup->checkedId(), 2);
  expectPanesShowTheirModes();
  const QString saved = dir.filePath(QStringLiteral("mask.tiff"));
  save(saved);
  EXPECT_EQ(firstByte(saved) & 2, 0);
}

// With two or four panes no load switches a view, and every pane shows the loaded map in its own
// mode; compute, trimap load, compute, save still gives a mask.
class WindowIntegrationSplitFiles : public IntegrationFixture,
                                    public ::testing::WithParamInterface<int> {};

TEST_P(WindowIntegrationSplitFiles, LoadsSwitchNoViewAndRenderEveryPane)
{
  MyMainWindow& w = *window;
  paintBand();
  const QString trimap = dir.filePath(QStringLiteral("trimap.tiff"));
  save(trimap);
  const QString maskFile = writeMaskFile();

  w.doSplitView(GetParam());
  ASSERT_EQ(w.paneCount, GetParam() == 1 ? 2 : 4);
  const std::vector<int> initial = modes();

  // The first compute switches no view either.
  w.computeClicked();
  ASSERT_TRUE(w.maskComputed);
  EXPECT_EQ(modes(), initial);
  expectPanesShowTheirModes();

  // The first pane on Mask: a trimap load leaves it there.
  w.viewButtons[2]->click();
  std::vector<int> chosen = modes();
  ASSERT_EQ(chosen[0], 5);
  load(trimap);
  EXPECT_EQ(modes(), chosen);
  EXPECT_EQ(w.viewGroup->checkedId(), 2);
  EXPECT_FALSE(w.maskComputed);
  EXPECT_TRUE(w.refinementGroup->isHidden());
  expectPanesShowTheirModes();

  // The first pane on Trimap, no computed mask: a mask load leaves it there.
  w.viewButtons[1]->click();
  chosen = modes();
  load(maskFile);
  EXPECT_EQ(modes(), chosen);
  EXPECT_EQ(w.viewGroup->checkedId(), 1);
  EXPECT_TRUE(w.refinementGroup->isVisible());
  expectPanesShowTheirModes();
  // The Mask pane (the second) shows the loaded mask.
  EXPECT_GT(qGray(w.viewImages[1]->pixel(kKeepX, 10)), 252);
  EXPECT_LT(qGray(w.viewImages[1]->pixel(kCutX, 10)), 3);

  // Undo and redo of the load reach every pane, none switching its view.
  const std::vector<uchar> loaded = mask;
  w.undoButton->click();
  EXPECT_NE(mask, loaded);
  EXPECT_EQ(modes(), chosen);
  expectPanesShowTheirModes();
  w.redoButton->click();
  EXPECT_EQ(mask, loaded);
  expectPanesShowTheirModes();

  // The trimap again, compute, save: a mask.
  load(trimap);
  EXPECT_EQ(modes(), chosen);
  w.computeClicked();
  EXPECT_TRUE(w.maskComputed);
  EXPECT_EQ(modes(), chosen);
  expectPanesShowTheirModes();
  const QString saved = dir.filePath(QStringLiteral("mask-after.tiff"));
  save(saved);
  EXPECT_EQ(firstByte(saved) & 2, 0);
}

INSTANTIATE_TEST_SUITE_P(TwoAndFourPanes, WindowIntegrationSplitFiles, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("TwoPanes")
                                                  : std::string("FourPanes");
                         });

// ---------------------------------------------------------------------------------------------
// The background colour against the real panes

class WindowIntegrationBackground : public IntegrationFixture {
 protected:
  // Puts a colour no render makes into the first pixel of every view image.
  void markPanes()
  {
    for (int i = 0; i < window->paneCount; ++i) window->viewImages[i]->setPixel(0, 0, kMarker);
  }
  // The panes whose first pixel still holds the mark.
  std::vector<bool> marked() const
  {
    std::vector<bool> result;
    for (int i = 0; i < window->paneCount; ++i)
      result.push_back(window->viewImages[i]->pixel(0, 0) == kMarker);
    return result;
  }
  // Runs `action` and answers: how many times the document rendered (its updateView signal),
  // including the renders held for the event pass.
  int rendersDuring(const std::function<void()>& action)
  {
    int renders = 0;
    const QMetaObject::Connection c = QObject::connect(window->imageData, &ZoImageData::updateView,
                                                       [&renders](QRect&) { ++renders; });
    action();
    QApplication::processEvents();
    QObject::disconnect(c);
    return renders;
  }

  static constexpr QRgb kMarker = qRgb(1, 2, 3);
};

// "Set Background Color ..." and "Use Checker background" render exactly when a shown pane
// draws the backdrop: the first pane in Keep or Cut, the second of two panes in Keep or Cut, or
// four panes; then every pane is rendered, and each Keep or Cut pane shows the chosen colour.
TEST_F(WindowIntegrationBackground, RendersWhenAShownPaneDrawsTheBackdrop)
{
  MyMainWindow& w = *window;
  struct Case {
    const char* name;
    int layout;      // split button: 0 one pane, 1 two, 2 four
    int firstView;   // first row's view id
    int secondView;  // second row's view id, -1: left as the layout sets it
    bool renders;
  };
  const Case cases[] = {
      {"Trimap", 0, 1, -1, false},
      {"Original", 0, 0, -1, false},
      {"Mask", 0, 2, -1, false},
      {"Keep", 0, 3, -1, true},
      {"Cut", 0, 4, -1, true},
      {"Trimap and Mask", 1, 1, -1, false},
      {"Trimap and Keep", 1, 1, 3, true},
      {"Original and Cut", 1, 0, 4, true},
      {"Keep and Mask", 1, 3, 2, true},
      {"Mask and Original", 1, 2, 0, false},
      {"four panes, Trimap first", 2, 1, -1, true},
      {"four panes, Original first", 2, 0, -1, true},
      {"back to one pane, Trimap", 0, 1, -1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.doSplitView(c.layout);
    w.viewButtons[c.firstView]->click();
    if (c.secondView >= 0) w.secondViewButtons[c.secondView]->click();
    QApplication::processEvents();
    ASSERT_EQ(w.paneViewModes[0], kModeOfView[c.firstView]);

    const QColor colour(10 + 20 * n++, 200, 30);
    const int panes = w.paneCount;
    markPanes();
    EXPECT_EQ(rendersDuring([&] { chooseColour(colour); }), c.renders ? panes : 0);
    EXPECT_EQ(marked(), std::vector<bool>(size_t(panes), !c.renders));
    EXPECT_FALSE(w.imageData->checkerboard);
    if (c.renders) {
      expectPanesShowTheirModes();
      for (int i = 0; i < panes; ++i) {
        const int mode = w.paneViewModes[i];
        if (mode == 3 || mode == 4) {
          EXPECT_TRUE(shows(backdropPixel(i), colour)) << "pane " << i;
        }
      }
    }

    markPanes();
    EXPECT_EQ(rendersDuring([&] { w.useCheckerAction->trigger(); }), c.renders ? panes : 0);
    EXPECT_EQ(marked(), std::vector<bool>(size_t(panes), !c.renders));
    EXPECT_TRUE(w.imageData->checkerboard);
    if (c.renders) {
      expectPanesShowTheirModes();
      for (int i = 0; i < panes; ++i) {
        const int mode = w.paneViewModes[i];
        if (mode == 3 || mode == 4) {
          EXPECT_FALSE(shows(backdropPixel(i), colour)) << "pane " << i;
        }
      }
    }
  }
}

// A colour chosen while nothing shows the backdrop is what the Keep and Cut views show when they
// are chosen afterwards, in the first pane and in the second; the checkerboard likewise.
TEST_F(WindowIntegrationBackground, ViewChosenAfterwardsShowsTheChosenColour)
{
  MyMainWindow& w = *window;
  const QColor colour(10, 200, 30);
  EXPECT_EQ(rendersDuring([&] { chooseColour(colour); }), 0);
  w.viewButtons[3]->click();
  EXPECT_TRUE(shows(backdropPixel(0), colour));
  w.viewButtons[4]->click();
  EXPECT_TRUE(shows(backdropPixel(0), colour));
  expectPanesShowTheirModes();

  // Two panes, Trimap and Mask: a new colour renders nothing; the second row's Keep shows it.
  w.viewButtons[1]->click();
  w.doSplitView(1);
  const QColor other(220, 40, 90);
  EXPECT_EQ(rendersDuring([&] { chooseColour(other); }), 0);
  w.secondViewButtons[3]->click();
  EXPECT_TRUE(shows(backdropPixel(1), other));
  // Back to one pane and to the checkerboard under Trimap: Keep then shows the checkerboard.
  w.doSplitView(0);
  EXPECT_EQ(rendersDuring([&] { w.useCheckerAction->trigger(); }), 0);
  w.viewButtons[3]->click();
  EXPECT_FALSE(shows(backdropPixel(0), other));
  expectPanesShowTheirModes();
}

// ---------------------------------------------------------------------------------------------
// Zoom shortcuts and the wheel setting

class WindowIntegrationZoom : public IntegrationFixture {
 protected:
  // A spontaneous wheel notch (as from a mouse) at the centre of canvas i; it travels up to the
  // window as a real one does. True when some widget took it.
  bool wheelOverCanvas(int i, int dy)
  {
    ZoImage* canvas = window->panes[i]->canvas;
    const QPointF at(canvas->width() / 2.0, canvas->height() / 2.0);
    QWheelEvent event(at, QPointF(canvas->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, dy),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Straight to notify, as QTest sends its keys: sendEvent would make it non-spontaneous, and
    // Qt hands only spontaneous wheel events on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(canvas, &event);
    return event.isAccepted();
  }
};

// The standard zoom keys step the ladder of the first canvas, and the second follows, wherever
// the focus is: a button, the brush size's slider and its number box, a view button, the canvas.
TEST_F(WindowIntegrationZoom, ZoomKeysZoomTheCanvasesFromAnyControl)
{
  MyMainWindow& w = *window;
  w.doSplitView(1);
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ZoImage* first = w.panes[0]->canvas;
  ZoImage* second = w.panes[1]->canvas;
  ASSERT_DOUBLE_EQ(first->getFitZoom(), 1.0);
  ASSERT_DOUBLE_EQ(first->zoom, 1.0);

  const QList<QKeySequence> ins = QKeySequence::keyBindings(QKeySequence::ZoomIn);
  const QList<QKeySequence> outs = QKeySequence::keyBindings(QKeySequence::ZoomOut);
  ASSERT_FALSE(ins.isEmpty());
  ASSERT_FALSE(outs.isEmpty());
  QWidget* controls[] = {w.okButton, w.brushSizeSlider->slider, w.brushSizeSlider->valueEdit,
                         w.viewButtons[2], first};
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->metaObject()->className());
    control->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), control);
    for (const QKeySequence& in : ins) {
      SCOPED_TRACE(in.toString().toStdString());
      QTest::keySequence(control, in);
      EXPECT_DOUBLE_EQ(first->zoom, 2.0);
      EXPECT_DOUBLE_EQ(second->zoom, 2.0);
      EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("200%"));
      EXPECT_FLOAT_EQ(w.imageData->zoom, 2.0f);
      QTest::keySequence(control, ins.front());
      EXPECT_DOUBLE_EQ(first->zoom, 3.0);
      for (const QKeySequence& out : outs) {
        SCOPED_TRACE(out.toString().toStdString());
        QTest::keySequence(control, out);
        EXPECT_DOUBLE_EQ(first->zoom, 2.0);
        EXPECT_DOUBLE_EQ(second->zoom, 2.0);
        QTest::keySequence(control, ins.front());
      }
      QTest::keySequence(control, outs.front());
      QTest::keySequence(control, outs.front());
      EXPECT_DOUBLE_EQ(first->zoom, 1.0);
      EXPECT_DOUBLE_EQ(second->zoom, 1.0);
      EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("100%"));
    }
    // The brush size did not move with the keys.
    EXPECT_EQ(w.brushSizeSlider->slider->value(), 50);
  }
}

// The preferences' wheel box takes effect as the dialog closes with OK: a notch over the canvas
// zooms (every pane) once it is ticked, and nothing once it is unticked; Cancel changes nothing.
TEST_F(WindowIntegrationZoom, PreferencesWheelSettingTakesEffectAtOnce)
{
  MyMainWindow& w = *window;
  w.doSplitView(1);
  ZoImage* first = w.panes[0]->canvas;
  ZoImage* second = w.panes[1]->canvas;
  ASSERT_FALSE(w.wheelZoomEnabled);
  wheelOverCanvas(0, 120);
  EXPECT_DOUBLE_EQ(first->zoom, 1.0);

  // Ticked, then cancelled: still off.
  preferences(true, QDialogButtonBox::Cancel);
  wheelOverCanvas(0, 120);
  EXPECT_DOUBLE_EQ(first->zoom, 1.0);

  preferences(true, QDialogButtonBox::Ok);
  EXPECT_TRUE(w.wheelZoomEnabled);
  EXPECT_TRUE(wheelOverCanvas(0, 120));
  EXPECT_NEAR(first->zoom, 1.0 / 0.9, 1e-9);
  EXPECT_NEAR(second->zoom, 1.0 / 0.9, 1e-9);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("111%"));
  // Over the second pane too, and back out.
  EXPECT_TRUE(wheelOverCanvas(1, -120));
  EXPECT_NEAR(first->zoom, 1.0, 1e-9);
  EXPECT_NEAR(second->zoom, 1.0, 1e-9);
  EXPECT_TRUE(wheelOverCanvas(0, 120));

  preferences(false, QDialogButtonBox::Ok);
  const double z = first->zoom;
  wheelOverCanvas(0, 120);
  wheelOverCanvas(1, 120);
  EXPECT_DOUBLE_EQ(first->zoom, z);
  EXPECT_DOUBLE_EQ(second->zoom, z);
}

// ---------------------------------------------------------------------------------------------
// What the menu and the preferences store, read by the window

class WindowIntegrationSettings : public IntegrationFixture {};

// The preferences' switches and the chosen background are where the next run starts: wheel zoom
// and sticky mode on, the Keep view over the chosen colour; the checkerboard chosen again is the
// next run's backdrop, the colour staying stored.
TEST_F(WindowIntegrationSettings, NextRunStartsWithWhatTheMenuStored)
{
  preferences(QDialogButtonBox::Ok, [](ZoPreferencesDialog& d) {
    d.wheelZoomBox->setChecked(true);
    d.stickyModeBox->setChecked(true);
  });
  const QColor colour(10, 200, 30);
  chooseColour(colour);

  buildWindow();
  MyMainWindow& w = *window;
  EXPECT_TRUE(w.wheelZoomEnabled);
  EXPECT_TRUE(w.tools.sticky);
  EXPECT_FALSE(w.imageData->checkerboard);
  w.viewButtons[3]->click();
  EXPECT_TRUE(shows(backdropPixel(0), colour));
  w.useCheckerAction->trigger();

  buildWindow();
  EXPECT_TRUE(window->imageData->checkerboard);
  window->viewButtons[3]->click();
  EXPECT_FALSE(shows(backdropPixel(0), colour));
  EXPECT_EQ(QSettings().value(QStringLiteral("BG_COLOR")).value<QColor>(), colour);
}

// The switches read after the preferences dialog, closed by Cancel, are those the window read at
// its start, whatever the store holds: the dialog shows them so, and Cancel changes nothing.
TEST_F(WindowIntegrationSettings, ReReadAfterCancelAgreesWithTheStart)
{
  const QVariant stored[] = {1,
                             0,
                             2,
                             QStringLiteral("true"),
                             QStringLiteral("false"),
                             QStringLiteral("on"),
                             QStringLiteral("1.0"),
                             QStringLiteral("yes")};
  for (const QVariant& value : stored) {
    SCOPED_TRACE(value.toString().toStdString());
    {
      QSettings settings;
      settings.setValue(QStringLiteral("ENABLE_MOUSE_WHEEL_ZOOM"), value);
      settings.setValue(QStringLiteral("ENABLE_STICKYMODE"), value);
    }
    buildWindow();
    const bool wheel = window->wheelZoomEnabled;
    const bool sticky = window->tools.sticky;
    preferences(QDialogButtonBox::Cancel);
    EXPECT_EQ(window->wheelZoomEnabled, wheel);
    EXPECT_EQ(window->tools.sticky, sticky);
  }
}

// ---------------------------------------------------------------------------------------------
// The shortcuts of every family in one window

class WindowIntegrationShortcuts : public IntegrationFixture {};

// No two controls or actions of the window answer the same key sequence (Qt would run neither).
TEST_F(WindowIntegrationShortcuts, NoKeyServesTwoCommands)
{
  std::map<QString, QStringList> owners;
  auto note = [&owners](const QKeySequence& key, const QString& owner) {
    if (!key.isEmpty()) owners[key.toString(QKeySequence::PortableText)] << owner;
  };
  for (QAction* action : window->findChildren<QAction*>()) {
    if (action->isSeparator() || action->menu()) continue;
    const QString name =
        action->text().isEmpty() ? QStringLiteral("(zoom action)") : action->text();
    for (const QKeySequence& key : action->shortcuts()) note(key, name);
  }
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
    note(button->shortcut(), button->text().isEmpty() ? button->toolTip() : button->text());
  ASSERT_FALSE(owners.empty());
  for (const auto& [key, names] : owners)
    EXPECT_EQ(names.size(), 1) << key.toStdString() << ": "
                               << names.join(QStringLiteral(", ")).toStdString();
}

// The MENU entries' shortcuts work while the menu is closed: Control+B asks for a colour,
// Control+S for a file to save, Control+L for a file to load.
TEST_F(WindowIntegrationShortcuts, MenuShortcutsWorkWithTheMenuClosed)
{
  MyMainWindow& w = *window;
  rejectColourDialogs = true;
  const struct {
    const char* key;
    QString title;
  } cases[] = {{"Ctrl+S", QStringLiteral("Save TriMap/Mask")},
               {"Ctrl+L", QStringLiteral("Load TriMap/Mask")},
               {"Ctrl+B", QColorDialog().windowTitle()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    opened.clear();
    // A closed dialog hands the activation back through the event loop.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.panes[0]->canvas->setFocus(Qt::OtherFocusReason);
    QTest::keySequence(&w, QKeySequence(QString::fromLatin1(c.key)));
    QApplication::processEvents();
    EXPECT_EQ(opened, QStringList{c.title});
  }
}

}  // namespace
