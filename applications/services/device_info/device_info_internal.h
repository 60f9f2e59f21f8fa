// The registry's allocation, for the start-up hook and tests.
#pragma once

#include "device_info/device_info.h"

// An empty registry.
DeviceInfo* device_info_alloc(void);
void device_info_free(DeviceInfo* info);
