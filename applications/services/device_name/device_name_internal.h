// The device name service's pieces, for its own sources and tests.
#pragma once

#include "device_name/device_name.h"

#include <string>

// The settings file of the service's own data directory.
constexpr const char* DeviceNameSettingsPath = "/data/settings.json";
constexpr int DeviceNameSettingsVersion = 1;

// The cloud state message of a name: {"name":"..."}, unformatted.
std::string device_name_cloud_state(const char* name);
