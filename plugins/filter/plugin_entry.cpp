// The two entries the module PellixFilter.so exports; everything else stays inside it.
#include "host_api.h"
#include "pellix_filter.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(std::int16_t selector,
                                                                  void* record, std::intptr_t* data,
                                                                  std::int16_t* result)
{
  zo::filter::pluginMain(selector, record, data, result);
}

extern "C" __attribute__((visibility("default"))) const PluginDescription* PluginDescribe(void)
{
  return zo::filter::describe();
}
