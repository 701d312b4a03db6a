// fake_engine.cpp - a stand-in for libzoipellix40 in the binding's tests.
//
// Built several times, each variant in its own folder: defining ZO_FAKE_OMIT_<entry> leaves that
// entry out of the variant. Every entry counts its calls and answers the scripted result; the
// request entries keep a copy of their request and report progress as the engine does
// (0, half and all of 1000000) when the request carries a callback and its data.
#define ZO_BUILDING_ENGINE
#include "zoipellix40.h"

#include <cstring>

namespace {

int32_t gResult = ZO_OK;
int32_t gCalls = 0;
int32_t gMode = -1;
ZOPSStructMsk2 gRequest;
ZoRect gEnlarged = {0, 0, 0, 0};

int32_t takeRequest(const ZOPSStructMsk2* request)
{
  ++gCalls;
  std::memcpy(&gRequest, request, sizeof gRequest);
  if (request->progProc && request->progData) {
    request->progProc(0, 1000000, request->progData);
    request->progProc(500000, 1000000, request->progData);
    request->progProc(1000000, 1000000, request->progData);
  }
  return gResult;
}

}  // namespace

extern "C" {

// Controls of the fake, reached by the tests through the loaded library.
ZO_API void zoFakeSetResult(int32_t result)
{
  gResult = result;
}
ZO_API void zoFakeSetEnlargedRegion(int32_t x, int32_t y, int32_t width, int32_t height)
{
  gEnlarged = {x, y, width, height};
}
ZO_API void zoFakeReset(void)
{
  gResult = ZO_OK;
  gCalls = 0;
  gMode = -1;
  gEnlarged = {0, 0, 0, 0};
  std::memset(&gRequest, 0, sizeof gRequest);
}
ZO_API int32_t zoFakeCalls(void)
{
  return gCalls;
}
ZO_API int32_t zoFakeLastMode(void)
{
  return gMode;
}
ZO_API const ZOPSStructMsk2* zoFakeLastRequest(void)
{
  return &gRequest;
}

#ifndef ZO_FAKE_OMIT_zoShowImageAlpha
ZO_API int32_t zoShowImageAlpha(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, float, float,
                                const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                const uint8_t*, int32_t)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoMaskBBox
ZO_API int32_t zoMaskBBox(int32_t, const void*, int32_t, int32_t, int32_t, int32_t*, int32_t*,
                          int32_t*, int32_t*, int32_t*, int32_t*, int32_t, int32_t, int32_t)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoKeepCutToAlpha
ZO_API int32_t zoKeepCutToAlpha(ZOPSStructMsk2* request, int32_t mode)
{
  gMode = mode;
  const int32_t result = takeRequest(request);
  if (gEnlarged.width > 0) {
    request->roiX = gEnlarged.x;
    request->roiY = gEnlarged.y;
    request->roiWidth = gEnlarged.width;
    request->roiHeight = gEnlarged.height;
  }
  return result;
}
#endif

#ifndef ZO_FAKE_OMIT_zoFloodFillAlpha
ZO_API int32_t zoFloodFillAlpha(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, uint8_t, int32_t, ZoRect*)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoDrawLine8u
ZO_API int32_t zoDrawLine8u(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t, uint8_t, uint8_t)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoScaleAlpha
ZO_API int32_t zoScaleAlpha(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t,
                            int32_t)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoHairSelect
ZO_API int32_t zoHairSelect(const ZOPSStructMsk2*, int32_t, int32_t, int32_t, int32_t, int32_t)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoColorRangeSelect
ZO_API int32_t zoColorRangeSelect(const ZOPSStructMsk2*, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, const uint8_t*, int32_t, int32_t)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoShowKeepBlend
ZO_API void zoShowKeepBlend(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, float,
                            const uint8_t*, int32_t)
{
  ++gCalls;
}
#endif

#ifndef ZO_FAKE_OMIT_zoDesaturation
ZO_API int32_t zoDesaturation(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, float)
{
  ++gCalls;
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoRecoverForegroundCell
// The ordinary recovery reports no progress of its own.
ZO_API int32_t zoRecoverForegroundCell(ZOPSStructMsk2* request)
{
  ++gCalls;
  std::memcpy(&gRequest, request, sizeof gRequest);
  return gResult;
}
#endif

#ifndef ZO_FAKE_OMIT_zoRecoverDuringComputeOnly
ZO_API int32_t zoRecoverDuringComputeOnly(ZOPSStructMsk2* request)
{
  return takeRequest(request);
}
#endif

#ifndef ZO_FAKE_OMIT_zoSetQuickMode
ZO_API void zoSetQuickMode(int32_t)
{
  ++gCalls;
}
#endif

}  // extern "C"
