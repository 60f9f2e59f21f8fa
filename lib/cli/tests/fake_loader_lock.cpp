// The loader's lock as the shell uses it, over the stand-in loader of
// shell_harness.h: the tests that drive a shell set this lock on their
// registry instead of the loader service's.
#include "cli/testing/shell_harness.h"

namespace {

bool fake_lock(void*) {
    StandInLoader* loader = FakeLoader::current();
    if(!loader) return true;
    loader->lock_calls++;
    if(loader->app_open || loader->locked) return false;
    loader->locked = true;
    return true;
}

void fake_unlock(void*) {
    StandInLoader* loader = FakeLoader::current();
    if(!loader) return;
    EXPECT_TRUE(loader->locked.load());
    loader->locked = false;
}

} // namespace

void fake_loader_use_lock(CliRegistry* registry) {
    cli_registry_set_exclusive_lock(registry, fake_lock, fake_unlock, nullptr);
}
