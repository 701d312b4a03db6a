// The start selector: the layer goes to the desktop application through the three channels of a
// host run, and the application's mask (and colours, when applied) come back.
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "alerts.h"
#include "filter_planes.h"
#include "ipc_params.h"
#include "pellix_filter.h"
#include "waiting_window.h"
#include "zo_process.h"
#include "zoipc.h"
#include "zotrace.h"

namespace {

// The application's argument vector: its own name only, which makes it run for the host.
char kApplicationName[] = "Quarn Pellix 4";

// Largest shared plane a run may create: the record's row and size fields are 32-bit.
constexpr std::int64_t kPlaneLimit = std::int64_t{1} << 31;

// Thrown by fail() after its alert; the start selector's integer handler ends the run.
constexpr int kRunFailed = kHostUserCancelled;

// The channels of one run, destroyed newest first on every path.
struct RunChannels {
  std::unique_ptr<CZOIPC<IPCParams2>> record;
  std::unique_ptr<CZOIPC<unsigned char>> mask;
  std::unique_ptr<CZOIPC<unsigned char>> image;

  void destroy()
  {
    image.reset();
    mask.reset();
    record.reset();
    gIPCParams = nullptr;
  }
  ~RunChannels() { destroy(); }
};

[[noreturn]] void fail(const char* text)
{
  userCanceled(text);
  throw kRunFailed;
}

[[noreturn]] void failSilently()
{
  throw kRunFailed;
}

// Ends the child when a failure leaves the run while it still exists.
void endChild()
{
  if (!gIPCProc) return;
  gIPCProc->terminate();
  delete gIPCProc;
  gIPCProc = nullptr;
}

void DoUI()
{
  initializeCocoaDissolve();
  orderWindowFrontDissolve();
}

void runWithApplication(RunChannels& channels, const zo::filter::FilterParams& savedParams,
                        unsigned char showDialog)
{
  // Steps before any channel: the layer must have a transparency that the filter may change.
  if (gFilterRecord->inTransparencyMask == 0) {
    fail("Background layers cannot be used. Please create a duplicate layer.");
  }
  if (gFilterRecord->outTransparencyMask == 0) {
    fail("Transparency is locked, please unclock the transparency.");
  }
  int maskPlane = gFilterRecord->inLayerPlanes;
  const bool usesLayerMask = gFilterRecord->inLayerMasks > 0;
  if (usesLayerMask) maskPlane = gFilterRecord->inLayerPlanes + gFilterRecord->inTransparencyMask;

  const HostRect32 rect = zo::filter::filterRect();
  const std::int64_t width = static_cast<std::int64_t>(rect.right) - rect.left;
  const std::int64_t height = static_cast<std::int64_t>(rect.bottom) - rect.top;
  if (width <= 0 || height <= 0) fail("Error: the selection is empty.");
  const std::int64_t maskRowBytes = ipcMaskRowBytes(width);
  const std::int64_t argbRowBytes = ipcArgbRowBytes(width);
  if (zo::filter::tooLargeToRun(width, height)) fail(zo::filter::kTooLargeText);

  gIPCProc = nullptr;
  channels.record = std::make_unique<CZOIPC<IPCParams2>>(kIpcParamChannel, 1);
  gIPCParams = channels.record->getDataPtr();
  if (!gIPCParams) fail("Error: cannot create paramsShMem.");

  IPCParams2& record = *gIPCParams;
  record.filterParams = *gParams;
  record.showDialog = showDialog != 0 ? 1 : 0;
  record.status = kIpcStatusPending;
  ipcSetMessage(record, "");
  record.colorsApplied = 0;
  record.width = static_cast<std::int32_t>(width);
  record.height = static_cast<std::int32_t>(height);
  record.maskRowBytes = static_cast<std::int32_t>(maskRowBytes);
  record.argbRowBytes = static_cast<std::int32_t>(argbRowBytes);

  channels.mask = std::make_unique<CZOIPC<unsigned char>>(kIpcMaskChannel, height * maskRowBytes);
  unsigned char* mask = channels.mask->getDataPtr();
  if (!mask) fail("Error: cannot create maskShMem.");
  channels.image = std::make_unique<CZOIPC<unsigned char>>(kIpcArgbChannel, height * argbRowBytes);
  unsigned char* image = channels.image->getDataPtr();
  if (!image) fail("Error: cannot create argbShMem.");

  const int maskStride = static_cast<int>(maskRowBytes);
  const int imageStride = static_cast<int>(argbRowBytes);
  if (!zo::filter::getMaskPlane(maskPlane, rect, mask, maskStride)) {
    fail("Error: cannot get mask layer.");
  }
  record.hasLayerMask = usesLayerMask ? 1 : 0;

  std::memset(image, 0xFF, static_cast<std::size_t>(height * argbRowBytes));
  if (!zo::filter::getAInPlane(0, rect, image + 2, imageStride, 4)) {
    fail("Error: getAInPlane R failure.");
  }
  if (!zo::filter::getAInPlane(1, rect, image + 1, imageStride, 4)) {
    fail("Error: getAInPlane G failure.");
  }
  if (!zo::filter::getAInPlane(2, rect, image + 0, imageStride, 4)) {
    fail("Error: getAInPlane B failure.");
  }

  ZOTRACE("ZA-Create IPC", "begin");
  gIPCProc = new CZOProcess;
  ZOTRACE("ZA-Create IPC - end, gIPCProc", static_cast<const void*>(gIPCProc));
  ZOTRACE("ZA-Launch GUI", "begin");
  const std::string path = applicationPath();
  char* argv[] = {kApplicationName, nullptr};
  if (!gIPCProc->launch(path.c_str(), argv)) {
    delete gIPCProc;
    gIPCProc = nullptr;
    ZOTRACE("ZA-doStart()", "Error: launch plug-in failure");
    fail("Error: launch plug-in failure.");
  }
  ZOTRACE("ZA-Launch GUI", "end");

  DoUI();

  gData->showDialogDefault = 0;
  endChild();

  const std::uint8_t status = ipcReadStatus(record);
  ZOTRACE("ZA-IPC OutStatus", static_cast<int>(status));
  if (status == kIpcStatusDone) {
    const bool maskLocked = channels.mask->lock() == zo::ipc::kDone;
    const bool imageLocked = channels.image->lock() == zo::ipc::kDone;
    if (!zo::filter::saveMaskPlane(maskPlane, rect, mask, maskStride)) {
      if (maskLocked) channels.mask->unlock();
      fail("Error: cannot update mask.");
    }
    if (record.colorsApplied != 0 &&
        !zo::filter::saveOutRGBMerge(rect, image, imageStride, 4, mask, maskStride)) {
      if (imageLocked) channels.image->unlock();
      fail("Error: saveAOutPlane R failure.");
    }
    if (maskLocked) channels.mask->unlock();
    if (imageLocked) channels.image->unlock();
    const bool recordLocked = channels.record->lock() == zo::ipc::kDone;
    *gParams = record.filterParams;
    if (recordLocked) channels.record->unlock();
    channels.destroy();
    emptyHostRects();
    gFilterRecord->advanceState();
    ZOTRACE("ZA-DoStart()", "end");
    return;
  }

  *gParams = savedParams;
  switch (status) {
    case kIpcStatusCancelled:
      *gResult = kHostUserCancelled;
      ZOTRACE("ZA-DoStart()", "User Cancelled");
      channels.destroy();
      return;
    case kIpcStatusPending:
      ZOTRACE("ZA-doStart()", "Error: plug-in has crashed.");
      failSilently();
    case kIpcStatusError: {
      // The message comes from another process: read no further than its field.
      char message[sizeof record.message + 1] = {};
      std::memcpy(message, record.message, sizeof record.message);
      ZOTRACE("ZA-doStart()", message);
      failSilently();
    }
    default:
      ZOTRACE("ZA-doStart()", "Error: unknown.");
      failSilently();
  }
}

}  // namespace

namespace zo::filter {

bool tooLargeToRun(std::int64_t width, std::int64_t height)
{
  if (width <= 0 || height <= 0) return false;
  const std::int64_t argbRowBytes = ipcArgbRowBytes(width);
  // Both below 2^32 and 2^31: the product stays far inside 64 bits.
  return argbRowBytes >= kPlaneLimit || height * argbRowBytes >= kPlaneLimit;
}

}  // namespace zo::filter

void DoStart()
{
  ZOTRACE("ZA-DoStart()", "begin");
  // Without both blocks there is nothing to run with: the selector stops with the lock's code.
  if (!LockHandles()) return;
  ReadRegistryParameters();
  const zo::filter::FilterParams savedParams = *gParams;
  unsigned char showDialog = 1;
  ReadScriptParameters(&showDialog);
  RunChannels channels;
  try {
    runWithApplication(channels, savedParams, showDialog);
  } catch (int code) {
    endChild();
    channels.destroy();
    ZOTRACE("ZA-DoStart(), exception", code);
    *gResult = kHostUserCancelled;
  } catch (const std::exception& error) {
    endChild();
    channels.destroy();
    ZOTRACE("ZA-DoStart(), standard C/C++ exception", error.what());
    userCanceled("Error: C++ exception, please report this error to Quarn Labs.");
  }
}
