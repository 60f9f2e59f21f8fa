/*
 * The time service ("TimeSrv", record "time"): keeps the RTC right by SNTP
 * and holds the time settings (synchronisation on or off, the server, the
 * zone, the three periods, the 12/24-hour format). The RTC holds UTC; local
 * time is computed from the configured zone at each request.
 *
 * The blocking calls may be made from any thread but "TimeSrv" itself (not
 * from an interrupt) and wait without limit for the service. NULL
 * arguments stop the system.
 */
#pragma once

#include "datetime/datetime.h"
#include "rova/rova.h"
#include "utz/utz.h"

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TIME "time"

#define TIME_SERVER_ADDRESS_SIZE 64

typedef struct Time Time;

typedef uint8_t TimeSettingTimeFormat;
enum {
    TimeSettingTimeFormat24h = 0,
    TimeSettingTimeFormat12h = 1,
};

typedef struct {
    bool is_enabled;
    char server_address[TIME_SERVER_ADDRESS_SIZE]; /* "udp://host:port", zero-terminated */
    utz_zone_t timezone;
    int boot_delay;               /* seconds, 60..600 */
    int background_sync_interval; /* seconds, 7200..172800 */
    int retry_sync_interval;      /* seconds, 300..3600 */
    TimeSettingTimeFormat time_format;
} TimeSettingsV1;
typedef TimeSettingsV1 TimeSettings;

/* Copies the current settings into `out`. Blocking. */
void time_get_settings(Time* instance, TimeSettingsV1* out);

/* Saves and adopts the settings and publishes them on the settings state;
 * with synchronisation on, a synchronisation starts at once, else the
 * synchronisation timer stops. False, and nothing changed, when the save
 * failed or a value is out of range. Blocking (waits for storage). */
bool time_set_settings(Time* instance, const TimeSettingsV1* settings);

/* The RTC's time in the configured zone, with the offset in force.
 * Blocking. */
LocalTime time_get_local_time(Time* instance);

/* The RTC as Unix milliseconds. Any thread, no wait, no service needed. */
time_t time_get_timestamp_ms(void);

/* The RovaState of TimeSettingsV1 that mirrors the settings: a subscriber
 * is called at once and after every successful time_set_settings. Any
 * thread, no wait. */
RovaState* time_get_settings_state(Time* instance);

/* Service body (service table row "TimeSrv"); never returns. */
int32_t time_srv(void* context);

#ifdef __cplusplus
}
#endif
