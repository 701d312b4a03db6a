// zo_improc.h - run-time binding of the masking engine library (libzoipellix40).
//
// The application contains no engine code and never links the engine: ZoImProc loads the
// library by its base name, resolves the thirteen entries the application calls, keeps them as
// function pointers typed after engine/zoipellix40.h and wraps the two calls that take a
// request record. Exactly one instance exists, held by the global gZoLib_p.
#ifndef ZO_IMPROC_H
#define ZO_IMPROC_H

#include <QRect>
#include <QStringList>

#include <cstdint>

#include "zoipellix40.h"

class QImage;
class QLibrary;
class ZoProgressReceiver;

class ZoImProc {
 public:
  // Document codes of the wrapped calls.
  enum Code {
    CodeOk = 0,           // success (also an empty region)
    CodeFailed = 1,       // any other engine failure
    CodeNoMarks = 3,      // the region lacks keep and cut marks
    CodeTooLarge = 6,     // the compute area is too large
    CodeOutOfMemory = 7,  // out of memory
    CodeCancelled = 8     // a recovery entry answered 0
  };

  // Loads "zoipellix40" from the given folders in order, then through the system loader.
  // Throws a text (const char*) when the library or an entry is missing.
  explicit ZoImProc(const QStringList& folders);
  // Deletes the library object; the library stays loaded.
  ~ZoImProc();

  ZoImProc(const ZoImProc&) = delete;
  ZoImProc& operator=(const ZoImProc&) = delete;

  // The folders the application searches: its executable's folder, then ../lib beside it.
  static QStringList defaultFolders();

  // One mask compute over `region` (inclusive corners, clipped to the map). colour: 32-bit
  // picture; map: 8-bit map; out: 32-bit output receiving recovered colours; aux: 8-bit copy
  // of the map. On success `computed` becomes true and `region` receives the region the
  // engine used. Returns a Code.
  int computeAlpha(QRect& region, QImage* colour, QImage* map, QImage* out, QImage* aux,
                   ZoProgressReceiver* receiver, bool local, bool recover, int mergeRule);

  // One foreground recovery into `out` (its colours are read and replaced). Returns a Code;
  // neither `computed` nor `region` changes.
  int recoverForeground(QRect& region, QImage* colour, QImage* map, QImage* out,
                        ZoProgressReceiver* receiver, bool local, bool hq);

  // The engine's progress callback: data is the ZoProgressReceiver (may be null). Answers 1.
  static int progProc(int32_t done, int32_t total, void* data);

  // Result mapping of the two wrappers (engine result -> Code).
  static int computeCode(int engineResult);
  static int recoverCode(int engineResult);

  QLibrary* library = nullptr;
  bool computed = false;
  bool hqCompute = true;
  uint8_t trimapHigh = 255;
  uint8_t trimapLow = 0;

  decltype(&::zoShowImageAlpha) zoShowImageAlpha = nullptr;
  decltype(&::zoMaskBBox) zoMaskBBox = nullptr;
  decltype(&::zoKeepCutToAlpha) zoKeepCutToAlpha = nullptr;
  decltype(&::zoFloodFillAlpha) zoFloodFillAlpha = nullptr;
  decltype(&::zoDrawLine8u) zoDrawLine8u = nullptr;
  decltype(&::zoScaleAlpha) zoScaleAlpha = nullptr;
  decltype(&::zoHairSelect) zoHairSelect = nullptr;
  decltype(&::zoColorRangeSelect) zoColorRangeSelect = nullptr;
  decltype(&::zoShowKeepBlend) zoShowKeepBlend = nullptr;
  decltype(&::zoDesaturation) zoDesaturation = nullptr;
  decltype(&::zoRecoverForegroundCell) zoRecoverForegroundCell = nullptr;
  decltype(&::zoRecoverDuringComputeOnly) zoRecoverDuringComputeOnly = nullptr;
  decltype(&::zoSetQuickMode) zoSetQuickMode = nullptr;
};

// The one engine binding of the run, created at start-up.
extern ZoImProc* gZoLib_p;

#endif
