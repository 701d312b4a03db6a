// The two entries the module PellixAutomation.so exports; everything else stays inside it.
#include "host_api.h"
#include "pellix_automation.h"

extern "C" __attribute__((visibility("default"))) std::int32_t AutoPluginMain(const char* caller,
                                                                              const char* selector,
                                                                              void* message)
{
  return zo::automation::autoPluginMain(caller, selector, message);
}

extern "C" __attribute__((visibility("default"))) const PluginDescription* PluginDescribe(void)
{
  return zo::automation::describe();
}
