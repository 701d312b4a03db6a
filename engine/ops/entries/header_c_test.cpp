/*
 * Checks that the public header gives C and C++ the same request-record and rectangle layout, and
 * that a C caller links the plain-named entries.
 */
#include <cstddef>

#include <gtest/gtest.h>

#include "ops/entries/header_c_check.h"
#include "zoipellix40.h"

namespace {

TEST(PublicHeader, CAndCppAgreeOnTheRecordLayout)
{
  size_t fromC[ZO_HEADER_C_OFFSETS] = {};
  zoHeaderLayoutFromC(fromC);
  const size_t fromCpp[ZO_HEADER_C_OFFSETS] = {sizeof(ZOPSStructMsk2),
                                               offsetof(ZOPSStructMsk2, imageStride),
                                               offsetof(ZOPSStructMsk2, auxStride),
                                               offsetof(ZOPSStructMsk2, recoverAfter),
                                               offsetof(ZOPSStructMsk2, progProc),
                                               offsetof(ZOPSStructMsk2, mergeRule),
                                               sizeof(ZoRect)};
  // Both sides are compared with fixed byte counts in the order zoHeaderLayoutFromC fills them, so
  // a layout change that moves C and C++ alike still fails.
  const size_t expected[ZO_HEADER_C_OFFSETS] = {160, 8, 56, 88, 96, 152, 16};
  for (int i = 0; i < ZO_HEADER_C_OFFSETS; ++i) {
    EXPECT_EQ(fromC[i], expected[i]) << i;
    EXPECT_EQ(fromCpp[i], expected[i]) << i;
  }
}

TEST(PublicHeader, CCallerLinksThePlainNames)
{
  // A result of -1, -2 or -3 says whether the call failed, the scaled bytes differed or the
  // blur-table lookup failed.
  EXPECT_EQ(zoScaleAlphaFromC(), ZO_OK);
}

}  // namespace
