#include "solvers/last_error.h"

#include <cstring>

extern "C" {
char g_zoLastErrMsg_p[kZoLastErrSize];
}
int32_t g_zoLastErrEnd = 0;
uint8_t g_zoLastErrIsWrap = 0;

namespace {

// Scratch space for unrolling a wrapped ring. A static buffer rather than a heap copy, so that
// getErrMsg cannot fail (nothing may be thrown across the C interface).
char gRotateScratch[kZoLastErrSize];

}  // namespace

extern "C" void copyErrMsg(const char* text)
{
  if (text == nullptr) return;  // nothing to append
  for (const char* p = text; *p != '\0'; ++p) {
    g_zoLastErrMsg_p[g_zoLastErrEnd] = *p;
    if (g_zoLastErrEnd == kZoLastErrSize - 1) {
      g_zoLastErrEnd = 0;
      g_zoLastErrIsWrap = 1;
    } else {
      ++g_zoLastErrEnd;
    }
  }
}

extern "C" void clearErrMsg(void)
{
  g_zoLastErrMsg_p[0] = '\0';
  g_zoLastErrEnd = 0;
  g_zoLastErrIsWrap = 0;
}

extern "C" const char* getErrMsg(void)
{
  if (g_zoLastErrIsWrap == 0) {
    g_zoLastErrMsg_p[g_zoLastErrEnd] = '\0';
    return g_zoLastErrMsg_p;
  }
  // Oldest byte first: byte k of the result is byte (p + 1 + k) mod size of the ring; the byte at
  // p (the oldest) gives way to the terminator.
  std::memcpy(gRotateScratch, g_zoLastErrMsg_p, sizeof gRotateScratch);
  const int32_t first = (g_zoLastErrEnd + 1) % kZoLastErrSize;
  const int32_t tail = kZoLastErrSize - first;
  std::memcpy(g_zoLastErrMsg_p, gRotateScratch + first, static_cast<size_t>(tail));
  std::memcpy(g_zoLastErrMsg_p + tail, gRotateScratch, static_cast<size_t>(first));
  g_zoLastErrEnd = kZoLastErrSize - 1;
  g_zoLastErrIsWrap = 0;
  g_zoLastErrMsg_p[kZoLastErrSize - 1] = '\0';
  return g_zoLastErrMsg_p;
}
