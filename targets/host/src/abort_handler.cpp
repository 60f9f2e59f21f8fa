// The C library's abort, for the firmware's own calls: it stops the system
// through the crash path.
#include "rova/rova.h"

extern "C" [[noreturn]] void __wrap_abort(void) {
    rova_crash("AbortHandler");
}
