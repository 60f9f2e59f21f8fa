/*
 * Exits with 0 when the library's result equals APP_PRIVATE: 1 - 1 = 0.
 */
#include "../app_private.h"
#include "scratch_lib/lib.h"

int main(void) {
    return scratch_lib() - APP_PRIVATE;
}
