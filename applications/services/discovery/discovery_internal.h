/*
 * Inside discovery: the host name rule, for tests.
 */
#pragma once

#include <string>

/* ASCII letters (lower-cased) and digits of the device name; "ovrelta" when
 * none are left. */
std::string discovery_device_name_to_hostname(const char* device_name);
