// The preferences dialog: stored values to check boxes, OK storing all seven keys as integers
// (read back by the automation plug-in's reader from the same file), Cancel storing nothing,
// and the dialog's frame.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include <map>

#include "zo_preferences_dialog.h"
#include "zo_prefs.h"
#include "zo_startup.h"

namespace {

const char* const kKeys[] = {"CREATE_NEW_LAYER",        "USE_LAYER_MASK",   "ENABLE_BRUSH_ON_ORIGINAL",
                             "ENABLE_MOUSE_WHEEL_ZOOM", "ENABLE_STICKYMODE", "ENABLE_TOOLTIP",
                             "ENABLE_AUTOUPD"};

QCheckBox* boxOf(ZoPreferencesDialog& d, const std::string& key)
{
  const std::map<std::string, QCheckBox*> boxes = {
      {"CREATE_NEW_LAYER", d.createLayerBox},         {"USE_LAYER_MASK", d.layerMaskBox},
      {"ENABLE_BRUSH_ON_ORIGINAL", d.brushOnOriginalBox}, {"ENABLE_MOUSE_WHEEL_ZOOM", d.wheelZoomBox},
      {"ENABLE_STICKYMODE", d.stickyModeBox},         {"ENABLE_TOOLTIP", d.tooltipsBox},
      {"ENABLE_AUTOUPD", d.autoUpdateBox}};
  return boxes.at(key);
}

// The "KEY=value" lines of the settings file.
std::map<std::string, std::string> fileLines()
{
  QSettings settings;
  settings.sync();
  QFile file(settings.fileName());
  std::map<std::string, std::string> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const int eq = line.indexOf('=');
    if (eq > 0) lines[line.left(eq).toStdString()] = line.mid(eq + 1).trimmed().toStdString();
  }
  return lines;
}

class ZoPreferencesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    zoIdentifyApplication();
    removeKeys();
  }
  void TearDown() override { removeKeys(); }
  static void removeKeys()
  {
    QSettings settings;
    for (const char* key : kKeys) settings.remove(QString::fromLatin1(key));
    settings.sync();
  }
};

TEST_F(ZoPreferencesDialogTest, StoredValuesSetTheBoxes)
{
  // Checked exactly when the stored integer is 1; INI keeps no types, so a stored boolean
  // true (the text "true") counts as 1. Absent keys take the dialog's defaults.
  const std::map<std::string, bool> absentChecked = {
      {"CREATE_NEW_LAYER", true},         {"USE_LAYER_MASK", false}, {"ENABLE_BRUSH_ON_ORIGINAL", false},
      {"ENABLE_MOUSE_WHEEL_ZOOM", false}, {"ENABLE_STICKYMODE", false}, {"ENABLE_TOOLTIP", true},
      {"ENABLE_AUTOUPD", false}};
  struct Case {
    const char* name;
    QVariant stored;  // invalid: absent
    int checked;      // 1 checked, 0 unchecked, -1 the key's default
  };
  const Case cases[] = {
      {"absent", QVariant(), -1},
      {"0", QVariant(0), 0},
      {"1", QVariant(1), 1},
      {"2", QVariant(2), 0},
      {"boolean true", QVariant(true), 1},
      {"boolean false", QVariant(false), 0},
      {"text", QVariant(QStringLiteral("yes")), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QSettings settings;
      for (const char* key : kKeys) {
        if (c.stored.isValid())
          settings.setValue(QString::fromLatin1(key), c.stored);
        else
          settings.remove(QString::fromLatin1(key));
      }
      settings.sync();
    }
    ZoPreferencesDialog dialog;
    for (const char* key : kKeys) {
      const bool expected = c.checked < 0 ? absentChecked.at(key) : c.checked == 1;
      EXPECT_EQ(expected, boxOf(dialog, key)->isChecked()) << key;
    }
  }
}

TEST_F(ZoPreferencesDialogTest, OkStoresAllSevenKeysAsIntegers)
{
  // A stored 2 shows unchecked and is stored back as 0; untouched boxes are stored too.
  QSettings().setValue(QStringLiteral("ENABLE_STICKYMODE"), 2);
  ZoPreferencesDialog dialog;
  dialog.createLayerBox->setChecked(false);
  dialog.layerMaskBox->setChecked(true);
  dialog.wheelZoomBox->setChecked(true);
  dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(QDialog::Accepted, dialog.result());

  const std::map<std::string, std::string> expected = {
      {"CREATE_NEW_LAYER", "0"},        {"USE_LAYER_MASK", "1"},    {"ENABLE_BRUSH_ON_ORIGINAL", "0"},
      {"ENABLE_MOUSE_WHEEL_ZOOM", "1"}, {"ENABLE_STICKYMODE", "0"}, {"ENABLE_TOOLTIP", "1"},
      {"ENABLE_AUTOUPD", "0"}};
  const auto lines = fileLines();
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(lines.count(key)) << key;
    EXPECT_EQ(value, lines.at(key)) << key;
  }

  // The automation plug-in reads the two layer keys from the same file as booleans.
  bool exists = false;
  EXPECT_FALSE(zo::prefs::readBool("CREATE_NEW_LAYER", &exists));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(zo::prefs::readBool("USE_LAYER_MASK", &exists));
  EXPECT_TRUE(exists);
}

// A new user who opens the preferences to turn on wheel zoom: the auto-update box shows the
// stored state (off, nothing stored), and OK stores it off, so no update check starts.
TEST_F(ZoPreferencesDialogTest, AutoUpdateStaysOffUnlessTicked)
{
  for (const bool tick : {false, true}) {
    SCOPED_TRACE(tick ? "ticked" : "left alone");
    removeKeys();
    ZoPreferencesDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.autoUpdateBox->isChecked());
    QTest::mouseClick(dialog.wheelZoomBox, Qt::LeftButton, Qt::NoModifier,
                      QPoint(8, dialog.wheelZoomBox->height() / 2));
    if (tick)
      QTest::mouseClick(dialog.autoUpdateBox, Qt::LeftButton, Qt::NoModifier,
                        QPoint(8, dialog.autoUpdateBox->height() / 2));
    QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    const auto lines = fileLines();
    EXPECT_EQ(lines.at("ENABLE_MOUSE_WHEEL_ZOOM"), "1");
    EXPECT_EQ(lines.at("ENABLE_AUTOUPD"), tick ? "1" : "0");
    ZoPreferencesDialog again;
    EXPECT_EQ(again.autoUpdateBox->isChecked(), tick);
  }
}

TEST_F(ZoPreferencesDialogTest, CancelAndEscapeStoreNothing)
{
  QSettings().setValue(QStringLiteral("ENABLE_TOOLTIP"), 0);
  for (int viaEscape : {0, 1}) {
    SCOPED_TRACE(viaEscape ? "Escape" : "Cancel");
    ZoPreferencesDialog dialog;
    for (const char* key : kKeys) boxOf(dialog, key)->toggle();
    if (viaEscape) {
      dialog.show();
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
      dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    }
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    QSettings settings;
    for (const char* key : kKeys) {
      if (std::string(key) == "ENABLE_TOOLTIP") {
        EXPECT_EQ(0, settings.value(QString::fromLatin1(key)).toInt());
      } else {
        EXPECT_FALSE(settings.contains(QString::fromLatin1(key))) << key;
      }
    }
  }
}

TEST_F(ZoPreferencesDialogTest, FrameGroupsAndTitles)
{
  ZoPreferencesDialog dialog;
  // A title bar without close, minimise or maximise buttons.
  EXPECT_TRUE(dialog.isWindow());
  EXPECT_EQ(Qt::CustomizeWindowHint | Qt::WindowTitleHint,
            dialog.windowFlags() & ~Qt::WindowType_Mask);
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(QStringLiteral("Preferences"), dialog.windowTitle());
  EXPECT_EQ(QStringLiteral("ZoPreferencesDialog"), dialog.objectName());
  // Top to bottom: General, Auto Layer, Misc., the buttons.
  auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
  ASSERT_NE(nullptr, layout);
  ASSERT_EQ(4, layout->count());
  EXPECT_EQ(dialog.generalGroup, layout->itemAt(0)->widget());
  EXPECT_EQ(dialog.autoLayerGroup, layout->itemAt(1)->widget());
  EXPECT_EQ(dialog.miscGroup, layout->itemAt(2)->widget());
  EXPECT_EQ(dialog.buttonBox, layout->itemAt(3)->widget());
  EXPECT_EQ(QStringLiteral("General"), dialog.generalGroup->title());
  EXPECT_EQ(QStringLiteral("Auto Layer"), dialog.autoLayerGroup->title());
  EXPECT_EQ(QStringLiteral("Misc."), dialog.miscGroup->title());
  const QStringList general = {QStringLiteral("Enable Brush on Original Image"),
                               QStringLiteral("Enable Sticky Mode for f/b brushes"),
                               QStringLiteral("Enable Zoom with Mouse Wheel")};
  QStringList shown;
  for (QCheckBox* box : dialog.generalGroup->findChildren<QCheckBox*>()) shown << box->text();
  EXPECT_EQ(general, shown);
}

}  // namespace
