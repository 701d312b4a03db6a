// The test host: plays the photo editor for the filter plug-in.
//
// A TestHost holds one document layer, loads a filter plug-in (dlopen of a module, or an entry
// linked into the test), and calls its entry the way the editor does: the selectors of a menu
// run in order, plane requests served at advanceState with rows wider than the layer, output
// written into the layer at the next advanceState and when a selector returns, handles kept for
// the host's life and made to fail on demand, a basic suite offering the file-list suite.
//
// The host's procedures are plain C functions, so one TestHost is active per process at a time
// (the one made last); it is neither copyable nor movable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"

struct HostHandleBlock;
struct HostDescriptorData;
struct HostReferenceData;
struct HostTextData;

namespace zo::host {

// An action reference: by class, enumeration, name or identifier.
struct Reference {
  enum Form { kClass, kEnumerated, kName, kIdentifier };
  std::uint32_t classID = 0;
  Form form = kClass;
  std::uint32_t type = 0;
  std::uint32_t value = 0;
  std::string name;
  std::uint32_t id = 0;
};

// One typed value of a descriptor.
struct Value {
  enum Type { kBoolean, kInteger, kText, kClass, kEnumerated, kReference };
  Type type = kInteger;
  bool boolean = false;
  std::int32_t integer = 0;
  std::string text;
  std::uint32_t classID = 0;
  std::uint32_t enumType = 0;
  std::uint32_t enumValue = 0;
  Reference reference;
};

// A descriptor: typed values by key in insertion order.
struct Descriptor {
  std::vector<std::pair<std::uint32_t, Value>> items;
  const Value* find(std::uint32_t key) const;
  void put(std::uint32_t key, Value value);  // replaces in place, else appends
  void erase(std::uint32_t key);
  bool has(std::uint32_t key) const { return find(key) != nullptr; }
};

// One layer: colour planes, then its transparency plane, then its layer mask when it has one.
// Samples are stored as 16-bit values for both depths: 0..255 at 8 bits, 0..32768 at 16 bits.
struct Layer {
  int width = 0;
  int height = 0;
  int depth = 8;         // 8 or 16
  int colourPlanes = 3;  // 1 for a grey document
  std::int16_t imageMode = kHostModeRGB;
  bool background = false;  // no transparency the filter may use
  bool transparencyLocked = false;
  bool hasLayerMask = false;
  std::vector<std::vector<std::uint16_t>> planes;

  int planeCount() const { return static_cast<int>(planes.size()); }
  int transparencyPlane() const { return colourPlanes; }
  int layerMaskPlane() const { return colourPlanes + 1; }
  // The plane the filter sends as the mask: the layer mask, else the transparency.
  int maskPlane() const { return hasLayerMask ? layerMaskPlane() : transparencyPlane(); }
  std::uint16_t& at(int plane, int x, int y) { return planes[plane][std::size_t(y) * width + x]; }
  std::uint16_t at(int plane, int x, int y) const
  {
    return planes[plane][std::size_t(y) * width + x];
  }
  // Full value of a sample: 255 or 32768.
  std::uint16_t fullValue() const { return depth == 16 ? 32768 : 255; }
};

// A layer of the given size and depth: colours 0, transparency full, no layer mask.
Layer makeLayer(int width, int height, int depth);

// Adds a layer mask filled with `value`.
void addLayerMask(Layer& layer, std::uint16_t value);

// Turns the layer into a grey document's layer: one colour plane, the mean of the three.
void makeGrey(Layer& layer);

// The synthetic layer: colours composed as a F + (1 - a) B with a known ramp a across a vertical
// band; its transparency marks the band 128 (to compute), the side inside 255 and the side
// outside 0 (16-bit: the same colours and marks times 128).
Layer makeSyntheticLayer(int depth);
// The ramp of the synthetic layer at column x: 1 inside, 0 outside, falling across the band.
double syntheticAlpha(int x);
inline constexpr int kSyntheticWidth = 160;
inline constexpr int kSyntheticHeight = 120;
inline constexpr int kSyntheticBandLeft = 60;
inline constexpr int kSyntheticBandRight = 100;  // first column after the band
inline constexpr std::uint8_t kSyntheticForeground[3] = {230, 40, 40};  // R, G, B
inline constexpr std::uint8_t kSyntheticBackground[3] = {40, 60, 220};

// Reads an image file (PNG, TIFF, ...; 8 or 16 bits, grey, colour or colour with alpha) as a
// layer of `depth` bits; an alpha channel becomes the transparency. Throws std::runtime_error
// when the file cannot be read.
Layer loadLayer(const std::string& path, int depth);

// A layer of the document with its name and the host's identifier.
struct DocLayer {
  std::string name;
  std::uint32_t id = 0;
  Layer layer;
};

// The document: layers from bottom to top, the target layer, and whether the composite colour
// channel is the selected channel (false once a layer mask was made and selected).
struct Document {
  std::vector<DocLayer> layers;
  int target = 0;
  bool compositeSelected = true;
};

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Loads the plug-in module at `path`; throws std::runtime_error when it cannot be loaded or
  // lacks PluginMain or PluginDescribe.
  void loadPlugin(const std::string& path);
  // Uses an entry linked into the caller instead of a module.
  void usePlugin(PluginMainProc entry, PluginDescribeProc describe);
  const PluginDescription* description() const;

  // The document: the layer and the filter rectangle (the whole layer unless set).
  void setLayer(Layer layer);
  Layer& layer() { return layer_; }
  void setFilterRect(const HostRect32& rect);
  HostRect32 filterRectangle() const { return filterRect_; }

  // Calls the entry with `selector` and answers its result. Pending output is written into the
  // layer when the call returns.
  std::int16_t call(std::int16_t selector);
  std::int16_t callAbout();

  // A menu run: parameters when the filter has no parameter handle yet, prepare, start, continue
  // while any of the three rectangles is not empty (at most 16 times), finish; it stops at the
  // first non-zero result and answers it.
  std::int16_t runFilter();

  // The record the plug-in sees; tests may set fields before a call.
  FilterRecord& record() { return record_; }
  HostBigDocument& bigDocument() { return big_; }
  // When off, the record offers no 32-bit coordinates (bigDocumentData null).
  void offerBigDocument(bool offer);
  // The rectangle the plug-in last set, in the form it used.
  HostRect32 inRect() const;
  HostRect32 outRect() const;
  HostRect32 maskRect() const;

  // Descriptor parameters: none unless set. `keys` become the descriptor's keys.
  void setDescriptor(std::int16_t playInfo, const std::vector<std::uint32_t>& keys,
                     bool withReadProcs = true);
  HostDescriptorParameters* descriptorParameters() { return descriptor_.get(); }
  int descriptorKeysFetched() const { return keysFetched_; }

  // Handles: the parameter handle and the data word the host keeps for the plug-in.
  HostHandle parametersHandle() const { return record_.parameters; }
  HostHandle dataHandle() const { return reinterpret_cast<HostHandle>(dataWord_); }
  // Sets the data word, as a host that kept a handle of its own (or of another build of the
  // plug-in) would hand it in.
  void setDataWord(std::intptr_t word) { dataWord_ = word; }
  // A copy of a handle's bytes (readable while unlocked); empty for a null handle.
  std::vector<char> handleBytes(HostHandle handle) const;
  void setHandleBytes(HostHandle handle, const void* bytes, std::size_t size);
  bool isLocked(HostHandle handle) const;
  int liveHandles() const;
  // Makes the next `count` allocations, or locks, fail.
  void failNextAllocations(int count) { failAllocations_ = count; }
  void failNextLocks(int count) { failLocks_ = count; }
  // Makes advanceState answer an error from its `index`-th call on (0 = the next); -1 never.
  void failAdvanceFrom(int index);
  int advanceCalls() const { return advanceCalls_; }
  // Seconds the host spent serving requests (delivering and writing back planes) so far.
  double hostSeconds() const { return hostSeconds_; }
  // Rows the host delivered in each request, in order (input rectangle heights).
  const std::vector<int>& deliveredRows() const { return deliveredRows_; }

  // Web addresses the plug-in opened through the file-list suite.
  const std::vector<std::string>& browsedUrls() const { return browsedUrls_; }

  // ---- Automation -------------------------------------------------------------------------

  // Suites: every suite at every version is offered unless withheld; version 0 withholds all
  // versions of the suite.
  void withholdSuite(const std::string& name, std::int32_t version = 0);
  // Loads the automation plug-in module at `path` (throws like loadPlugin) and sends it the
  // start-up message; answers its result.
  std::int32_t startAutomation(const std::string& path);
  // Uses an automation entry linked into the caller and sends it the start-up message.
  std::int32_t startAutomation(AutoPluginMainProc entry);

  // The document. setLayer replaces the target layer; addLayer adds a layer on top and makes it
  // the target.
  void addLayer(const std::string& name, Layer layer);
  void setLayerName(int index, const std::string& name);
  void selectLayer(int index);
  Document document();
  int layerCount() const { return static_cast<int>(doc_.layers.size()); }
  // The names of the history states, oldest first.
  std::vector<std::string> history() const;

  // A menu run of the filter as the editor does it: the filter's selectors with descriptor
  // parameters but no descriptor (none at all when `offerDescriptorParameters` was turned off);
  // when the run answers 0 the host records a state named after the filter with the descriptor
  // the filter left, then calls the notifiers of the filter's event. Answers the menu run's
  // result, else the result of a replay of the filter from inside the notifier.
  std::int16_t runMenu();
  void offerDescriptorParameters(bool offer) { offerDescriptorParameters_ = offer; }
  // Every descriptor recorded with the filter's event, in order.
  const std::vector<Descriptor>& recorded() const { return recorded_; }
  // What the work inside the last suspended history state of the last menu run answered (0
  // when it succeeded or none ran): a code other than 0 reverted the state.
  std::int32_t lastSuspendedResult() const { return lastSuspendedResult_; }
  // Calls the notifiers again with the last recorded descriptor, or with `descriptor`.
  void notifyAgain();
  void notify(const Descriptor& descriptor);
  // Sets the descriptor the next start call finds (a copy held in a handle).
  void setDescriptorValues(std::int16_t playInfo, const Descriptor& descriptor);
  // The descriptor held in a handle (empty for a handle that holds none).
  Descriptor descriptorOf(HostHandle handle) const;

  // Failures on demand: playing `event` answers kHostBadParameter; suspending history answers
  // `code` without running anything; descriptor writes (put, asHandle) answer kHostBadParameter;
  // get gives no layer identifier.
  void failPlayOf(std::uint32_t event) { failPlays_.push_back(event); }
  void failSuspendHistory(std::int32_t code) { failSuspend_ = code; }
  void failDescriptorWrites(bool fail) { failDescriptorWrites_ = fail; }
  void omitLayerIDs(bool omit) { omitLayerIDs_ = omit; }
  // The events played through the action control suite, in order.
  const std::vector<std::uint32_t>& playedEvents() const { return played_; }
  std::uint32_t typeIDOf(const std::string& text);

  // Automation procedures (C entry points forward here).
  std::int32_t addNotify(std::uint32_t event, HostNotifyProc proc, void* data);
  std::int32_t play(HostDescriptor* result, std::uint32_t event, HostDescriptor descriptor,
                    std::int32_t dialogOptions);
  std::int32_t get(HostDescriptor* result, HostReference reference);
  std::int32_t suspendHistory(HostSuspendedProc proc, void* context, HostText name);
  bool descriptorWritesFail() const { return failDescriptorWrites_; }
  HostHandle descriptorToHandle(const Descriptor& descriptor);
  std::int16_t readBoolean(std::uint8_t* value);

  // Extra bytes at the end of every delivered row.
  static constexpr int kRowSlack = 24;
  static constexpr std::int16_t kRequestRefused = -1;

  // Host procedures (C entry points forward here).
  HostHandle newHandle(std::int32_t size);
  void disposeHandle(HostHandle handle);
  std::int32_t handleSize(HostHandle handle);
  char* lockHandle(HostHandle handle);
  void unlockHandle(HostHandle handle);
  std::int16_t advanceState();
  std::int16_t serveRequest();
  std::int32_t acquireSuite(const char* name, std::int32_t version, const void** suite);
  std::int32_t browseUrl(const char* url);
  HostReadToken openReadDescriptor(HostHandle descriptor, const std::uint32_t* keys);
  std::int16_t closeReadDescriptor(HostReadToken token);
  std::uint8_t getKey(HostReadToken token, std::uint32_t* key, std::uint32_t* type,
                      std::int32_t* flags);

 private:
  void resetRecordForLayer();
  void commitOutput();
  bool validRequest(const HostRect32& rect, int lo, int hi) const;

  struct ReadToken {
    Descriptor descriptor;
    std::size_t next = 0;
  };

  void* module_ = nullptr;
  PluginMainProc entry_ = nullptr;
  PluginDescribeProc describe_ = nullptr;
  Layer layer_;
  HostRect32 filterRect_{0, 0, 0, 0};
  FilterRecord record_{};
  HostBigDocument big_{};
  bool offerBig_ = true;
  AboutRecord about_{};
  HostHandleProcs handleProcs_{};
  HostBasicSuite basic_{};
  HostFileListSuite fileList_{};
  HostReadDescriptorProcs readProcs_{};
  std::unique_ptr<HostDescriptorParameters> descriptor_;
  std::vector<std::unique_ptr<HostHandleBlock>> handles_;
  std::intptr_t dataWord_ = 0;
  int failAllocations_ = 0;
  int failLocks_ = 0;
  int failAdvanceFrom_ = -1;
  int advanceCalls_ = 0;
  double hostSeconds_ = 0;
  int keysFetched_ = 0;
  std::vector<int> deliveredRows_;
  std::vector<std::string> browsedUrls_;
  std::vector<unsigned char> inBuffer_;
  std::vector<unsigned char> outBuffer_;
  bool outPending_ = false;
  HostRect32 pendingRect_{};
  int pendingLo_ = 0;
  int pendingHi_ = 0;
  std::int32_t pendingRowBytes_ = 0;
  std::unique_ptr<ReadToken> token_;

  // Automation.
  struct Notifier {
    std::uint32_t event;
    HostNotifyProc proc;
    void* data;
  };
  struct HistoryState {
    std::string name;
    Document document;
  };
  void syncOut();
  void restore(const Document& document);
  void pushState(const std::string& name);
  std::int16_t runRecorded(std::int16_t playInfo, HostHandle descriptor);
  std::int32_t playSelect(const Descriptor& descriptor);
  std::int32_t sendStartup(AutoPluginMainProc entry);
  const void* suiteTable(const std::string& name, std::int32_t version) const;

  Document doc_;
  Document base_;
  std::uint32_t nextLayerID_ = 1;
  std::vector<HistoryState> history_;
  std::vector<std::pair<std::string, std::int32_t>> withheld_;
  std::vector<Notifier> notifiers_;
  std::vector<std::pair<std::string, std::uint32_t>> typeIDs_;
  std::vector<Descriptor> recorded_;
  std::vector<std::pair<HostHandle, Descriptor>> handleDescriptors_;
  std::vector<std::uint32_t> failPlays_;
  std::vector<std::uint32_t> played_;
  std::int32_t failSuspend_ = 0;
  std::int32_t lastSuspendedResult_ = 0;
  bool failDescriptorWrites_ = false;
  bool omitLayerIDs_ = false;
  bool offerDescriptorParameters_ = true;
  std::int16_t lastReplayResult_ = 0;
  void* autoModule_ = nullptr;
  int pluginRef_ = 0;
};

// Number of samples of the layer's mask plane that differ between two layers of equal size.
long countMaskChanges(const Layer& before, const Layer& after);

// Number of samples of the layer's colour planes that differ between two layers of equal size.
long countColourChanges(const Layer& before, const Layer& after);

}  // namespace zo::host
