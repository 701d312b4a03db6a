// The test host's automation: descriptors, references and texts, the suites that carry them,
// notifiers, the history with its suspended states, the events it plays and the layer it gets.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "test_host.h"

// The opaque descriptor the suites hand out wraps a Descriptor by value. dMake,
// dHandleToDescriptor and get allocate one with new, and dFree deletes it, so each descriptor a
// plug-in receives is its own to free.
struct HostDescriptorData {
  zo::host::Descriptor d;
};
struct HostReferenceData {
  zo::host::Reference r;
};
struct HostTextData {
  std::string text;
};

namespace zo::host {

// Linear search that answers the first item with the key. put never adds a second item for a key
// it already holds, so there is at most one.
const Value* Descriptor::find(std::uint32_t key) const
{
  for (const auto& item : items)
    if (item.first == key) return &item.second;
  return nullptr;
}

// An existing key keeps its position in insertion order and only its value changes. A new key goes
// to the end.
void Descriptor::put(std::uint32_t key, Value value)
{
  for (auto& item : items) {
    if (item.first == key) {
      item.second = std::move(value);
      return;
    }
  }
  items.emplace_back(key, std::move(value));
}

// Removes every item with the key. A missing key leaves the items unchanged.
void Descriptor::erase(std::uint32_t key)
{
  items.erase(std::remove_if(items.begin(), items.end(),
                             [key](const auto& item) { return item.first == key; }),
              items.end());
}

namespace {

// The host the C suite functions forward to. suiteTable, sendStartup and suspendHistory assign it,
// and the suites dereference it unchecked, so a suite call needs one of those to have run first.
TestHost* gAutoHost = nullptr;
// Getters answer this both when the key is absent and when it holds a value of another type.
constexpr std::int32_t kNoKey = kHostBadParameter;

// Only dAsHandle and the boolean, integer and string puts consult this. While failDescriptorWrites
// is on, they answer kHostBadParameter before changing anything.
std::int32_t writeRefused()
{
  return gAutoHost->descriptorWritesFail() ? kHostBadParameter : 0;
}

// Descriptor suite.
std::int32_t dMake(HostDescriptor* d)
{
  *d = new HostDescriptorData{};
  return 0;
}
std::int32_t dFree(HostDescriptor d)
{
  delete d;
  return 0;
}
// Only a null handle is an error. A handle that descriptorToHandle did not make gives an empty
// descriptor, because descriptorOf answers one for unknown handles.
std::int32_t dHandleToDescriptor(HostHandle h, HostDescriptor* d)
{
  if (!h) return kHostBadParameter;
  *d = new HostDescriptorData{gAutoHost->descriptorOf(h)};
  return 0;
}
// The handle's bytes do not hold the descriptor; the host keeps a copy keyed by the handle. A
// failed allocation, for instance after failNextAllocations, gives a null handle and so
// kHostOutOfMemory.
std::int32_t dAsHandle(HostDescriptor d, HostHandle* h)
{
  if (const std::int32_t e = writeRefused()) return e;
  *h = gAutoHost->descriptorToHandle(d->d);
  return *h ? 0 : kHostOutOfMemory;
}
std::int32_t dHasKey(HostDescriptor d, HostTypeID key, std::uint8_t* has)
{
  *has = d->d.has(key);
  return 0;
}
std::int32_t dErase(HostDescriptor d, HostTypeID key)
{
  d->d.erase(key);
  return 0;
}
// The key must exist with exactly the requested type. An integer stored under a key makes
// dGetBoolean on that key answer kNoKey.
const Value* typed(HostDescriptor d, HostTypeID key, Value::Type type)
{
  const Value* v = d->d.find(key);
  return v && v->type == type ? v : nullptr;
}
std::int32_t dGetBoolean(HostDescriptor d, HostTypeID key, std::uint8_t* value)
{
  const Value* v = typed(d, key, Value::kBoolean);
  if (!v) return kNoKey;
  *value = v->boolean;
  return 0;
}
std::int32_t dPutBoolean(HostDescriptor d, HostTypeID key, std::uint8_t value)
{
  if (const std::int32_t e = writeRefused()) return e;
  Value v;
  v.type = Value::kBoolean;
  v.boolean = value != 0;
  d->d.put(key, v);
  return 0;
}
std::int32_t dGetInteger(HostDescriptor d, HostTypeID key, std::int32_t* value)
{
  const Value* v = typed(d, key, Value::kInteger);
  if (!v) return kNoKey;
  *value = v->integer;
  return 0;
}
std::int32_t dPutInteger(HostDescriptor d, HostTypeID key, std::int32_t value)
{
  if (const std::int32_t e = writeRefused()) return e;
  Value v;
  v.type = Value::kInteger;
  v.integer = value;
  d->d.put(key, v);
  return 0;
}
// Copies at most size - 1 bytes and always terminates. For example, "abcdef" read into a buffer of
// size 4 gives "abc". A size of 0 answers kNoKey and writes nothing.
std::int32_t dGetString(HostDescriptor d, HostTypeID key, char* text, std::uint32_t size)
{
  const Value* v = typed(d, key, Value::kText);
  if (!v || size == 0) return kNoKey;
  const std::size_t n = std::min<std::size_t>(v->text.size(), size - 1);
  std::memcpy(text, v->text.data(), n);
  text[n] = '\0';
  return 0;
}
std::int32_t dPutString(HostDescriptor d, HostTypeID key, const char* text)
{
  if (const std::int32_t e = writeRefused()) return e;
  Value v;
  v.type = Value::kText;
  // A null text is stored as an empty string rather than refused.
  v.text = text ? text : "";
  d->d.put(key, v);
  return 0;
}
// The class, enumerated and reference puts skip writeRefused, so they keep working while
// descriptor writes are set to fail.
std::int32_t dPutClass(HostDescriptor d, HostTypeID key, HostTypeID cls)
{
  Value v;
  v.type = Value::kClass;
  v.classID = cls;
  d->d.put(key, v);
  return 0;
}
std::int32_t dPutEnumerated(HostDescriptor d, HostTypeID key, HostTypeID type, HostTypeID value)
{
  Value v;
  v.type = Value::kEnumerated;
  v.enumType = type;
  v.enumValue = value;
  d->d.put(key, v);
  return 0;
}
std::int32_t dPutReference(HostDescriptor d, HostTypeID key, HostReference r)
{
  Value v;
  v.type = Value::kReference;
  // The reference is copied by value, so freeing or changing r afterwards leaves the stored value
  // as it is. r itself must not be null.
  v.reference = r->r;
  d->d.put(key, v);
  return 0;
}

// Action control suite.
std::int32_t cStringID(const char* text, HostTypeID* id)
{
  // Texts are interned by typeIDOf, so the same text always maps to the same identifier during the
  // host's life.
  if (!text) return kHostBadParameter;
  *id = gAutoHost->typeIDOf(text);
  return 0;
}
// The first argument is ignored; notifiers are kept by event only.
std::int32_t cAddNotify(void*, HostTypeID event, HostNotifyProc proc, void* data)
{
  return gAutoHost->addNotify(event, proc, data);
}
std::int32_t cPlay(HostDescriptor* result, HostTypeID event, HostDescriptor d, std::int32_t opts)
{
  return gAutoHost->play(result, event, d, opts);
}
std::int32_t cGet(HostDescriptor* result, HostReference r)
{
  return gAutoHost->get(result, r);
}
// The reference argument is ignored; only the work and the state name matter.
std::int32_t cSuspend(HostReference, HostSuspendedProc proc, void* context, HostText name)
{
  return gAutoHost->suspendHistory(proc, context, name);
}

// Reference suite.
std::int32_t rMake(HostReference* r)
{
  *r = new HostReferenceData{};
  return 0;
}
std::int32_t rFree(HostReference r)
{
  delete r;
  return 0;
}
std::int32_t rPutClass(HostReference r, HostTypeID cls)
{
  // Each put first resets the whole reference, so fields from an earlier form (name, id,
  // enumeration) cannot linger.
  r->r = Reference{};
  r->r.classID = cls;
  return 0;
}
std::int32_t rPutEnumerated(HostReference r, HostTypeID cls, HostTypeID type, HostTypeID value)
{
  r->r = Reference{};
  r->r.classID = cls;
  r->r.form = Reference::kEnumerated;
  r->r.type = type;
  r->r.value = value;
  return 0;
}
std::int32_t rPutName(HostReference r, HostTypeID cls, const char* name)
{
  r->r = Reference{};
  r->r.classID = cls;
  r->r.form = Reference::kName;
  r->r.name = name ? name : "";
  return 0;
}
std::int32_t rPutIdentifier(HostReference r, HostTypeID cls, std::uint32_t id)
{
  r->r = Reference{};
  r->r.classID = cls;
  r->r.form = Reference::kIdentifier;
  r->r.id = id;
  return 0;
}

// Text suite.
std::int32_t tMake(const char* text, std::uint32_t length, HostText* result)
{
  *result = new HostTextData{std::string(text, length)};
  return 0;
}
std::int32_t tRelease(HostText t)
{
  delete t;
  return 0;
}

// Aggregate initialisation is positional, so this order must match the member order of
// HostActionDescriptorSuite.
const HostActionDescriptorSuite kDescriptorSuite = {
    dMake,      dFree,       dHandleToDescriptor, dAsHandle,      dHasKey,
    dErase,     dGetBoolean, dPutBoolean,         dGetInteger,    dPutInteger,
    dGetString, dPutString,  dPutClass,           dPutEnumerated, dPutReference};
const HostActionControlSuite kControlSuite = {cStringID, cAddNotify, cPlay, cGet, cSuspend};
const HostActionReferenceSuite kReferenceSuite = {rMake,          rFree,    rPutClass,
                                                  rPutEnumerated, rPutName, rPutIdentifier};
const HostTextSuite kTextSuite = {tMake, tRelease};
// Only the address of this object is handed out, which lets a plug-in see that the suite is
// present; nothing in it is callable.
const int kActionListSuite = 1;  // offered for presence only

}  // namespace

}  // namespace zo::host

namespace {
// The handle suite's dispose forwards to whichever host is active at the time of the call.
zo::host::TestHost* handleHost()
{
  return zo::host::gAutoHost;
}
void disposeThroughHost(HostHandle h)
{
  handleHost()->disposeHandle(h);
}
const HostHandleSuite kHandleSuite = {disposeThroughHost};
}  // namespace

namespace zo::host {

// Besides looking up the table, this makes this host the active one, so later suite calls reach
// it. Withheld entries are checked first: a version of 0 hides the name at every version. The
// descriptor suite is answered at two versions. Any other name or version gives null.
const void* TestHost::suiteTable(const std::string& name, std::int32_t version) const
{
  gAutoHost = const_cast<TestHost*>(this);
  for (const auto& w : withheld_)
    if (w.first == name && (w.second == 0 || w.second == version)) return nullptr;
  if (name == kHostActionDescriptorSuite && (version == kHostActionDescriptorSuiteVersion ||
                                             version == kHostActionDescriptorSuitePrevVersion))
    return &kDescriptorSuite;
  if (name == kHostActionControlSuite && version == kHostActionControlSuiteVersion)
    return &kControlSuite;
  if (name == kHostActionReferenceSuite && version == kHostActionReferenceSuiteVersion)
    return &kReferenceSuite;
  if (name == kHostHandleSuite && version == kHostHandleSuiteVersion) return &kHandleSuite;
  if (name == kHostTextSuite && version == kHostTextSuiteVersion) return &kTextSuite;
  if (name == kHostActionListSuite && version == kHostActionListSuiteVersion)
    return &kActionListSuite;
  return nullptr;
}

// Entries accumulate and are never removed, so a withheld suite stays withheld for the host's
// life.
void TestHost::withholdSuite(const std::string& name, std::int32_t version)
{
  withheld_.emplace_back(name, version);
}

std::int32_t TestHost::sendStartup(AutoPluginMainProc entry)
{
  // The message carries the basic suite and the address of pluginRef_, which belongs to this host.
  gAutoHost = this;
  HostAutomationMessage message{&basic_, &pluginRef_};
  return entry(kHostCallerInterface, kHostSelectorStartup, &message);
}

std::int32_t TestHost::startAutomation(AutoPluginMainProc entry)
{
  return sendStartup(entry);
}

std::int32_t TestHost::startAutomation(const std::string& path)
{
  // The new module is fully loaded and checked before the previous one is closed. If either step
  // fails, the earlier module stays loaded and stays current. PluginDescribe is only checked for
  // presence.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
  auto entry = reinterpret_cast<AutoPluginMainProc>(dlsym(module, "AutoPluginMain"));
  if (!entry || !dlsym(module, "PluginDescribe")) {
    dlclose(module);
    throw std::runtime_error("the plug-in lacks AutoPluginMain or PluginDescribe: " + path);
  }
  if (autoModule_) dlclose(autoModule_);
  autoModule_ = module;
  return sendStartup(entry);
}

// Interning by linear search. The first unseen text gets 0x00010000 plus the count so far: the
// first new text gets 0x00010000, the next 0x00010001, and so on.
std::uint32_t TestHost::typeIDOf(const std::string& text)
{
  for (const auto& entry : typeIDs_)
    if (entry.first == text) return entry.second;
  const std::uint32_t id = 0x00010000u + static_cast<std::uint32_t>(typeIDs_.size());
  typeIDs_.emplace_back(text, id);
  return id;
}

// The handle is sized at 4 bytes per item, so 3 items make a 12-byte handle and an empty
// descriptor asks for 0 bytes. The descriptor itself lives in handleDescriptors_, paired with the
// handle.
HostHandle TestHost::descriptorToHandle(const Descriptor& descriptor)
{
  HostHandle handle = newHandle(static_cast<std::int32_t>(4 * descriptor.items.size()));
  if (handle) handleDescriptors_.emplace_back(handle, descriptor);
  return handle;
}

// Answers the first entry recorded for the handle, or an empty descriptor when none was recorded.
Descriptor TestHost::descriptorOf(HostHandle handle) const
{
  for (const auto& entry : handleDescriptors_)
    if (entry.first == handle) return entry.second;
  return Descriptor{};
}

// Reads the item just before token_->next, the key the reader last stepped past. It answers -1
// when no reader is open or no key was taken yet, and 1 when that item is not boolean, leaving the
// value 0.
std::int16_t TestHost::readBoolean(std::uint8_t* value)
{
  *value = 0;
  if (!token_ || token_->next == 0) return -1;
  const Value& v = token_->descriptor.items[token_->next - 1].second;
  if (v.type != Value::kBoolean) return 1;
  *value = v.boolean;
  return 0;
}

void TestHost::setDescriptorValues(std::int16_t playInfo, const Descriptor& descriptor)
{
  // Replaces any earlier descriptor parameters. The record is pointed at the new ones so the next
  // start call sees them.
  descriptor_ = std::make_unique<HostDescriptorParameters>();
  descriptor_->playInfo = playInfo;
  descriptor_->readDescriptorProcs = &readProcs_;
  descriptor_->descriptor = descriptorToHandle(descriptor);
  record_.descriptorParameters = descriptor_.get();
}

// ---- Document and history ------------------------------------------------------------------

void TestHost::syncOut()
{
  // layer_ is the working copy the filter edits. This writes it back into the document's target
  // layer before the document is read, copied or retargeted. An empty document is left alone.
  if (!doc_.layers.empty()) doc_.layers[doc_.target].layer = layer_;
}

void TestHost::restore(const Document& document)
{
  doc_ = document;
  // The reverse of syncOut. It indexes the target unchecked, so the document must have a layer at
  // that index. The record is reset to match the new working layer.
  layer_ = doc_.layers[doc_.target].layer;
  resetRecordForLayer();
}

Document TestHost::document()
{
  // Syncing first makes the copy include output the filter wrote into the working layer.
  syncOut();
  return doc_;
}

void TestHost::addLayer(const std::string& name, Layer layer)
{
  // Saves the current target's edits before the target moves to the new top layer. The filter
  // rectangle is reset to the whole new layer.
  syncOut();
  doc_.layers.push_back(DocLayer{name, nextLayerID_++, std::move(layer)});
  doc_.target = static_cast<int>(doc_.layers.size()) - 1;
  layer_ = doc_.layers.back().layer;
  filterRect_ = HostRect32{0, 0, layer_.height, layer_.width};
  resetRecordForLayer();
}

void TestHost::setLayerName(int index, const std::string& name)
{
  doc_.layers.at(index).name = name;
}

void TestHost::selectLayer(int index)
{
  // Syncing before restore keeps the old target's edits. The index is not checked.
  syncOut();
  doc_.target = index;
  restore(doc_);
}

std::vector<std::string> TestHost::history() const
{
  std::vector<std::string> names;
  for (const auto& state : history_) names.push_back(state.name);
  return names;
}

void TestHost::pushState(const std::string& name)
{
  syncOut();
  // Each state snapshots the whole document after syncing, so deleting later states can restore it
  // exactly.
  history_.push_back(HistoryState{name, doc_});
}

std::int16_t TestHost::runRecorded(std::int16_t playInfo, HostHandle descriptor)
{
  // Descriptor parameters are built when offered, or whenever a replay passes a handle. Otherwise
  // the record has none, as in an editor without them.
  if (offerDescriptorParameters_ || descriptor) {
    descriptor_ = std::make_unique<HostDescriptorParameters>();
    descriptor_->playInfo = playInfo;
    descriptor_->descriptor = descriptor;
    descriptor_->readDescriptorProcs = &readProcs_;
  } else {
    descriptor_.reset();
  }
  record_.descriptorParameters = descriptor_.get();
  const std::int16_t result = runFilter();
  // A failed run records nothing, pushes no state and calls no notifier.
  if (result != 0) return result;

  // The handle the filter left is read, then disposed and cleared, so it is never handed out
  // again.
  const HostHandle left = descriptor_ ? descriptor_->descriptor : nullptr;
  Descriptor recorded = left ? descriptorOf(left) : Descriptor{};
  if (left) {
    disposeHandle(left);
    descriptor_->descriptor = nullptr;
  }
  recorded_.push_back(recorded);
  pushState(description() ? description()->name : "Filter");
  const std::uint32_t event =
      description() && description()->eventId ? typeIDOf(description()->eventId) : 0;
  // Iterating a copy lets a notifier add notifiers without invalidating the loop. Ones it adds are
  // not called in this round. A notifier may also replay the filter through play, which re-enters
  // runRecorded.
  const std::vector<Notifier> notifiers = notifiers_;
  for (const auto& n : notifiers) {
    if (n.event != event) continue;
    // The descriptor lives on the stack, so a notifier may use it only during its call.
    HostDescriptorData data{recorded};
    n.proc(event, &data, 0, n.data);
  }
  return result;
}

std::int16_t TestHost::runMenu()
{
  // base_ is captured only before the first state, so deleting the last state returns to the
  // document as it was before any recorded run.
  if (history_.empty()) {
    syncOut();
    base_ = doc_;
  }
  lastReplayResult_ = 0;
  lastSuspendedResult_ = 0;
  // A replay from a notifier stores its result in lastReplayResult_. The menu result wins when
  // non-zero; for example, a menu run of 0 with a replay answering 5 answers 5.
  const std::int16_t result = runRecorded(kHostPlayDontDisplay, nullptr);
  return result != 0 ? result : lastReplayResult_;
}

void TestHost::notifyAgain()
{
  // Does nothing until a run has recorded a descriptor.
  if (!recorded_.empty()) notify(recorded_.back());
}

void TestHost::notify(const Descriptor& descriptor)
{
  if (!description()) return;
  const std::uint32_t event = typeIDOf(description()->eventId);
  const std::vector<Notifier> notifiers = notifiers_;
  for (const auto& n : notifiers) {
    if (n.event != event) continue;
    HostDescriptorData data{descriptor};
    n.proc(event, &data, 0, n.data);
  }
}

std::int32_t TestHost::addNotify(std::uint32_t event, HostNotifyProc proc, void* data)
{
  // A null procedure is refused. Duplicates are kept, and each is called.
  if (!proc) return kHostBadParameter;
  notifiers_.push_back(Notifier{event, proc, data});
  return 0;
}

std::int32_t TestHost::playSelect(const Descriptor& descriptor)
{
  const Value* target = descriptor.find(kHostKeyTarget);
  if (!target || target->type != Value::kReference) return kHostBadParameter;
  const Reference& ref = target->reference;
  // Selecting the composite RGB channel only sets the flag; the target layer is unchanged.
  if (ref.classID == kHostClassChannel && ref.form == Reference::kEnumerated &&
      ref.value == kHostValueRGB) {
    doc_.compositeSelected = true;
    return 0;
  }
  // A layer is matched by name or identifier, taking the first match. Other reference forms never
  // match. No history state is pushed.
  if (ref.classID != kHostClassLayer) return kHostBadParameter;
  syncOut();
  for (std::size_t i = 0; i < doc_.layers.size(); ++i) {
    const bool match = ref.form == Reference::kName         ? doc_.layers[i].name == ref.name
                       : ref.form == Reference::kIdentifier ? doc_.layers[i].id == ref.id
                                                            : false;
    if (match) {
      doc_.target = static_cast<int>(i);
      restore(doc_);
      return 0;
    }
  }
  return kHostBadParameter;
}

std::int32_t TestHost::play(HostDescriptor* result, std::uint32_t event, HostDescriptor d,
                            std::int32_t dialogOptions)
{
  // The result descriptor is never filled. Every event is logged in played_, including ones then
  // failed on demand.
  if (result) *result = nullptr;
  played_.push_back(event);
  if (std::find(failPlays_.begin(), failPlays_.end(), event) != failPlays_.end())
    return kHostBadParameter;
  const Descriptor descriptor = d ? d->d : Descriptor{};
  const Value* target = descriptor.find(kHostKeyTarget);
  switch (event) {
    // The copy goes just above the target with " copy" added to its name and a fresh identifier,
    // and becomes the target.
    case kHostEventDuplicate: {
      syncOut();
      DocLayer copy = doc_.layers[doc_.target];
      copy.name += " copy";
      copy.id = nextLayerID_++;
      doc_.layers.insert(doc_.layers.begin() + doc_.target + 1, copy);
      ++doc_.target;
      restore(doc_);
      pushState("Duplicate Layer");
      return 0;
    }
    case kHostEventMake: {
      // The mask is added to the working layer. pushState then syncs it into the document.
      const Value* using_ = descriptor.find(kHostKeyUsing);
      if (!using_ || using_->enumValue != kHostValueRevealAll || layer_.hasLayerMask)
        return kHostBadParameter;
      addLayerMask(layer_, layer_.fullValue());
      doc_.compositeSelected = false;
      resetRecordForLayer();
      pushState("Add Layer Mask");
      return 0;
    }
    case kHostEventSelect:
      return playSelect(descriptor);
    case kHostEventDelete: {
      // Pops only the newest state and goes back to the one before it, or to base_ when none are
      // left.
      if (!target || target->reference.classID != kHostClassHistoryState || history_.empty())
        return kHostBadParameter;
      history_.pop_back();
      restore(history_.empty() ? base_ : history_.back().document);
      return 0;
    }
    default:
      break;
  }
  // Only the filter's own event replays it. The given descriptor goes in through a new handle,
  // with the dialog options as playInfo.
  if (description() && description()->eventId && event == typeIDOf(description()->eventId)) {
    HostHandle handle = descriptorToHandle(descriptor);
    const std::int16_t r = runRecorded(static_cast<std::int16_t>(dialogOptions), handle);
    lastReplayResult_ = r;
    return r;
  }
  return kHostBadParameter;
}

std::int32_t TestHost::get(HostDescriptor* result, HostReference reference)
{
  *result = nullptr;
  const Reference& ref = reference->r;
  // Answers only for the target layer named by enumeration.
  if (ref.classID != kHostClassLayer || ref.form != Reference::kEnumerated ||
      ref.value != kHostValueTarget)
    return kHostBadParameter;
  auto* d = new HostDescriptorData{};
  Value name;
  name.type = Value::kText;
  name.text = doc_.layers[doc_.target].name;
  d->d.put(kHostKeyName, name);
  Value mask;
  mask.type = Value::kBoolean;
  mask.boolean = layer_.hasLayerMask;
  // The mask flag is keyed by the interned text, so it gets whatever identifier typeIDOf assigns
  // to that text.
  d->d.put(typeIDOf("hasUserMask"), mask);
  if (!omitLayerIDs_) {
    Value id;
    // The identifier's Value keeps its default type, kInteger.
    id.integer = static_cast<std::int32_t>(doc_.layers[doc_.target].id);
    d->d.put(kHostKeyLayerID, id);
  }
  *result = d;
  return 0;
}

std::int32_t TestHost::suspendHistory(HostSuspendedProc proc, void* context, HostText name)
{
  // This stays set, so every later call answers the code until it is set back to 0. The work is
  // not run.
  if (failSuspend_) return failSuspend_;
  if (!proc || !name) return kHostBadParameter;
  // The state name is copied now, so the text may be released during the work.
  const std::string stateName = name->text;
  const std::size_t states = history_.size();
  syncOut();
  const Document before = doc_;
  const std::int32_t result = proc(context);
  // Points the active host back at this one, since calls made during the work can assign it
  // elsewhere.
  gAutoHost = this;
  lastSuspendedResult_ = result;
  if (result != 0) {
    // A run that failed or was cancelled leaves the document and the history as they were.
    history_.resize(states);
    restore(before);
    return result;
  }
  // States the work pushed collapse into one named state. For example, with 2 states, work that
  // duplicates and adds a mask reaches 4, is cut back to 2, and the push makes 3.
  history_.resize(states);
  pushState(stateName);
  return 0;
}

}  // namespace zo::host
