/*
 * Hands out LIB_PRIVATE through a call, so callers need only the public header.
 */
#include "lib_private.h"
#include "scratch_lib/lib.h"

int scratch_lib(void) {
    return LIB_PRIVATE;
}
