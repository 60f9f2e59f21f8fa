/*
 * The version fields of a co-processor RPS image and the decision whether a
 * bundle's radio stack differs from the one the co-processor runs.
 *
 * Any thread; each call blocks on storage. NULL arguments stop the system.
 */
#pragma once

#include "storage_api/storage_api.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t build;
    uint8_t security;
    uint8_t minor;
    uint8_t major;
} UpdaterRpsFwVersion;

typedef struct {
    uint8_t patch;
    uint8_t customer_id;
    uint8_t rom_id;
    uint8_t chip_id;
} UpdaterRpsExtFwVersion;

#define UPDATER_RPS_VERSION_OFFSET 12u
#define UPDATER_RPS_EXT_VERSION_OFFSET 44u

/* Reads both records of the open file; false on a failed seek or a short
 * read. */
bool updater_rps_read_version(File* rps_file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext_version);

/* True when the radio stack in the file must be installed: it differs from
 * the running one, or either version cannot be read. Opens the records
 * "storage" and "sl_info". */
bool updater_nwp_session_is_current_version(const char* nwp_rps_path);

#ifdef __cplusplus
}
#endif
