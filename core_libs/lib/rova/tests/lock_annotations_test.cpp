// Compiled, not run: clang's thread-safety analysis must accept a guarded
// member read under its holder, and refuse the same read without it (built
// with ROVA_LOCK_MISUSE by the test that expects the refusal).
#include "rova/core/lock.h"

struct Counter {
    RovaMutex* mutex;
    int value ROVA_GUARDED_BY(mutex);
};

int read_held(Counter* counter) {
    RovaMutexLock lock(counter->mutex);
    return counter->value;
}

int read_tried(Counter* counter) {
    RovaMutexTryLock lock(counter->mutex);
    if(!lock.acquire(0)) return -1;
    return counter->value;
}

#ifdef ROVA_LOCK_MISUSE
int read_unheld(Counter* counter) {
    return counter->value;
}
#endif
