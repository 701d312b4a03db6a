// The application's settings file opened through the check of zo_prefs_check.h.
//
// QtCore's QSettings decodes every value of a section as soon as one key of it is read or any key
// is written, and a typed value of seventy bytes can ask it for gigabytes. CheckedSettings checks
// the file first. A file without unusable values is opened as it is, for reading and writing. A
// file that holds one is opened as a copy without those lines: every other key reads as stored,
// the unusable ones read as absent, and nothing is written (writable() is false), so the file is
// left exactly as it is.
//
// Only the one file is read: no organisation-wide or system-wide fallback, whose files would be
// read unchecked.
#pragma once

#include <QString>

#include <memory>

class QSettings;
class QTemporaryFile;

namespace zo::prefs {

class CheckedSettings {
 public:
  // The application's own file: the one a default-constructed QSettings names (the organisation
  // and application set at start-up).
  CheckedSettings();
  // The INI file at `path`.
  explicit CheckedSettings(const QString& path);
  ~CheckedSettings();
  CheckedSettings(const CheckedSettings&) = delete;
  CheckedSettings& operator=(const CheckedSettings&) = delete;

  QSettings& operator*() const { return *settings; }
  QSettings* operator->() const { return settings.get(); }

  // Whether writes reach the file; false while it holds an unusable value (writes then change
  // only this object's copy, which is dropped with it).
  bool writable() const { return writable_; }

 private:
  void open(const QString& path);

  std::unique_ptr<QTemporaryFile> copy;
  std::unique_ptr<QSettings> settings;
  bool writable_ = true;
};

}  // namespace zo::prefs
