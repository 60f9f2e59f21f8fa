/*
 * Inside the updater service: its object, its request messages and the
 * pieces the service's files share. Only the service, its commands and
 * tests include this.
 */
#pragma once

#include "updater/updater.h"

#include "fetch/fetch_loader.h"
#include "power_api/power_api.h"
#include "storage_api/storage_api.h"
#include "update_util/update_manifest.h"

#include <stdbool.h>
#include <stdint.h>

#define UPDATER_BUNDLE_PATH "/ext/update/bundle.tar"
#define UPDATER_STAGING_PATH "/ext/update/staging"
#define UPDATER_MANIFEST_NAME "update.json"
#define UPDATER_MANIFEST_PATH UPDATER_STAGING_PATH "/" UPDATER_MANIFEST_NAME
#define UPDATER_DIRECTORY_PATH "/ext/update/directory.json"
#define UPDATER_SESSION_FILE_PATH "/ext/.update_session.json"
/* The versions an automatic install tried, so that one which installed but
 * did not take is not tried again at every window. */
#define UPDATER_ATTEMPT_FILE_PATH "/ext/apps_data/updater/autoupdate_attempt.json"

typedef enum {
    MessageTypeSessionStart = 0,
    MessageTypeSessionStop = 1,
    MessageTypeDownload = 2,
    MessageTypeVerifyBundleSha = 3,
    MessageTypeUnpack = 4,
    MessageTypeInstallationPrepare = 5,
    MessageTypeInstallationApply = 6,
    MessageTypeCheckForUpdate = 7,
    MessageTypeSetSettings = 8,
    MessageTypesCount = 9,
} MessageTypeValue;
typedef uint8_t MessageType;

typedef struct {
    union {
        struct {
            RovaString* url;
            RovaString* path;
        } as_download;
        struct {
            RovaString* tar_path;
            RovaString* sha;
        } as_verify_bundle_sha;
        struct {
            RovaString* tar_path;
            RovaString* staging_path;
            RovaString* manifest_path; /* the caller's, or NULL */
        } as_unpack;
        struct {
            RovaString* manifest_path;
        } as_installation_prepare;
        struct {
            const UpdaterSettings* set_settings;
        } as_set_settings;
    };
    RovaApiLock api_lock;
    UpdaterStatus* result_status;
    MessageType type;
} UpdaterMessage;

typedef struct {
    bool is_abort_request;
    UpdaterStatus status;
} DownloadQueueMessage;

typedef struct {
    RovaString* url;
    RovaString* id;
    RovaString* version;
    RovaString* sha256;
    RovaString* changelog;
} UpdateMetadata;

/* The five metadata strings handed to the done callback. */
typedef struct {
    const RovaString* url;
    const RovaString* id;
    const RovaString* version;
    const RovaString* sha256;
    const RovaString* changelog;
} UpdaterCheckerInfo;

typedef void (*UpdateCheckerDoneCallback)(bool success, const UpdaterCheckerInfo* info, void* context);

typedef struct UpdateChecker UpdateChecker;

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

struct Updater {
    Storage* storage;
    Power* power;
    RovaEventLoop* event_loop;
    RovaMessageQueue* message_queue;
    UpdaterSettings settings;
    RovaState* settings_state;
    RovaSemaphore* update_lock;
    RovaState* update_state;
    FetchLoader* download_loader;
    RovaMessageQueue* download_queue;

    UpdateChecker* update_checker;
    RovaState* check_state;
    RovaEventLoopTimer* check_timer;
    RovaMutex* check_info_mutex;
    RovaString* check_version;
    RovaString* check_url;
    RovaString* check_id;
    RovaString* check_sha256;
    RovaString* check_changelog;
    RovaString* install_url;
    RovaString* install_sha256;
    bool install_is_autoupdate;
    RovaEventLoopTimer* autoupdate_timer;
    RovaSemaphore* autoupdate_semaphore;
    /* The install thread while one runs (started and freed within the
     * session, so one at a time). */
    RovaThread* install_thread;
    /* The version the running automatic install brings (install thread). */
    RovaString* install_version;
    /* The version and SHA-256 the last automatic install rebooted into,
     * under check_info_mutex. */
    RovaString* attempted_version;
    RovaString* attempted_sha256;
};

/* Settings (updater_settings.cpp), on the service thread. */
void updater_settings_load(UpdaterSettings* settings);
bool updater_settings_save(const UpdaterSettings* settings);

/* Security flags and session file (updater_security.cpp). */
UpdaterStatus updater_verify_security_flags(const UpdateManifest* manifest);
void updater_session_config_compose(const UpdateManifest* manifest, UpdaterSessionConfig* config);
bool updater_session_config_save(const UpdaterSessionConfig* config);
bool updater_session_config_delete(void);

/* The check, the directory reader and the automatic update
 * (updater_check.cpp, update_checker.cpp, update_parser.cpp). */
void updater_check_setup(Updater* updater);
UpdaterStatus updater_check_handle_request(Updater* updater);
void updater_check_apply_settings(Updater* updater, const UpdaterSettings* old_settings);
/* The built-in update directory behind the setting "default". */
const char* updater_check_resolve_url(const char* check_url);

UpdateChecker* update_checker_alloc(void);
void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback, void* context);
bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id);
/* The device's file type of update bundles ("update_tgz" or
 * "update_signed_tgz"), from the co-processor information. */
const char* update_parser_device_file_type(void);
/* `file_type` and `target` name what this device takes; the metadata
 * strings must be allocated by the caller. */
bool update_parser_metadata_parse_ex(const char* file_path, const char* branch_id, const char* file_type,
                                     uint8_t target, UpdateMetadata* metadata);
bool update_parser_metadata_parse(const char* file_path, const char* branch_id, UpdateMetadata* metadata);

/* Minute of the day `minute` is inside [start, end), wrapping at midnight
 * when start > end; start == end is an empty window. */
bool updater_autoupdate_is_inside_window(int minute, int start, int end);

typedef enum {
    UpdaterAutoupdateGo = 0,
    UpdaterAutoupdateSkipPaused = 1,
    UpdaterAutoupdateSkipDebug = 2,
    UpdaterAutoupdateSkipOutsideWindow = 3,
    UpdaterAutoupdateSkipNoUpdate = 4,
    UpdaterAutoupdateSkipCheckRunning = 5,
    UpdaterAutoupdateSkipAlreadyTried = 6,
} UpdaterAutoupdateDecision;

typedef struct {
    bool paused;
    bool debug;
    int minute_of_day; /* local time */
    int window_start;
    int window_end;
    UpdaterCheckState check;
    /* The version offered was the one the last automatic install tried. */
    bool offered_was_tried;
} UpdaterAutoupdateInputs;

/* The rules of one automatic-update attempt, in their order. */
UpdaterAutoupdateDecision updater_autoupdate_decide(const UpdaterAutoupdateInputs* inputs);

/* The local time of day for the window, on the service thread. */
void updater_get_local_time_of_day(int* hour, int* minute);
