/*
 * Key/value output of information trees (device information, power
 * information): each call builds one key from its parts and one value and
 * hands both to the context's callback.
 *
 * The context belongs to one thread; the callback runs on it. Allocates (the
 * work buffers), no wait. A NULL context, buffer or callback stops the
 * system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    RovaString* key;   /* work buffer, owned by the caller */
    RovaString* value; /* work buffer, owned by the caller */
    PropertyValueCallback out;
    char sep;  /* joins the parts of a key */
    bool last; /* passed to `out` as it is */
    void* context;
} PropertyValueContext;

/* The key is the next `nparts` text arguments joined with `sep`; the value
 * is `fmt` formatted with the remaining arguments, or, when `fmt` is NULL,
 * the next text argument. */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif
