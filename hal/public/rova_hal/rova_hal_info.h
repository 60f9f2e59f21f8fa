/*
 * What the MCU side knows about itself (firmware build, USB MAC, unique id,
 * OTP records) as key/value text properties.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One property; `last` is true only for the final one of a listing. Both
 * texts live only for the call. */
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

/* Emits the 31 properties in their fixed order on the calling thread, keys
 * joined with `sep`; nothing when the build has no version record. Any
 * thread; does not wait. Allocates from the heap. */
void rova_hal_info_get(PropertyValueCallback callback, char sep, void* context);

/* Both 0. */
void rova_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

#ifdef __cplusplus
}
#endif
