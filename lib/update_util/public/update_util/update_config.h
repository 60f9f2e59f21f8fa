/*
 * Validation of an unpacked update bundle before its installation (manifest
 * version, hardware target, stage file and its CRC-32) and the pointer file
 * that tells the boot code which manifest to install after the reboot into
 * update mode.
 *
 * Called by the updater on its own thread; every call blocks on storage.
 * An UpdateConfig belongs to one thread. NULL arguments stop the system.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage_api/storage_api.h"
#include "update_util/update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds the manifest path only: no terminator, no line end. */
#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"

/* The longest manifest path the boot code takes from the pointer file. */
#define UPDATE_POINTER_PATH_MAX_LENGTH 255u

typedef struct {
    Storage* storage; /* record "storage", open while the object lives */
    File* file;
    UpdateManifest* config;
} UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

/* Blocks until the record "storage" exists. */
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);
UpdateManifest* update_config_get_manifest(UpdateConfig* config);

/* Reads the manifest, makes its paths absolute within its directory and
 * checks version, target, stage presence, stage size (what the boot code
 * loads) and stage CRC-32. The manifest stays loaded for the caller; a
 * failed load may leave some of it filled. Each failure is logged. */
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);

/* The text of a result; "Unknown error code" for an unknown one. Any
 * context. */
const char* update_config_validation_get_error_str(UpdateConfigValidation code);

/* Replaces the pointer file with `manifest_path`. False, with the pointer
 * file left as it was, when the manifest does not exist or its path is one
 * the boot code cannot follow (empty, longer than
 * UPDATE_POINTER_PATH_MAX_LENGTH, outside "/ext/" and "/bkp/"); false also
 * when the file cannot be opened or written. */
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);

#ifdef __cplusplus
}
#endif
