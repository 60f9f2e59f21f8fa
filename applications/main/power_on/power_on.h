/* The power-on app: runs while the device starts. It shows "Starting..."
 * when start-up takes longer than half a second and, on the first boot,
 * plays the welcome animation on both displays until a button is pressed
 * (powering off after 15 untouched minutes). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* App entry, on the loader's app thread; the argument is ignored. Returns 0
 * once stopped (and, on the first boot, once the greeting is dismissed). */
int32_t power_on_app(void* args);

#ifdef __cplusplus
}
#endif
