// WindowSettings: the main window's stored settings, typed, with their defaults.
//
// The window keeps its geometry, its brush size and a few interaction choices in the
// application's settings (the default QSettings: organisation "QuarnLabs", application
// "quarnpellix4"); the preferences dialog and the background-colour entries write some of the
// same keys. Every key lives at the top level. The store may hold anything a user or another
// version wrote, so each read checks what it finds: an absent key or a value of the wrong kind
// gives the key's default, never an error.
#ifndef WINDOW_SETTINGS_H
#define WINDOW_SETTINGS_H

#include <QByteArray>
#include <QColor>
#include <QVariant>

class QSettings;

class WindowSettings {
 public:
  // Keys of the window's reads and writes.
  static constexpr const char* kGeometry = "geometry";
  static constexpr const char* kBrushSize = "brushSize";
  static constexpr const char* kStickyMode = "ENABLE_STICKYMODE";
  static constexpr const char* kWheelZoom = "ENABLE_MOUSE_WHEEL_ZOOM";
  static constexpr const char* kCheckerboard = "USE_CHECKERBOARD";
  static constexpr const char* kBackgroundColour = "BG_COLOR";

  // Defaults of an absent or unusable key.
  static constexpr int kDefaultBrushSize = 50;
  static constexpr int kMinBrushSize = 1;
  static constexpr int kMaxBrushSize = 255;
  static QColor defaultBackgroundColour() { return QColor(100, 100, 100, 255); }

  // Reads and writes go to `settings`, which must outlive this object.
  explicit WindowSettings(QSettings& settings) : settings(settings) {}

  // The saved window geometry; empty when absent (restoring it changes nothing).
  QByteArray geometry() const;
  // The brush size: the stored number's whole part bounded to 1..255; 50 when absent or not a
  // number.
  int brushSize() const;
  // Sticky mode of the colour brushes; false by default.
  bool stickyMode() const;
  // The mouse wheel zooms; false by default.
  bool wheelZoom() const;
  // Keep and Cut views over a checkerboard; true by default.
  bool checkerboard() const;
  // The Keep and Cut views' background: red 100, green 100, blue 100 when absent; a stored value
  // that is not a colour gives the invalid colour, whose components read 0 (black).
  QColor backgroundColour() const;

  void storeGeometry(const QByteArray& geometry);
  // Stored as a real number, as the Brush Size slider holds it.
  void storeBrushSize(double size);

  // A stored switch: a boolean, a number (non-zero is true) or the texts "true" and "false"
  // (any case) or a whole number; anything else, and an absent value, gives `fallback`.
  static bool toBool(const QVariant& value, bool fallback);

 private:
  bool readBool(const char* key, bool fallback) const;

  QSettings& settings;
};

#endif  // WINDOW_SETTINGS_H
