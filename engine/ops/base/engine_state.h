// Engine state that lives between calls of the exported interface. The engine is called from
// one thread at a time, so these are plain globals, created zeroed when the library loads.
// The progress object and the last-error ring live with their services in engine/solvers.
#pragma once

#include <cstdint>

// Quick-mode switch: set only by zoSetQuickMode, read by the compute entry.
extern uint8_t global_bQuickMode;

// Decimation setting of the compute strategies: set to kDefaultDecimation at the start of
// every full and quick compute; the strategies store the factor they chose and read it back.
extern int32_t maskv3Decimation;
constexpr int32_t kDefaultDecimation = 9;

// Placement of the background image, kept by the background loader for the composition
// renderer.
extern int32_t global_bgCenterX;
extern int32_t global_bgCenterY;
