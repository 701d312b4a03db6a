// The preferences dialog: layout, reading the keys at construction and storing them on OK.
#include "zo_preferences_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QSettings>
#include <QVBoxLayout>

#include "zo_checked_settings.h"

namespace {

// Labels, group titles and tool tips are translated once, in the dialog base class's context.
QString baseText(const char* text)
{
  return QCoreApplication::translate("QDialog", text);
}

// Creates a translated check box with its tool tip, parented to the group and appended to the
// group's vertical layout.
QCheckBox* checkBox(QGroupBox* group, QVBoxLayout* layout, const char* label, const char* tip)
{
  auto* box = new QCheckBox(baseText(label), group);
  box->setToolTip(baseText(tip));
  layout->addWidget(box);
  return box;
}

}  // namespace

// The widgets are built first, so the boxes in the table below already exist when they are set
// from the stored keys.
ZoPreferencesDialog::ZoPreferencesDialog() : QDialog(nullptr, Qt::WindowFlags())
{
  setupUi(this);

  const zo::prefs::CheckedSettings settings;
  // The fallbacks make CREATE_NEW_LAYER and ENABLE_TOOLTIP checked when they are absent, and every
  // other box unchecked.
  const struct {
    QCheckBox* box;
    const char* key;
    int fallback;
  } keys[] = {
      {createLayerBox, "CREATE_NEW_LAYER", 1},
      {layerMaskBox, "USE_LAYER_MASK", 0},
      {brushOnOriginalBox, "ENABLE_BRUSH_ON_ORIGINAL", 0},
      {wheelZoomBox, "ENABLE_MOUSE_WHEEL_ZOOM", 0},
      {stickyModeBox, "ENABLE_STICKYMODE", 0},
      {tooltipsBox, "ENABLE_TOOLTIP", 1},
      {autoUpdateBox, "ENABLE_AUTOUPD", 0},
  };
  // A box is checked only when the value is exactly 1, so a stored 2 or the text "yes" shows
  // unchecked.
  for (const auto& k : keys)
    k.box->setChecked(storedInt(*settings, QString::fromLatin1(k.key), k.fallback) == 1);
}

// A boolean QVariant maps to 1 or 0. Text is trimmed and matched case-insensitively, so " TRUE "
// gives 1. Any other value goes through toInt, so "2" gives 2 and "yes" gives 0.
int ZoPreferencesDialog::storedInt(const QSettings& settings, const QString& key, int fallback)
{
  const QVariant value = settings.value(key, fallback);
  // This covers a value that was set as a boolean in this process and not yet read back as text.
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1 : 0;
  const QString text = value.toString().trimmed();
  if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return 1;
  if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return 0;
  return value.toInt();
}

void ZoPreferencesDialog::setupUi(QDialog* dialog)
{
  // An object name that was already set is kept.
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("ZoPreferencesDialog"));
  // A title bar without close, minimise or maximise buttons.
  dialog->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog->setWindowTitle(QStringLiteral("Preferences"));
  // With a fixed size policy the dialog cannot be resized.
  dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  dialog->setModal(true);

  buttonBox = new QDialogButtonBox(dialog);
  buttonBox->setOrientation(Qt::Horizontal);
  buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

  autoLayerGroup = new QGroupBox(baseText("Auto Layer"), dialog);
  auto* autoLayerBox = new QVBoxLayout(autoLayerGroup);
  createLayerBox = checkBox(autoLayerGroup, autoLayerBox, "Enable Auto-Create-Layer",
                            "Automatically creates a new image layer in Photoshop \nbefore "
                            "launching Pellix.");
  layerMaskBox = checkBox(autoLayerGroup, autoLayerBox, "Enable Use-Layer-Mask",
                          "Automatically creates a new layer mask for the auto-created \nnew "
                          "layer in Photoshop.");

  generalGroup = new QGroupBox(baseText("General"), dialog);
  auto* generalBox = new QVBoxLayout(generalGroup);
  brushOnOriginalBox = checkBox(generalGroup, generalBox, "Enable Brush on Original Image",
                                "This option enables you to brush on the original image "
                                "\nwithout being switched to the Trimap view.");
  stickyModeBox = checkBox(generalGroup, generalBox, "Enable Sticky Mode for f/b brushes",
                           "This option enables you to control the behavior of \nSingle-Color "
                           "and Dual Color brush tools. In the Sticky \nmode, you can keep "
                           "brushing without the need to pick a \ndifferent f/b color.");
  wheelZoomBox = checkBox(generalGroup, generalBox, "Enable Zoom with Mouse Wheel",
                          "This option enables you to zoom using mouse wheel scrolling.\nThis "
                          "feature may not work properly with Apple's mouse and touchpad.");

  // Created without a title; retranslateUi gives it "Misc."
  miscGroup = new QGroupBox(dialog);
  auto* miscBox = new QVBoxLayout(miscGroup);
  tooltipsBox = checkBox(miscGroup, miscBox, "Enable Tooltips",
                         "Enable or disable the pop-up tool tips.");
  autoUpdateBox = checkBox(miscGroup, miscBox, "Enable Auto-Update",
                           "Allows Pellix to automatically check for updates.");

  // The layout order (General, Auto Layer, Misc., buttons) differs from the order in which the
  // groups are created.
  auto* dialogBox = new QVBoxLayout(dialog);
  dialogBox->addWidget(generalGroup);
  dialogBox->addWidget(autoLayerGroup);
  dialogBox->addWidget(miscGroup);
  dialogBox->addWidget(buttonBox);

  // This sets the window title again, now through the "ZoPreferencesDialog" context, which
  // replaces the untranslated title set above.
  retranslateUi(dialog);
  // OK goes through okClicked, which stores the boxes and then accepts. Cancel, like Escape, only
  // rejects and writes nothing.
  connect(buttonBox, &QDialogButtonBox::accepted, this, &ZoPreferencesDialog::okClicked);
  connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void ZoPreferencesDialog::retranslateUi(QDialog* dialog)
{
  dialog->setWindowTitle(QCoreApplication::translate("ZoPreferencesDialog", "Preferences"));
  miscGroup->setTitle(QCoreApplication::translate("ZoPreferencesDialog", "Misc."));
}

void ZoPreferencesDialog::okClicked()
{
  // While the file holds a value that cannot be read safely it is left as it is.
  const zo::prefs::CheckedSettings store;
  QSettings& settings = *store;
  const struct {
    const char* key;
    QCheckBox* box;
  } keys[] = {
      {"CREATE_NEW_LAYER", createLayerBox},
      {"USE_LAYER_MASK", layerMaskBox},
      {"ENABLE_BRUSH_ON_ORIGINAL", brushOnOriginalBox},
      {"ENABLE_STICKYMODE", stickyModeBox},
      {"ENABLE_TOOLTIP", tooltipsBox},
      {"ENABLE_AUTOUPD", autoUpdateBox},
      {"ENABLE_MOUSE_WHEEL_ZOOM", wheelZoomBox},
  };
  // When the store is not writable nothing is written, but the dialog is still accepted.
  if (store.writable()) {
    for (const auto& k : keys)
      settings.setValue(QString::fromLatin1(k.key), k.box->isChecked() ? 1 : 0);
    // The plug-ins read the same file from the photo editor's process.
    settings.sync();
  }
  accept();
}

// On a language change only the window title and the Misc. title are re-applied; texts set through
// baseText stay as they were built.
void ZoPreferencesDialog::changeEvent(QEvent* event)
{
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslateUi(this);
}
