/* The version record of the running firmware, and the text of the
 * co-processor's firmware version. Any thread. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "rova/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
} Version;

#define VERSION_MAGIC 0xBE40

/* The constant record of the running firmware. */
const Version* version_get(void);

/* Each getter returns the running build's own value for a NULL record. */
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
/* Always "0". */
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

/* Version of the co-processor's network firmware, as in an image header. */
typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

/* Replaces `string` with "%x%x.%u.%u.%u.%u.%u.%u" of chip id, ROM id,
 * major, minor, security, patch, customer id and build. */
void sl_rps_format_nwp_version(RovaString* string, const SlRpsNwpVersion* data);

#ifdef __cplusplus
}
#endif
