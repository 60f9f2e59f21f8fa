/* The updater service's calls that the factory reset makes; the service
 * itself comes with the update work. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_UPDATER "updater"

typedef struct Updater Updater;

typedef enum {
    UpdaterStatusOk = 0,
    UpdaterStatusBatteryLow = 1,
    UpdaterStatusInProgress = 2,
    UpdaterStatusDownloadFailure = 3,
    UpdaterStatusDownloadAbort = 4,
    UpdaterStatusShaMismatch = 5,
    UpdaterStatusUnpackCreateStagingDirectoryFailure = 6,
    UpdaterStatusUnpackArchiveOpenFailure = 7,
    UpdaterStatusUnpackArchiveUnpackFailure = 8,
    UpdaterStatusInstallationPrepareManifestNotFound = 9,
    UpdaterStatusInstallationPrepareManifestInvalid = 10,
    UpdaterStatusInstallationPrepareSecurityMismatch = 11,
    UpdaterStatusInstallationPrepareSessionConfigSetupFailure = 12,
    UpdaterStatusInstallationPreparePointerSetupFailure = 13,
    UpdaterStatusUnknownFailure = 14,
    UpdaterStatusesCount = 15,
} UpdaterStatus;

/* Both need the caller's open update session. With `do_wait` the caller
 * blocks until the service has handled the request and gets its status;
 * without, Ok at once. Prepare validates the manifest (NULL: the staging
 * one) and writes the session and pointer files; apply reboots into the
 * update stage. */
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait);
UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait);

/* "Unknown error code" above the last status. Any context. */
const char* updater_get_status_string(UpdaterStatus status);

#ifdef __cplusplus
}
#endif
