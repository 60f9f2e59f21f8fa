// The firmware's start-up block of the log.
#include "quorrel/quorrel.h"

#include "rova/rova.h"

#include "rova_hal/rova_hal_nvm.h"

// Writes the version block and boot mode to the log before the services start, so both are on
// record even if a service then stops the system.
#define TAG "Quorrel"

void quorrel_print_version(const char* target, const Version* version) {
    if(!version) {
        ROVA_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    ROVA_LOG_I(TAG, "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
               version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
               version_get_gitbranch(version));
}

void quorrel_init(void) {
    quorrel_print_version("Firmware", version_get());
    // The cast gives the variadic log call the int that %d reads.
    ROVA_LOG_I(TAG, "Boot mode %d", int(rova_hal_nvm_get_boot_mode()));
    quorrel_init_services();
    // Start-up hooks may still be running here, since nothing waited for them.
    ROVA_LOG_I(TAG, "Startup complete");
}
