// The time service's pieces, for its own sources and tests.
#pragma once

#include "time/time_srv.h"

#include <cstdint>

// The settings file of the service's own data directory.
constexpr const char* TimeSettingsPath = "/data/settings.json";
constexpr int TimeSettingsVersion = 1;
// The maker's time server: a name the networks the device joins resolve.
constexpr const char* TimeDefaultServerAddress = "udp://time.ovrelta.test:123";
constexpr const char* TimeDefaultZone = "New York";
// How long one SNTP exchange may take before its connection is drained.
constexpr uint32_t TimeUpdateDeadlineMs = 30000;

// Fills `settings` from the file (defaults for what is missing or invalid,
// the file repaired). On the calling service's thread; waits for storage.
void time_settings_load(TimeSettingsV1* settings);
// False when a value is invalid or the write failed.
bool time_settings_save(const TimeSettingsV1* settings);

// Sets the RTC to the server's time (Unix ms) and logs how far it moved.
void time_rtc_adjust(int64_t server_ms);

// Starts one "TimeUpdate" thread; `done` is called on it with the result.
void time_update_start(Time* instance, void (*done)(Time* instance, bool is_success));
