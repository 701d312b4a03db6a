// The filter's entry, its small selectors and the handles it keeps with the host.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "alerts.h"
#include "auto_layer.h"
#include "filter_planes.h"
#include "pellix_event_id.h"
#include "pellix_filter.h"
#include "zotrace.h"

FilterRecord* gFilterRecord = nullptr;
std::intptr_t* gDataHandle = nullptr;
std::int16_t* gResult = nullptr;
HostBasicSuite* sSPBasic = nullptr;
zo::filter::FilterParams* gParams = nullptr;
zo::filter::FilterData* gData = nullptr;
IPCParams2* gIPCParams = nullptr;
CZOProcess* gIPCProc = nullptr;

namespace {

constexpr std::int32_t kParametersSize = sizeof(zo::filter::FilterParams);
constexpr std::int32_t kDataSize = sizeof(zo::filter::FilterData);
constexpr std::uint32_t kKeyAmount = 0x416D6E74;         // 'Amnt'
constexpr std::uint32_t kKeyDisplayDialog = 0x64697350;  // 'disP'

constexpr char kHostMakerWebAddress[] = "http://www.photohost.example";
constexpr char kMakerWebAddress[] = "http://www.quarnlabs.example";

const PluginDescription kDescription = {kPellixPluginName, "Filter", "Quarn Labs", kPellixEventID,
                                        "PluginMain"};

HostHandle dataHandle()
{
  return reinterpret_cast<HostHandle>(*gDataHandle);
}

void setResult(std::int16_t code)
{
  *gResult = code;
}

// Saturates a non-negative 64-bit byte count to the host's 32-bit fields.
std::int32_t saturate32(std::int64_t value)
{
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

namespace zo::filter {

const PluginDescription* describe()
{
  return &kDescription;
}

void pluginMain(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result)
{
  ZOTRACE("ZA-PluginMain()", "begin");
  if (!result) return;
  if (!record || !data) {
    *result = kHostUserCancelled;
    return;
  }
  gResult = result;
  gDataHandle = data;
  gParams = nullptr;
  gData = nullptr;
  if (selector == kFilterSelectorAbout) {
    gFilterRecord = nullptr;
    sSPBasic = static_cast<AboutRecord*>(record)->sSPBasic;
  } else {
    gFilterRecord = static_cast<FilterRecord*>(record);
    sSPBasic = gFilterRecord->sSPBasic;
    if (gFilterRecord->bigDocumentData)
      gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
  }

  // No data handle yet: a host lifetime begins, and the handshake's answer of an earlier one
  // (cached with the data handle that host kept) no longer holds.
  if (*data == 0) gAutoHandleState = AutoHandleState{};

  if (sSPBasic && WaitForAutoLayer(gFilterRecord, selector)) {
    ZOTRACE("ZA-PluginMain", "Waiting for AutoLayer");
    return;
  }
  // The handshake could not lock the handles: the start selector stops with the lock's code.
  if (selector == kFilterSelectorStart && *gResult != 0) {
    UnlockHandles();
    return;
  }

  ZOTRACE("ZA-Selector", static_cast<int>(selector));
  switch (selector) {
    case kFilterSelectorAbout:
      DoAbout(static_cast<const AboutRecord*>(record));
      break;
    case kFilterSelectorParameters:
      DoParameters();
      UnlockHandles();
      break;
    case kFilterSelectorPrepare:
      DoPrepare();
      UnlockHandles();
      break;
    case kFilterSelectorStart:
      DoStart();
      UnlockHandles();
      break;
    case kFilterSelectorContinue:
      DoContinue();
      UnlockHandles();
      break;
    case kFilterSelectorFinish:
      DoFinish();
      UnlockHandles();
      break;
    default:
      UnlockHandles();
      break;
  }
  ZOTRACE("ZA-PluginMain()", "end");
}

}  // namespace zo::filter

// A new handle of `size` bytes holding `defaults`; null (with the result -108) when it cannot be
// made or filled.
static HostHandle newHandleWith(const void* defaults, std::int32_t size)
{
  HostHandleProcs* procs = gFilterRecord->handleProcs;
  HostHandle handle = procs->newHandle(size);
  char* bytes = handle ? procs->lockHandle(handle, 1) : nullptr;
  if (!bytes) {
    if (handle) procs->disposeHandle(handle);
    setResult(kHostOutOfMemory);
    return nullptr;
  }
  std::memcpy(bytes, defaults, static_cast<std::size_t>(size));
  procs->unlockHandle(handle);
  return handle;
}

// The host keeps the two blocks between calls, and a block of another size (made by another
// build of the plug-in, or by the host) is never read or written: it is disposed of and replaced
// with a new block of ours holding the defaults. Answers false (with the result -108) when a
// replacement cannot be made; the old block then stays as it was.
static bool replaceBlocksOfAnotherSize()
{
  HostHandleProcs* procs = gFilterRecord->handleProcs;
  if (procs->getHandleSize(gFilterRecord->parameters) != kParametersSize) {
    zo::filter::FilterParams defaults{};
    defaults.intParam = zo::filter::kDefaultIntParam;
    defaults.realParam = zo::filter::kDefaultRealParam;
    HostHandle fresh = newHandleWith(&defaults, kParametersSize);
    if (!fresh) return false;
    procs->disposeHandle(gFilterRecord->parameters);
    gFilterRecord->parameters = fresh;
  }
  if (procs->getHandleSize(dataHandle()) != kDataSize) {
    const zo::filter::FilterData defaults{};
    HostHandle fresh = newHandleWith(&defaults, kDataSize);
    if (!fresh) return false;
    procs->disposeHandle(dataHandle());
    *gDataHandle = reinterpret_cast<std::intptr_t>(fresh);
  }
  return true;
}

bool LockHandles()
{
  gParams = nullptr;
  gData = nullptr;
  if (!gFilterRecord->parameters || !dataHandle()) {
    setResult(kHostMissingHandle);
    return false;
  }
  if (!replaceBlocksOfAnotherSize()) return false;
  HostHandleProcs* procs = gFilterRecord->handleProcs;
  char* params = procs->lockHandle(gFilterRecord->parameters, 1);
  char* data = procs->lockHandle(dataHandle(), 1);
  if (!params || !data) {
    setResult(kHostOutOfMemory);
    return false;
  }
  gParams = reinterpret_cast<zo::filter::FilterParams*>(params);
  gData = reinterpret_cast<zo::filter::FilterData*>(data);
  return true;
}

void UnlockHandles()
{
  if (!gFilterRecord) return;
  HostHandleProcs* procs = gFilterRecord->handleProcs;
  if (dataHandle()) procs->unlockHandle(dataHandle());
  if (gFilterRecord->parameters) procs->unlockHandle(gFilterRecord->parameters);
  gParams = nullptr;
  gData = nullptr;
}

void CreateDataHandle()
{
  HostHandleProcs* procs = gFilterRecord->handleProcs;
  HostHandle handle = procs->newHandle(kDataSize);
  if (!handle) {
    setResult(kHostOutOfMemory);
    return;
  }
  *gDataHandle = reinterpret_cast<std::intptr_t>(handle);
  char* bytes = procs->lockHandle(handle, 1);
  if (!bytes) {
    setResult(kHostOutOfMemory);
    return;
  }
  reinterpret_cast<zo::filter::FilterData*>(bytes)->autoAnswer = 0;
  procs->unlockHandle(handle);
}

void CreateParametersHandle()
{
  HostHandle handle = gFilterRecord->handleProcs->newHandle(kParametersSize);
  if (!handle) {
    setResult(kHostOutOfMemory);
    return;
  }
  gFilterRecord->parameters = handle;
}

void InitParameters()
{
  gParams->intParam = zo::filter::kDefaultIntParam;
  gParams->realParam = zo::filter::kDefaultRealParam;
}

void InitData()
{
  gData->showDialogDefault = 0;
}

// Creates the missing handles; when that worked, locks both and sets the defaults. Answers
// whether both blocks are locked.
static bool createHandlesWithDefaults()
{
  if (!gFilterRecord->parameters) CreateParametersHandle();
  if (*gResult == 0 && !dataHandle()) CreateDataHandle();
  if (*gResult != 0 || !LockHandles()) return false;
  InitParameters();
  InitData();
  return true;
}

void DoParameters()
{
  ZOTRACE("ZA-DoParameters() - begin, imageMode", static_cast<int>(gFilterRecord->imageMode));
  createHandlesWithDefaults();
  ZOTRACE("ZA-DoParameters() - end, gResult", static_cast<int>(*gResult));
}

void DoPrepare()
{
  ZOTRACE("ZA-DoPrepare()", "begin");
  const bool locked =
      gFilterRecord->parameters && dataHandle() ? LockHandles() : createHandlesWithDefaults();
  // A selector whose blocks could not be locked stops here and leaves the record alone.
  if (!locked) return;
  // In 64 bits: the host's 32-bit rectangles reach widths and pixel counts beyond 32 bits.
  const HostRect32 rect = zo::filter::filterRect();
  const std::int64_t width = static_cast<std::int64_t>(rect.right) - rect.left;
  const std::int64_t height = static_cast<std::int64_t>(rect.bottom) - rect.top;
  if (zo::filter::tooLargeToRun(width, height)) {
    userCanceled(zo::filter::kTooLargeText);
    return;
  }
  const std::int64_t pixels = width > 0 && height > 0 ? width * height : 0;
  gFilterRecord->maxSpace = std::min(gFilterRecord->maxSpace, saturate32(2 * pixels));
  gFilterRecord->bufferSpace = saturate32(5 * pixels);
  ZOTRACE("ZA-DoPrepare() - end, image size", static_cast<int>(saturate32(pixels)));
}

void emptyHostRects()
{
  zo::filter::setHostRects(zo::filter::kEmptyRect, zo::filter::kEmptyRect, zo::filter::kEmptyRect);
}

void DoContinue()
{
  emptyHostRects();
}

void DoFinish()
{
  ZOTRACE("ZA-DoFinish()", "begin");
  if (!LockHandles()) return;
  WriteScriptParameters();
  WriteRegistryParameters();
  WriteAutomationParam(gFilterRecord);
  ZOTRACE("ZA-DoFinish()", "end");
}

int ReadScriptParameters(unsigned char* showDialog)
{
  *showDialog = static_cast<unsigned char>(gData->showDialogDefault != 0);
  HostDescriptorParameters* descParams = gFilterRecord->descriptorParameters;
  if (!descParams || !descParams->readDescriptorProcs) return 0;
  if (!descParams->descriptor) return 0;
  HostReadDescriptorProcs* procs = descParams->readDescriptorProcs;
  const std::uint32_t keys[] = {kKeyAmount, kKeyDisplayDialog, 0};
  int closeResult = 0;
  if (HostReadToken token = procs->openReadDescriptor(descParams->descriptor, keys)) {
    std::uint32_t key = 0;
    std::uint32_t type = 0;
    std::int32_t flags = 0;
    // The filter has no settings of its own: the first key is fetched and its value left unread.
    procs->getKey(token, &key, &type, &flags);
    closeResult = procs->closeReadDescriptor(token);
    gFilterRecord->handleProcs->disposeHandle(descParams->descriptor);
    descParams->descriptor = nullptr;
  }
  *showDialog = static_cast<unsigned char>(descParams->playInfo == kHostPlayDisplay);
  return closeResult;
}

int WriteScriptParameters()
{
  return 0;
}

int ReadRegistryParameters()
{
  return 0;
}

int WriteRegistryParameters()
{
  return 0;
}

void DoAbout(const AboutRecord* about)
{
  std::fprintf(stderr, "DoAbout is: %d\n", 16000);
  const char* const buttons[] = {"OK", kHostMakerWebAddress, kMakerWebAddress};
  const int answer = zo::filter::showAlert("About Quarn Pellix",
                                           "Quarn Pellix - quick and easy masking.", buttons, 3);
  if (answer == 0) {
    std::fprintf(stderr, "DoAbout ok clicked.\n");
    return;
  }
  HostBasicSuite* basic = about->sSPBasic;
  const void* table = nullptr;
  if (!basic || basic->acquireSuite(kHostFileListSuite, kHostFileListSuiteVersion, &table) != 0 ||
      !table) {
    return;
  }
  static_cast<const HostFileListSuite*>(table)->browseUrl(buttons[answer]);
  basic->releaseSuite(kHostFileListSuite, kHostFileListSuiteVersion);
}

void userCanceled(const char* text)
{
  *gResult = kHostUserCancelled;
  if (!text) return;
  const char* const buttons[] = {"OK"};
  zo::filter::showAlert("Cannot Proceed", text, buttons, 1);
}
