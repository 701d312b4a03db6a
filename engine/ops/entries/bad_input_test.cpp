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

#include "image/img.h"
#include "zoipellix40.h"

namespace {

// The plane is 8 by 6 pixels, small enough that every caller byte can be copied before each call
// and compared after it.
constexpr int kW = 8;
constexpr int kH = 6;
// Guard bytes sit before the first row and after the last; for 4-byte pixels a guarded buffer
// holds 2 * 64 + 35 * 6 = 338 bytes.
constexpr int kGuard = 64;

// A plane of kW x kH pixels of `pixelBytes` bytes, rows 3 bytes longer than needed, between
// two guard zones. Every byte, the plane's included, starts as a known pattern.
struct Guarded {
  // stride is in bytes: 8 * 4 + 3 = 35 for the view and colours, 8 + 3 = 11 for the map and 8 * 2
  // + 3 = 19 for the 2-byte wide plane. The 3 spare bytes at the end of each row lie between rows
  // and are checked like the guards.
  int pixelBytes, stride;
  std::vector<uint8_t> storage;
  explicit Guarded(int bytes)
      : pixelBytes(bytes),
        stride(kW * bytes + 3),
        storage(2 * kGuard + static_cast<size_t>(stride) * kH)
  {
    // The fill i * 7 + 3 is taken modulo 256 by the cast. Because 7 and 256 share no factor, any
    // 256 bytes in a row all differ, so a byte copied or shifted to a nearby place shows up as a
    // change.
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  // Pixels start right after the leading guard zone, so a write even one byte before the first row
  // lands in guard bytes that the snapshot covers.
  uint8_t* plane() { return storage.data() + kGuard; }
};

// Holds every buffer one call can reach. Each case builds its own instance, so bytes written by
// one case cannot change what the next case starts from.
struct Planes {
  Guarded view{4}, colours{4}, map{1}, wide{2};
  uint8_t background[3] = {100, 100, 100};
  // Each field starts at 9 so floodFill can see whether the entry cleared the rectangle. The
  // rectangle is left out of the snapshot because a refusal is expected to write it.
  ZoRect rect{9, 9, 9, 9};
  // Filled with -7 so that any write of a result through the six pointers zoMaskBBox receives
  // shows as a change.
  int32_t box[6] = {-7, -7, -7, -7, -7, -7};
  // Joins the four guarded buffers, guards and padding included, in a fixed order. Each box entry
  // then adds one byte, its low byte, which is 249 for -7.
  std::vector<uint8_t> snapshot() const
  {
    std::vector<uint8_t> all;
    for (const Guarded* g : {&view, &colours, &map, &wide})
      all.insert(all.end(), g->storage.begin(), g->storage.end());
    for (int32_t v : box) all.push_back(static_cast<uint8_t>(v));
    return all;
  }
};

// For cases that expect this value, the code check always passes and only the byte comparison
// decides them.
constexpr int kNoResult = 12345;  // entries without a result report this
// Passed as the blend ratio, the desaturation amount and the older request's load. Only the last
// two have a code with which to report a refusal.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One case: a label printed with any failure, a call that receives freshly built planes, and the
// code it must return.
struct BadCall {
  std::string name;
  std::function<int(Planes&)> call;
  int expected;
};

// Every numeric setting of zoShowImageAlpha is fixed, so each case differs only in planes,
// strides, size, mode, background and checker.
int showAlpha(Planes&, uint8_t* view, int viewStride, int w, int h, const uint8_t* map,
              int mapStride, int mode = ZO_VIEW_KEEP, const uint8_t* bg = nullptr, int checker = 1)
{
  return zoShowImageAlpha(view, viewStride, w, h, 0, 0, 0.5f, 1.0f, map, mapStride, 200, 50, 2,
                          mode, bg, checker);
}

// zoShowKeepBlend returns nothing, so this wrapper reports kNoResult and the case depends entirely
// on no caller byte changing.
int keepBlend(uint8_t* view, int viewStride, int w, int h, const uint8_t* colours,
              int coloursStride, float ratio = 0.5f)
{
  zoShowKeepBlend(view, viewStride, w, h, colours, coloursStride, ratio, nullptr, 0);
  return kNoResult;
}

// The OR of the four fields is zero only when each field is zero. If any field still holds a
// nonzero value, such as the starting 9s, the wrapper returns 999, which no case expects. A
// refusal that leaves the rectangle uncleared therefore fails.
int floodFill(Planes& p, uint8_t* map, int stride, int w, int h, int x, int y)
{
  const int r = zoFloodFillAlpha(map, stride, w, h, x, y, 0, 0, ZO_PAINT_CUT, 0, &p.rect);
  // Every refusal reports an empty rectangle.
  return (p.rect.x | p.rect.y | p.rect.width | p.rect.height) == 0 ? r : 999;
}

// Passes pointers to all six box entries. nullX replaces only the first with null, and the case
// then expects a refusal with all six entries still -7.
int maskBox(Planes& p, int is16, const void* plane, int stride, int w, int h, bool nullX = false)
{
  return zoMaskBBox(is16, plane, stride, w, h, nullX ? nullptr : &p.box[0], &p.box[1], &p.box[2],
                    &p.box[3], &p.box[4], &p.box[5], 0, 255, 1);
}

// A compute over the planes (view as the image, colours as the output, wide as aux), spoiled by
// `spoil` before the call; `inner` calls the entry without progress.
int compute(Planes& p, void (*spoil)(ZOPSStructMsk2&), bool inner = false)
{
  // The memset zeroes every field not set below, the region origin included, so each spoil changes
  // one thing in a request that is otherwise the same every time.
  ZOPSStructMsk2 r;
  std::memset(&r, 0, sizeof r);
  r.image = p.view.plane();
  // The strides match the Guarded rows: 35 bytes for the 4-byte view and colours, 11 for the map
  // and 19 for the 2-byte aux.
  r.imageStride = 4 * kW + 3;
  r.map = p.map.plane();
  r.mapStride = kW + 3;
  r.output = p.colours.plane();
  r.outputStride = 4 * kW + 3;
  r.aux = p.wide.plane();
  r.auxStride = 2 * kW + 3;
  // The region covers the whole 8 by 6 photo unless spoil moves or resizes it.
  r.width = r.roiWidth = kW;
  r.height = r.roiHeight = kH;
  // The recovery-without-output case nulls output while this stays 1, and expects
  // ZO_ERR_BAD_ARGUMENT.
  r.recoverAfter = 1;
  // spoil runs after every field is set, so its change is the one the entry sees.
  spoil(r);
  // Both entries receive the same request and the same second argument 1; only the inner flag
  // chooses between them.
  return inner ? zoKeepCutToAlpha_imp(&r, 1) : zoKeepCutToAlpha(&r, 1);
}

std::vector<BadCall> badCalls()
{
  // vs is 4 * 8 + 3 = 35 and ms is 8 + 3 = 11, the valid strides of the view and map buffers.
  const int vs = 4 * kW + 3;  // view stride
  const int ms = kW + 3;      // map stride
  // The lambdas capture only the two strides and reach the buffers through their argument, so each
  // case runs against whatever fresh Planes the test loop passes in.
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
         // 4 * kW - 1 is 31 bytes, one short of an 8-pixel row of 4-byte pixels.
         return showAlpha(p, p.view.plane(), 4 * kW - 1, kW, kH, p.map.plane(), ms);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"show: negative view stride",
       [=](Planes& p) { return showAlpha(p, p.view.plane(), -vs, kW, kH, p.map.plane(), ms); },
       ZO_ERR_BAD_ARGUMENT},
      {"show: map stride under a row",
       [=](Planes& p) {
         // A map stride of 7 is one byte short of the 8-byte map row. This case runs in the trimap
         // mode.
         return showAlpha(p, p.view.plane(), vs, kW, kH, p.map.plane(), kW - 1, ZO_VIEW_TRIMAP);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"show: no background colour",
       [=](Planes& p) {
         // The cut mode with a null background and checker 0x100 must be refused with the
         // bad-argument code.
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
         // 4 * kW - 4 is 28 bytes, one 4-byte pixel short of a row. The blend has no code to
         // report, so it must simply write nothing.
         return keepBlend(p.view.plane(), vs, kW, kH, p.colours.plane(), 4 * kW - 4);
       },
       kNoResult},
      {"blend: ratio not a number",
       [=](Planes& p) {
         // A NaN ratio with otherwise valid planes must leave the view exactly as it was.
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
         // The most negative int as the height must be refused the same way as -1.
         return zoDesaturation(p.view.plane(), vs, kW, INT_MIN, p.map.plane(), ms, 0.5f);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: zero width",
       [=](Planes& p) {
         // A zero width is accepted with ZO_OK and must still write nothing.
         return zoDesaturation(p.view.plane(), vs, 0, kH, p.map.plane(), ms, 0.5f);
       },
       ZO_OK},
      {"desaturate: stride under a row",
       [=](Planes& p) {
         // A stride of 8 is a quarter of the 32 bytes an 8-pixel row of 4-byte pixels needs.
         return zoDesaturation(p.view.plane(), kW, kW, kH, p.map.plane(), ms, 0.5f);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: map stride under a row",
       [=](Planes& p) {
         // A map stride of 1 against an 8-byte map row.
         return zoDesaturation(p.view.plane(), vs, kW, kH, p.map.plane(), 1, 0.5f);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"desaturate: amount not a number",
       [=](Planes& p) {
         // Here a NaN amount is refused with ZO_ERR_BAD_ARGUMENT, unlike the blend ratio above,
         // which has no code to return.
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
         // x runs from INT_MIN to INT_MAX, a span that does not fit in an int. Both ends lie on
         // row INT_MIN, so the whole stroke is far above the plane. The call returns ZO_OK and no
         // byte may change.
         return zoDrawLine8u(p.map.plane(), ms, kW, kH, INT_MIN, INT_MIN, INT_MAX, INT_MIN, 5, 1,
                             0);
       },
       ZO_OK},
      {"line: extreme points below",
       [=](Planes& p) {
         // The same case on the far side: both ends on row INT_MAX, x running from INT_MAX back to
         // INT_MIN, with radius 0.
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
         // The rectangle pointer is passed as null directly rather than through floodFill, and the
         // seed row 99 lies past the 6 rows. The code must still be ZO_ERR_SEED_OUTSIDE.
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
         // The _imp entry on its own must refuse a null image with ZO_ERR_BAD_ARGUMENT.
         return compute(
             p, [](ZOPSStructMsk2& r) { r.image = nullptr; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"compute inner: empty photo, null planes",
       [=](Planes& p) {
         // A zero-width photo with null image and map gives ZO_ERR_NO_MARKS rather than the
         // bad-argument code, so the inner entry judges the empty size before the null planes.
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

// Each case is checked twice: its return code, then every byte of every buffer against a copy
// taken just before the call.
TEST(BadInput, EveryEntryRefusesCleanlyAndWritesNothing)
{
  for (const BadCall& c : badCalls()) {
    // A fresh Planes restores the fill pattern, the -7 box and the 9 rectangle for each case.
    Planes planes;
    const std::vector<uint8_t> before = planes.snapshot();
    EXPECT_EQ(c.call(planes), c.expected) << c.name;
    // The whole snapshot is compared at once: a single changed guard, padding or pixel byte fails
    // the case, and the message names it.
    EXPECT_TRUE(planes.snapshot() == before) << c.name << ": a caller byte changed";
  }
}

// Checks that passing null text to copyErrMsg leaves the stored message unchanged.
TEST(BadInput, ErrorRingIgnoresANullText)
{
  // Clearing first keeps the result independent of messages left by earlier tests.
  clearErrMsg();
  copyErrMsg("abc");
  copyErrMsg(nullptr);
  // The earlier "abc" must still be the message after the null copy.
  EXPECT_STREQ(getErrMsg(), "abc");
  // Cleared again so later tests do not start with "abc".
  clearErrMsg();
}

// ---- Smart paint and the older request path ----------------------------------------------------

// A smart-paint request over the planes (view as the image, wide as aux), spoiled by `spoil`;
// `init` calls zoInit_Mask with two strokes across the plane instead.
int smartPaint(Planes& p, void (*spoil)(ZOPSStructMsk2&), bool init = false)
{
  // Laid out like compute's request, except that output and recoverAfter stay zero from the
  // memset.
  ZOPSStructMsk2 r;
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
  // zoInit_Mask gets the spoilt request and fixed stroke numbers. Its cases expect a refusal with
  // no byte changed, so nothing may be drawn before the arguments are checked.
  if (init) return zoInit_Mask(&r, 0, 0, 255, kW, kH, 0, kW, 0, 1, 0, kH, 0, 0, 0, 0);
  // Otherwise the request goes to zoSmartPaintAlphaSmooth with 2 and 1.0f.
  return zoSmartPaintAlphaSmooth(&r, 2, 1.0f);
}

// An older request over the planes (view, colours and map as the colour planes with the map's
// stride, wide as the mask), spoiled by `spoil`.
int maskAlpha(Planes& p, void (*spoil)(ZOPSStructMsk&, uint8_t**&), float load = 0.0f, int fg = 255,
              int bg = 0)
{
  // View, colours and map serve as the three colour planes. planeStride 11 fits inside each of
  // their rows, since the view and colours rows are 35 bytes.
  uint8_t* planes[3] = {p.view.plane(), p.colours.plane(), p.map.plane()};
  // spoil takes this pointer by reference, so it can replace the whole array with null or, through
  // it, change a single entry.
  uint8_t** planeArray = planes;
  ZOPSStructMsk r;
  std::memset(&r, 0, sizeof r);
  r.planeStride = kW + 3;
  r.mask = p.wide.plane();
  r.maskStride = 2 * kW + 3;
  r.width = kW;
  r.height = kH;
  spoil(r, planeArray);
  // planes is set only after spoil has run, so a null array chosen by spoil is what the entry
  // receives.
  r.planes = planeArray;
  // load defaults to 0, fg to 255 and bg to 0. The load, fg and bg cases pass their own values,
  // and the last three arguments are fixed.
  return zoMaskAlpha(&r, 0, load, fg, bg, 255, 0, 0);
}

// The second table covers smart paint, zoInit_Mask and the older ZOPSStructMsk request, with each
// record built as a valid baseline and then spoilt.
std::vector<BadCall> smartPaintAndOlderBadCalls()
{
  using Old = ZOPSStructMsk;
  // Positive infinity, captured by value in the infinite-load case.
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
         // A zero height with image, map and aux all null gives ZO_ERR_NO_MARKS, so the empty size
         // is judged before the pointers.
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
         // A null aux reaching zoInit_Mask must be refused before any stroke is drawn.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.aux = nullptr; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: aux stride under a row",
       [](Planes& p) {
         // An aux stride of 1 against the 16 bytes an 8-pixel row of 2-byte values needs.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.auxStride = 1; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: negative height",
       [](Planes& p) {
         // The most negative int as the height, through zoInit_Mask.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.height = INT_MIN; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: region above the photo",
       [](Planes& p) {
         // roiY of -6 places the whole 6-row region above the photo.
         return smartPaint(
             p, [](ZOPSStructMsk2& r) { r.roiY = -kH; }, true);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"init: empty region",
       [](Planes& p) {
         // An empty region gives ZO_ERR_NO_MARKS, as it does for zoSmartPaintAlphaSmooth.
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
         // fg and bg both 90 are refused.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 90, 90);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: fg below bg",
       [](Planes& p) {
         // fg 10 below bg 200 is refused as well. Together with the equal case, this covers every
         // order of the two values except fg above bg.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 10, 200);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: fg above 255",
       [](Planes& p) {
         // fg of 256 is one past the byte range.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 256, 0);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: bg below 0",
       [](Planes& p) {
         // bg of -1 is one below the byte range.
         return maskAlpha(
             p, [](Old&, uint8_t**&) {}, 0.0f, 255, -1);
       },
       ZO_ERR_BAD_ARGUMENT},
      {"older: load not a number",
       [=](Planes& p) {
         // A NaN load is refused. The -1 and infinity cases below cover a negative and a
         // non-finite load.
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
         // A zero width with a null mask and a null plane array is accepted with ZO_OK, so the
         // empty size is judged before the null pointers.
         return maskAlpha(p, [](Old& r, uint8_t**& a) {
           r.width = 0;
           r.mask = nullptr;
           a = nullptr;
         });
       },
       ZO_OK},
  };
}

// The same loop as the first test, over the smart-paint and older-request cases.
TEST(BadInput, SmartPaintAndOlderRequestRefuseCleanlyAndWriteNothing)
{
  for (const BadCall& c : smartPaintAndOlderBadCalls()) {
    Planes planes;
    const std::vector<uint8_t> before = planes.snapshot();
    EXPECT_EQ(c.call(planes), c.expected) << c.name;
    EXPECT_TRUE(planes.snapshot() == before) << c.name << ": a caller byte changed";
  }
}

// ---- Image utilities and background composition ------------------------------------------
// Engine images are headers over guarded buffers: a bad call returns its code (or does nothing
// where it has no result) and leaves every byte of every buffer, guard zones included, as it was.

constexpr int kUW = 6;
// The images are 6 by 5 pixels, and each row has 3 spare pixels of padding per channel.
constexpr int kUH = 5;
// For floats, 16 elements are 64 bytes on each side.
constexpr int kUGuard = 16;  // elements before and after the rows

// n is the number of interleaved channels. kStrideElems is (6 + 3) * n elements: 9 for one
// channel, 27 for three, 36 for four.
template <class T, int n = 1>
struct GuardedImage {
  static constexpr int kStrideElems = (kUW + 3) * n;
  std::vector<T> storage;
  // 2 * 16 + stride * 5 elements; for one float channel that is 32 + 45 = 77.
  GuardedImage() : storage(2 * kUGuard + kStrideElems * kUH)
  {
    // Taking the pattern modulo 101 keeps every value within 0..100, which every element type used
    // here holds exactly.
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<T>((i * 7 + 3) % 101);
  }
  T* plane() { return storage.data() + kUGuard; }
  // Stride in bytes, as headers and entries take it: 36 for one float channel, 108 for three, 18
  // for shorts, 54 for three shorts, 36 for four bytes and 9 for one byte.
  static constexpr int stride() { return kStrideElems * static_cast<int>(sizeof(T)); }
  void append(std::vector<uint8_t>& out) const
  {
    // The snapshot works on raw bytes, so float buffers are compared bit for bit rather than by
    // float equality.
    const auto* b = reinterpret_cast<const uint8_t*>(storage.data());
    out.insert(out.end(), b, b + storage.size() * sizeof(T));
  }
};

// Holds every buffer the utility cases can reach, plus the weights, sigma and radius arrays that
// some entries read.
struct UtilityPlanes {
  GuardedImage<float> f[4];
  GuardedImage<float, 3> f3[5];
  GuardedImage<short> s[3];
  GuardedImage<short, 3> host16;
  GuardedImage<uint8_t, 4> out, bg;
  GuardedImage<uint8_t> bytes;
  float weights[5] = {1, 2, 3, 2, 1};
  float sigma[3] = {1, 2, 3};
  int radius[4] = {1, 2, 3, 4};
  // Order: the float planes, the three-channel float images, the short planes, the 16-bit host
  // buffer, output and background, the byte plane, then sigma.
  std::vector<uint8_t> snapshot() const
  {
    std::vector<uint8_t> all;
    for (const auto& g : f) g.append(all);
    for (const auto& g : f3) g.append(all);
    for (const auto& g : s) g.append(all);
    for (const auto* g : {&host16}) g->append(all);
    for (const auto* g : {&out, &bg}) g->append(all);
    bytes.append(all);
    // Each sigma value enters as one byte, 1, 2 and 3 here. Weights and radius are not part of the
    // snapshot.
    for (float v : sigma) all.push_back(static_cast<uint8_t>(v));
    return all;
  }
};

// A header over plane k of `g` with the given size and stride (default: the whole plane).
template <class T>
GIMG<T> header(GuardedImage<T>& g, int w = kUW, int h = kUH, int stride = GuardedImage<T>::stride())
{
  // Passing a smaller w or h gives the mismatched planes some cases need; passing a smaller stride
  // gives the short-stride cases.
  return GIMG<T>(w, h, g.plane(), stride);
}
// A header whose pixels are missing (null) over a plane of positive size.
template <class T>
GIMG<T> nullHeader(GuardedImage<T>& g)
{
  // A full header is built first, so the size and stride stay valid and only the two pixel
  // pointers are missing.
  GIMG<T> h = header(g);
  h.data = h.roiData = nullptr;
  return h;
}

// Plays the same role as BadCall, over the utility planes.
struct UtilityCall {
  std::string name;
  std::function<int(UtilityPlanes&)> call;
  int expected;
};

// Three float headers; plane `bad` replaced by `spoilt` when it is 0 to 2.
int floatPlanes(UtilityPlanes& u, int (*fn)(GIMG<float>**), GIMG<float> spoilt, int bad)
{
  // Three valid float headers over f[0], f[1] and f[2]. spoilt is a by-value parameter, so the
  // address stored in p stays valid until fn returns.
  GIMG<float> a = header(u.f[0]), b = header(u.f[1]), c = header(u.f[2]);
  GIMG<float>* p[3] = {&a, &b, &c};
  // A negative bad leaves all three headers valid.
  if (bad >= 0) p[bad] = &spoilt;
  return fn(p);
}

int shortPlanesCall(UtilityPlanes& u, const std::function<int(GIMG<short>**)>& fn,
                    GIMG<short>* spoilt = nullptr, int bad = -1)
{
  // Here the replacement is a pointer, so a case that sets bad and leaves spoilt null hands the
  // entry a null plane, as in the yuv-back case.
  GIMG<short> a = header(u.s[0]), b = header(u.s[1]), c = header(u.s[2]);
  GIMG<short>* p[3] = {&a, &b, &c};
  if (bad >= 0) p[bad] = spoilt;
  return fn(p);
}

int sepFloat(UtilityPlanes& u, const float* src, int srcStep, ZoSize size, int mode,
             int dstStep = GuardedImage<float>::stride())
{
  // The kernel 1, 2, 1 is used for rows and columns, 3 taps each. The result always goes to f[1],
  // with 0.5f passed last.
  const float k[3] = {1, 2, 1};
  return ippSepFilter(src, srcStep, u.f[1].plane(), dstStep, size, k, 3, k, 3, mode, 0.5f);
}

int sepShort(UtilityPlanes& u, int mode, short divisor, int srcStep = GuardedImage<short>::stride())
{
  // The 16-bit form also takes a short 0 and the divisor. Source is s[0], destination s[1], and
  // the size is always 6 by 5.
  const short k[3] = {1, 2, 1};
  return ippSepFilter(u.s[0].plane(), srcStep, u.s[1].plane(), GuardedImage<short>::stride(),
                      ZoSize{kUW, kUH}, k, 3, k, 3, mode, short{0}, divisor);
}

int load(UtilityPlanes&, uint8_t* out, int outStride, const uint8_t* map, const uint8_t* bg,
         int bgStride, int bgW, int bgH)
{
  // The map stride is 9 bytes, one byte per pixel, and 200 and 50 are fixed. Cases vary the
  // output, map, background pointer, background stride and background size.
  return zoLoadBackground(out, outStride, kUW, kUH, map, GuardedImage<uint8_t>::stride(), 200, 50,
                          bg, bgStride, bgW, bgH);
}

int show(UtilityPlanes& u, const uint8_t* map, int bgStride, double angle, double scale)
{
  // zoShowImageComposition returns nothing. Its cases pass only when out and every other buffer
  // come through unchanged.
  zoShowImageComposition(u.out.plane(), GuardedImage<uint8_t, 4>::stride(), kUW, kUH, map,
                         GuardedImage<uint8_t>::stride(), angle, scale, 200, 50, u.bg.plane(),
                         bgStride, kUW, kUH, 0, 0);
  return kNoResult;
}

std::vector<UtilityCall> utilityCalls()
{
  using G = GuardedImage<float>;
  using S = GuardedImage<short>;
  using B = GuardedImage<uint8_t>;
  using B4 = GuardedImage<uint8_t, 4>;
  // Short name for the code that most utility cases expect.
  const int bad = ZO_ERR_BAD_ARGUMENT;
  return {
      // guassFilter
      {"gauss: null pixels",
       [](UtilityPlanes& u) {
         // The header keeps its 6 by 5 size but has null pixels.
         auto h = nullHeader(u.f[0]);
         return guassFilter(h, 2, 2);
       },
       bad},
      {"gauss: negative width",
       [](UtilityPlanes& u) {
         auto h = header(u.f[0], -1);
         return guassFilter(h, 2, 2);
       },
       bad},
      {"gauss: zero height",
       [](UtilityPlanes& u) {
         // A zero height returns 0 rather than the bad-argument code.
         auto h = header(u.f[0], kUW, 0);
         return guassFilter(h, 2, 2);
       },
       0},
      {"gauss: short stride",
       [](UtilityPlanes& u) {
         // 4 * 6 - 4 is 20 bytes, one float short of a 24-byte row.
         auto h = header(u.f[0], kUW, kUH, 4 * kUW - 4);
         return guassFilter(h, 2, 2);
       },
       bad},
      // FilterGauss5f_inPlace
      {"gauss5: null planes",
       [](UtilityPlanes& u) {
         // A null plane array with a count of 5.
         return FilterGauss5f_inPlace(static_cast<GIMG<float>**>(nullptr), 5, u.weights);
       },
       bad},
      {"gauss5: null weights",
       [](UtilityPlanes& u) {
         auto a = header(u.f[0]);
         GIMG<float>* p[5] = {&a, &a, &a, &a, &a};
         // All five entries point at one valid header; only the weights are null.
         return FilterGauss5f_inPlace(p, 5, nullptr);
       },
       bad},
      {"gauss5: null plane",
       [](UtilityPlanes& u) {
         auto a = header(u.f[0]), b = header(u.f[1]);
         // One null entry among five otherwise valid ones.
         GIMG<float>* p[5] = {&a, &b, &a, nullptr, &b};
         return FilterGauss5f_inPlace(p, 5, u.weights);
       },
       bad},
      {"gauss5: mismatched plane",
       [](UtilityPlanes& u) {
         // c is one column narrower than a and b.
         auto a = header(u.f[0]), b = header(u.f[1]), c = header(u.f[2], kUW - 1);
         GIMG<float>* p[5] = {&a, &b, &a, &b, &c};
         return FilterGauss5f_inPlace(p, 5, u.weights);
       },
       bad},
      {"gauss5: negative count",
       [](UtilityPlanes& u) {
         // A count of -1 with a null array is refused with the bad-argument code.
         return FilterGauss5f_inPlace(static_cast<GIMG<float>**>(nullptr), -1, u.weights);
       },
       bad},
      {"gauss5 rgb: mismatched image",
       [](UtilityPlanes& u) {
         // Three-channel images over the f3 buffers, with b one row shorter than a.
         IMG3<float> a(kUW, kUH, u.f3[0].plane(), GuardedImage<float, 3>::stride());
         IMG3<float> b(kUW, kUH - 1, u.f3[1].plane(), GuardedImage<float, 3>::stride());
         IMG3<float>* p[5] = {&a, &a, &a, &a, &b};
         return FilterGauss5f_inPlace(p, 5, u.weights);
       },
       bad},
      // ippSepFilter
      {"sep: null source",
       [](UtilityPlanes& u) {
         // A null source gives ZO_SEP_ERR_NULL, the separable filter's own code, not
         // ZO_ERR_BAD_ARGUMENT.
         return sepFloat(u, nullptr, G::stride(), ZoSize{kUW, kUH}, 1);
       },
       ZO_SEP_ERR_NULL},
      {"sep: negative width",
       [](UtilityPlanes& u) {
         return sepFloat(u, u.f[0].plane(), G::stride(), ZoSize{-kUW, kUH}, 1);
       },
       ZO_SEP_ERR_SIZE},
      {"sep: zero height",
       [](UtilityPlanes& u) {
         // Unlike most entries in these tables, ippSepFilter reports a zero height as
         // ZO_SEP_ERR_SIZE.
         return sepFloat(u, u.f[0].plane(), G::stride(), ZoSize{kUW, 0}, 1);
       },
       ZO_SEP_ERR_SIZE},
      {"sep: short source stride",
       [](UtilityPlanes& u) {
         // 20 bytes against the 24 of a 6-float row.
         return sepFloat(u, u.f[0].plane(), 4 * kUW - 4, ZoSize{kUW, kUH}, 1);
       },
       ZO_SEP_ERR_STEP},
      {"sep: short destination stride",
       [](UtilityPlanes& u) {
         // A destination stride of 8 bytes holds only two floats.
         return sepFloat(u, u.f[0].plane(), G::stride(), ZoSize{kUW, kUH}, 1, 8);
       },
       ZO_SEP_ERR_STEP},
      {"sep: border mode 4",
       [](UtilityPlanes& u) {
         // Border mode 4 gives ZO_SEP_ERR_BORDER; the other sep cases pass mode 1.
         return sepFloat(u, u.f[0].plane(), G::stride(), ZoSize{kUW, kUH}, 4);
       },
       ZO_SEP_ERR_BORDER},
      {"sep 16-bit: border mode 4", [](UtilityPlanes& u) { return sepShort(u, 4, 1); },
       ZO_SEP_ERR_BORDER},
      {"sep 16-bit: divisor 0", [](UtilityPlanes& u) { return sepShort(u, 1, 0); },
       ZO_SEP_ERR_BAD_ARG},
      {"sep 16-bit: short stride", [](UtilityPlanes& u) { return sepShort(u, 1, 1, 2); },
       ZO_SEP_ERR_STEP},
      // medianFilter
      {"median16: null image",
       [](UtilityPlanes&) { return medianFilter(static_cast<GIMG<short>*>(nullptr), 1); }, bad},
      {"median16: short stride",
       [](UtilityPlanes& u) {
         // A stride of 2 bytes for a row of 6 shorts that needs 12.
         auto h = header(u.s[0], kUW, kUH, 2);
         return medianFilter(&h, 1);
       },
       bad},
      {"median16: negative height",
       [](UtilityPlanes& u) {
         auto h = header(u.s[0], kUW, -kUH);
         return medianFilter(&h, 1);
       },
       bad},
      {"median float: null radii",
       [](UtilityPlanes& u) {
         auto a = header(u.f[0]);
         GIMG<float>* p[1] = {&a};
         // A null radius array with one valid plane.
         return medianFilter(p, 1, 1.0f, 0.0f, nullptr);
       },
       bad},
      {"median float: mismatched plane",
       [](UtilityPlanes& u) {
         // b is two rows shorter than a.
         auto a = header(u.f[0]), b = header(u.f[1], kUW, kUH - 2);
         GIMG<float>* p[2] = {&a, &b};
         return medianFilter(p, 2, 1.0f, 0.0f, u.radius);
       },
       bad},
      {"median float: equal bounds",
       [](UtilityPlanes& u) {
         auto a = header(u.f[0]);
         GIMG<float>* p[1] = {&a};
         // Equal bounds of 0.5 and 0.5 are refused.
         return medianFilter(p, 1, 0.5f, 0.5f, u.radius);
       },
       bad},
      // ExtremeSharpen
      {"sharpen: null pixels",
       [](UtilityPlanes& u) {
         auto h = nullHeader(u.f[0]);
         return ExtremeSharpen(h, 2);
       },
       bad},
      {"sharpen: short stride",
       [](UtilityPlanes& u) {
         // A stride of 4 bytes holds a single float.
         auto h = header(u.f[0], kUW, kUH, 4);
         return ExtremeSharpen(h, 2);
       },
       bad},
      // kernels
      {"kernel: null float taps",
       [](UtilityPlanes&) {
         // No result is returned; the case passes only if nothing is written through the null
         // taps.
         computeGaussFilter(static_cast<float*>(nullptr), 5, 1.0f);
         return kNoResult;
       },
       kNoResult},
      {"kernel: null 16-bit taps",
       [](UtilityPlanes&) { return computeGaussFilter(static_cast<short*>(nullptr), 5, 1.0f, 9); },
       0},
      {"kernel: negative size",
       [](UtilityPlanes&) { return creatGaussian2D_8u(1.0f, -4) == nullptr ? 0 : 1; }, 0},
      {"kernel: sigma 0",
       [](UtilityPlanes&) { return creatGaussianMorph_32s(0.0f, 3, 9) == nullptr ? 0 : 1; }, 0},
      // colour conversions
      {"grey: null output",
       [](UtilityPlanes& u) {
         auto a = header(u.f[0]), b = header(u.f[1]), c = header(u.f[2]);
         GIMG<float>* p[3] = {&a, &b, &c};
         // RGB2Gray returns nothing, so a null output is judged only by the byte check.
         RGB2Gray(p, nullptr);
         return kNoResult;
       },
       kNoResult},
      {"grey: mismatched output",
       [](UtilityPlanes& u) {
         // g is 2 by 2 against 6 by 5 inputs, passed through the form that takes four headers.
         auto a = header(u.f[0]), b = header(u.f[1]), c = header(u.f[2]), g = header(u.f[3], 2, 2);
         RGB2Gray(a, b, c, g);
         return kNoResult;
       },
       kNoResult},
      {"ycbcr: null plane",
       [](UtilityPlanes& u) {
         // All three entries are null.
         GIMG<float>* p[3] = {nullptr, nullptr, nullptr};
         (void)u;
         return RGB2YCbCr(p, true);
       },
       bad},
      {"ycbcr back: mismatched plane",
       [](UtilityPlanes& u) {
         // Plane 2 is one column narrower; the conversion is called with false.
         return floatPlanes(
             u, [](GIMG<float>** p) { return YCbCr2RGB(p, false); }, header(u.f[3], kUW - 1), 2);
       },
       bad},
      {"hls: null pixels",
       [](UtilityPlanes& u) { return floatPlanes(u, RGB2HLS, nullHeader(u.f[3]), 1); }, bad},
      {"hls back: short stride",
       [](UtilityPlanes& u) { return floatPlanes(u, HLS2RGB, header(u.f[3], kUW, kUH, 8), 0); },
       bad},
      {"sign flip: null samples",
       [](UtilityPlanes&) {
         // Full size with null samples.
         ZoSize z{kUW, kUH};
         return zoIppi16sTo16u(nullptr, S::stride(), z);
       },
       bad},
      {"sign flip: negative size",
       [](UtilityPlanes& u) {
         ZoSize z{kUW, -1};
         return zoIppi16uTo16s(u.s[0].plane(), S::stride(), z);
       },
       bad},
      {"sign flip: short stride",
       [](UtilityPlanes& u) {
         ZoSize z{kUW, kUH};
         // A stride of 2 bytes against the 12 a row of 6 shorts needs.
         return zoIppi16sTo16u(u.s[0].plane(), 2, z);
       },
       bad},
      {"sign flip: zero width",
       [](UtilityPlanes& u) {
         ZoSize z{0, kUH};
         // A zero width returns 1 here, not the bad-argument code, and must write nothing.
         return zoIppi16sTo16u(u.s[0].plane(), S::stride(), z);
       },
       1},
      {"yuv: null buffer",
       [](UtilityPlanes& u) {
         return shortPlanesCall(u, [](GIMG<short>** p) {
           // A null byte buffer with stride 3 * 6 = 18, three bytes per pixel.
           return zoRGBToYUV(static_cast<unsigned char*>(nullptr), 3 * kUW, kUW, kUH, p);
         });
       },
       bad},
      {"yuv: short stride",
       [](UtilityPlanes& u) {
         return shortPlanesCall(u, [&u](GIMG<short>** p) {
           // 17 bytes, one short of the 18 a row needs.
           return zoRGBToYUV(u.bytes.plane(), 3 * kUW - 1, kUW, kUH, p);
         });
       },
       bad},
      {"yuv 16-bit: negative width",
       [](UtilityPlanes& u) {
         return shortPlanesCall(u, [&u](GIMG<short>** p) {
           // The 16-bit host buffer with its valid stride of 54 and a width of -1.
           return zoRGBToYUV(u.host16.plane(), GuardedImage<short, 3>::stride(), -1, kUH, p);
         });
       },
       bad},
      {"yuv: mismatched plane",
       [](UtilityPlanes& u) {
         // small is one row short and replaces plane 2. The call itself asks for only 1 by 1
         // pixels, yet the case still expects a refusal.
         auto small = header(u.s[2], kUW, kUH - 1);
         return shortPlanesCall(
             u, [&u](GIMG<short>** p) { return zoRGBToYUV(u.bytes.plane(), B::stride(), 1, 1, p); },
             &small, 2);
       },
       bad},
      {"yuv back: null plane",
       [](UtilityPlanes& u) {
         // With spoilt null and bad set to 1, the middle plane reaches the entry as null.
         return shortPlanesCall(
             u, [&u](GIMG<short>** p) { return zoYUVToRGB(p, u.bytes.plane(), B::stride(), 1, 1); },
             nullptr, 1);
       },
       bad},
      {"yuv back 16-bit: short stride",
       [](UtilityPlanes& u) {
         return shortPlanesCall(u, [&u](GIMG<short>** p) {
           // 6 * 6 - 2 = 34 bytes against the 36 that three 16-bit channels per pixel need.
           return zoYUVToRGB(p, u.host16.plane(), 6 * kUW - 2, kUW, kUH);
         });
       },
       bad},
      {"yuv planes: mismatched plane",
       [](UtilityPlanes& u) {
         // Plane 2 is one pixel wide against 6.
         auto small = header(u.s[2], 1, kUH);
         return shortPlanesCall(u, zoP3RGB2YUV, &small, 2);
       },
       bad},
      {"yuv planes back: null array", [](UtilityPlanes&) { return zoP3YUV2RGB(nullptr); }, bad},
      {"sigma: null output",
       [](UtilityPlanes& u) {
         // sigma is in the snapshot, so the input must come through unchanged even though the
         // output is null.
         zoSigmaRGBToYUV(u.sigma, nullptr);
         return kNoResult;
       },
       kNoResult},
      {"sigma inverse: null input",
       [](UtilityPlanes& u) {
         // A null input; sigma is the output here, and its bytes must stay as they were.
         zoSigmaRGBToYUV_inv(nullptr, u.sigma);
         return kNoResult;
       },
       kNoResult},
      // host-buffer packing
      {"pack: null buffer",
       [](UtilityPlanes& u) {
         // A null buffer, passed with 0 as the first argument.
         return shortPlanesCall(
             u, [](GIMG<short>** p) { return zoRGBPSToP3(0, nullptr, 3 * kUW, kUW, kUH, p); });
       },
       bad},
      {"pack: short stride",
       [](UtilityPlanes& u) {
         return shortPlanesCall(u, [&u](GIMG<short>** p) {
           // 35 bytes, one short of the 36 a 16-bit host row needs, passed with 1 as the first
           // argument.
           return zoRGBPSToP3(1, u.host16.plane(), 6 * kUW - 1, kUW, kUH, p);
         });
       },
       bad},
      {"pack: negative height",
       [](UtilityPlanes& u) {
         return shortPlanesCall(u, [&u](GIMG<short>** p) {
           // A height of -2, with the byte buffer as the destination.
           return zoRGBP3ToPS(p, 0, u.bytes.plane(), B::stride(), 1, -2);
         });
       },
       bad},
      {"pack: mismatched plane",
       [](UtilityPlanes& u) {
         // Plane 1 is two columns narrower; the call itself asks for only 1 by 1.
         auto small = header(u.s[1], kUW - 2, kUH);
         return shortPlanesCall(
             u,
             [&u](GIMG<short>** p) {
               return zoRGBP3ToPS(p, 0, u.bytes.plane(), B::stride(), 1, 1);
             },
             &small, 1);
       },
       bad},
      {"pack: zero width",
       [](UtilityPlanes& u) {
         // A zero width and zero stride with a null buffer return 1 and write nothing.
         return shortPlanesCall(
             u, [](GIMG<short>** p) { return zoRGBPSToP3(0, nullptr, 0, 0, kUH, p); });
       },
       1},
      {"channel: null buffer",
       [](UtilityPlanes& u) {
         auto h = header(u.s[0]);
         // A null buffer with a valid header.
         return zoPSGet1Ch(0, nullptr, 3 * kUW, kUW, kUH, h, 1);
       },
       bad},
      {"channel: null pixels",
       [](UtilityPlanes& u) {
         auto h = nullHeader(u.s[0]);
         // A valid buffer with a header whose pixels are null.
         return zoPSSet1Ch(0, u.bytes.plane(), B::stride(), 1, 1, h, 1);
       },
       bad},
      {"channel: short stride",
       [](UtilityPlanes& u) {
         auto h = header(u.s[0]);
         // A stride of 4 bytes for the 16-bit host buffer.
         return zoPSSet1Ch(1, u.host16.plane(), 4, kUW, kUH, h, 0);
       },
       bad},
      // drawing
      {"hline: null plane",
       [](UtilityPlanes&) { return drawHLine(nullptr, B::stride(), kUW, kUH, 0, 3, 1, 9); }, bad},
      {"hline: short stride",
       [](UtilityPlanes& u) { return drawHLine(u.bytes.plane(), kUW - 1, kUW, kUH, 0, 3, 1, 9); },
       bad},
      {"circle: negative width",
       [](UtilityPlanes& u) {
         // A width of -6 on the byte plane.
         return drawCircle(u.bytes.plane(), B::stride(), -kUW, kUH, 1, 1, 2, 9);
       },
       bad},
      {"circle: zero height",
       [](UtilityPlanes& u) {
         // A zero height returns 1 and draws nothing.
         return drawCircle(u.bytes.plane(), B::stride(), kUW, 0, 1, 1, 2, 9);
       },
       1},
      {"line: null plane",
       [](UtilityPlanes&) { return drawLineW(nullptr, B::stride(), kUW, kUH, 0, 0, 5, 5, 1, 9); },
       bad},
      {"line: outside the plane",
       [](UtilityPlanes& u) {
         // The segment runs from x -90 to 90 on rows -9 and -8, above the plane. It returns 1 and
         // may change no byte.
         return drawLineW(u.bytes.plane(), B::stride(), kUW, kUH, -90, -9, 90, -8, 3, 9);
       },
       1},
      {"line: extreme points and radius",
       [](UtilityPlanes& u) {
         // Both ends lie on row INT_MIN and x spans the whole int range, with INT_MAX / 2 as the
         // next-to-last argument. The call returns 1 and writes nothing.
         return drawLineW(u.bytes.plane(), B::stride(), kUW, kUH, INT_MIN, INT_MIN, INT_MAX,
                          INT_MIN, INT_MAX / 2, 9);
       },
       1},
      // background composition
      {"load: null output",
       [](UtilityPlanes& u) {
         // A null output with every other argument valid.
         return load(u, nullptr, B4::stride(), u.bytes.plane(), u.bg.plane(), B4::stride(), kUW,
                     kUH);
       },
       bad},
      {"load: null map",
       [](UtilityPlanes& u) {
         return load(u, u.out.plane(), B4::stride(), nullptr, u.bg.plane(), B4::stride(), kUW, kUH);
       },
       bad},
      {"load: null background",
       [](UtilityPlanes& u) {
         return load(u, u.out.plane(), B4::stride(), u.bytes.plane(), nullptr, B4::stride(), kUW,
                     kUH);
       },
       bad},
      {"load: short output stride",
       [](UtilityPlanes& u) {
         // 23 bytes, one short of a 24-byte row of 4-byte output pixels.
         return load(u, u.out.plane(), 4 * kUW - 1, u.bytes.plane(), u.bg.plane(), B4::stride(),
                     kUW, kUH);
       },
       bad},
      {"load: short background stride",
       [](UtilityPlanes& u) {
         // A background stride of 4 bytes holds a single pixel.
         return load(u, u.out.plane(), B4::stride(), u.bytes.plane(), u.bg.plane(), 4, kUW, kUH);
       },
       bad},
      {"load: negative background width",
       [](UtilityPlanes& u) {
         // A background width of -1.
         return load(u, u.out.plane(), B4::stride(), u.bytes.plane(), u.bg.plane(), B4::stride(),
                     -1, kUH);
       },
       bad},
      {"load: empty background",
       [](UtilityPlanes& u) {
         // A zero background width returns ZO_OK_LOADED, and the output must stay untouched.
         return load(u, u.out.plane(), B4::stride(), u.bytes.plane(), u.bg.plane(), B4::stride(), 0,
                     kUH);
       },
       ZO_OK_LOADED},
      {"show: null map", [](UtilityPlanes& u) { return show(u, nullptr, B4::stride(), 10, 1); },
       kNoResult},
      {"show: short background stride",
       [](UtilityPlanes& u) { return show(u, u.bytes.plane(), 3, 10, 1); }, kNoResult},
      {"show: scale 0",
       [](UtilityPlanes& u) { return show(u, u.bytes.plane(), B4::stride(), 10, 0); }, kNoResult},
      {"show: angle not a number",
       [](UtilityPlanes& u) { return show(u, u.bytes.plane(), B4::stride(), std::nan(""), 1); },
       kNoResult},
  };
}

// The same loop as the other two tests, over the image-utility and composition cases.
TEST(BadInput, ImageUtilitiesAndCompositionRefuseCleanlyAndWriteNothing)
{
  for (const UtilityCall& c : utilityCalls()) {
    UtilityPlanes planes;
    const std::vector<uint8_t> before = planes.snapshot();
    EXPECT_EQ(c.call(planes), c.expected) << c.name;
    EXPECT_TRUE(planes.snapshot() == before) << c.name << ": a byte changed";
  }
}

}  // namespace
