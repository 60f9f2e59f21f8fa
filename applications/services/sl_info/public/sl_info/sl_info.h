/*
 * The co-processor information store (record "sl_info"): the facts the
 * co-processor sends about itself after the link comes up (firmware version,
 * MAC addresses, image security state), kept for the whole uptime.
 */
#pragma once

#include "text/property.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_SL_INFO "sl_info"

typedef enum {
    SlInfoStatusOk = 0,
    SlInfoStatusNotReady = 1,
    SlInfoStatusNotFound = 2,
} SlInfoStatus;

typedef struct SlInfo SlInfo;

/* The start-up hook: creates the store and the record, then waits for the
 * link to open the channel SlInfo. */
void sl_info_on_system_start(void);

/* Any thread, no wait. NotReady until the whole list has arrived; then Ok
 * with *value pointing at the first fact of that key (valid for the whole
 * uptime), or NotFound. NULL arguments stop the system. */
SlInfoStatus sl_info_get_value(SlInfo* info, const char* key, const char** value);

/* The store's device-information segment (a DeviceInfoCallback): every fact
 * once the list is complete, then "sl_intercom_status" ("ok" or "error") as
 * the segment's last pair. `context` is the store or NULL. */
void sl_info_device_info_segment(PropertyValueCallback out, char separator, void* context, void* out_context);

#ifdef __cplusplus
}
#endif
