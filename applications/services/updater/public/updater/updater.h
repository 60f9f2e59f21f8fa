/*
 * The updater service ("UpdaterSvc", record "updater"): the one update
 * session of the device and the five installation actions (download, SHA-256
 * check, unpack, prepare, apply) run on its own thread, their progress in an
 * observable state, the update settings, the periodic update check and the
 * automatic installation inside the nightly window.
 *
 * Every function takes the Updater* of the record "updater"; a NULL instance
 * or a missing required argument stops the system. The calls may be made
 * from any thread but the service's own; a waited call blocks until the
 * service has handled it, behind whatever request runs before it (a download
 * can take minutes).
 */
#pragma once

#include "rova/rova.h"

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

typedef enum {
    UpdaterUpdateActionDownload = 0,
    UpdaterUpdateActionShaVerification = 1,
    UpdaterUpdateActionUnpack = 2,
    UpdaterUpdateActionInstallationPrepare = 3,
    UpdaterUpdateActionInstallationApply = 4,
    UpdaterUpdateActionNone = 5,
    UpdaterUpdateActionsCount = 6,
} UpdaterUpdateActionValue;
typedef uint8_t UpdaterUpdateAction;

typedef enum {
    UpdaterUpdateEventSessionStart = 0,
    UpdaterUpdateEventSessionStop = 1,
    UpdaterUpdateEventActionBegin = 2,
    UpdaterUpdateEventActionDone = 3,
    UpdaterUpdateEventDetailChange = 4,
    UpdaterUpdateEventActionProgress = 5,
    UpdaterUpdateEventNone = 6,
    UpdaterUpdateEventsCount = 7,
} UpdaterUpdateEventValue;
typedef uint8_t UpdaterUpdateEvent;

#define UPDATER_DETAIL_SIZE 128

typedef struct {
    union {
        struct {
            uint32_t total_size;
            uint32_t received_size;
            uint32_t speed_bytes_per_sec;
        } as_download;
    };
    UpdaterUpdateEvent event;
    UpdaterUpdateAction action;
    uint8_t status; /* UpdaterStatus */
    char detail[UPDATER_DETAIL_SIZE];
} UpdaterUpdateState;

#define UPDATER_CHECK_URL_SIZE 513
#define UPDATER_CHANNEL_ID_SIZE 33

typedef struct {
    char check_url[UPDATER_CHECK_URL_SIZE];
    char check_channel_id[UPDATER_CHANNEL_ID_SIZE];
    int check_startup_interval; /* ms */
    int check_interval;         /* ms */
    bool autoupdate_enabled;
    int autoupdate_interval_start; /* minute of the day */
    int autoupdate_interval_end;   /* minute of the day */
    int autoupdate_attempt_delay;  /* ms */
} UpdaterSettingsV2;
typedef UpdaterSettingsV2 UpdaterSettings;

typedef enum {
    UpdaterCheckResultAvailable = 0,
    UpdaterCheckResultNotAvailable = 1,
    UpdaterCheckResultFailure = 2,
    UpdaterCheckResultNone = 3,
    UpdaterCheckResultsCount = 4,
} UpdaterCheckResultValue;
typedef uint8_t UpdaterCheckResult;

typedef enum {
    UpdaterCheckEventStart = 0,
    UpdaterCheckEventStop = 1,
    UpdaterCheckEventNone = 2,
    UpdaterCheckEventsCount = 3,
} UpdaterCheckEventValue;
typedef uint8_t UpdaterCheckEvent;

typedef struct {
    UpdaterCheckResult result;
    UpdaterCheckEvent event;
} UpdaterCheckState;

/* Caller-owned strings; a NULL member is skipped. */
typedef struct {
    RovaString* version;
    RovaString* url;
    RovaString* id;
    RovaString* sha256;
    RovaString* changelog;
} UpdateCheckInfo;

/* The service's thread body (row of the service table). */
int32_t updater_srv(void* context);

/* Session. No wait beyond a look at the battery: BatteryLow below 40 %
 * (unless the debug flag is set and USB is connected), InProgress when a
 * session is already open, else Ok with the session now the caller's. */
UpdaterStatus updater_session_start(Updater* instance);
/* Only by the session's holder; no wait. */
void updater_session_stop(Updater* instance);
/* Asks the power service (waits for its answer). */
UpdaterStatus updater_get_allowance_status(Updater* instance);

/* The actions: each needs the caller's open session. With `do_wait` the
 * caller blocks until the handler has finished and gets its status; without,
 * Ok at once. NULL paths mean the defaults below. */
UpdaterStatus updater_download(Updater* instance, const char* url, const char* path, bool do_wait);
/* Any thread, no session needed, no wait. */
void updater_abort_download(Updater* instance);
UpdaterStatus updater_verify_bundle_sha(Updater* instance, const char* tar_path, const char* sha, bool do_wait);
/* `manifest_path`, when given, receives the unpacked manifest's path. */
UpdaterStatus updater_unpack(Updater* instance, const char* tar_path, const char* staging_path,
                             RovaString* manifest_path, bool do_wait);
UpdaterStatus updater_installation_prepare(Updater* instance, const char* manifest_path, bool do_wait);
/* Does not return when it succeeds: the device reboots into the stage. */
UpdaterStatus updater_installation_apply(Updater* instance, bool do_wait);

/* State, settings and texts. */
RovaState* updater_get_update_state(Updater* instance);
/* "Unknown error code" above the last status. Any context. */
const char* updater_get_status_string(UpdaterStatus status);
void updater_get_settings(Updater* instance, UpdaterSettings* settings);
/* Waits for the service; false (nothing changed) for an invalid value. */
bool updater_set_settings(Updater* instance, const UpdaterSettings* settings);
RovaState* updater_get_settings_state(Updater* instance);
/* The running firmware's version for update checks: the version text, or
 * the git hash when that text is empty or a release name ("r..."). */
const char* updater_get_active_version(void);

/* Update check: InProgress while one runs, else Ok with a check started;
 * waits for the service. */
UpdaterStatus updater_check_for_update(Updater* instance);
RovaState* updater_get_check_state(Updater* instance);
/* Copies the last update found, under its lock (a short wait). */
void updater_get_check_info(Updater* instance, UpdateCheckInfo* info);
/* Installs a bundle URL on the install thread; `sha256` NULL means no
 * verification. The caller opened the session; the install thread closes
 * it. No wait. */
void updater_install_from_url(Updater* instance, const char* url, const char* sha256);
/* Nested pauses of the automatic update; any thread, no wait. */
void updater_pause_autoupdates(Updater* instance);
void updater_resume_autoupdates(Updater* instance);

/* The device's security mask from the co-processor information: false, with
 * the bits found so far, when that information has not arrived yet. Opens
 * the record "sl_info" (waits for it). */
bool updater_get_active_security_flags(uint32_t* flags_out);

#ifdef __cplusplus
}
#endif
