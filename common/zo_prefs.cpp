/*
 * Reads and writes single preference keys, and each call opens the settings file afresh through
 * CheckedSettings. Reads therefore reflect the file as last synchronised, and each write or
 * removal is synced at once. Writes and removals are dropped while the checked file is not
 * writable. Boolean reads accept a stored bool, "true" or "false" in any case, or an integer text.
 */
#include "zo_prefs.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <memory>

#include "zo_checked_settings.h"
#include "zo_identity.h"

namespace zo::prefs {
namespace {

// The application's own file ($XDG_CONFIG_HOME/QuarnLabs/quarnpellix4.conf).
QString storePath()
{
  // Only this object's file name is kept; CheckedSettings then opens that file in INI format.
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, ZO_ORGANIZATION_NAME,
                   ZO_APPLICATION_NAME)
      .fileName();
}

// A fresh object each time, so that every read sees the file as the last synchronisation left it.
// The file is checked first (zo_checked_settings.h): its unusable values read as absent and, while
// it holds one, it is not written.
CheckedSettings open()
{
  return CheckedSettings(storePath());
}

}  // namespace

bool readBool(const char* key, bool* exists)
{
  *exists = false;
  // An absent or unusable key gives an invalid QVariant, which leaves *exists false.
  const QVariant value = open()->value(QString::fromUtf8(key));
  if (!value.isValid()) return false;
  if (value.typeId() == QMetaType::Bool) {
    *exists = true;
    return value.toBool();
  }
  // Values from the INI file mostly arrive as text, so " True " counts as true after trimming. "2"
  // or "-1" count as true, "0" as false, and "yes" as absent.
  const QString text = value.toString().trimmed();
  if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
    *exists = true;
    return true;
  }
  if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
    *exists = true;
    return false;
  }
  bool isNumber = false;
  const long long number = text.toLongLong(&isNumber);
  if (!isNumber) return false;
  *exists = true;
  return number != 0;
}

bool readText(const char* key, char* buffer, std::size_t size)
{
  buffer[0] = '\0';
  const QVariant value = open()->value(QString::fromUtf8(key));
  if (!value.isValid() || !value.canConvert<QString>()) return false;
  const QByteArray text = value.toString().toUtf8();
  // Taking size - 1 leaves room for the terminator. The cut counts UTF-8 bytes, not characters.
  const std::size_t length = std::min<std::size_t>(std::size_t(text.size()), size - 1);
  std::memcpy(buffer, text.constData(), length);
  buffer[length] = '\0';
  return true;
}

void writeBool(const char* key, bool value)
{
  const auto s = open();
  // While the file holds an unusable value, the write is skipped instead of changing only the
  // temporary copy.
  if (!s.writable()) return;
  s->setValue(QString::fromUtf8(key), value);
  // sync writes the change to disk before s is destroyed, so the next open() sees it.
  s->sync();
}

void writeInt(const char* key, int value)
{
  const auto s = open();
  if (!s.writable()) return;
  s->setValue(QString::fromUtf8(key), value);
  s->sync();
}

void writeText(const char* key, const char* text)
{
  const auto s = open();
  if (!s.writable()) return;
  s->setValue(QString::fromUtf8(key), QString::fromUtf8(text));
  s->sync();
}

void remove(const char* key)
{
  const auto s = open();
  if (!s.writable()) return;
  s->remove(QString::fromUtf8(key));
  s->sync();
}

bool contains(const char* key)
{
  // contains goes through the same check, so a key whose line is unusable reports false.
  return open()->contains(QString::fromUtf8(key));
}

}  // namespace zo::prefs
