// The identifier of the filter's event: the filter is recorded and played under it, and the
// automation plug-in listens for it. Generated once; both plug-ins take it from here.
#ifndef PELLIX_EVENT_ID_H
#define PELLIX_EVENT_ID_H

#define kPellixEventID "a96c15c8-ae4a-4711-9cf0-8abda2e9e1e9"

// The name of the filter in the host's menu and of the history state of a masking run.
#define kPellixPluginName "Quarn Pellix 4"

// Keys of the shared preferences the two plug-ins meet through.
#define kPrefAutoPluginExists "AUTO_PLUGIN_EXISTS"
#define kPrefAutoPluginListeningID "AUTO_PLUGIN_LISTENING_ID"
#define kPrefAutoPluginHostPid "AUTO_PLUGIN_HOST_PID"
#define kPrefCreateNewLayer "CREATE_NEW_LAYER"
#define kPrefUseLayerMask "USE_LAYER_MASK"

#endif
