// zo_preferences_dialog.h - the application's preferences window: seven check boxes in three
// groups ("General", "Auto Layer", "Misc."), each bound to one key of the default settings, with
// OK and Cancel.
//
// The dialog reads the keys when it is built and writes all seven, as the integers 1 and 0, on
// OK; Cancel (and Escape) writes nothing. It changes nothing in the running window itself: the
// window re-reads its keys once the dialog has closed, the other readers (the tooltip filter,
// the strokes, the automatic update check and the automation plug-in, which reads
// CREATE_NEW_LAYER and USE_LAYER_MASK from the same file) when they next need them.
#ifndef ZO_PREFERENCES_DIALOG_H
#define ZO_PREFERENCES_DIALOG_H

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QEvent;
class QGroupBox;
class QSettings;

class ZoPreferencesDialog : public QDialog {
  Q_OBJECT

 public:
  // The dialog without a parent, its boxes set from the stored keys. Run it with exec() and
  // destroy it when exec() returns.
  ZoPreferencesDialog();

  // Builds the widgets and layouts on `dialog` (this object) and connects the button box.
  void setupUi(QDialog* dialog);
  // Re-applies the translatable window title and the third group's title.
  void retranslateUi(QDialog* dialog);

  // The stored integer of `key` (`fallback` when absent). INI files keep no types: the texts
  // "true" and "false" read as 1 and 0, other texts as their integer value (0 when none).
  static int storedInt(const QSettings& settings, const QString& key, int fallback);

  QDialogButtonBox* buttonBox = nullptr;
  QGroupBox* miscGroup = nullptr;
  QCheckBox* tooltipsBox = nullptr;
  QCheckBox* autoUpdateBox = nullptr;
  QGroupBox* generalGroup = nullptr;
  QCheckBox* stickyModeBox = nullptr;
  QCheckBox* brushOnOriginalBox = nullptr;
  QCheckBox* wheelZoomBox = nullptr;
  QGroupBox* autoLayerGroup = nullptr;
  QCheckBox* createLayerBox = nullptr;
  QCheckBox* layerMaskBox = nullptr;

 public slots:
  // Stores the seven keys as 1 (checked) or 0, synchronises the file, and accepts the dialog.
  void okClicked();

 protected:
  void changeEvent(QEvent* event) override;
};

#endif
