/*
 * Compares the running executable with the one installed under the state directory and, when they
 * differ, hands this same process over to it with the unchanged argv.
 */
#include "board/installed_firmware.h"

#include "state/host_state.h"

#include "cmsis/cmsis_host_placement.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace board {

void installed_firmware_start(char** argv) {
    const std::string installed = host_state_path("firmware/ovrelta");
    if(access(installed.c_str(), X_OK) != 0) return;
    std::error_code error;
    // Without this test an installed image that makes this call would exec itself without end.
    if(std::filesystem::equivalent("/proc/self/exe", installed, error)) return;
    cmsis_host_placement_before_exec();
    execv(installed.c_str(), argv);
    // execv returns only on failure.
    fprintf(stderr, "ovrelta: cannot start the installed firmware \"%s\": %s\n", installed.c_str(), strerror(errno));
}

} // namespace board
