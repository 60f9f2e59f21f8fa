/*
 * Factory reset: forgets the BLE and Matter pairings, formats "/ext", resets
 * the NVM record and installs the recovery firmware of the backup partition,
 * which reboots into the update stage. Every step reports on the calling
 * thread's standard output.
 *
 * Runs on the caller's thread and blocks on each service it calls. The
 * caller holds the updater's update session. The recovery bundle is checked
 * first: when it cannot be installed, nothing is wiped.
 */
#pragma once

#include <stdbool.h>

#include "updater.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The recovery bundle's manifest on the read-only backup partition. */
#define FACTORY_RESET_RECOVERY_MANIFEST "/bkp/recovery/update.json"

/* Does not come back once the reinstall has started; returns when the
 * recovery bundle cannot be prepared. `shipping_mode` makes the next start
 * enter shipping mode. */
void factory_reset_perform(Updater* updater, bool shipping_mode);

#ifdef __cplusplus
}
#endif
