/*
 * Returns 1, taken from core's public header by its bare file name.
 */
#include "core_flat.h"

int scratch_bare(void) {
    return CORE_FLAT;
}
