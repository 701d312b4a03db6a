/*
 * Keeps the quick-mode flag, set from the low byte of zoSetQuickMode's argument.
 */
#include "ops/engine_state.h"

#include "zoipellix40.h"

uint8_t global_bQuickMode = 0;

extern "C" void zoSetQuickMode(int32_t on)
{
    global_bQuickMode = static_cast<uint8_t>(on & 0xff);
}
