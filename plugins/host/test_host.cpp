/*
 * Emulates an image editor host so a filter plug-in can be loaded and driven in tests: it builds
 * layers (blank, synthetic or read from an image file), fills the filter record from the current
 * layer, and calls the plug-in's selectors in order. The plug-in reaches the host only through
 * plain C callbacks, which forward through one global pointer to the TestHost in use. During the
 * continue phase each advanceState call first writes the previous output buffer back into the
 * layer, then fills fresh input and output buffers from the rectangles and plane ranges the
 * plug-in set in the record. The last output is committed after the plug-in returns. Counters let
 * tests force failures of allocations, locks and advance calls, and record timing, delivered rows,
 * fetched keys and browsed URLs.
 */
#include "test_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

// The test host's handle: a block of bytes and its lock state.
struct HostHandleBlock {
  // Contents of the handle: newHandle zero-fills it to the requested size and lockHandle hands out
  // its data pointer.
  std::vector<char> bytes;
  // Set by lockHandle and cleared by unlockHandle; isLocked reads it back.
  bool locked = false;
};

namespace zo::host {

namespace {

// The C callbacks carry no context, so each one forwards through this pointer. The constructor,
// call and callAbout point it at their host, and the destructor clears it only if it still points
// at the host being destroyed.
TestHost* gHost = nullptr;

// A zero or negative width or height counts as empty, e.g. top 0, bottom 0. serveRequest skips
// empty rectangles, and runFilter stops once all three are empty.
bool isEmpty(const HostRect32& r)
{
  return r.right <= r.left || r.bottom <= r.top;
}

// Widens the record's 16-bit rectangle field by field, keeping the top, left, bottom, right order.
HostRect32 from16(const HostRect16& r)
{
  return HostRect32{r.top, r.left, r.bottom, r.right};
}

HostHandle cNewHandle(std::int32_t size)
{
  return gHost->newHandle(size);
}
void cDisposeHandle(HostHandle h)
{
  gHost->disposeHandle(h);
}
std::int32_t cHandleSize(HostHandle h)
{
  return gHost->handleSize(h);
}
// The lock flag argument is ignored.
char* cLockHandle(HostHandle h, std::uint8_t)
{
  return gHost->lockHandle(h);
}
void cUnlockHandle(HostHandle h)
{
  gHost->unlockHandle(h);
}
std::int16_t cAdvanceState()
{
  return gHost->advanceState();
}
std::int32_t cAcquireSuite(const char* name, std::int32_t version, const void** suite)
{
  return gHost->acquireSuite(name, version, suite);
}
// Releasing a suite does nothing and always reports success.
std::int32_t cReleaseSuite(const char*, std::int32_t)
{
  return 0;
}
// A null on either side compares unequal instead of reaching strcmp.
std::uint8_t cIsEqual(const char* a, const char* b)
{
  return a && b && std::strcmp(a, b) == 0;
}
std::int32_t cBrowseUrl(const char* url)
{
  return gHost->browseUrl(url);
}
HostReadToken cOpenRead(HostHandle h, const std::uint32_t* keys)
{
  return gHost->openReadDescriptor(h, keys);
}
std::int16_t cCloseRead(HostReadToken t)
{
  return gHost->closeReadDescriptor(t);
}
std::uint8_t cGetKey(HostReadToken t, std::uint32_t* key, std::uint32_t* type, std::int32_t* flags)
{
  return gHost->getKey(t, key, type, flags);
}
// The token is ignored; the value comes from the host's readBoolean.
std::int16_t cGetBoolean(HostReadToken, std::uint8_t* value)
{
  return gHost->readBoolean(value);
}

// Rescales a file sample into the layer's range, 0 to 255 at 8 bits or 0 to 32768 at 16 bits.
// Examples: a 16-bit 65535 gives 32768, and an 8-bit 128 in a 16-bit layer gives lround(128 *
// 32768 / 255) = lround(16448.25) = 16448.
std::uint16_t scaleSample(double v, double fromMax, int depth)
{
  const double full = depth == 16 ? 32768.0 : 255.0;
  return static_cast<std::uint16_t>(std::lround(v * full / fromMax));
}

}  // namespace

// Makes three zeroed colour planes R, G, B and a fourth transparency plane filled with
// fullValue(), so a new layer is black and opaque. The image mode follows the depth.
Layer makeLayer(int width, int height, int depth)
{
  Layer layer;
  layer.width = width;
  layer.height = height;
  layer.depth = depth;
  layer.imageMode = depth == 16 ? kHostModeRGB48 : kHostModeRGB;
  const std::size_t n = std::size_t(width) * height;
  layer.planes.assign(3, std::vector<std::uint16_t>(n, 0));
  layer.planes.emplace_back(n, layer.fullValue());
  return layer;
}

// Trims the planes to the colour planes plus the one after them, then appends the mask. With three
// colour planes, a layer that has four planes ends with five, and the mask sits at index 4.
void addLayerMask(Layer& layer, std::uint16_t value)
{
  layer.planes.resize(layer.colourPlanes + 1);
  layer.planes.emplace_back(std::size_t(layer.width) * layer.height, value);
  layer.hasLayerMask = true;
}

// Only a three-colour layer is converted. Each grey sample is the integer mean, e.g. 10, 20, 31
// gives 61 / 3 = 20. Swapping the first three planes for one keeps the transparency and mask
// planes, now two places lower.
void makeGrey(Layer& layer)
{
  if (layer.colourPlanes != 3) return;
  std::vector<std::uint16_t> grey(layer.planes[0].size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<std::uint16_t>(
        (layer.planes[0][i] + layer.planes[1][i] + layer.planes[2][i]) / 3);
  }
  layer.planes.erase(layer.planes.begin(), layer.planes.begin() + 3);
  layer.planes.insert(layer.planes.begin(), std::move(grey));
  layer.colourPlanes = 1;
  layer.imageMode = kHostModeGrey;
}

// Alpha is 1 left of the band and 0 from its right edge on. Inside the band it falls linearly,
// measured at pixel centres. For a band from 10 to 20, x = 10 gives 9.5 / 10 = 0.95 and x = 19
// gives 0.05.
double syntheticAlpha(int x)
{
  if (x < kSyntheticBandLeft) return 1.0;
  if (x >= kSyntheticBandRight) return 0.0;
  return (kSyntheticBandRight - 0.5 - x) / (kSyntheticBandRight - kSyntheticBandLeft);
}

Layer makeSyntheticLayer(int depth)
{
  Layer layer = makeLayer(kSyntheticWidth, kSyntheticHeight, depth);
  for (int y = 0; y < layer.height; ++y) {
    for (int x = 0; x < layer.width; ++x) {
      const double a = syntheticAlpha(x);
      // Colours are composed at 8 bits; a 16-bit document holds the same values times 128, the
      // scale the filter exchanges colours in (it reads a 16-bit sample shifted right by 7). The
      // application then sees the very picture of the 8-bit twin: spread over 0 ... 32768, the
      // truncation in the filter would shift many samples of the ramp by one.
      for (int c = 0; c < 3; ++c) {
        const double v = a * kSyntheticForeground[c] + (1.0 - a) * kSyntheticBackground[c];
        layer.at(c, x, y) = static_cast<std::uint16_t>(std::lround(v) * (depth == 16 ? 128 : 1));
      }
      // The transparency plane holds three steps, not the alpha ramp: 255 left of the band, 128
      // inside it and 0 to its right.
      const int mark = x < kSyntheticBandLeft ? 255 : x < kSyntheticBandRight ? 128 : 0;
      layer.at(3, x, y) = static_cast<std::uint16_t>(depth == 16 ? mark * 128 : mark);
    }
  }
  return layer;
}

// Throws if the file cannot be read or is not 8 or 16 bits. One- and two-channel images copy
// channel 0 into all three colour planes. Two- and four-channel images take transparency from
// their last channel, while the others keep the opaque plane from makeLayer.
Layer loadLayer(const std::string& path, int depth)
{
  const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (image.empty()) throw std::runtime_error("cannot read the image " + path);
  if (image.depth() != CV_8U && image.depth() != CV_16U) {
    throw std::runtime_error("the image is neither 8 nor 16 bits: " + path);
  }
  const double fromMax = image.depth() == CV_16U ? 65535.0 : 255.0;
  const int channels = image.channels();
  Layer layer = makeLayer(image.cols, image.rows, depth);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      auto sample = [&](int c) -> double {
        return image.depth() == CV_16U ? image.ptr<std::uint16_t>(y)[x * channels + c]
                                       : image.ptr<std::uint8_t>(y)[x * channels + c];
      };
      for (int c = 0; c < 3; ++c) {
        // Files hold B, G, R; the layer's planes are R, G, B.
        const double v = channels >= 3 ? sample(2 - c) : sample(0);
        layer.at(c, x, y) = scaleSample(v, fromMax, depth);
      }
      if (channels == 4 || channels == 2) {
        layer.at(3, x, y) = scaleSample(sample(channels - 1), fromMax, depth);
      }
    }
  }
  return layer;
}

// Counts differing mask samples over the shorter of the two planes, taking each layer's own mask
// index.
long countMaskChanges(const Layer& before, const Layer& after)
{
  const auto& a = before.planes[before.maskPlane()];
  const auto& b = after.planes[after.maskPlane()];
  long changed = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) changed += a[i] != b[i];
  return changed;
}

// Compares only the colour planes both layers have; a grey layer against an RGB one compares plane
// 0 alone.
long countColourChanges(const Layer& before, const Layer& after)
{
  long changed = 0;
  const int planes = std::min(before.colourPlanes, after.colourPlanes);
  for (int p = 0; p < planes; ++p) {
    const auto& a = before.planes[p];
    const auto& b = after.planes[p];
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) changed += a[i] != b[i];
  }
  return changed;
}

// Points gHost at this host, fills the callback tables the record exposes and starts with a
// one-layer document. setLayer runs last, so the record it fills already points at the suites and
// handle procedures.
TestHost::TestHost()
{
  gHost = this;
  handleProcs_ = {cNewHandle, cDisposeHandle, cHandleSize, cLockHandle, cUnlockHandle};
  basic_ = {cAcquireSuite, cReleaseSuite, cIsEqual};
  fileList_ = {cBrowseUrl};
  readProcs_ = {cOpenRead, cCloseRead, cGetKey, cGetBoolean};
  doc_.layers.push_back(DocLayer{"Layer 1", nextLayerID_++, Layer{}});
  about_.sSPBasic = &basic_;
  record_.sSPBasic = &basic_;
  record_.handleProcs = &handleProcs_;
  record_.advanceState = cAdvanceState;
  setLayer(makeLayer(16, 16, 8));
}

TestHost::~TestHost()
{
  if (module_) dlclose(module_);
  if (autoModule_) dlclose(autoModule_);
  if (gHost == this) gHost = nullptr;
}

// RTLD_NOW makes unresolved symbols fail here rather than mid-call. The old module is closed only
// after the new one proves to have both entry points, so a failed load keeps the current plug-in
// usable.
void TestHost::loadPlugin(const std::string& path)
{
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
  auto entry = reinterpret_cast<PluginMainProc>(dlsym(module, "PluginMain"));
  auto describe = reinterpret_cast<PluginDescribeProc>(dlsym(module, "PluginDescribe"));
  if (!entry || !describe) {
    dlclose(module);
    throw std::runtime_error("the plug-in lacks PluginMain or PluginDescribe: " + path);
  }
  if (module_) dlclose(module_);
  module_ = module;
  usePlugin(entry, describe);
}

// Sets the entry points without touching module_, so plug-in functions linked into the test can be
// driven directly.
void TestHost::usePlugin(PluginMainProc entry, PluginDescribeProc describe)
{
  entry_ = entry;
  describe_ = describe;
}

const PluginDescription* TestHost::description() const
{
  return describe_ ? describe_() : nullptr;
}

// Replacing the layer resets the filter rectangle to the whole layer, e.g. {0, 0, height, width},
// then rebuilds the record from it.
void TestHost::setLayer(Layer layer)
{
  layer_ = std::move(layer);
  syncOut();
  filterRect_ = HostRect32{0, 0, layer_.height, layer_.width};
  resetRecordForLayer();
}

void TestHost::setFilterRect(const HostRect32& rect)
{
  filterRect_ = rect;
  resetRecordForLayer();
}

void TestHost::offerBigDocument(bool offer)
{
  offerBig_ = offer;
  resetRecordForLayer();
}

// The 16-bit rectangle is clamped, e.g. a right edge of 40000 becomes 32767, while big_ keeps the
// full 32-bit one. big_ is zeroed here, so a flag the plug-in set in it, such as
// PluginUsing32BitCoordinates, is lost on every reset. A background layer offers no input
// transparency, and locked transparency offers no output one.
void TestHost::resetRecordForLayer()
{
  record_.imageMode = layer_.imageMode;
  auto clamp16 = [](int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); };
  record_.filterRect = HostRect16{clamp16(filterRect_.top), clamp16(filterRect_.left),
                                  clamp16(filterRect_.bottom), clamp16(filterRect_.right)};
  big_ = HostBigDocument{};
  big_.filterRect32 = filterRect_;
  record_.bigDocumentData = offerBig_ ? &big_ : nullptr;
  record_.inLayerPlanes = static_cast<std::int16_t>(layer_.colourPlanes);
  record_.inTransparencyMask = layer_.background ? 0 : 1;
  record_.inLayerMasks = layer_.hasLayerMask ? 1 : 0;
  record_.outLayerPlanes = static_cast<std::int16_t>(layer_.colourPlanes);
  record_.outTransparencyMask = layer_.transparencyLocked ? 0 : 1;
  record_.supportsPadding = 1;
  record_.samplingSupport = 1;
  record_.maxSpace = 1 << 30;
  record_.bufferSpace = 0;
  record_.descriptorParameters = descriptor_.get();
}

// The 32-bit rectangles are used only when the big-document block is offered and the plug-in has
// switched it on; otherwise the 16-bit field is widened. outRect and maskRect below follow the
// same rule.
HostRect32 TestHost::inRect() const
{
  return record_.bigDocumentData && big_.PluginUsing32BitCoordinates ? big_.inRect32
                                                                     : from16(record_.inRect);
}

HostRect32 TestHost::outRect() const
{
  return record_.bigDocumentData && big_.PluginUsing32BitCoordinates ? big_.outRect32
                                                                     : from16(record_.outRect);
}

HostRect32 TestHost::maskRect() const
{
  return record_.bigDocumentData && big_.PluginUsing32BitCoordinates ? big_.maskRect32
                                                                     : from16(record_.maskRect);
}

// Replaces any earlier descriptor. A descriptor handle is built only when there are keys or read
// procedures, each key getting a default Value, and the record is pointed at the new block.
void TestHost::setDescriptor(std::int16_t playInfo, const std::vector<std::uint32_t>& keys,
                             bool withReadProcs)
{
  descriptor_ = std::make_unique<HostDescriptorParameters>();
  descriptor_->playInfo = playInfo;
  descriptor_->readDescriptorProcs = withReadProcs ? &readProcs_ : nullptr;
  if (!keys.empty() || withReadProcs) {
    Descriptor values;
    for (std::uint32_t key : keys) values.put(key, Value{});
    descriptor_->descriptor = descriptorToHandle(values);
  }
  record_.descriptorParameters = descriptor_.get();
}

std::vector<char> TestHost::handleBytes(HostHandle handle) const
{
  return handle ? handle->bytes : std::vector<char>{};
}

// The handle must not be null.
void TestHost::setHandleBytes(HostHandle handle, const void* bytes, std::size_t size)
{
  handle->bytes.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
}

bool TestHost::isLocked(HostHandle handle) const
{
  return handle && handle->locked;
}

int TestHost::liveHandles() const
{
  return static_cast<int>(handles_.size());
}

// The index counts from the calls already made. After 5 calls, index 2 sets the limit to 7, so the
// 8th call and all later ones are refused. A negative index turns this off.
void TestHost::failAdvanceFrom(int index)
{
  failAdvanceFrom_ = index < 0 ? -1 : advanceCalls_ + index;
}

// Forced failures are used up first, even for valid sizes. handles_ owns each block through a
// unique_ptr, so the returned pointer stays valid until disposeHandle.
HostHandle TestHost::newHandle(std::int32_t size)
{
  if (failAllocations_ > 0) {
    --failAllocations_;
    return nullptr;
  }
  if (size < 0) return nullptr;
  auto handle = std::make_unique<HostHandleBlock>();
  handle->bytes.assign(static_cast<std::size_t>(size), 0);
  handles_.push_back(std::move(handle));
  return handles_.back().get();
}

// Unknown handles are ignored; any descriptor kept for the handle is dropped with it.
void TestHost::disposeHandle(HostHandle handle)
{
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [&](const auto& h) { return h.get() == handle; });
  if (it != handles_.end()) handles_.erase(it);
  auto d = std::find_if(handleDescriptors_.begin(), handleDescriptors_.end(),
                        [&](const auto& entry) { return entry.first == handle; });
  if (d != handleDescriptors_.end()) handleDescriptors_.erase(d);
}

std::int32_t TestHost::handleSize(HostHandle handle)
{
  return handle ? static_cast<std::int32_t>(handle->bytes.size()) : 0;
}

// A null handle returns null without using up a forced lock failure.
char* TestHost::lockHandle(HostHandle handle)
{
  if (!handle) return nullptr;
  if (failLocks_ > 0) {
    --failLocks_;
    return nullptr;
  }
  handle->locked = true;
  return handle->bytes.data();
}

void TestHost::unlockHandle(HostHandle handle)
{
  if (handle) handle->locked = false;
}

// The plane range must lie within the layer's planes, e.g. lo 0 and hi 3 need at least four.
bool TestHost::validRequest(const HostRect32& rect, int lo, int hi) const
{
  if (lo < 0 || hi < lo || hi >= layer_.planeCount()) return false;
  // Samples outside the layer are refused (the plug-in asks for no padding), never padded.
  return rect.left >= 0 && rect.top >= 0 && rect.right <= layer_.width &&
         rect.bottom <= layer_.height;
}

// Clearing outPending_ first makes a second commit do nothing. At 16 bits each sample is two bytes
// in native order, copied with memcpy over the single byte read first.
void TestHost::commitOutput()
{
  if (!outPending_) return;
  outPending_ = false;
  const int planes = pendingHi_ - pendingLo_ + 1;
  const int bytes = layer_.depth == 16 ? 2 : 1;
  for (int y = pendingRect_.top; y < pendingRect_.bottom; ++y) {
    const unsigned char* row =
        outBuffer_.data() + std::size_t(y - pendingRect_.top) * pendingRowBytes_;
    for (int x = pendingRect_.left; x < pendingRect_.right; ++x) {
      for (int p = 0; p < planes; ++p) {
        const std::size_t index = std::size_t(x - pendingRect_.left) * planes + p;
        std::uint16_t v = row[index];
        if (bytes == 2) std::memcpy(&v, row + 2 * index, 2);
        layer_.at(pendingLo_ + p, x, y) = v;
      }
    }
  }
}

// Only the host's own work in serving the request is added to hostSeconds_.
std::int16_t TestHost::advanceState()
{
  const auto start = std::chrono::steady_clock::now();
  const std::int16_t answer = serveRequest();
  hostSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return answer;
}

// A refused call returns before the commit, so pending output waits for a later commit. The commit
// has to come before the refill because fill reuses outBuffer_, and both data pointers are cleared
// so a refused request leaves none set.
std::int16_t TestHost::serveRequest()
{
  const int call = advanceCalls_++;
  if (failAdvanceFrom_ >= 0 && call >= failAdvanceFrom_) return kRequestRefused;
  commitOutput();
  record_.inData = nullptr;
  record_.outData = nullptr;
  const int bytes = layer_.depth == 16 ? 2 : 1;
  auto fill = [&](const HostRect32& rect, int lo, int hi, std::vector<unsigned char>& buffer,
                  std::int32_t& rowBytes) {
    const int planes = hi - lo + 1;
    // Each row gets kRowSlack extra bytes filled with 0xA5, so a plug-in that assumes packed rows
    // reads the pattern. For example, 10 pixels of 3 planes at 16 bits take 60 bytes plus the
    // slack.
    rowBytes = (rect.right - rect.left) * planes * bytes + kRowSlack;
    buffer.assign(std::size_t(rowBytes) * (rect.bottom - rect.top), 0xA5);
    for (int y = rect.top; y < rect.bottom; ++y) {
      unsigned char* row = buffer.data() + std::size_t(y - rect.top) * rowBytes;
      for (int x = rect.left; x < rect.right; ++x) {
        for (int p = 0; p < planes; ++p) {
          const std::size_t index = std::size_t(x - rect.left) * planes + p;
          const std::uint16_t v = layer_.at(lo + p, x, y);
          if (bytes == 2) {
            std::memcpy(row + 2 * index, &v, 2);
          } else {
            row[index] = static_cast<unsigned char>(v);
          }
        }
      }
    }
  };
  const HostRect32 in = inRect();
  const HostRect32 out = outRect();
  if (!isEmpty(in)) {
    if (!validRequest(in, record_.inLoPlane, record_.inHiPlane)) return kRequestRefused;
    fill(in, record_.inLoPlane, record_.inHiPlane, inBuffer_, record_.inRowBytes);
    record_.inData = inBuffer_.data();
    deliveredRows_.push_back(in.bottom - in.top);
  }
  // The output buffer starts with the layer's current samples, so samples the plug-in leaves
  // untouched are committed unchanged.
  if (!isEmpty(out)) {
    if (!validRequest(out, record_.outLoPlane, record_.outHiPlane)) return kRequestRefused;
    fill(out, record_.outLoPlane, record_.outHiPlane, outBuffer_, record_.outRowBytes);
    record_.outData = outBuffer_.data();
    outPending_ = true;
    pendingRect_ = out;
    pendingLo_ = record_.outLoPlane;
    pendingHi_ = record_.outHiPlane;
    pendingRowBytes_ = record_.outRowBytes;
  }
  return 0;
}

// The file-list suite must match in both name and version. Other suites come from suiteTable, and
// on failure *suite is left unwritten.
std::int32_t TestHost::acquireSuite(const char* name, std::int32_t version, const void** suite)
{
  if (name && std::strcmp(name, kHostFileListSuite) == 0 && version == kHostFileListSuiteVersion) {
    *suite = &fileList_;
    return 0;
  }
  const void* table = name ? suiteTable(name, version) : nullptr;
  if (!table) return kHostSuiteNotFound;
  *suite = table;
  return 0;
}

std::int32_t TestHost::browseUrl(const char* url)
{
  browsedUrls_.emplace_back(url ? url : "");
  return 0;
}

// Only one token exists at a time: opening a new one destroys the previous one. The requested key
// list is ignored.
HostReadToken TestHost::openReadDescriptor(HostHandle descriptor, const std::uint32_t*)
{
  if (!descriptor) return nullptr;
  token_ = std::make_unique<ReadToken>();
  token_->descriptor = descriptorOf(descriptor);
  return reinterpret_cast<HostReadToken>(token_.get());
}

// Only the current token is reset; any other pointer is ignored and still reports success.
std::int16_t TestHost::closeReadDescriptor(HostReadToken token)
{
  if (reinterpret_cast<ReadToken*>(token) == token_.get()) token_.reset();
  return 0;
}

// Hands out the descriptor's items in order and returns 0 at the end or for a null token; flags
// are always 0.
std::uint8_t TestHost::getKey(HostReadToken token, std::uint32_t* key, std::uint32_t* type,
                              std::int32_t* flags)
{
  auto* t = reinterpret_cast<ReadToken*>(token);
  if (!t || t->next >= t->descriptor.items.size()) return 0;
  ++keysFetched_;
  const auto& item = t->descriptor.items[t->next++];
  *key = item.first;
  *type = static_cast<std::uint32_t>(item.second.type);
  *flags = 0;
  return 1;
}

// Commits after the plug-in returns so the last request's output reaches the layer, and counts
// that time as host time.
std::int16_t TestHost::call(std::int16_t selector)
{
  if (!entry_) throw std::logic_error("no plug-in loaded");
  std::int16_t result = 0;
  gHost = this;
  entry_(selector, &record_, &dataWord_, &result);
  const auto start = std::chrono::steady_clock::now();
  commitOutput();
  hostSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// The about selector gets its own about_ record and commits nothing.
std::int16_t TestHost::callAbout()
{
  if (!entry_) throw std::logic_error("no plug-in loaded");
  std::int16_t result = 0;
  gHost = this;
  entry_(kFilterSelectorAbout, &about_, &dataWord_, &result);
  return result;
}

// Parameters are asked for only when the record lacks them. Then come prepare and start, and up to
// 16 continue calls while any rectangle is non-empty. A nonzero result ends the run at once and
// finish is skipped, but finish still runs if 16 continue calls are reached.
std::int16_t TestHost::runFilter()
{
  if (!record_.parameters) {
    if (const std::int16_t r = call(kFilterSelectorParameters)) return r;
  }
  if (const std::int16_t r = call(kFilterSelectorPrepare)) return r;
  if (const std::int16_t r = call(kFilterSelectorStart)) return r;
  for (int i = 0; i < 16; ++i) {
    if (isEmpty(inRect()) && isEmpty(outRect()) && isEmpty(maskRect())) break;
    if (const std::int16_t r = call(kFilterSelectorContinue)) return r;
  }
  return call(kFilterSelectorFinish);
}

}  // namespace zo::host
