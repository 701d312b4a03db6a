// Engine state that lives between calls of the exported interface. The engine is called from
// one thread at a time, so these are plain globals, created zeroed when the library loads.
#pragma once

#include <cstdint>

// Quick-mode switch: set only by zoSetQuickMode, read by the compute entry.
extern uint8_t global_bQuickMode;
