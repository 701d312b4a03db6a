// zo_improc.cpp - loading the engine library and the compute and recovery wrappers.
#include "zo_improc.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QImage>
#include <QLibrary>

#include <cstring>

#include "zo_progress_receiver.h"
#include "zo_trace.h"

// Stays null until start-up stores the binding here, so code that calls the engine through it must
// run after that.
ZoImProc* gZoLib_p = nullptr;

namespace {

// Only the base name: QLibrary adds the platform's library prefix and suffix when it looks the
// file up.
const char kLibraryName[] = "zoipellix40";
// Key of the constructor's two trace lines; with a trace installed they read "ZQ-ZoImProc() - load
// library - begin" and "... - end".
const char kTraceKey[] = "ZQ-ZoImProc() - load library";

// Resolves one entry into a pointer of the entry's own type.
template <typename Fn>
void resolveEntry(QLibrary* library, const char* name, Fn& pointer)
{
  // resolve answers null for a missing symbol, so the pointer stays null and the constructor's
  // check table catches it. Fn is deduced from the member, so each pointer keeps the signature its
  // decltype gives it.
  pointer = reinterpret_cast<Fn>(library->resolve(name));
}

void putTrace(const char* value)
{
  // Tracing is optional: with no trace object installed nothing is recorded.
  if (gZoTrace_p) gZoTrace_p->put(kTraceKey, value);
}

// The work region: `region` clipped to the map. Empty when nothing of it lies on the map.
QRect workRegion(const QRect& region, const QImage* map)
{
  // Plain rectangle intersection: for example, region (-5, 3, 20, 100) on a 40x20 map gives (0, 3,
  // 15, 17).
  return region & map->rect();
}

// The parts of a request common to both wrappers.
void fillRequest(ZOPSStructMsk2& request, const QRect& work, QImage* colour, QImage* map,
                 QImage* out, ZoProgressReceiver* receiver, bool local)
{
  // Strides come from bytesPerLine, not width times depth, because a QImage may pad its scanlines.
  request.image = colour->bits();
  request.imageStride = static_cast<int32_t>(colour->bytesPerLine());
  request.map = map->bits();
  request.mapStride = static_cast<int32_t>(map->bytesPerLine());
  request.output = out->bits();
  request.outputStride = static_cast<int32_t>(out->bytesPerLine());
  // Only the colour image's size is passed, so map, out and aux must have the same width and
  // height.
  request.width = colour->width();
  request.height = colour->height();
  request.roiX = work.left();
  request.roiY = work.top();
  // QRect corners are inclusive: left 0 and right 14 give a width of 15.
  request.roiWidth = work.right() - work.left() + 1;
  request.roiHeight = work.bottom() - work.top() + 1;
  request.flags = local ? 4 : 0;
  // The callback always goes in; with a null receiver progData is null and progProc forwards
  // nothing.
  request.progProc = &ZoImProc::progProc;
  request.progData = receiver;
}

}  // namespace

ZoImProc::ZoImProc(const QStringList& folders)
{
  putTrace("begin");
  computed = false;
  hqCompute = true;
  trimapHigh = 255;
  trimapLow = 0;

  // The given folders first (an explicit path: the system loader called from Qt does not see
  // the executable's run path), then the system loader's own search by base name.
  library = new QLibrary();
  // Empty entries are skipped, and the first folder whose load succeeds ends the search.
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    library->setFileName(QDir(folder).filePath(QLatin1String(kLibraryName)));
    if (library->load()) break;
  }
  if (!library->isLoaded()) {
    library->setFileName(QLatin1String(kLibraryName));
    library->load();
  }
  // Thrown as a bare const char*, so callers must catch that type; the tests catch const char*.
  if (!library->isLoaded()) {
    qDebug("Failed to load DLL");
    delete library;
    library = nullptr;
    throw "cannot load image processing engine";
  }

  // The resolve order differs from the check order below; only the check order decides which text
  // is thrown.
  resolveEntry(library, "zoShowImageAlpha", zoShowImageAlpha);
  resolveEntry(library, "zoMaskBBox", zoMaskBBox);
  resolveEntry(library, "zoKeepCutToAlpha", zoKeepCutToAlpha);
  resolveEntry(library, "zoFloodFillAlpha", zoFloodFillAlpha);
  resolveEntry(library, "zoDrawLine8u", zoDrawLine8u);
  resolveEntry(library, "zoScaleAlpha", zoScaleAlpha);
  resolveEntry(library, "zoHairSelect", zoHairSelect);
  resolveEntry(library, "zoColorRangeSelect", zoColorRangeSelect);
  resolveEntry(library, "zoShowKeepBlend", zoShowKeepBlend);
  resolveEntry(library, "zoDesaturation", zoDesaturation);
  resolveEntry(library, "zoRecoverForegroundCell", zoRecoverForegroundCell);
  resolveEntry(library, "zoRecoverDuringComputeOnly", zoRecoverDuringComputeOnly);
  resolveEntry(library, "zoSetQuickMode", zoSetQuickMode);

  // The first missing entry, in this order, names the failure. The library stays loaded; only
  // the object that holds it is released, since the constructor's failure leaves no owner.
  const struct {
    bool present;
    const char* text;
  } checks[] = {
      {zoShowImageAlpha != nullptr, "Failed to get zoShowImageAlpha function!"},
      {zoMaskBBox != nullptr, "Failed to get zoMaskBBox function!"},
      {zoKeepCutToAlpha != nullptr, "Failed to get MaskAlpha function!"},
      {zoFloodFillAlpha != nullptr, "Failed to get zoFloodFill function!"},
      {zoRecoverForegroundCell != nullptr, "Failed to get zoRecoverForegroundCell function!"},
      {zoScaleAlpha != nullptr, "Failed to get zoScaleAlpha function!"},
      {zoHairSelect != nullptr, "Failed to get zoHairSelect function!"},
      {zoColorRangeSelect != nullptr, "Failed to get zoColorRangeSelect function!"},
      {zoShowKeepBlend != nullptr, "Failed to get zoShowKeepBlend function!"},
      {zoDesaturation != nullptr, "Failed to get zoDesaturation function!"},
      {zoRecoverDuringComputeOnly != nullptr, "Failed to get zoRecoverDuringComputeOnly function!"},
      {zoSetQuickMode != nullptr, "Failed to get zoSetQuickMode function!"},
      {zoDrawLine8u != nullptr, "Failed to get zoDrawLine8u function!"},
  };
  // Two missing entries throw the earlier one's text: zoDrawLine8u and zoRecoverForegroundCell
  // both missing gives the recovery text, because the line entry is checked last.
  for (const auto& check : checks) {
    if (!check.present) {
      delete library;
      library = nullptr;
      throw check.text;
    }
  }

  // Traced only after every entry was found, so a trace with "begin" and no "end" marks a failed
  // load.
  putTrace("end");
}

ZoImProc::~ZoImProc()
{
  delete library;
}

QStringList ZoImProc::defaultFolders()
{
  const QString dir = QCoreApplication::applicationDirPath();
  // With no executable folder there is nothing to search; the constructor then relies on the
  // system loader alone.
  if (dir.isEmpty()) return {};
  // The ../lib path is not normalised: a folder /x/bin gives /x/bin/../lib.
  return {dir, QDir(dir).filePath(QStringLiteral("../lib"))};
}

int ZoImProc::computeCode(int engineResult)
{
  // Only these four results have codes of their own; any other value, negative or unknown, becomes
  // CodeFailed, so 12345 gives 1.
  switch (engineResult) {
    case ZO_OK:
      return CodeOk;
    case ZO_ERR_NO_MARKS:
      return CodeNoMarks;
    case ZO_ERR_TOO_LARGE:
      return CodeTooLarge;
    case ZO_ERR_OUT_OF_MEMORY:
      return CodeOutOfMemory;
    default:
      return CodeFailed;
  }
}

int ZoImProc::recoverCode(int engineResult)
{
  // Checked before the mapping because computeCode would turn 0 into CodeFailed (1); here 0 gives
  // CodeCancelled (8).
  if (engineResult == 0) return CodeCancelled;
  return computeCode(engineResult);
}

int ZoImProc::progProc(int32_t done, int32_t total, void* data)
{
  // The answer is 1 in every case; the receiver's call returns nothing to pass back.
  if (data) static_cast<ZoProgressReceiver*>(data)->doProgressProc(long(done), long(total));
  return 1;
}

int ZoImProc::computeAlpha(QRect& region, QImage* colour, QImage* map, QImage* out, QImage* aux,
                           ZoProgressReceiver* receiver, bool local, bool recover, int mergeRule)
{
  // An inverted rectangle returns at once: no engine call, no progress, and neither region nor
  // computed changes.
  if (region.left() > region.right() || region.top() > region.bottom()) return CodeOk;
  // A region wholly off the map is as empty as an empty one: nothing to compute.
  const QRect work = workRegion(region, map);
  // For example, (100, 100, 5, 5) on a 40x20 map clips to nothing.
  if (work.isEmpty()) return CodeOk;

  ZOPSStructMsk2 request;
  // Zeroing leaves fields that neither fillRequest nor the lines below set at 0, such as aux in a
  // recovery request.
  std::memset(&request, 0, sizeof request);
  fillRequest(request, work, colour, map, out, receiver, local);
  request.aux = aux->bits();
  request.auxStride = static_cast<int32_t>(aux->bytesPerLine());
  request.recoverAfter = recover ? 1 : 0;
  request.mergeRule = mergeRule;

  // hqCompute chooses the entry's second argument, 1 or 0.
  const int result = zoKeepCutToAlpha(&request, hqCompute ? 1 : 0);
  // The final 100 of 100 is sent whatever the result, so a progress display reaches its end even
  // after a failure.
  if (receiver) receiver->doProgressProc(100, 100);

  // On failure region and computed stay as they were; a computed flag set by an earlier success
  // stays true.
  if (result == ZO_OK) {
    computed = true;
    // The engine may grow the region, so the caller gets back the one the engine wrote into the
    // request, not the clipped one it sent.
    region = QRect(request.roiX, request.roiY, request.roiWidth, request.roiHeight);
  }
  return computeCode(result);
}

int ZoImProc::recoverForeground(QRect& region, QImage* colour, QImage* map, QImage* out,
                                ZoProgressReceiver* receiver, bool local, bool hq)
{
  if (region.left() > region.right() || region.top() > region.bottom()) return CodeOk;
  const QRect work = workRegion(region, map);
  if (work.isEmpty()) return CodeOk;

  ZOPSStructMsk2 request;
  std::memset(&request, 0, sizeof request);
  fillRequest(request, work, colour, map, out, receiver, local);
  // Recovery requests always set recoverAfter to 1 and leave aux, auxStride and mergeRule at zero.
  request.recoverAfter = 1;

  int result;
  // The high-quality entry reports its own progress through progProc; the standard entry reports
  // none, so only the standard path sends the closing 100 of 100 from here.
  if (hq) {
    result = zoRecoverDuringComputeOnly(&request);
  } else {
    result = zoRecoverForegroundCell(&request);
    if (receiver) receiver->doProgressProc(100, 100);
  }
  // Only the result code comes back; region and computed are not touched on either path.
  return recoverCode(result);
}
