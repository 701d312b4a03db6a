/*
 * Carries out the filter's half of the automation handshake. On the start selector,
 * WaitForAutoLayer calls HasAutomationPlugin while gAutoHandleState.hasAutoPlugin is still 0, to
 * learn whether an automation plug-in announced itself for this host process and this filter's
 * event. It then reads 'AtWt' from the descriptor the host passed to decide whether the call is
 * deferred. WriteAutomationParam later rewrites that descriptor: a deferred call gets the waiting
 * mark and a fresh UUID, and a call that runs loses 'AtWt'. gAutoHandleState carries the answer
 * and the run state between these calls.
 */
#include "auto_layer.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pellix_event_id.h"
#include "pellix_filter.h"
#include "zo_prefs.h"
#include "zotrace.h"

// hasAutoPlugin holds kzoNo or kzoYes once decided, 0 before. executing holds kzoNo for a deferred
// call and kzoYes for one that does its work.
AutoHandleState gAutoHandleState;
// Starts at the current version. HasAutomationPlugin lowers it to the previous version when only
// that one is available, and WriteAutomationParam acquires and releases the suite with whatever it
// holds.
std::int32_t gDescriptorSuiteVersion = kHostActionDescriptorSuiteVersion;

namespace {

constexpr std::size_t kTextSize = 256;

// The process id the automation plug-in announced, or -1 when none is readable.
long announcedHostPid()
{
  char text[kTextSize];
  unsigned char found = 0;
  GetStringProperty(kPrefAutoPluginHostPid, text, &found);
  // A key that is present but holds an empty text counts as no announcement.
  if (!found || !*text) return -1;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  // The whole text must be a positive decimal number, so "123x", "0" and "-5" all give -1.
  return *end == '\0' && pid > 0 ? pid : -1;
}

}  // namespace

const char* StringForSPErr(int code)
{
  // The text lives in one static buffer, so each call overwrites the text of the previous one. Use
  // the result before calling again.
  static char text[64];
  if (code == 0) return "0";
  const auto u = static_cast<std::uint32_t>(code);
  auto printable = [](std::uint32_t c) { return c >= 32 && c < 127 ? static_cast<char>(c) : '?'; };
  std::snprintf(text, sizeof text, "err 0x%lx (%c%c%c%c)", static_cast<unsigned long>(u),
                printable(u >> 24), printable((u >> 16) & 0xFF), printable((u >> 8) & 0xFF),
                printable(u & 0xFF));
  return text;
}

bool GetBoolProperty(const char* key, unsigned char* exists)
{
  ZOTRACE("ZA- GetBoolProperty Begin property -  ", key);
  bool present = false;
  const bool value = zo::prefs::readBool(key, &present);
  *exists = present ? 1 : 0;
  ZOTRACE("ZA- GetBoolProperty end result -  ", static_cast<int>(value));
  return value;
}

void GetStringProperty(const char* key, char* buffer, unsigned char* found)
{
  ZOTRACE("ZA- GetStringProperty Begin property -  ", key);
  *found = zo::prefs::readText(key, buffer, kTextSize) ? 1 : 0;
  if (!*found) ZOTRACE("ZA- GetStringProperty does not exist ", key);
  ZOTRACE("ZA- GetStringProperty", " end ");
}

void DeleteProperty(const char* key)
{
  ZOTRACE("ZA- DeleteProperty Begin property -  ", key);
  zo::prefs::remove(key);
  ZOTRACE("ZA- DeleteProperty end ", "end");
}

bool HasAutomationPlugin(FilterRecord* record)
{
  HostBasicSuite* basic = record->sSPBasic;
  const void* table = nullptr;
  // Probes the current version first, then the previous one. A suite is released at once because
  // only its availability is tested here.
  std::int32_t error =
      basic->acquireSuite(kHostActionDescriptorSuite, kHostActionDescriptorSuiteVersion, &table);
  gDescriptorSuiteVersion = kHostActionDescriptorSuiteVersion;
  if (error) {
    ZOTRACE(
        "ZA-HasAutomationPlugin() sSPBasic->AcquireSuite(kPSActionDescriptorSuite  "
        "kPSActionDescriptorSuiteVersion error -",
        StringForSPErr(error));
    error = basic->acquireSuite(kHostActionDescriptorSuite, kHostActionDescriptorSuitePrevVersion,
                                &table);
    if (error) {
      ZOTRACE(
          "ZA-HasAutomationPlugin() sSPBasic->AcquireSuite(kPSActionDescriptorSuite "
          "kPSActionDescriptorSuitePrevVersion error -",
          StringForSPErr(error));
      return false;
    }
    gDescriptorSuiteVersion = kHostActionDescriptorSuitePrevVersion;
  }
  basic->releaseSuite(kHostActionDescriptorSuite, gDescriptorSuiteVersion);

  error = basic->acquireSuite(kHostActionListSuite, kHostActionListSuiteVersion, &table);
  if (error) {
    ZOTRACE("ZA-HasAutomationPlugin() sSPBasic->AcquireSuite(kPSActionListSuite error -",
            StringForSPErr(error));
    return false;
  }
  basic->releaseSuite(kHostActionListSuite, kHostActionListSuiteVersion);

  // A block whose lock failed is never read: the cache stays unknown and the start selector
  // stops with the lock's code.
  if (!LockHandles()) return false;
  // A nonzero word 1 in the kept data block is an earlier answer. It is reused without reading the
  // preferences again.
  if (gData->autoAnswer != 0) {
    gAutoHandleState.hasAutoPlugin = gData->autoAnswer;
    return true;
  }

  // Defaults to "no", so any missing, stale or mismatched announcement leaves the automation
  // plug-in unused.
  gData->autoAnswer = kzoNo;
  unsigned char exists = 0;
  const bool announced = GetBoolProperty(kPrefAutoPluginExists, &exists);
  if (exists) {
    if (announced) {
      // The announcement is kept in the per-user file: it counts only when the automation
      // plug-in that wrote it runs in this very host process.
      if (announcedHostPid() == static_cast<long>(getpid())) {
        char stored[kTextSize];
        unsigned char found = 0;
        GetStringProperty(kPrefAutoPluginListeningID, stored, &found);
        if (found && std::strcmp(stored, kPellixEventID) == 0) {
          gData->autoAnswer = kzoYes;
        } else {
          ZOTRACE("Quarn Pellix 4 HasAutomationPlugin plugin ID " kPellixEventID " does not match ",
                  stored);
        }
      }
      // The exists key is removed only when it read true. The identifier and pid keys are removed
      // whenever the exists key was present, so each announcement is consumed by a single
      // decision.
      DeleteProperty(kPrefAutoPluginExists);
    }
    DeleteProperty(kPrefAutoPluginListeningID);
    DeleteProperty(kPrefAutoPluginHostPid);
  }
  // Returning true does not mean a plug-in was found; callers still test hasAutoPlugin for kzoYes.
  gAutoHandleState.hasAutoPlugin = gData->autoAnswer;
  return true;
}

bool WaitForAutoLayer(FilterRecord* record, std::int16_t selector)
{
  bool result = false;
  ZOTRACE("ZA-WaitForAutoLayer ", " Begin");
  if (selector == kFilterSelectorStart) {
    gAutoHandleState.executing = kzoYes;
    ZOTRACE("ZA-HasAutomationPlugin()", "begin");
    ZOTRACE("ZA-HasAutomationPlugin() gAutoHandleState.hasAutoPlugin - ",
            static_cast<int>(gAutoHandleState.hasAutoPlugin));
    // HasAutomationPlugin runs only while the answer is unknown. A true return that leaves kzoNo
    // is caught by the next test.
    if (gAutoHandleState.hasAutoPlugin == 0 && !HasAutomationPlugin(record)) {
      ZOTRACE("ZA-WaitForAutoLayer()", "!HasAutomationPlugin(filterRecord)");
      return false;
    }
    if (gAutoHandleState.hasAutoPlugin != kzoYes) {
      ZOTRACE("ZA-WaitForAutoLayer()", "!HasAutomationPlugin(filterRecord)");
      return false;
    }
    // From here the call is deferred unless the descriptor says otherwise. The early returns for a
    // missing parameter block or missing read procs still give false, with executing left at
    // kzoYes.
    result = true;
    HostDescriptorParameters* descParams = record->descriptorParameters;
    if (!descParams) return false;
    HostReadDescriptorProcs* readProcs = descParams->readDescriptorProcs;
    if (!readProcs) {
      ZOTRACE("ZA-WaitForAutoLayer()", "readProcs == NULL");
      return false;
    }
    // No recorded descriptor means a fresh menu run, so this call is deferred and its finish will
    // write the waiting mark.
    if (!descParams->descriptor) {
      ZOTRACE("ZA-WaitForAutoLayer()", "descParams->descriptor == NULL");
      gAutoHandleState.executing = kzoNo;
      return true;
    }
    const std::uint32_t keys[] = {kKeyWait, 0};
    if (HostReadToken token = readProcs->openReadDescriptor(descParams->descriptor, keys)) {
      std::uint32_t key = 0;
      std::uint32_t type = 0;
      std::int32_t flags = 0;
      while (readProcs->getKey(token, &key, &type, &flags)) {
        if (key == kKeyWait) {
          // Starts at 1, so a failed boolean read ends the loop with result still true, leaving
          // the call deferred.
          std::uint8_t wait = 1;
          if (readProcs->getBoolean(token, &wait) != 0) break;
          result = wait != 0;
          ZOTRACE("ZA-WaitForAutoLayer() readProcs->getBooleanProc wait", static_cast<int>(result));
        }
      }
      readProcs->closeReadDescriptor(token);
    }
    // Example: a replay whose descriptor holds 'AtWt' false gives wait 0 and result false.
    // executing becomes kzoYes, and the call does its work.
    gAutoHandleState.executing = result ? kzoNo : kzoYes;
  } else if (selector == kFilterSelectorContinue && gAutoHandleState.executing == kzoNo) {
    ZOTRACE("ZA-WaitForAutoLayer()",
            "((kzoNo == gAutoHandleState.executing) && filterSelectorContinue == selector)");
    // A deferred run's continue calls do no work. Only selectors other than start and this
    // continue case fall through with false.
    emptyHostRects();
    result = true;
  }
  ZOTRACE("ZA-WaitForAutoLayer() end wait ", static_cast<int>(result));
  return result;
}

namespace {

struct HostError {
  std::int32_t code;
};

// Turns any nonzero host code into a HostError, so each failing step below jumps straight to the
// shared cleanup at the end of WriteAutomationParam.
void check(std::int32_t error, const char* what)
{
  if (error) {
    ZOTRACE(what, StringForSPErr(error));
    throw HostError{error};
  }
}

}  // namespace

void WriteAutomationParam(FilterRecord* record)
{
  ZOTRACE("ZA-WriteAutomationParam()", "begin Debugging");
  HostDescriptorParameters* descParams = record->descriptorParameters;
  if (gAutoHandleState.hasAutoPlugin != kzoYes || !descParams) {
    ZOTRACE("ZA-WriteAutomationParam() ", "did not write parameter");
    return;
  }
  ZOTRACE("ZA-WriteAutomationParam()",
          "((kzoYes == gAutoHandleState.hasAutoPlugin) && descParams)");
  HostBasicSuite* basic = record->sSPBasic;
  const HostActionDescriptorSuite* procs = nullptr;
  HostDescriptor descriptor = nullptr;
  try {
    const void* table = nullptr;
    check(basic->acquireSuite(kHostActionDescriptorSuite, gDescriptorSuiteVersion, &table),
          "ZA-WriteAutomationParam() sSPBasic->AcquireSuite ");
    procs = static_cast<const HostActionDescriptorSuite*>(table);
    if (descParams->descriptor) {
      check(procs->handleToDescriptor(descParams->descriptor, &descriptor),
            "ZA-WriteAutomationParam() descriptorProcs->HandleToDescriptor error - ");
      // The host's handle is disposed of and cleared here. A later failure therefore leaves
      // descParams->descriptor null, because the converted descriptor is freed at the end.
      record->handleProcs->disposeHandle(descParams->descriptor);
      descParams->descriptor = nullptr;
    } else {
      check(procs->make(&descriptor), "ZA-WriteAutomationParam() descriptorProcs->Make error - ");
    }
    // A deferred call is marked as waiting and tagged with a new identifier each time. A call that
    // runs drops 'AtWt', so the step the host records carries no wait flag.
    if (gAutoHandleState.executing == kzoNo) {
      check(procs->putBoolean(descriptor, kKeyWaitingForAutomate, 1),
            "ZA-WriteAutomationParam() descriptorProcs->PutBoolean error - ");
      ZOTRACE("ZA-WriteAutomationParam() - ", "waitingForAutomate set");
      uuid_t uuid;
      uuid_generate(uuid);
      // Holds the 36 characters of a textual UUID plus the terminating NUL.
      char text[37];
      uuid_unparse_lower(uuid, text);
      check(procs->putString(descriptor, kKeyCalledUUID, text),
            "ZA-WriteAutomationParam() descriptorProcs->PutString(newDescriptor, calledUUID "
            "error - ");
    } else {
      check(procs->erase(descriptor, kKeyWait),
            "ZA-WriteAutomationParam() descriptorProcs->Erase error - ");
    }
    HostHandle handle = nullptr;
    check(procs->asHandle(descriptor, &handle),
          "ZA-WriteAutomationParam() descriptorProcs->AsHandle error - ");
    descParams->descriptor = handle;
    ZOTRACE("ZA-WriteAutomationParam() ", "parameter write successful");
  } catch (const HostError& error) {
    ZOTRACE("ZA-WriteAutomationParam caught ", StringForSPErr(error.code));
  } catch (...) {
    ZOTRACE("ZA-WriteAutomationParam caught ", "...");
  }
  // descriptor is only set after procs is, so procs is non-null whenever descriptor needs freeing.
  // A failed acquire leaves both null and skips the release.
  if (descriptor) procs->free(descriptor);
  if (procs) basic->releaseSuite(kHostActionDescriptorSuite, gDescriptorSuiteVersion);
}
