// C functions of header_c_check.c, called by the header test.
#pragma once

#include <stddef.h>

#define ZO_HEADER_C_OFFSETS 7

#ifdef __cplusplus
extern "C" {
#endif

// Layout of the request record and the rectangle as a C compiler sees it: the record's size,
// the offsets of imageStride, auxStride, recoverAfter, progProc and mergeRule, the rectangle's
// size.
void zoHeaderLayoutFromC(size_t offsets[ZO_HEADER_C_OFFSETS]);

// Calls zoScaleAlpha from C on a 4 x 1 plane and checks the result; ZO_OK when all is right.
int zoScaleAlphaFromC(void);

#ifdef __cplusplus
}
#endif
