// The loader's lock as the shell uses it, over the stand-in loader of
// shell_harness.h: the tests that drive a shell link this instead of the
// loader service.
#include "shell_harness.h"

extern "C" bool loader_lock(Loader* loader) {
    loader->lock_calls++;
    if(loader->app_open || loader->locked) return false;
    loader->locked = true;
    return true;
}

extern "C" void loader_unlock(Loader* loader) {
    EXPECT_TRUE(loader->locked.load());
    loader->locked = false;
}
