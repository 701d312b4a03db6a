// The filter's side of the automation handshake with the automation plug-in.
//
// When the automation plug-in announced itself in the shared preferences (for this host process
// and this filter's event), the first call of a menu run does no work: its finish marks the
// descriptor the host records as waiting ('AtWg' with a fresh 'uuID'). The automation plug-in
// then prepares the layer and plays the filter again with 'AtWt' false, and that call runs.
#pragma once

#include <cstdint>

#include "host_api.h"

// Answers of the handshake (data word 1 and the run state): 0 unknown.
inline constexpr std::int32_t kzoNo = 1;
inline constexpr std::int32_t kzoYes = 2;

inline constexpr std::uint32_t kKeyWaitingForAutomate = 0x41745767;  // 'AtWg'
inline constexpr std::uint32_t kKeyCalledUUID = 0x75754944;          // 'uuID'
inline constexpr std::uint32_t kKeyWait = 0x41745774;                // 'AtWt'

struct AutoHandleState {
  std::int32_t hasAutoPlugin = 0;
  std::int32_t executing = 0;
};
extern AutoHandleState gAutoHandleState;
extern std::int32_t gDescriptorSuiteVersion;

// True when this call is deferred (the selector must do no work). `record` is only read for the
// start and continue selectors; for about it is an about record and is not touched. When the
// handles cannot be locked, nothing is deferred and *gResult holds the lock's code.
bool WaitForAutoLayer(FilterRecord* record, std::int16_t selector);

// Decides gAutoHandleState.hasAutoPlugin for the start selector.
bool HasAutomationPlugin(FilterRecord* record);

// Writes the handshake's marks into the descriptor the host records for this call.
void WriteAutomationParam(FilterRecord* record);

// Text of a host suite error for traces: "err 0x%lx (%c%c%c%c)", or "0" for 0.
const char* StringForSPErr(int code);

// Shared preferences, as the handshake reads and writes them.
bool GetBoolProperty(const char* key, unsigned char* exists);
// Reads a text into a 256-byte buffer; *found is 1 only when the key holds a text.
void GetStringProperty(const char* key, char* buffer, unsigned char* found);
void DeleteProperty(const char* key);
