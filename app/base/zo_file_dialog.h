// zo_file_dialog.h - the application's one way to ask the user for a file name.
//
// Every command that needs a file to write or to read asks through zoAskFileName, which shows
// Qt's file dialog (modal) and returns the file the user chose. While gZoFileNameSeam is set, it
// answers in the dialog's place: tests give the name a user would choose without driving Qt's
// dialog, whose folder view and focus settle asynchronously after it shows.
#ifndef ZO_FILE_DIALOG_H
#define ZO_FILE_DIALOG_H

#include <QString>

#include <functional>

class QWidget;

// One question for a file name, as the dialog shows it.
struct ZoFileQuestion {
  enum Mode { Save, Open };

  Mode mode = Save;
  QWidget* parent = nullptr;  // the window the dialog is modal over; none: application-modal
  QString title;
  QString start;   // the folder shown, ending with the proposed file name when there is one
  QString filter;  // the name filters, ";;"-separated; empty: every file
};

// Answers a question in place of the dialog: the chosen file, or an empty text for a cancel.
using ZoFileNameSeam = std::function<QString(const ZoFileQuestion&)>;

// Empty in the application; a test sets it and clears it again.
extern ZoFileNameSeam gZoFileNameSeam;

// Asks the user for a file and returns its path, or an empty text when the user cancelled.
// A save question lets the dialog confirm the replacement of an existing file.
QString zoAskFileName(const ZoFileQuestion& question);

#endif
