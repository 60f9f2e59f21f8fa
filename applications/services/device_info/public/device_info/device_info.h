/*
 * Device information (record "device_info"): a registry of segments, each a
 * callback that prints its facts as key/value pairs. A query runs every
 * segment in registration order and hands each pair to the caller's printer,
 * so the "device_info" command and the log dump show one list of facts.
 *
 * The registry has no thread: the start-up hook creates it with the
 * hardware segment first, and every call below runs on the caller's thread.
 */
#pragma once

#include "text/property.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DEVICE_INFO "device_info"

typedef struct DeviceInfo DeviceInfo;

/* A segment's printer: calls `out(key, value, last, out_context)` once per
 * pair, with `last` true on its final pair, and joins the parts of
 * composite keys with `separator`. */
typedef void (*DeviceInfoCallback)(PropertyValueCallback out, char separator, void* context, void* out_context);

/* The start-up hook (first of the start-up table): allocates the registry,
 * registers the hardware and firmware facts and creates the record. */
void device_info_on_system_start(void);

/* Appends a segment (duplicates allowed). Any thread; waits for the
 * registry's mutex, so not from inside a segment callback. A NULL registry
 * or callback stops the system. */
void device_info_register_segment(DeviceInfo* info, DeviceInfoCallback callback, void* context);

/* Removes every segment with that callback, whatever its context. Any
 * thread; waits for the mutex, so not from inside a segment callback. */
void device_info_unregister_segment(DeviceInfo* info, DeviceInfoCallback callback);

/* Runs every segment in order on the calling thread with the mutex held.
 * Only the final pair of the whole query reaches `print` with last = true.
 * Waits for the mutex and for whatever the segments wait for (the device
 * name segment asks the device name service). */
void device_info_query(DeviceInfo* info, PropertyValueCallback print, char separator, void* print_context);

#ifdef __cplusplus
}
#endif
