// The filter's side of the automation handshake with the automation plug-in.
//
// Until the handshake is built, every call runs at once and nothing is written into the
// descriptor the host records.
#pragma once

#include <cstdint>

#include "host_api.h"

// True when this call is deferred (the selector must do no work). `record` is only read for the
// start and continue selectors; for about it is an about record and is not touched.
bool WaitForAutoLayer(FilterRecord* record, std::int16_t selector);

// Writes the handshake's marks into the descriptor the host records for this call.
void WriteAutomationParam(FilterRecord* record);
