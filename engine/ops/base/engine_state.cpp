/*
 * Defines the engine's zero-initialised globals and the quick-mode setter, which stores only the
 * low byte.
 */
#include "ops/base/engine_state.h"

#include "zoipellix40.h"

uint8_t global_bQuickMode = 0;
int32_t maskv3Decimation = 0;
int32_t global_bgCenterX = 0;
int32_t global_bgCenterY = 0;

extern "C" void zoSetQuickMode(int32_t on)
{
  global_bQuickMode = static_cast<uint8_t>(on & 0xff);
}
