/* Compiles the public header as C and uses it from C: a C caller sees the same record layout
 * and links the entries by their plain names. */
#include "zoipellix40.h"

#include "ops/entries/header_c_check.h"

void zoHeaderLayoutFromC(size_t offsets[ZO_HEADER_C_OFFSETS])
{
  offsets[0] = sizeof(ZOPSStructMsk2);
  offsets[1] = offsetof(ZOPSStructMsk2, imageStride);
  offsets[2] = offsetof(ZOPSStructMsk2, auxStride);
  offsets[3] = offsetof(ZOPSStructMsk2, recoverAfter);
  offsets[4] = offsetof(ZOPSStructMsk2, progProc);
  offsets[5] = offsetof(ZOPSStructMsk2, mergeRule);
  offsets[6] = sizeof(ZoRect);
}

int zoScaleAlphaFromC(void)
{
  uint8_t plane[4] = {1, 50, 126, 210};
  if (zoScaleAlpha(plane, 4, 4, 1, 200, 50, 0.0f, 0, 1) != ZO_OK) return -1;
  /* The mark stays, the stretched values are even. */
  if (plane[0] != 1 || plane[1] != 0 || plane[2] != 128 || plane[3] != 254) return -2;
  return gaussianBlurTable[6 * 13 + 6] == 1.0f ? ZO_OK : -3;
}
