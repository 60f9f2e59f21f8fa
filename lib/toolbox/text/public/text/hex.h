/*
 * Hexadecimal text of byte buffers. Any thread; allocates (the string), no
 * wait. A NULL argument stops the system.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `string` = every byte as two lower-case hexadecimal digits. */
void hex_bytes_to_string(const uint8_t* bytes, size_t length, RovaString* string);

#ifdef __cplusplus
}
#endif
