/*
 * Returns a constant from service's src folder, reached by a relative path out of lib.
 */
#include "../../service/src/service_private.h"

int scratch_climb(void) {
    return SERVICE_PRIVATE;
}
