/* The crash policy of the board. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True: reboot; false: halt. Halts when a debugger is attached, otherwise
 * reboots unless the NVM Debug flag is set. Called by the crash path. */
bool rova_crash_handler(bool debugger_attached);

#ifdef __cplusplus
}
#endif
