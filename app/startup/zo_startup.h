// zo_startup.h - the application's start-up: identification, look, trace, translator and the
// engine binding, in the order the entry function runs them.
#ifndef ZO_STARTUP_H
#define ZO_STARTUP_H

#include <QByteArray>
#include <QFont>
#include <QStringList>

#include "run_modes.h"

class QSettings;
class ZOApp;

// The family of the compiled-in application font, and the one used when it cannot be added.
extern const char kZoFontFamily[];
extern const char kZoFallbackFontFamily[];

// Identifies the application to Qt and to the settings store (organisation domain and name,
// application name and version). Call before building any QSettings.
void zoIdentifyApplication();

// The application font from the font file's bytes: "Open Sans Semibold" when the data can be
// added to the font database, else the fallback family; normal weight, antialiased, 11 pixels
// high whatever `userFontSize` (points) asks for.
QFont zoApplicationFont(const QByteArray& fontData, int userFontSize);

// Sets the window icon, the style, the application font ("UserFontSize" from `settings`), the
// style sheet and the extra plug-in folder.
void zoConfigureLook(QSettings& settings);

// The entry function after the application object exists: start-up, then the run (see
// run_modes.h, whose answer it returns). Loads the engine from `engineFolders` (then through
// the system loader). A binding that cannot be created shows error report 2000 and answers -2.
// `hooks` lets test programs choose the arguments and act once the window shows.
int zoMain(ZOApp& app, const QStringList& engineFolders, const ZoRunHooks& hooks = ZoRunHooks());

#endif
