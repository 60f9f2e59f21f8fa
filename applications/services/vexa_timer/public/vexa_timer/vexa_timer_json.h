/*
 * The timer's snapshots and profiles as JSON: the texts the cloud link, the
 * HTTP API and the state stream exchange, and the readers that check what
 * comes in from them.
 *
 * Any thread; nothing waits except vexa_timer_snapshot_is_valid and the
 * snapshot readers, which read the RTC. Readers take outside text: they
 * refuse what does not fit and never stop the system for it.
 */
#pragma once

#include "vexa_timer/vexa_timer.h"

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A snapshot may be stamped at most this far ahead of the device's clock. */
#define VEXA_TIMER_SNAPSHOT_FUTURE_LIMIT_MS 60000

/* Unformatted text; free it with cJSON_free. A type outside the four stops
 * the system. */
char* vexa_timer_snapshot_serialize(const VexaTimerSnapshot* snapshot);
/* Adds "snapshot" and "snapshot_timestamp_ms" to `object`. */
void vexa_timer_snapshot_serialize_raw(const VexaTimerSnapshot* snapshot, cJSON* object);
/* Parses and validates. `snapshot` comes zero-filled from the caller; on
 * false it is partly filled and must be discarded. */
bool vexa_timer_snapshot_deserialize(VexaTimerSnapshot* snapshot, const char* text, size_t length);
bool vexa_timer_snapshot_deserialize_raw(VexaTimerSnapshot* snapshot, const cJSON* object);

/* Unformatted text; free it with cJSON_free. */
char* vexa_timer_profile_serialize(const VexaTimerProfile* profile);
/* Parses only: the timer service validates a profile when it takes it. */
bool vexa_timer_profile_deserialize(VexaTimerProfile* profile, const char* text, size_t length);

bool vexa_timer_profile_is_valid(const VexaTimerProfile* profile);
bool vexa_timer_snapshot_is_valid(const VexaTimerSnapshot* snapshot);

/* The parts of the rules that the settings files share. */
bool vexa_timer_card_id_is_valid(const char* card_id);
bool vexa_timer_config_is_valid(const VexaTimerConfig* config);
/* A theme name that can only name a directory of the themes: no '/', '\\',
 * "..", control bytes. The empty name is plain (and names no theme). */
bool vexa_timer_theme_name_is_plain(const char* name);

/* The "timer_settings" object's members, used by the profile and settings
 * files. Mode Max writes no member and reads back from an object without
 * "type". */
bool vexa_timer_config_serialize_raw(const VexaTimerConfig* config, cJSON* object);
bool vexa_timer_config_deserialize_raw(VexaTimerConfig* config, const cJSON* object);

/* "NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL". */
const char* vexa_timer_snapshot_type_text(VexaTimerSnapshotType type);

#ifdef __cplusplus
}
#endif
