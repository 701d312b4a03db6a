/*
 * A host plugin that listens for one event and, when a notification marks it as waiting, plays
 * that event again itself inside one suspended history state. autoPluginMain handles start-up:
 * IsHostValid checks that every suite can be had, then RegisterWithPrefs subscribes
 * PellixEventHandler and writes preferences announcing the listener and the host's process id. The
 * handler deletes the last history state, selects the target layer again and has the host run
 * MyExecute under suspendHistory; MyExecute prepares a layer and mask as the preferences say and
 * plays a copy of the event's descriptor. Host errors travel as thrown HostCode values and end up
 * stored in gFilterData.
 */
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pellix_automation.h"
#include "pellix_event_id.h"
#include "zo_prefs.h"
#include "zotrace.h"

// The plugin's state: the notifier's fallback when it gets no data, and the error that
// autoPluginMain and MyExecute store and answer.
PellixAutomateData gFilterData;

namespace {

// Set on each accepted call of autoPluginMain; while null, every suite acquisition throws the
// bad-parameter code.
HostBasicSuite* sSPBasic = nullptr;
void* gPlugInRef = nullptr;
// The UUID of the last notification that carried one, cleared at start-up; a notification
// repeating it is refused.
uuid_t gLastUUID;

// Keys of the event's descriptor: whether it waits to be played, the UUID of the call, and the
// wait key put on the played copy.
constexpr std::uint32_t kKeyWaitingForAutomate = 0x41745767;  // 'AtWg'
constexpr std::uint32_t kKeyCalledUUID = 0x75754944;          // 'uuID'
constexpr std::uint32_t kKeyWait = 0x41745774;                // 'AtWt'

// An error code of the host, thrown through the notifier and the work it does.
struct HostCode {
  std::int32_t code;
};

// A nonzero host code becomes a throw, so a run of check calls stops at the first one that fails.
void check(std::int32_t error)
{
  if (error) throw HostCode{error};
}

// One suite of the host, acquired on first use at the highest version the host has between the
// asked and the lowest accepted one, released when the holder goes.
template <typename T>
class MyAutoSuite {
 public:
  // With no lowest version given, only the asked version is tried.
  MyAutoSuite(const char* name, std::int32_t version, std::int32_t lowest = -1)
      : version_(version), lowest_(lowest < 0 ? version : lowest), name_(name)
  {
  }
  ~MyAutoSuite() { Unload(); }
  MyAutoSuite(const MyAutoSuite&) = delete;
  MyAutoSuite& operator=(const MyAutoSuite&) = delete;

  // Steps down one version at a time only while the host answers suite-not-found; any other error
  // stops at once. Asked for 3 with lowest 1 on a host with only 1, it tries 3, 2 and 1, and
  // version_ keeps 1 so Unload releases that version. A zero answer with no table throws
  // suite-not-found.
  void AcquireSuite()
  {
    if (!sSPBasic) throw HostCode{kHostBadParameter};
    const void* table = nullptr;
    error_ = sSPBasic->acquireSuite(name_, version_, &table);
    while (error_ == kHostSuiteNotFound && version_ > lowest_) {
      --version_;
      error_ = sSPBasic->acquireSuite(name_, version_, &table);
    }
    if (error_ != 0 || !table) throw HostCode{error_ ? error_ : kHostSuiteNotFound};
    procs_ = static_cast<const T*>(table);
  }
  // Acquires on first use, so any arrow call can throw and belongs inside a try block.
  const T* operator->()
  {
    if (!procs_) AcquireSuite();
    return procs_;
  }
  const T& operator*() { return *operator->(); }
  // Clearing procs_ makes a second Unload, such as the destructor's after an explicit one, release
  // nothing.
  void Unload()
  {
    if (procs_ && sSPBasic) sSPBasic->releaseSuite(name_, version_);
    procs_ = nullptr;
  }

 private:
  const T* procs_ = nullptr;
  std::int32_t version_;
  std::int32_t lowest_;
  const char* name_;
  std::int32_t error_ = 0;
};

using DescriptorSuite = MyAutoSuite<HostActionDescriptorSuite>;
using ControlSuite = MyAutoSuite<HostActionControlSuite>;
using ReferenceSuite = MyAutoSuite<HostActionReferenceSuite>;
using HandleSuite = MyAutoSuite<HostHandleSuite>;
using TextSuite = MyAutoSuite<HostTextSuite>;

// Only the descriptor suite falls back to its previous version; control and reference suites must
// be had at exactly the version asked.
#define ZO_DESCRIPTOR_SUITE(var)                                                     \
  DescriptorSuite var(kHostActionDescriptorSuite, kHostActionDescriptorSuiteVersion, \
                      kHostActionDescriptorSuitePrevVersion)
#define ZO_CONTROL_SUITE(var) \
  ControlSuite var(kHostActionControlSuite, kHostActionControlSuiteVersion)
#define ZO_REFERENCE_SUITE(var) \
  ReferenceSuite var(kHostActionReferenceSuite, kHostActionReferenceSuiteVersion)

// Handed through suspendHistory to MyExecute; it lives on the notifier's stack, so it is valid
// only while that call runs.
struct ExecuteContext {
  std::uint32_t eventID;
  HostDescriptor descriptor;
};

// Plays `event` silently with a descriptor and a reference the caller fills; answers the first
// host error. `fill` gets the descriptor and the reference suites and the two objects.
template <typename Fill>
std::int32_t playSilently(std::uint32_t event, Fill fill)
{
  // Objects are made, filled by the caller, then played with no dialog; the first failing step's
  // code is the answer. Freeing runs in its own try so whatever was made before a failure is still
  // freed, and errors while freeing are dropped.
  std::int32_t error = 0;
  ZO_DESCRIPTOR_SUITE(descriptors);
  ZO_REFERENCE_SUITE(references);
  ZO_CONTROL_SUITE(control);
  HostDescriptor descriptor = nullptr;
  HostReference reference = nullptr;
  HostDescriptor result = nullptr;
  try {
    check(descriptors->make(&descriptor));
    check(references->make(&reference));
    check(fill(*descriptors, *references, descriptor, reference));
    check(control->play(&result, event, descriptor, kHostDialogSilent));
  } catch (const HostCode& code) {
    error = code.code;
  }
  try {
    if (result) descriptors->free(result);
    if (descriptor) descriptors->free(descriptor);
    if (reference) references->free(reference);
  } catch (const HostCode&) {
  }
  return error;
}

// The target layer's descriptor, handed to `read`; answers whether it was read.
template <typename Read>
bool readTargetLayer(Read read)
{
  // The layer is reached by an ordinal reference to the target; any host error, or a layer that
  // cannot be got, answers false and skips read.
  ZO_DESCRIPTOR_SUITE(descriptors);
  ZO_REFERENCE_SUITE(references);
  ZO_CONTROL_SUITE(control);
  HostReference reference = nullptr;
  HostDescriptor layer = nullptr;
  bool done = false;
  try {
    check(references->make(&reference));
    check(
        references->putEnumerated(reference, kHostClassLayer, kHostTypeOrdinal, kHostValueTarget));
    check(control->get(&layer, reference));
    if (layer) done = read(*descriptors, *control, layer);
  } catch (const HostCode&) {
    done = false;
  }
  try {
    if (layer) descriptors->free(layer);
    if (reference) references->free(reference);
  } catch (const HostCode&) {
  }
  return done;
}

}  // namespace

// ---- Preferences -------------------------------------------------------------------------

bool GetBoolProperty(const char* key, unsigned char* exists)
{
  // The value is answered even when the key is missing, so callers must look at exists, as
  // MyExecute does to pick defaults.
  bool present = false;
  const bool value = zo::prefs::readBool(key, &present);
  *exists = present ? 1 : 0;
  return value;
}

void SetBoolProperty(const char* key, unsigned char value)
{
  zo::prefs::writeBool(key, value != 0);
}

void SetStringProperty(const char* key, const char* text)
{
  zo::prefs::writeText(key, text);
}

// ---- Start-up ----------------------------------------------------------------------------

namespace zo::automation {

namespace {
// The plugin's names, the event identifier it listens for and its entry point's name, handed to
// the host by describe.
const PluginDescription kDescription = {kPellixPluginName " Automation", "Automation", "Quarn Labs",
                                        kPellixEventID, "AutoPluginMain"};
}

const PluginDescription* describe()
{
  return &kDescription;
}

std::int32_t autoPluginMain(const char* caller, const char* selector, void* message)
{
  // Cleared first, so each call reports only errors of its own work.
  gFilterData.ClearError();
  const auto* msg = static_cast<const HostAutomationMessage*>(message);
  // A missing message, basic suite, caller or selector is refused before any state is stored.
  if (!msg || !msg->sSPBasic || !caller || !selector) return kHostBadParameter;
  sSPBasic = msg->sSPBasic;
  gPlugInRef = msg->pluginRef;
  std::int32_t result = 0;
  try {
    // Only the interface caller with the start-up selector does work; any other call answers 0,
    // the error having just been cleared.
    if (sSPBasic->isEqual(caller, kHostCallerInterface)) {
      if (sSPBasic->isEqual(selector, kHostSelectorStartup)) result = gFilterData.Startup();
    }
    // A zero result with an error recorded along the way answers that error.
    if (result == 0 && gFilterData.GetError() != 0) result = gFilterData.GetError();
  } catch (...) {
    // An escaped throw answers the stored error, or bad-parameter when none was stored.
    result = gFilterData.GetError() ? gFilterData.GetError() : kHostBadParameter;
  }
  return result;
}

}  // namespace zo::automation

std::int32_t PellixAutomateData::Startup()
{
  ZOTRACE_INIT("ZAutoPellix Startup");
  // Cleared so that only a UUID taken from a later notification can count as a repeat.
  uuid_clear(gLastUUID);
  if (IsHostValid()) return RegisterWithPrefs();
  return kHostSuiteNotFound;
}

bool IsHostValid()
{
  // Acquires each of the five suites once and releases them as the holders go; the first that
  // cannot be had makes the answer false.
  try {
    TextSuite text(kHostTextSuite, kHostTextSuiteVersion);
    ZO_CONTROL_SUITE(control);
    ZO_REFERENCE_SUITE(references);
    HandleSuite handles(kHostHandleSuite, kHostHandleSuiteVersion);
    ZO_DESCRIPTOR_SUITE(descriptors);
    text.AcquireSuite();
    control.AcquireSuite();
    references.AcquireSuite();
    handles.AcquireSuite();
    descriptors.AcquireSuite();
    return true;
  } catch (...) {
    return false;
  }
}

std::int32_t PellixAutomateData::RegisterWithPrefs()
{
  // The preferences are written only once the notifier is in place, so they never announce a
  // listener that failed to subscribe.
  const std::int32_t result = addUniqueIDForListen(kPellixEventID);
  if (result == 0) {
    SetBoolProperty(kPrefAutoPluginExists, 1);
    SetStringProperty(kPrefAutoPluginListeningID, kPellixEventID);
    // The announcement lives in the per-user file: the process id tells the filter whether it
    // was written by this very host.
    SetStringProperty(kPrefAutoPluginHostPid, std::to_string(getpid()).c_str());
  }
  return result;
}

// Turns the string identifier into the host's event id and subscribes the notifier with this
// object as its data; a failure is stored and answered.
std::int32_t PellixAutomateData::addUniqueIDForListen(const char* eventIdentifier)
{
  try {
    ZO_CONTROL_SUITE(control);
    std::uint32_t eventID = 0;
    check(control->stringIDToTypeID(eventIdentifier, &eventID));
    check(control->addNotify(gPlugInRef, eventID, PellixEventHandler, this));
    if (listenedEventID != 0) std::fprintf(stderr, "Need to code for more than one listenedID\n");
    listenedEventID = eventID;
    return 0;
  } catch (const HostCode& code) {
    SetError(code.code);
    return code.code;
  }
}

// ---- The notifier ------------------------------------------------------------------------

void PellixEventHandler(std::uint32_t eventType, HostDescriptor descriptor, std::int32_t,
                        void* data)
{
  // A notification without a descriptor changes no error state.
  if (!descriptor) return;
  auto* self = static_cast<PellixAutomateData*>(data ? data : &gFilterData);
  std::int32_t lastCode = 0;
  ZO_DESCRIPTOR_SUITE(descriptors);
  TextSuite texts(kHostTextSuite, kHostTextSuiteVersion);
  ZO_CONTROL_SUITE(control);
  ZO_REFERENCE_SUITE(references);
  HostText name = nullptr;
  HostReference document = nullptr;
  try {
    std::uint8_t has = 0;
    std::uint8_t waiting = 0;
    // A failure reading the waiting key ends the notifier with that code; failures around the UUID
    // key below are ignored and only skip the repeat test.
    check(descriptors->hasKey(descriptor, kKeyWaitingForAutomate, &has));
    if (has) check(descriptors->getBoolean(descriptor, kKeyWaitingForAutomate, &waiting));

    has = 0;
    if (descriptors->hasKey(descriptor, kKeyCalledUUID, &has) == 0 && has) {
      char text[256] = {};
      uuid_t called;
      // gLastUUID is updated before the comparison, so the next notification is compared with this
      // one; a repeat throws user-cancelled, which skips the replay and becomes the stored code.
      if (descriptors->getString(descriptor, kKeyCalledUUID, text, sizeof text) == 0 &&
          uuid_parse(text, called) == 0) {
        uuid_t previous;
        uuid_copy(previous, gLastUUID);
        uuid_copy(gLastUUID, called);
        // The host called again for an event already prepared.
        if (uuid_compare(previous, called) == 0) throw HostCode{kHostUserCancelled};
      }
    }

    if (waiting) {
      ExecuteContext context{eventType, descriptor};
      char layerName[512] = {};
      std::uint32_t layerID = 0;
      // Name and id are read before the last history state is deleted; when they cannot be read,
      // they stay empty and 0, and no layer is selected.
      GetTargetLayerName(layerName, sizeof layerName, &layerID);
      PlayeventDeleteLastHistory();
      // Select the layer the deferred call ran on again: by the host's identifier, which
      // tells two layers of one name apart, by name only when the host gives no identifier.
      if (layerID != 0) {
        PlayeventSelectLayerByID(layerID);
      } else if (layerName[0] != '\0') {
        PlayeventSelectLayer(layerName);
      }
      check(texts->makeFromCString(kPellixPluginName, 14, &name));
      check(references->make(&document));
      check(references->putEnumerated(document, kHostClassDocument, kHostTypeOrdinal,
                                      kHostValueTarget));
      // The host runs MyExecute with the context inside one history state; a nonzero answer of
      // suspendHistory is thrown like any other step's.
      check(control->suspendHistory(document, MyExecute, &context, name));
    }
  } catch (const HostCode& code) {
    lastCode = code.code;
  } catch (...) {
    lastCode = kHostBadParameter;
  }
  try {
    if (name) texts->release(name);
    if (document) references->free(document);
  } catch (...) {
  }
  // Stored only when no error is pending: the code MyExecute stored in gFilterData wins over the
  // notifier's own.
  if (self->GetError() == 0) self->SetError(lastCode);
}

std::int32_t MyExecute(void* context)
{
  const auto* ctx = static_cast<const ExecuteContext*>(context);
  std::int32_t lastCode = 0;
  ZO_DESCRIPTOR_SUITE(descriptors);
  HandleSuite handles(kHostHandleSuite, kHostHandleSuiteVersion);
  ZO_CONTROL_SUITE(control);
  HostDescriptor copy = nullptr;
  HostDescriptor result = nullptr;
  try {
    unsigned char exists = 0;
    // A missing preference means a new layer is made and no mask is used.
    bool createNewLayer = GetBoolProperty(kPrefCreateNewLayer, &exists);
    if (!exists) createNewLayer = true;
    bool useLayerMask = GetBoolProperty(kPrefUseLayerMask, &exists);
    if (!exists) useLayerMask = false;

    // Keeps only nonzero codes and, unlike check, does not throw, so the erase after the play
    // still runs.
    auto note = [&lastCode](std::int32_t code) {
      if (code != 0) lastCode = code;
    };
    // Duplicating the layer and adding its mask (with the channel selection that follows it)
    // prepare what the run works on: when one fails the filter is not played, since the failed
    // step's code, the suspended history state's answer, makes the host revert the state and
    // the user's whole cut-out with it. The document and its history stay as they were.
    if (createNewLayer) check(PlayeventDuplicateLayer());
    // TargetLayerHasMask answers false when the layer cannot be read, so then a mask is made as
    // well.
    if (useLayerMask && !TargetLayerHasMask()) {
      check(PlayeventMakeUserMask());
      check(PlayeventSelectChannelsInLayer());
    }

    HostHandle handle = nullptr;
    // Turning the descriptor into a handle and back gives a separate copy to change; the handle is
    // disposed before the conversion's code is checked, so a failed conversion does not keep it.
    check(descriptors->asHandle(ctx->descriptor, &handle));
    const std::int32_t converted = descriptors->handleToDescriptor(handle, &copy);
    handles->dispose(handle);
    check(converted);
    // The copy carries the wait key set to false while it is played, and has it erased afterwards.
    check(descriptors->putBoolean(copy, kKeyWait, 0));

    // What the run answers is what the suspended history state answers: a filter that was
    // cancelled or failed leaves the document as it was.
    note(control->play(&result, ctx->eventID, copy, kHostDialogDisplay));
    descriptors->erase(copy, kKeyWait);
  } catch (const HostCode& code) {
    lastCode = code.code;
  } catch (...) {
    lastCode = kHostBadParameter;
  }
  try {
    if (result) descriptors->free(result);
    if (copy) descriptors->free(copy);
  } catch (...) {
  }
  // Always stored, zero included, replacing any earlier error of gFilterData.
  gFilterData.SetError(lastCode);
  return lastCode;
}

// ---- Players -----------------------------------------------------------------------------

std::int32_t PlayeventDuplicateLayer()
{
  // Each fill chains its puts and answers the first nonzero code, which playSilently then throws
  // through check.
  return playSilently(
      kHostEventDuplicate, [](const HostActionDescriptorSuite& d, const HostActionReferenceSuite& r,
                              HostDescriptor desc, HostReference ref) {
        std::int32_t e = r.putEnumerated(ref, kHostClassLayer, kHostTypeOrdinal, kHostValueTarget);
        if (!e) e = d.putReference(desc, kHostKeyTarget, ref);
        if (!e) e = d.putInteger(desc, kHostKeyVersion, 2);
        return e;
      });
}

std::int32_t PlayeventMakeUserMask()
{
  return playSilently(
      kHostEventMake, [](const HostActionDescriptorSuite& d, const HostActionReferenceSuite& r,
                         HostDescriptor desc, HostReference ref) {
        std::int32_t e = d.putClass(desc, kHostKeyNew, kHostClassChannel);
        if (!e) e = r.putEnumerated(ref, kHostClassChannel, kHostTypeChannel, kHostValueMask);
        if (!e) e = d.putReference(desc, kHostKeyAt, ref);
        if (!e) e = d.putEnumerated(desc, kHostKeyUsing, kHostTypeUserMask, kHostValueRevealAll);
        return e;
      });
}

std::int32_t PlayeventSelectChannelsInLayer()
{
  return playSilently(
      kHostEventSelect, [](const HostActionDescriptorSuite& d, const HostActionReferenceSuite& r,
                           HostDescriptor desc, HostReference ref) {
        std::int32_t e = r.putEnumerated(ref, kHostClassChannel, kHostTypeChannel, kHostValueRGB);
        if (!e) e = d.putReference(desc, kHostKeyTarget, ref);
        if (!e) e = d.putBoolean(desc, kHostKeyMakeVisible, 0);
        return e;
      });
}

// The notifier plays this before the replay, removing the host's last history state.
std::int32_t PlayeventDeleteLastHistory()
{
  return playSilently(kHostEventDelete, [](const HostActionDescriptorSuite& d,
                                           const HostActionReferenceSuite& r, HostDescriptor desc,
                                           HostReference ref) {
    std::int32_t e = r.putEnumerated(ref, kHostClassHistoryState, kHostTypeOrdinal, kHostValueLast);
    if (!e) e = d.putReference(desc, kHostKeyTarget, ref);
    return e;
  });
}

std::int32_t PlayeventSelectLayer(const char* layerName)
{
  return playSilently(kHostEventSelect, [layerName](const HostActionDescriptorSuite& d,
                                                    const HostActionReferenceSuite& r,
                                                    HostDescriptor desc, HostReference ref) {
    std::int32_t e = r.putName(ref, kHostClassLayer, layerName);
    if (!e) e = d.putReference(desc, kHostKeyTarget, ref);
    if (!e) e = d.putBoolean(desc, kHostKeyMakeVisible, 0);
    return e;
  });
}

// Selecting by the host's layer id tells apart two layers that share a name, which selection by
// name cannot.
std::int32_t PlayeventSelectLayerByID(std::uint32_t id)
{
  return playSilently(kHostEventSelect,
                      [id](const HostActionDescriptorSuite& d, const HostActionReferenceSuite& r,
                           HostDescriptor desc, HostReference ref) {
                        std::int32_t e = r.putIdentifier(ref, kHostClassLayer, id);
                        if (!e) e = d.putReference(desc, kHostKeyTarget, ref);
                        if (!e) e = d.putBoolean(desc, kHostKeyMakeVisible, 0);
                        return e;
                      });
}

// ---- Getters -----------------------------------------------------------------------------

bool TargetLayerHasMask()
{
  // The key is looked up by its string id; a missing key or any failed read leaves the answer
  // false.
  bool hasMask = false;
  readTargetLayer([&](const HostActionDescriptorSuite& d, const HostActionControlSuite& c,
                      HostDescriptor layer) {
    HostTypeID key = 0;
    std::uint8_t has = 0;
    std::uint8_t value = 0;
    if (c.stringIDToTypeID("hasUserMask", &key) != 0) return false;
    if (d.hasKey(layer, key, &has) != 0 || !has) return false;
    if (d.getBoolean(layer, key, &value) != 0) return false;
    hasMask = value != 0;
    return true;
  });
  return hasMask;
}

// The id starts at 0, which the notifier takes as no id; the name is left as the caller's buffer
// had it when the layer has none. The layer's id is read as a signed integer and kept as unsigned.
void GetTargetLayerName(char* buffer, int size, std::uint32_t* id)
{
  *id = 0;
  readTargetLayer(
      [&](const HostActionDescriptorSuite& d, const HostActionControlSuite&, HostDescriptor layer) {
        std::uint8_t has = 0;
        if (d.hasKey(layer, kHostKeyName, &has) == 0 && has) {
          d.getString(layer, kHostKeyName, buffer, static_cast<std::uint32_t>(size));
        }
        has = 0;
        std::int32_t value = 0;
        if (d.hasKey(layer, kHostKeyLayerID, &has) == 0 && has &&
            d.getInteger(layer, kHostKeyLayerID, &value) == 0) {
          *id = static_cast<std::uint32_t>(value);
        }
        return true;
      });
}
