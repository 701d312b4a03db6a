/*
 * Opens an INI file through QSettings only after scanning its bytes with unusableValueLines. A
 * file with unusable lines is read from a temporary copy with those lines cut out, and it is
 * marked as not writable.
 */
#include "zo_checked_settings.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QTemporaryFile>

#include <vector>

#include "zo_prefs_check.h"

namespace zo::prefs {

CheckedSettings::CheckedSettings()
{
  // Naming the file reads nothing of it.
  open(QSettings().fileName());
}

CheckedSettings::CheckedSettings(const QString& path)
{
  open(path);
}

CheckedSettings::~CheckedSettings() = default;

void CheckedSettings::open(const QString& path)
{
  QFile file(path);
  QByteArray text;
  // A file that cannot be read leaves text empty. Empty text has no unusable lines, so QSettings
  // opens the path itself.
  if (file.open(QIODevice::ReadOnly)) text = file.readAll();
  const std::vector<LineSpan> unusable =
      unusableValueLines(text.constData(), std::size_t(text.size()));
  if (unusable.empty()) {
    settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return;
  }
  QByteArray kept;
  std::size_t from = 0;
  // The spans arrive in file order. Each step keeps the bytes before a span and skips the span:
  // spans [10,20) and [30,40) of a 50-byte file keep [0,10), [20,30) and [40,50).
  for (const LineSpan& line : unusable) {
    kept.append(text.constData() + from, qsizetype(line.begin - from));
    from = line.end;
  }
  kept.append(text.constData() + from, qsizetype(std::size_t(text.size()) - from));
  writable_ = false;
  copy = std::make_unique<QTemporaryFile>();
  if (copy->open()) {
    copy->write(kept);
    // Flushing makes the kept bytes present in the file before QSettings opens the copy by name.
    copy->flush();
    settings = std::make_unique<QSettings>(copy->fileName(), QSettings::IniFormat);
  } else {
    // No copy can be made: every key reads as absent (a file that is never made).
    settings = std::make_unique<QSettings>(path + QStringLiteral(".unread"), QSettings::IniFormat);
  }
}

}  // namespace zo::prefs
