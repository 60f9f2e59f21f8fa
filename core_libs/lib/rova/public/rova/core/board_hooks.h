/* What the core asks of the board it runs on. The board defines each of
 * these exactly once, so the link says who provides it; the core's own
 * calls into the hardware go through the board's rova_hal_* headers. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The crash policy. True: reboot; false: halt. Called once by the crash path
 * with interrupts off, from any context; must not wait, allocate or log. */
bool rova_crash_handler(bool debugger_attached);

#ifdef __cplusplus
}
#endif
