#include "zo_prefs.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryFile>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <memory>

#include "zo_identity.h"
#include "zo_prefs_check.h"

namespace zo::prefs {
namespace {

// The store as one call uses it: the settings file itself, or, when the file holds values that
// cannot be decoded within their own size (see zo_prefs_check.h), a copy without those lines,
// which can be read but not written.
struct Store {
  std::unique_ptr<QTemporaryFile> copy;
  std::unique_ptr<QSettings> settings;
  bool writable = true;

  QSettings* operator->() const { return settings.get(); }
};

// The application's own file ($XDG_CONFIG_HOME/QuarnLabs/quarnpellix4.conf).
QString storePath()
{
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, ZO_ORGANIZATION_NAME,
                   ZO_APPLICATION_NAME)
      .fileName();
}

// A fresh object each time, so that every read sees the file as the last synchronisation left it.
// The file is checked first; QSettings decodes every value of a section when one key is read.
Store open()
{
  Store store;
  const QString path = storePath();
  QFile file(path);
  QByteArray text;
  if (file.open(QIODevice::ReadOnly)) text = file.readAll();
  const std::vector<LineSpan> unusable = unusableValueLines(text.constData(), text.size());
  if (unusable.empty()) {
    store.settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return store;
  }
  // The unusable values fall back to their defaults; the file itself is left as it is.
  QByteArray kept;
  std::size_t from = 0;
  for (const LineSpan& line : unusable) {
    kept.append(text.constData() + from, qsizetype(line.begin - from));
    from = line.end;
  }
  kept.append(text.constData() + from, qsizetype(std::size_t(text.size()) - from));
  store.writable = false;
  store.copy = std::make_unique<QTemporaryFile>();
  if (store.copy->open()) {
    store.copy->write(kept);
    store.copy->flush();
    store.settings = std::make_unique<QSettings>(store.copy->fileName(), QSettings::IniFormat);
  } else {
    // No copy can be made: every key reads as absent (a file that is never made).
    store.settings = std::make_unique<QSettings>(path + QStringLiteral(".unread"),
                                                 QSettings::IniFormat);
  }
  return store;
}

}  // namespace

bool readBool(const char* key, bool* exists)
{
  *exists = false;
  const QVariant value = open()->value(QString::fromUtf8(key));
  if (!value.isValid()) return false;
  if (value.typeId() == QMetaType::Bool) {
    *exists = true;
    return value.toBool();
  }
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
  const std::size_t length = std::min<std::size_t>(std::size_t(text.size()), size - 1);
  std::memcpy(buffer, text.constData(), length);
  buffer[length] = '\0';
  return true;
}

void writeBool(const char* key, bool value)
{
  const Store s = open();
  if (!s.writable) return;
  s->setValue(QString::fromUtf8(key), value);
  s->sync();
}

void writeInt(const char* key, int value)
{
  const Store s = open();
  if (!s.writable) return;
  s->setValue(QString::fromUtf8(key), value);
  s->sync();
}

void writeText(const char* key, const char* text)
{
  const Store s = open();
  if (!s.writable) return;
  s->setValue(QString::fromUtf8(key), QString::fromUtf8(text));
  s->sync();
}

void remove(const char* key)
{
  const Store s = open();
  if (!s.writable) return;
  s->remove(QString::fromUtf8(key));
  s->sync();
}

bool contains(const char* key)
{
  return open()->contains(QString::fromUtf8(key));
}

}  // namespace zo::prefs
