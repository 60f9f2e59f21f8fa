/* Storage details of RovaString, for its tests only: callers rely on the
 * text and the size, never on where the text lives. */
#pragma once

#include "rova/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes the text may use without reallocating, terminator included. */
size_t rova_string_capacity(const RovaString* string);
/* True while the text lives inside the handle, without a heap buffer. */
bool rova_string_is_inline(const RovaString* string);

#ifdef __cplusplus
}
#endif
