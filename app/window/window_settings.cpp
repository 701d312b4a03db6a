// window_settings.cpp - typed reads and writes of the main window's settings.
#include "window_settings.h"

#include <QSettings>
#include <QString>

#include <cmath>

namespace {

// QSettings takes QString keys, so the Latin-1 key constants from the header are converted here.
QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

QByteArray WindowSettings::geometry() const
{
  const QVariant value = settings.value(key(kGeometry));
  // A value that cannot become a byte array gives an empty one, which the header says restores
  // nothing.
  return value.canConvert<QByteArray>() ? value.toByteArray() : QByteArray();
}

int WindowSettings::brushSize() const
{
  const QVariant value = settings.value(key(kBrushSize));
  if (!value.isValid()) return kDefaultBrushSize;
  bool ok = false;
  // An INI file gives back the text of the number; the slider's value may hold a fraction.
  const double size = value.toString().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(size)) return kDefaultBrushSize;
  // The bounds are checked on the double before truncating, so 0.5 gives 1 and 1e12 gives 255
  // without an out-of-range int conversion.
  if (size <= kMinBrushSize) return kMinBrushSize;
  if (size >= kMaxBrushSize) return kMaxBrushSize;
  // Truncates toward zero, so 12.7 gives 12.
  return static_cast<int>(std::trunc(size));
}

bool WindowSettings::stickyMode() const { return readBool(kStickyMode, false); }

bool WindowSettings::wheelZoom() const { return readBool(kWheelZoom, false); }

bool WindowSettings::checkerboard() const { return readBool(kCheckerboard, true); }

QColor WindowSettings::backgroundColour() const
{
  // The default applies only to an absent key; a stored value of any other type goes on to the
  // type checks below.
  const QVariant value = settings.value(key(kBackgroundColour), defaultBackgroundColour());
  // A colour, or a colour's name or "#rrggbb" text; anything else is no colour.
  if (value.metaType() == QMetaType::fromType<QColor>()) return value.value<QColor>();
  if (value.metaType() == QMetaType::fromType<QString>())
    return QColor::fromString(value.toString());
  return QColor();
}

void WindowSettings::storeGeometry(const QByteArray& geometry)
{
  settings.setValue(key(kGeometry), geometry);
}

void WindowSettings::storeBrushSize(double size) { settings.setValue(key(kBrushSize), size); }

bool WindowSettings::readBool(const char* name, bool fallback) const
{
  return toBool(settings.value(key(name)), fallback);
}

bool WindowSettings::toBool(const QVariant& value, bool fallback)
{
  if (!value.isValid()) return fallback;
  switch (value.metaType().id()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      // Any non-zero number counts as true, so 0.5 is true and 0 is false.
      return value.toDouble() != 0.0;
    case QMetaType::QString: {
      const QString text = value.toString().trimmed();
      if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
      if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
      bool ok = false;
      // Text that is neither "true" nor "false" must be a whole number: "1" is true and "0" is
      // false, while "yes" or "1.5" gives the fallback.
      const qlonglong number = text.toLongLong(&ok);
      return ok ? number != 0 : fallback;
    }
    default:
      // Any other stored type, such as a byte array or a list, gives the fallback.
      return fallback;
  }
}
