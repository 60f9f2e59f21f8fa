/* The soft-off app of the switch's Off position: plays the turn-off
 * animation on the front display, then releases its share of the low-power
 * lock so the displays and the light sensor sleep; takes the share back when
 * the loader stops it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* App entry, on the loader's app thread; returns 0 after the stop request. */
int32_t soft_off_app(void* args);

#ifdef __cplusplus
}
#endif
