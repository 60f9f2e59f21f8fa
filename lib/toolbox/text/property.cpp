/*
 * Both texts are rebuilt in the context's work buffers, so the next call with the same context
 * overwrites what the callback was shown.
 */
#include "text/property.h"

#include <cstdarg>

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    rova_check(ctx);
    rova_check(ctx->key);
    rova_check(ctx->value);
    rova_check(ctx->out);
    va_list args;
    va_start(args, nparts);
    rova_string_reset(ctx->key);
    for(unsigned int i = 0; i < nparts; i++) {
        const char* part = va_arg(args, const char*);
        rova_check(part);
        if(i > 0) rova_string_push_back(ctx->key, ctx->sep);
        rova_string_cat_str(ctx->key, part);
    }
    if(fmt) {
        // The key loop has already taken its parts from the list, so the format sees only the
        // arguments after them.
        rova_string_vprintf(ctx->value, fmt, args);
    } else {
        const char* value = va_arg(args, const char*);
        rova_check(value);
        rova_string_set_str(ctx->value, value);
    }
    va_end(args);
    ctx->out(rova_string_get_cstr(ctx->key), rova_string_get_cstr(ctx->value), ctx->last, ctx->context);
}
