// The filter plug-in's core: the entry behind PluginMain, its selectors, the two handles it keeps
// with the host, the plane exchange and the run with the desktop application.
//
// Everything here runs on the host's main thread, one call at a time; the globals hold the
// current call's record and are replaced by each call. The module PellixFilter.so exports only
// PluginMain and PluginDescribe, which forward here; tests link this core directly.
#pragma once

#include <cstdint>

#include "host_api.h"
#include "ipc_params.h"

class CZOProcess;

namespace zo::filter {

// The parameter block kept in the host's `parameters` handle (the record's IPCFilterParams).
using FilterParams = IPCFilterParams;
static_assert(sizeof(FilterParams) == 16);
inline constexpr std::int32_t kDefaultIntParam = 1;
inline constexpr double kDefaultRealParam = 2.0;

// The data block kept in the handle whose address the host keeps in the plug-in's data word.
struct FilterData {
  std::int32_t showDialogDefault;  // word 0: 0 after parameters, prepare and every run
  std::int32_t autoAnswer;         // word 1: the automation handshake's cached answer
};
static_assert(sizeof(FilterData) == 8);

// Whether a filter rectangle of `width` x `height` pixels (computed in 64 bits) is too large for
// a run: its image plane would reach 2^31 bytes, which the shared record cannot describe. An
// empty rectangle is not too large (the start selector refuses it on its own). Prepare and start
// refuse such a rectangle with the alert text kTooLargeText and the result -128.
bool tooLargeToRun(std::int64_t width, std::int64_t height);
inline constexpr char kTooLargeText[] = "Error: the layer is too large.";

// The filter's name, kind and event identifier, read by the host before it calls the entry.
const PluginDescription* describe();

// The entry: see PluginMainProc in host_api.h.
void pluginMain(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result);

}  // namespace zo::filter

// Filter-wide globals of the current call (one set per loaded plug-in).
extern FilterRecord* gFilterRecord;
extern std::intptr_t* gDataHandle;
extern std::int16_t* gResult;
extern HostBasicSuite* sSPBasic;
extern zo::filter::FilterParams* gParams;
extern zo::filter::FilterData* gData;
extern IPCParams2* gIPCParams;
extern CZOProcess* gIPCProc;

// Handle upkeep. LockHandles sets *gResult to -30100 when a handle is missing and to -108 when a
// lock gives no address, and then leaves gParams and gData null; it answers whether both blocks
// are locked.
bool LockHandles();
void UnlockHandles();
void CreateDataHandle();
void CreateParametersHandle();
void InitParameters();
void InitData();

// Selectors.
void DoAbout(const AboutRecord* about);
void DoParameters();
void DoPrepare();
void DoStart();
void DoContinue();
void DoFinish();

// Script and registry parameters. ReadScriptParameters sets *showDialog from the host's play
// setting and disposes of a descriptor the host passed; the others do nothing. All answer 0 or
// the descriptor's close result, which nobody reads.
int ReadScriptParameters(unsigned char* showDialog);
int WriteScriptParameters();
int ReadRegistryParameters();
int WriteRegistryParameters();

// Sets *gResult to -128 and, for a text that is not null, shows the "Cannot Proceed" alert.
void userCanceled(const char* text);

// Empties the host's input, output and mask rectangles.
void emptyHostRects();
