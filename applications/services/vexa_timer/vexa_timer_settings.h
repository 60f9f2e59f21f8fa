/*
 * The timer service's files, through the setting provider: one settings file
 * per profile ("/data/settings_vexa.json", "/data/settings_custom.json") and
 * the state file with the last snapshot ("/data/state.json"). "/data" is the
 * calling thread's own directory, so these are called on the timer thread
 * (or a test's thread under the app id "vexa_timer"). Each call opens the
 * store for one load or save and blocks on the storage service.
 *
 * A NULL record or a profile id of 2 or more stops the system.
 */
#pragma once

#include "vexa_timer/vexa_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The profile's record with defaults for what is missing or invalid; a
 * record without a timer mode, theme name or card id becomes the built-in
 * profile and is saved. */
void vexa_timer_settings_load(VexaTimerSettings* settings, VexaTimerProfileId profile_id);
/* False, and nothing written, when a value is invalid or the write failed. */
bool vexa_timer_settings_save(const VexaTimerSettings* settings, VexaTimerProfileId profile_id);
/* The built-in record of a profile. */
void vexa_timer_settings_get_default(VexaTimerSettings* settings, VexaTimerProfileId profile_id);

/* The saved snapshot, or the default (NotStarted, stamped 0) when the file
 * is missing or its snapshot invalid; the file is rewritten then. */
void vexa_timer_saved_state_load(VexaTimerSavedState* saved_state);
bool vexa_timer_saved_state_save(const VexaTimerSavedState* saved_state);

#ifdef __cplusplus
}
#endif
