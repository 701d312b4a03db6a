#include "auto_layer.h"

bool WaitForAutoLayer(FilterRecord* record, std::int16_t selector)
{
  (void)record;
  (void)selector;
  return false;
}

void WriteAutomationParam(FilterRecord* record)
{
  (void)record;
}
