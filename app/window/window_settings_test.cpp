// The main window's stored settings: the typed reads with their defaults over a settings file,
// then the window over the real engine reading them at construction and writing them at Cancel
// and OK. Every test starts from an empty store (the test main's temporary config folder).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "window_settings.h"
#include "zo_checked_settings.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_preferences_dialog.h"
#include "zo_slider.h"

namespace {

// A settings file of the test's own, read back from disk as the application would at start.
class WindowSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The store after `key` was written as `value` and the file was read again.
  std::unique_ptr<QSettings> storeWith(const char* key, const QVariant& value)
  {
    const QString file = dir.filePath(QStringLiteral("settings%1.conf").arg(files++));
    {
      QSettings writer(file, QSettings::IniFormat);
      if (value.isValid()) writer.setValue(QString::fromLatin1(key), value);
    }
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
  }

  QTemporaryDir dir;
  int files = 0;
};

TEST_F(WindowSettingsTest, BrushSizeIsBoundedAndDefaultsTo50)
{
  const struct {
    QVariant stored;
    int size;
  } cases[] = {
      {QVariant(), 50},          {QVariant(50.0), 50},      {QVariant(1), 1},
      {QVariant(2), 2},          {QVariant(3), 3},          {QVariant(255.0), 255},
      {QVariant(256), 255},      {QVariant(9999), 255},     {QVariant(0), 1},
      {QVariant(-5), 1},         {QVariant(-1), 1},         {QVariant(12.7), 12},
      {QVariant("77"), 77},      {QVariant(" 8 "), 8},      {QVariant("abc"), 50},
      {QVariant(""), 50},        {QVariant("1e9"), 255},    {QVariant("nan"), 50},
      {QVariant("inf"), 50},     {QVariant(true), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    auto store = storeWith(WindowSettings::kBrushSize, c.stored);
    EXPECT_EQ(WindowSettings(*store).brushSize(), c.size);
  }
}

TEST_F(WindowSettingsTest, SwitchesReadNumbersAndTextsElseTheirDefaults)
{
  const struct {
    QVariant stored;
    int value;  // 1 true, 0 false, -1 the key's default
  } cases[] = {
      {QVariant(), -1},       {QVariant(true), 1},    {QVariant(false), 0},   {QVariant(1), 1},
      {QVariant(0), 0},       {QVariant(7), 1},       {QVariant("true"), 1},  {QVariant("FALSE"), 0},
      {QVariant("1"), 1},     {QVariant("0"), 0},     {QVariant("abc"), -1},  {QVariant(""), -1},
  };
  struct Switch {
    const char* key;
    bool fallback;
    bool (WindowSettings::*read)() const;
  };
  const Switch switches[] = {{WindowSettings::kStickyMode, false, &WindowSettings::stickyMode},
                             {WindowSettings::kWheelZoom, false, &WindowSettings::wheelZoom},
                             {WindowSettings::kCheckerboard, true, &WindowSettings::checkerboard}};
  for (const Switch& s : switches) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << s.key << " " << c.stored.toString().toStdString());
      auto store = storeWith(s.key, c.stored);
      const WindowSettings settings(*store);
      EXPECT_EQ((settings.*s.read)(), c.value < 0 ? s.fallback : c.value == 1);
    }
  }
}

TEST_F(WindowSettingsTest, BackgroundColourOrBlack)
{
  const struct {
    QVariant stored;
    QColor colour;  // compared by red, green and blue
  } cases[] = {
      {QVariant(), QColor(100, 100, 100)},
      {QVariant(QColor(10, 20, 30)), QColor(10, 20, 30)},
      {QVariant("#0a141e"), QColor(10, 20, 30)},
      {QVariant("abc"), QColor(0, 0, 0)},
      {QVariant(5), QColor(0, 0, 0)},
      {QVariant(QByteArray("\x01\x02")), QColor(0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    auto store = storeWith(WindowSettings::kBackgroundColour, c.stored);
    const QColor colour = WindowSettings(*store).backgroundColour();
    EXPECT_EQ(colour.red(), c.colour.red());
    EXPECT_EQ(colour.green(), c.colour.green());
    EXPECT_EQ(colour.blue(), c.colour.blue());
  }
}

// The geometry and the brush size are written and read back as they were.
TEST_F(WindowSettingsTest, StoredValuesReadBack)
{
  const QString file = dir.filePath(QStringLiteral("round.conf"));
  const QByteArray geometry("\x01\xd9\xd0\xcb\x00\x03", 6);
  {
    QSettings store(file, QSettings::IniFormat);
    WindowSettings settings(store);
    settings.storeGeometry(geometry);
    settings.storeBrushSize(77.0);
  }
  QSettings store(file, QSettings::IniFormat);
  const WindowSettings settings(store);
  EXPECT_EQ(settings.geometry(), geometry);
  EXPECT_EQ(settings.brushSize(), 77);
  EXPECT_TRUE(WindowSettings(*storeWith("other", QVariant(1))).geometry().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The window and the application's own settings

// A 40 x 30 run, left half cut (map 0 before the document's exchange), right half keep.
struct WindowRun {
  static constexpr int w = 40, h = 30;
  WindowRun()
  {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uchar* p = &argb[(size_t(y) * w + size_t(x)) * 4];
        p[0] = 200;
        p[1] = 150;
        p[2] = 90;
        p[3] = 255;
        mask[size_t(y) * w + x] = x < w / 2 ? 0 : 255;
      }
    }
    zoTestUseRealEngine();
    gZoLib_p->computed = false;
    window = std::make_unique<MyMainWindow>(w, h, argb.data(), w * 4, mask.data(), w);
    window->imageData->messageSeam = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
  }
  std::vector<uchar> argb = std::vector<uchar>(size_t(w) * h * 4, 0);
  std::vector<uchar> mask = std::vector<uchar>(size_t(w) * h, 0);
  std::unique_ptr<MyMainWindow> window;
};

class WindowSettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings().clear(); }
  void TearDown() override { QSettings().clear(); }
  static void store(const char* key, const QVariant& value)
  {
    QSettings().setValue(QString::fromLatin1(key), value);
  }
};

TEST_F(WindowSettingsWindowTest, NoneStored)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  EXPECT_EQ(w.brushSizeSlider->value, 50.0);
  EXPECT_EQ(w.panes[0]->canvas->lineWidth, 24);
  EXPECT_FALSE(w.panes[0]->canvas->stickyMode);
  EXPECT_FALSE(w.wheelZoomEnabled);
  EXPECT_TRUE(w.imageData->checkerboard);
  EXPECT_EQ(w.imageData->bgColour[0], 100);
  EXPECT_EQ(w.imageData->thresholdHigh, 255);
  EXPECT_EQ(w.imageData->thresholdLow, 0);
  EXPECT_EQ(w.imageData->edgeGain, 0.0f);
  // Reading wrote nothing.
  EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(WindowSettingsWindowTest, BrushSizeReachesSliderAndCanvas)
{
  const struct {
    QVariant stored;
    int size, radius;
  } cases[] = {{QVariant(1), 1, 0},     {QVariant(2), 2, 0},     {QVariant(3), 3, 1},
               {QVariant(9999), 255, 127}, {QVariant(-5), 1, 0}, {QVariant("abc"), 50, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    store(WindowSettings::kBrushSize, c.stored);
    WindowRun run;
    EXPECT_EQ(run.window->brushSizeSlider->value, double(c.size));
    EXPECT_EQ(run.window->panes[0]->canvas->lineWidth, c.radius);
  }
}

TEST_F(WindowSettingsWindowTest, SwitchesReachTheWindow)
{
  store(WindowSettings::kStickyMode, 1);
  store(WindowSettings::kWheelZoom, 1);
  store(WindowSettings::kCheckerboard, false);
  store(WindowSettings::kBackgroundColour, QColor(10, 20, 30));
  WindowRun run;
  EXPECT_TRUE(run.window->panes[0]->canvas->stickyMode);
  EXPECT_TRUE(run.window->wheelZoomEnabled);
  EXPECT_FALSE(run.window->imageData->checkerboard);
  EXPECT_EQ(std::vector<uchar>(run.window->imageData->bgColour, run.window->imageData->bgColour + 3),
            (std::vector<uchar>{10, 20, 30}));

  // With the checkerboard on, the stored colour is not read.
  store(WindowSettings::kCheckerboard, true);
  WindowRun checker;
  EXPECT_TRUE(checker.window->imageData->checkerboard);
  EXPECT_EQ(checker.window->imageData->bgColour[0], 100);
}

// A stored background that is not a colour: the Keep and Cut views composite over black.
TEST_F(WindowSettingsWindowTest, GarbageBackgroundRendersBlack)
{
  store(WindowSettings::kCheckerboard, 0);
  store(WindowSettings::kBackgroundColour, QStringLiteral("abc"));
  WindowRun run;
  MyMainWindow& w = *run.window;
  QRect whole(0, 0, WindowRun::w, WindowRun::h);
  for (int mode : {3, 4}) {
    emit w.modeChange(whole, mode);
    // Keep shows the background where the map cuts (left), Cut where it keeps (right).
    const QPoint background = mode == 3 ? QPoint(5, 5) : QPoint(35, 5);
    // Over the default grey each channel would be near 100; the removed colour adds at most 1.
    const QRgb shown = w.viewImages[0]->pixel(background);
    EXPECT_LE(std::max({qRed(shown), qGreen(shown), qBlue(shown)}), 1) << mode;
  }
}

// Cancel and OK both store the geometry and the brush size.
TEST_F(WindowSettingsWindowTest, CancelAndOkWriteBothKeys)
{
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    QSettings().clear();
    WindowRun run;
    MyMainWindow& w = *run.window;
    w.setGeometry(40, 50, 900, 700);
    w.show();
    const QRect shownAt = w.geometry();
    w.brushSizeSlider->updateSlider(77);
    if (ok) {
      // A band between the marks, computed, so that OK applies.
      ZoImage* canvas = w.panes[0]->canvas;
      QPoint top(20, 0), bottom(20, WindowRun::h - 1);
      emit canvas->drawAlphaLine(top, bottom, 3, 2, ZoImage::MM_BRUSH);
      emit canvas->drawAlphaLine(bottom, bottom, -1, 2, ZoImage::MM_BRUSH);
      w.computeClicked();
      ASSERT_TRUE(gZoLib_p->computed);
      w.okClicked();
      EXPECT_EQ(w.exitStatus, 0);
    } else {
      w.cancelClicked();
      EXPECT_EQ(w.exitStatus, 1);
    }
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("brushSize")).toDouble(), 77.0);
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    EXPECT_EQ(geometry, w.saveGeometry());

    // The next window comes back with them.
    WindowRun next;
    EXPECT_EQ(next.window->brushSizeSlider->value, 77.0);
    EXPECT_EQ(next.window->panes[0]->canvas->lineWidth, 38);
    next.window->show();
    EXPECT_EQ(next.window->geometry(), shownAt);
  }
}

}  // namespace

// The peak of this process's address space, in kB (0 where the system does not tell).
long long addressSpacePeakKb()
{
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmPeak:")) return line.mid(7).trimmed().split(' ').value(0).toLongLong();
  }
  return 0;
}

// The window's and the preferences dialog's reads of a settings file holding a value of 70 bytes
// that asks QtCore for 12.8 GB: the value reads as absent, the other keys as stored, and nothing
// is written. Twice in a child run of this test: with its address space capped at 1 GB, where
// QtCore's own read of the value ends in std::bad_alloc, and uncapped, measuring the peak of the
// address space, which QtCore's own read raises by the 12.8 GB.
TEST_F(WindowSettingsWindowTest, AHugeStoredValueIsNeverDecoded)
{
  const char* const kChild = "ZO_CAPPED_SETTINGS_CHILD";
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves more address space than any cap allows: there the test runs uncapped.
  if (!qEnvironmentVariableIsSet(kChild)) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChild), QStringLiteral("capped"));
    env.insert(QStringLiteral("OMP_NUM_THREADS"), QStringLiteral("1"));
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    child.setProcessChannelMode(QProcess::MergedChannels);
    for (const char* mode : {"capped", "measured"}) {
      SCOPED_TRACE(mode);
      env.insert(QString::fromLatin1(kChild), QString::fromLatin1(mode));
      child.setProcessEnvironment(env);
      child.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=WindowSettingsWindowTest.AHugeStoredValueIsNeverDecoded")});
      ASSERT_TRUE(child.waitForStarted());
      ASSERT_TRUE(child.waitForFinished(-1));
      const QByteArray output = child.readAll();
      EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
      EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
      EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
    return;
  }
#endif
  const QByteArray text =
      "[General]\n"
      "geometry=@Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)\n"
      "brushSize=7\n"
      "ENABLE_MOUSE_WHEEL_ZOOM=1\n"
      "ENABLE_STICKYMODE=1\n";
  const QString path = QSettings().fileName();
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  }
  // The engine is loaded first: the cap and the measure are on what the reads ask for.
  zoTestUseRealEngine();
  const QByteArray mode = qgetenv(kChild);
  if (mode == "capped") {
    const rlimit cap{rlim_t(1) << 30, rlim_t(1) << 30};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
  }
  const long long peakBefore = addressSpacePeakKb();
  {
    WindowRun run;
    MyMainWindow& w = *run.window;
    ZoPreferencesDialog dialog;
    EXPECT_EQ(w.brushSizeSlider->value, 7.0);
    EXPECT_TRUE(w.wheelZoomEnabled);
    EXPECT_TRUE(w.panes[0]->canvas->stickyMode);
    EXPECT_TRUE(dialog.wheelZoomBox->isChecked());
    EXPECT_TRUE(dialog.stickyModeBox->isChecked());
    EXPECT_FALSE(zo::prefs::CheckedSettings()->contains(QStringLiteral("geometry")));
    w.writeSettings();
    dialog.okClicked();
    w.closeAllowed = true;
  }
  if (mode == "measured") {
    // The window itself takes some megabytes; the value would take 12.8 GB.
    EXPECT_LT(addressSpacePeakKb() - peakBefore, 1024 * 1024) << peakBefore;
  }
  // Nothing of the file was lost or rewritten.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), text);
}
