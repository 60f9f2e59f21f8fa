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

#ifdef __cplusplus
extern "C" {
#endif

/* The recovery bundle's manifest on the read-only backup partition. */
#define FACTORY_RESET_RECOVERY_MANIFEST "/bkp/recovery/update.json"

/* What the reset asks of the services around it; the caller fills it in
 * from the updater, BLE and Matter services. Each runs on the caller's
 * thread and may wait for its service. */
typedef struct {
    /* Prepares the install of the bundle at `manifest_path`: NULL when
     * prepared, else the reason as text. */
    const char* (*prepare_recovery)(void* context, const char* manifest_path);
    /* Starts the prepared install and waits for it: the device reboots,
     * so a return means it did not start; the reason as text. */
    const char* (*apply_recovery)(void* context);
    /* Forget the pairings: false when that service does not run. */
    bool (*forget_ble_pairing)(void* context);
    bool (*reset_matter_pairing)(void* context);
    void* context;
} FactoryResetServices;

typedef enum {
    /* The recovery bundle cannot be installed; nothing was wiped. */
    FactoryResetResultNothingErased,
    /* The user data is gone, but the reinstall could not be prepared or
     * did not start. */
    FactoryResetResultFailedAfterErase,
    /* The reinstall is under way and the device reboots; only a stand-in
     * updater lets the call come back with it. */
    FactoryResetResultRebooting,
} FactoryResetResult;

/* Does not come back once the reinstall has started, but for a stand-in
 * updater. `shipping_mode` makes the next start enter shipping mode. */
FactoryResetResult factory_reset_perform(const FactoryResetServices* services, bool shipping_mode);

#ifdef __cplusplus
}
#endif
