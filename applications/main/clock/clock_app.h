/* The clock app ("Clock", app id "clock"): the local time on the front
 * display with a mirror on the back, a start/setup menu and its display
 * options. The apps menu starts it; "-s" or "--skip-menu" shows the clock at
 * once. Automatic updates pause while it runs. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* App entry, on the loader's app thread; returns 0 once stopped. */
int32_t clock_entry(void* args);

#ifdef __cplusplus
}
#endif
