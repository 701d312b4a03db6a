// Every exported entry of the views, the alpha shaping and the map editing meets bad
// arguments with its result code (or a clean no-op where it has none): never a crash, and
// never a write to any caller plane. The planes carry guard bytes before, after and between
// their rows, and every byte of every buffer must come out as it went in.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zoipellix40.h"

namespace {

// Every plane is kW x kH pixels. The helpers build each stride as one row plus 3 bytes.
constexpr int kW = 8;
constexpr int kH = 6;
// This many guard bytes lie before the first row and after the last.
constexpr int kGuard = 64;

// A plane of kW x kH pixels of `pixelBytes` bytes, rows 3 bytes longer than needed, between
// two guard zones. Every byte, the plane's included, starts as a known pattern.
struct Guarded {
  // `stride` is a row of kW pixels plus 3 bytes, so the 3 bytes after each row sit between rows
  // and are compared with all the rest.
  int pixelBytes, stride;
  std::vector<uint8_t> storage;
  explicit Guarded(int bytes)
      : pixelBytes(bytes),
        stride(kW * bytes + 3),
        storage(2 * kGuard + static_cast<size_t>(stride) * kH)
  {
    // Byte i starts as (i * 7 + 3) modulo 256, so neighbouring bytes hold different values.
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  // The first pixel lies just past the front guard.
  uint8_t* plane() { return storage.data() + kGuard; }
};

struct Planes {
  // The view and colour planes take 4 bytes per pixel and the map takes 1. The 2-byte plane serves
  // as aux, as the older request's mask and as the 16-bit box input.
  Guarded view{4}, colours{4}, map{1}, wide{2};
  uint8_t background[3] = {100, 100, 100};
  // The rectangle starts as all nines, so floodFill passes a refusal's code through only if the
  // entry zeroes it.
  ZoRect rect{9, 9, 9, 9};
  // These are the six zoMaskBBox outputs, each -7 before any call.
  int32_t box[6] = {-7, -7, -7, -7, -7, -7};
  // The snapshot holds every byte of the four storages, guards and row gaps included, then the low
  // byte of each box slot. Each test compares one snapshot taken before the call with one taken
  // after.
  std::vector<uint8_t> snapshot() const
  {
    std::vector<uint8_t> all;
    for (const Guarded* g : {&view, &colours, &map, &wide})
      all.insert(all.end(), g->storage.begin(), g->storage.end());
    for (int32_t v : box) all.push_back(static_cast<uint8_t>(v));
    return all;
  }
};

// The blend cases expect this value, so for them only the unchanged bytes decide the outcome.
constexpr int kNoResult = 12345;  // entries without a result report this
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// `name` labels a failed expectation, `call` runs one entry on fresh planes and returns its code,
// and `expected` is the code that entry must give.
struct BadCall {
  std::string name;
  std::function<int(Planes&)> call;
  int expected;
};

// This wraps zoShowImageAlpha with the other arguments fixed. The Planes argument goes unused. The
// cases vary only the planes, strides, extent, mode, background pointer and checker value.
int showAlpha(Planes&, uint8_t* view, int viewStride, int w, int h, const uint8_t* map,
              int mapStride, int mode = ZO_VIEW_KEEP, const uint8_t* bg = nullptr, int checker = 1)
{
  return zoShowImageAlpha(view, viewStride, w, h, 0, 0, 0.5f, 1.0f, map, mapStride, 200, 50, 2,
                          mode, bg, checker);
}

// zoShowKeepBlend gives no result. It is called for its effect on the bytes, and kNoResult is
// returned in its place.
int keepBlend(uint8_t* view, int viewStride, int w, int h, const uint8_t* colours,
              int coloursStride, float ratio = 0.5f)
{
  zoShowKeepBlend(view, viewStride, w, h, colours, coloursStride, ratio, nullptr, 0);
  return kNoResult;
}

int floodFill(Planes& p, uint8_t* map, int stride, int w, int h, int x, int y)
{
  // The entry's code passes through only if all four rectangle fields are now zero. Otherwise 999
  // replaces it, so a refusal that leaves the rectangle at nines misses its expected code.
  const int r = zoFloodFillAlpha(map, stride, w, h, x, y, 0, 0, ZO_PAINT_CUT, 0, &p.rect);
  // Every refusal reports an empty rectangle.
  return (p.rect.x | p.rect.y | p.rect.width | p.rect.height) == 0 ? r : 999;
}

// The six outputs point at the box slots. `nullX` swaps the first for null, which must be refused
// without writing the other five.
int maskBox(Planes& p, int is16, const void* plane, int stride, int w, int h, bool nullX = false)
{
  return zoMaskBBox(is16, plane, stride, w, h, nullX ? nullptr : &p.box[0], &p.box[1], &p.box[2],
                    &p.box[3], &p.box[4], &p.box[5], 0, 255, 1);
}

// A compute over the planes (view as the image, colours as the output, wide as aux), spoiled by
// `spoil` before the call; `inner` calls the entry without progress.
int compute(Planes& p, void (*spoil)(ZOPSStructMsk2&), bool inner = false)
{
  ZOPSStructMsk2 r;
  // Zeroing the whole request leaves the region origin and every field not set below at 0. That
  // way only the field `spoil` changes is out of order.
  std::memset(&r, 0, sizeof r);
  r.image = p.view.plane();
  // The strides match those of the Guarded planes, one row plus 3 bytes.
  r.imageStride = 4 * kW + 3;
  r.map = p.map.plane();
  r.mapStride = kW + 3;
  r.output = p.colours.plane();
  r.outputStride = 4 * kW + 3;
  r.aux = p.wide.plane();
  r.auxStride = 2 * kW + 3;
  r.width = r.roiWidth = kW;
  r.height = r.roiHeight = kH;
  // recoverAfter is 1 in every compute case. The case that nulls `output` therefore asks for
  // recovery with no output plane.
  r.recoverAfter = 1;
  // The spoiler runs after every field is set, so it can override any of them.
  spoil(r);
  return inner ? zoKeepCutToAlpha_imp(&r, 1) : zoKeepCutToAlpha(&r, 1);
}

// These are the cases for the views, blending, desaturation, alpha scaling, line drawing, fill,
// box and compute entries. Each lambda captures the two strides by copy and gets its planes from
// the test.
std::vector<BadCall> badCalls()
{
  const int vs = 4 * kW + 3;  // view stride
  const int ms = kW + 3;      // map stride
  return {
      // zoShowImageAlpha
      {"show: null view",
       [=](Planes& p) { return showAlpha(p, nullptr, vs, kW, kH, p.map.plane(), ms); },
       ZO_ERR_BAD_ARGUMENT},
      {"show: null map",
       [=](Planes& p) { return showAlpha(p, p.view.plane(), vs, kW, kH, nullptr, ms); },
       ZO_ERR_BAD_ARGUMENT},
      {"show: negative width",
       [=](Planes& p) { return showAlpha(p, p.view.plane(), vs, -1, kH, p.map.plane(), ms); },
       ZO_ERR_BAD_ARGUMENT},
      {"show: negative height",
       [=](Planes& p) { return showAlpha(p, p.view.plane(), vs, kW, -3, p.map.plane(), ms); },
       ZO_ERR_BAD_ARGUMENT},
      {"show: zero width",
       [=](Planes& p) { return showAlpha(p, p.view.plane(), vs, 0, kH, p.map.plane(), ms); },
       ZO_OK},
      {"show: zero height, null planes",
       [=](Planes& p) { return showAlpha(p, nullptr, vs, kW, 0, nullptr, ms); }, ZO_OK},
      {"show: view stride under a row",
       [=](Planes& p) {
         // 4 * kW - 1 is one byte short of a row of 4-byte pixels.
         return showAlpha(p, p.view.plane(), 4 * kW - 1, kW, kH, p.map.plane(), ms);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"show: negative view stride",
       [=](Planes& p) { return showAlpha(p, p.view.plane(), -vs, kW, kH, p.map.plane(), ms); },
       ZO_ERR_BAD_ARGUMENT},
      {"show: map stride under a row",
       [=](Planes& p) {
         // In trimap mode the map stride is one byte short of a map row, and the call is refused.
         return showAlpha(p, p.view.plane(), vs, kW, kH, p.map.plane(), kW - 1, ZO_VIEW_TRIMAP);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"show: no background colour",
       [=](Planes& p) {
         // Cut mode with a null background pointer and a checker value of 0x100 is refused.
         return showAlpha(p, p.view.plane(), vs, kW, kH, p.map.plane(), ms, ZO_VIEW_CUT, nullptr,
                          0x100);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"show: mode outside, null planes",
       [=](Planes& p) { return showAlpha(p, nullptr, 0, kW, kH, nullptr, 0, 9); }, ZO_OK},
      // zoShowKeepBlend
      {"blend: null view",
       [=](Planes& p) { return keepBlend(nullptr, vs, kW, kH, p.colours.plane(), vs); }, kNoResult},
      {"blend: null colours",
       [=](Planes& p) { return keepBlend(p.view.plane(), vs, kW, kH, nullptr, vs); }, kNoResult},
      {"blend: negative width",
       [=](Planes& p) { return keepBlend(p.view.plane(), vs, -kW, kH, p.colours.plane(), vs); },
       kNoResult},
      {"blend: zero height",
       [=](Planes& p) { return keepBlend(p.view.plane(), vs, kW, 0, p.colours.plane(), vs); },
       kNoResult},
      {"blend: colour stride under a row",
       [=](Planes& p) {
         // 4 * kW - 4 is one 4-byte pixel short of a colour row.
         return keepBlend(p.view.plane(), vs, kW, kH, p.colours.plane(), 4 * kW - 4);
       },
       kNoResult},
      {"blend: ratio not a number",
       [=](Planes& p) {
         // This is a NaN ratio. As in every blend case, only the untouched bytes decide the
         // outcome.
         return keepBlend(p.view.plane(), vs, kW, kH, p.colours.plane(), vs, kNaN);
       },
       kNoResult},
      // zoDesaturation
      {"desaturate: null image",
       [=](Planes& p) { return zoDesaturation(nullptr, vs, kW, kH, p.map.plane(), ms, 0.5f); },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: null map",
       [=](Planes& p) { return zoDesaturation(p.view.plane(), vs, kW, kH, nullptr, ms, 0.5f); },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: negative height",
       [=](Planes& p) {
         // The most negative height is refused just as -1 is elsewhere.
         return zoDesaturation(p.view.plane(), vs, kW, INT_MIN, p.map.plane(), ms, 0.5f);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: zero width",
       [=](Planes& p) {
         // A zero width is accepted as a no-op with ZO_OK.
         return zoDesaturation(p.view.plane(), vs, 0, kH, p.map.plane(), ms, 0.5f);
       },
       ZO_OK},
      {"desaturate: stride under a row",
       [=](Planes& p) {
         // A stride of kW bytes holds only a quarter of a row of 4-byte pixels.
         return zoDesaturation(p.view.plane(), kW, kW, kH, p.map.plane(), ms, 0.5f);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: map stride under a row",
       [=](Planes& p) {
         // A map stride of 1 byte is under the kW bytes of one map row.
         return zoDesaturation(p.view.plane(), vs, kW, kH, p.map.plane(), 1, 0.5f);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: amount not a number",
       [=](Planes& p) {
         // A NaN amount is refused with a code here, where the blend entry has no code to give.
         return zoDesaturation(p.view.plane(), vs, kW, kH, p.map.plane(), ms, kNaN);
       },
       ZO_ERR_BAD_ARGUMENT},
      // zoScaleAlpha
      {"scale: null plane",
       [=](Planes&) { return zoScaleAlpha(nullptr, ms, kW, kH, 200, 50, 0.5f, 2, 1); },
       ZO_ERR_BAD_ARGUMENT},
      {"scale: negative width",
       [=](Planes& p) { return zoScaleAlpha(p.map.plane(), ms, -kW, kH, 200, 50, 0.5f, 2, 1); },
       ZO_ERR_BAD_ARGUMENT},
      {"scale: zero height",
       [=](Planes& p) { return zoScaleAlpha(p.map.plane(), ms, kW, 0, 200, 50, 0.5f, 2, 1); },
       ZO_OK},
      {"scale: stride under a row",
       [=](Planes& p) { return zoScaleAlpha(p.map.plane(), kW - 1, kW, kH, 200, 50, 0.5f, 2, 1); },
       ZO_ERR_BAD_ARGUMENT},
      {"scale: most negative stride",
       [=](Planes& p) { return zoScaleAlpha(p.map.plane(), INT_MIN, kW, kH, 200, 50, 0.5f, 2, 1); },
       ZO_ERR_BAD_ARGUMENT},
      // zoDrawLine8u
      {"line: null plane",
       [=](Planes&) { return zoDrawLine8u(nullptr, ms, kW, kH, 0, 0, 5, 5, 1, 1, 0); },
       ZO_ERR_BAD_ARGUMENT},
      {"line: negative height",
       [=](Planes& p) { return zoDrawLine8u(p.map.plane(), ms, kW, -1, 0, 0, 5, 5, 1, 1, 0); },
       ZO_ERR_BAD_ARGUMENT},
      {"line: zero width",
       [=](Planes& p) { return zoDrawLine8u(p.map.plane(), ms, 0, kH, 0, 0, 5, 5, 1, 1, 0); },
       ZO_OK},
      {"line: stride under a row",
       [=](Planes& p) { return zoDrawLine8u(p.map.plane(), 3, kW, kH, 0, 0, 5, 5, 1, 1, 0); },
       ZO_ERR_BAD_ARGUMENT},
      {"line: negative radius",
       [=](Planes& p) { return zoDrawLine8u(p.map.plane(), ms, kW, kH, 0, 0, 5, 5, -1, 1, 0); },
       ZO_ERR_BAD_ARGUMENT},
      {"line: radius too large",
       [=](Planes& p) { return zoDrawLine8u(p.map.plane(), ms, kW, kH, 0, 0, 5, 5, 16384, 1, 0); },
       ZO_ERR_BAD_ARGUMENT},
      {"line: stroke outside the plane",
       [=](Planes& p) { return zoDrawLine8u(p.map.plane(), ms, kW, kH, -50, -9, 60, -9, 3, 1, 0); },
       ZO_OK},
      {"line: extreme points outside",
       [=](Planes& p) {
         // This stroke spans the full int range along row INT_MIN, wholly above the plane. It is
         // accepted with ZO_OK, and the snapshot shows that nothing is drawn.
         return zoDrawLine8u(p.map.plane(), ms, kW, kH, INT_MIN, INT_MIN, INT_MAX, INT_MIN, 5, 1,
                             0);
       },
       ZO_OK},
      {"line: extreme points below",
       [=](Planes& p) {
         // This is the same along row INT_MAX, right to left with radius 0, wholly below the
         // plane. It is also accepted without a write.
         return zoDrawLine8u(p.map.plane(), ms, kW, kH, INT_MAX, INT_MAX, INT_MIN, INT_MAX, 0, 1,
                             0);
       },
       ZO_OK},
      // zoFloodFillAlpha
      {"fill: null map", [=](Planes& p) { return floodFill(p, nullptr, ms, kW, kH, 1, 1); },
       ZO_ERR_BAD_ARGUMENT},
      {"fill: negative width",
       [=](Planes& p) { return floodFill(p, p.map.plane(), ms, -kW, kH, 1, 1); },
       ZO_ERR_BAD_ARGUMENT},
      {"fill: stride under a row",
       [=](Planes& p) { return floodFill(p, p.map.plane(), kW - 2, kW, kH, 1, 1); },
       ZO_ERR_BAD_ARGUMENT},
      {"fill: zero width", [=](Planes& p) { return floodFill(p, p.map.plane(), ms, 0, kH, 0, 0); },
       ZO_ERR_SEED_OUTSIDE},
      {"fill: seed left", [=](Planes& p) { return floodFill(p, p.map.plane(), ms, kW, kH, -1, 2); },
       ZO_ERR_SEED_OUTSIDE},
      {"fill: seed above",
       [=](Planes& p) { return floodFill(p, p.map.plane(), ms, kW, kH, 2, INT_MIN); },
       ZO_ERR_SEED_OUTSIDE},
      {"fill: seed right",
       [=](Planes& p) { return floodFill(p, p.map.plane(), ms, kW, kH, kW, 2); },
       ZO_ERR_SEED_OUTSIDE},
      {"fill: seed below",
       [=](Planes& p) { return floodFill(p, p.map.plane(), ms, kW, kH, 2, kH); },
       ZO_ERR_SEED_OUTSIDE},
      {"fill: seed outside, no rectangle",
       [=](Planes& p) {
         // With a null rectangle pointer, a seed on row 99 still gives ZO_ERR_SEED_OUTSIDE and
         // writes nothing.
         return zoFloodFillAlpha(p.map.plane(), ms, kW, kH, 0, 99, 0, 0, 1, 0, nullptr);
       },
       ZO_ERR_SEED_OUTSIDE},
      // zoMaskBBox
      {"box: null plane", [=](Planes& p) { return maskBox(p, 0, nullptr, ms, kW, kH); },
       ZO_ERR_BAD_ARGUMENT},
      {"box: negative width", [=](Planes& p) { return maskBox(p, 0, p.map.plane(), ms, -1, kH); },
       ZO_ERR_BAD_ARGUMENT},
      {"box: stride under a row",
       [=](Planes& p) { return maskBox(p, 0, p.map.plane(), kW - 1, kW, kH); },
       ZO_ERR_BAD_ARGUMENT},
      {"box: 16-bit stride under a row",
       [=](Planes& p) { return maskBox(p, 1, p.wide.plane(), 2 * kW - 1, kW, kH); },
       ZO_ERR_BAD_ARGUMENT},
      {"box: null result pointer",
       [=](Planes& p) { return maskBox(p, 0, p.map.plane(), ms, kW, kH, true); },
       ZO_ERR_BAD_ARGUMENT},
      // zoKeepCutToAlpha, zoKeepCutToAlpha_imp
      {"compute: null request", [=](Planes&) { return zoKeepCutToAlpha(nullptr, 1); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: null map",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.map = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: null aux",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.aux = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: negative height",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.height = -1; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: image stride under a row",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.imageStride = 4 * kW - 1; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: aux stride under a row",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.auxStride = kW - 1; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: recovery without output",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.output = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: region below the photo",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.roiY = kH; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: negative region width",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.roiWidth = INT_MIN; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"compute: empty region",
       [=](Planes& p) { return compute(p, [](ZOPSStructMsk2& r) { r.roiWidth = 0; }); },
       ZO_ERR_NO_MARKS},
      {"compute inner: null image",
       [=](Planes& p) {
         // The inner entry refuses a null image by itself.
         return compute(
             p, [](ZOPSStructMsk2& r) { r.image = nullptr; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"compute inner: empty photo, null planes",
       [=](Planes& p) {
         // On the inner entry, a photo of width 0 with null image and map gives ZO_ERR_NO_MARKS,
         // the same code the outer entry gives for an empty region.
         return compute(
             p,
             [](ZOPSStructMsk2& r) {
               r.width = 0;
               r.image = r.map = nullptr;
             },
             true);
       },
       ZO_ERR_NO_MARKS},
  };
}

// Every case gets fresh Planes, so one case's bytes cannot carry into the next.
TEST(BadInput, EveryEntryRefusesCleanlyAndWritesNothing)
{
  for (const BadCall& c : badCalls()) {
    Planes planes;
    const std::vector<uint8_t> before = planes.snapshot();
    // A wrong code and a changed byte are reported separately, both labelled with the case name.
    EXPECT_EQ(c.call(planes), c.expected) << c.name;
    EXPECT_TRUE(planes.snapshot() == before) << c.name << ": a caller byte changed";
  }
}

TEST(BadInput, ErrorRingIgnoresANullText)
{
  // The message ring is cleared before and after, so this test's text neither depends on other
  // tests nor reaches them.
  clearErrMsg();
  copyErrMsg("abc");
  // A null text adds nothing, so the last stored message stays "abc".
  copyErrMsg(nullptr);
  EXPECT_STREQ(getErrMsg(), "abc");
  clearErrMsg();
}

// ---- Smart paint and the older request path ----------------------------------------------------

// A smart-paint request over the planes (view as the image, wide as aux), spoiled by `spoil`;
// `init` calls zoInit_Mask with two strokes across the plane instead.
int smartPaint(Planes& p, void (*spoil)(ZOPSStructMsk2&), bool init = false)
{
  ZOPSStructMsk2 r;
  // The layout matches the compute requests but has no output plane, and recoverAfter stays 0.
  std::memset(&r, 0, sizeof r);
  r.image = p.view.plane();
  r.imageStride = 4 * kW + 3;
  r.map = p.map.plane();
  r.mapStride = kW + 3;
  r.aux = p.wide.plane();
  r.auxStride = 2 * kW + 3;
  r.width = r.roiWidth = kW;
  r.height = r.roiHeight = kH;
  spoil(r);
  // Every init case passes the same fixed arguments besides the request.
  if (init) return zoInit_Mask(&r, 0, 0, 255, kW, kH, 0, kW, 0, 1, 0, kH, 0, 0, 0, 0);
  // The smart-paint cases all use 2 and 1.0f, so only the request fields differ.
  return zoSmartPaintAlphaSmooth(&r, 2, 1.0f);
}

// An older request over the planes (view, colours and map as the colour planes with the map's
// stride, wide as the mask), spoiled by `spoil`.
int maskAlpha(Planes& p, void (*spoil)(ZOPSStructMsk&, uint8_t**&), float load = 0.0f, int fg = 255,
              int bg = 0)
{
  // All three plane pointers are read with the map's stride kW + 3. Rows of that length fit inside
  // each storage, including those of the 4-byte planes.
  uint8_t* planes[3] = {p.view.plane(), p.colours.plane(), p.map.plane()};
  // The array pointer is passed to `spoil` by reference, so a case can null the array itself or
  // change one of its entries.
  uint8_t** planeArray = planes;
  ZOPSStructMsk r;
  std::memset(&r, 0, sizeof r);
  r.planeStride = kW + 3;
  r.mask = p.wide.plane();
  r.maskStride = 2 * kW + 3;
  r.width = kW;
  r.height = kH;
  spoil(r, planeArray);
  // This is assigned after `spoil`, so a nulled array reaches the entry.
  r.planes = planeArray;
  // Load, fg and bg come from the arguments and default to 0, 255 and 0. The remaining arguments
  // are fixed.
  return zoMaskAlpha(&r, 0, load, fg, bg, 255, 0, 0);
}

// These are the cases for smart paint, zoInit_Mask and zoMaskAlpha, run the same way as badCalls.
std::vector<BadCall> smartPaintAndOlderBadCalls()
{
  using Old = ZOPSStructMsk;
  // The infinite-load case captures this by copy.
  const float inf = std::numeric_limits<float>::infinity();
  return {
      // zoSmartPaintAlphaSmooth
      {"smart: null request", [](Planes&) { return zoSmartPaintAlphaSmooth(nullptr, 1, 1.0f); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: null image",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.image = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: null map",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.map = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: null aux",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.aux = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: negative width",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.width = -kW; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: map stride under a row",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.mapStride = kW - 1; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: image stride under a row",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.imageStride = kW; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: region right of the photo",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.roiX = kW; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: negative region height",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.roiHeight = -1; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"smart: empty region",
       [](Planes& p) { return smartPaint(p, [](ZOPSStructMsk2& r) { r.roiHeight = 0; }); },
       ZO_ERR_NO_MARKS},
      {"smart: empty photo, null planes",
       [](Planes& p) {
         // Height 0 with image, map and aux all null gives ZO_ERR_NO_MARKS, the same code as an
         // empty region.
         return smartPaint(p, [](ZOPSStructMsk2& r) {
           r.height = 0;
           r.image = r.map = r.aux = nullptr;
         });
       },
       ZO_ERR_NO_MARKS},
      // zoInit_Mask: refused before anything is drawn
      {"init: null request",
       [](Planes&) { return zoInit_Mask(nullptr, 0, 0, 255, 5, 5, 0, 1, 1, 1, 2, 2, 0, 0, 0, 0); },
       ZO_ERR_BAD_ARGUMENT},
      {"init: null aux",
       [](Planes& p) {
         // Init refuses a null aux before any stroke is drawn.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.aux = nullptr; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: aux stride under a row",
       [](Planes& p) {
         // An aux stride of 1 byte is far under the 2 * kW + 3 the other cases use.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.auxStride = 1; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: negative height",
       [](Planes& p) {
         // The most negative height is refused before drawing.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.height = INT_MIN; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: region above the photo",
       [](Planes& p) {
         // roiY of -kH puts the whole region above the photo.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.roiY = -kH; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: empty region",
       [](Planes& p) {
         // An empty region gives ZO_ERR_NO_MARKS rather than ZO_ERR_BAD_ARGUMENT.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.roiWidth = 0; }, true);
       },
       ZO_ERR_NO_MARKS},
      // zoMaskAlpha
      {"older: null record",
       [](Planes&) { return zoMaskAlpha(nullptr, 0, 0.0f, 255, 0, 255, 0, 0); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: null plane array",
       [](Planes& p) { return maskAlpha(p, [](Old&, uint8_t**& a) { a = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: null plane",
       [](Planes& p) { return maskAlpha(p, [](Old&, uint8_t**& a) { a[2] = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: null mask",
       [](Planes& p) { return maskAlpha(p, [](Old& r, uint8_t**&) { r.mask = nullptr; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: negative width",
       [](Planes& p) { return maskAlpha(p, [](Old& r, uint8_t**&) { r.width = -1; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: negative height",
       [](Planes& p) { return maskAlpha(p, [](Old& r, uint8_t**&) { r.height = INT_MIN; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: plane stride under a row",
       [](Planes& p) { return maskAlpha(p, [](Old& r, uint8_t**&) { r.planeStride = kW - 1; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: mask stride under a row",
       [](Planes& p) { return maskAlpha(p, [](Old& r, uint8_t**&) { r.maskStride = -3; }); },
       ZO_ERR_BAD_ARGUMENT},
      {"older: fg equal to bg",
       [](Planes& p) {
         // fg must be above bg, so 90 and 90 are refused.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 90, 90);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: fg below bg",
       [](Planes& p) {
         // An fg of 10 under a bg of 200 is refused as well.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 10, 200);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: fg above 255",
       [](Planes& p) {
         // An fg of 256 is outside the 8-bit range.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 256, 0);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: bg below 0",
       [](Planes& p) {
         // A bg of -1 is below that range.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 255, -1);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: load not a number",
       [=](Planes& p) {
         // A NaN load is refused, as are the negative and infinite loads that follow; the default
         // load of 0 passes.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, kNaN);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: negative load",
       [](Planes& p) {
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, -1.0f);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: infinite load",
       [=](Planes& p) {
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, inf);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: empty image, null planes",
       [](Planes& p) {
         // An empty image with a null mask and a null plane array returns ZO_OK, where the
         // smart-paint empty photo gives ZO_ERR_NO_MARKS.
         return maskAlpha(p, [](Old& r, uint8_t**& a) {
           r.width = 0;
           r.mask = nullptr;
           a = nullptr;
         });
       },
       ZO_OK},
  };
}

TEST(BadInput, SmartPaintAndOlderRequestRefuseCleanlyAndWriteNothing)
{
  // The second table runs like the first: fresh planes for each case and a full snapshot
  // comparison.
  for (const BadCall& c : smartPaintAndOlderBadCalls()) {
    Planes planes;
    const std::vector<uint8_t> before = planes.snapshot();
    EXPECT_EQ(c.call(planes), c.expected) << c.name;
    EXPECT_TRUE(planes.snapshot() == before) << c.name << ": a caller byte changed";
  }
}

}  // namespace
