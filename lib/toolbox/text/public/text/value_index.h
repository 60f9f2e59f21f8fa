/*
 * Lookups in constant string tables (setting values, option names). Any
 * context; no wait, no allocation. A NULL table or text stops the system;
 * NULL entries inside a table are skipped.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The index of the first entry equal to `value`, or `count` when none is. */
size_t value_index_string(const char* value, const char* const values[], size_t count);

/* The entry of `mapped` at the index of `input` in `keys`, or NULL when
 * `input` is not one of the keys. */
const char* value_index_map_string(const char* const keys[], const char* const mapped[], size_t count,
                                   const char* input);

#ifdef __cplusplus
}
#endif
