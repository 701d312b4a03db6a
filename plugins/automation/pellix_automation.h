// The automation plug-in: registered at host start, it listens for the filter's event and turns
// a deferred filter call into one history step: it removes the deferred call's state, prepares
// the layer as the user's preferences ask (duplicate, layer mask) and plays the filter again,
// all inside one suspended history state named after the filter.
//
// Everything runs on the host's main thread. The module PellixAutomation.so exports only
// AutoPluginMain and PluginDescribe, which forward here.
#pragma once

#include <cstdint>

#include "host_api.h"

class PellixAutomateData {
 public:
  std::int32_t Startup();
  std::int32_t RegisterWithPrefs();
  std::int32_t addUniqueIDForListen(const char* eventIdentifier);
  std::int32_t GetError() const { return error; }
  void SetError(std::int32_t code)
  {
    if (code != 0) error = code;
  }
  void ClearError() { error = 0; }

  std::int32_t error = 0;
  std::uint32_t listenedEventID = 0;
};

extern PellixAutomateData gFilterData;

namespace zo::automation {

std::int32_t autoPluginMain(const char* caller, const char* selector, void* message);
const PluginDescription* describe();

}  // namespace zo::automation

bool IsHostValid();
void PellixEventHandler(std::uint32_t eventType, HostDescriptor descriptor, std::int32_t mode,
                        void* data);
std::int32_t MyExecute(void* context);

std::int32_t PlayeventDuplicateLayer();
std::int32_t PlayeventMakeUserMask();
std::int32_t PlayeventSelectChannelsInLayer();
std::int32_t PlayeventDeleteLastHistory();
std::int32_t PlayeventSelectLayer(const char* layerName);
// Selects the layer with the host's identifier `id`.
std::int32_t PlayeventSelectLayerByID(std::uint32_t id);

bool TargetLayerHasMask();
// Reads the target layer's name into `buffer` (at most `size` bytes); leaves it as it was when
// the host gives none. *id gets the layer's identifier, 0 when the host gives none.
void GetTargetLayerName(char* buffer, int size, std::uint32_t* id);

bool GetBoolProperty(const char* key, unsigned char* exists);
void SetBoolProperty(const char* key, unsigned char value);
void SetStringProperty(const char* key, const char* text);
