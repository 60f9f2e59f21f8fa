/*
 * The front display service ("FrontDisplaySrv", record "front_display"):
 * owner of the 72 x 16 RGB LED matrix. It keeps the last frame the GUI gave
 * it and sends it through the LED driver whenever the frame or the
 * brightness changed; it fades the panel out and in (blanking), puts it to
 * sleep and wakes it, follows the panel's power-enable line and starts the
 * panel only once the power service reports a battery.
 *
 * Every call below may be made from any thread except the service's own
 * (never from an interrupt) and posts a message to the service, waiting
 * without limit for room in its queue. A NULL service stops the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
/* RGB888, three bytes a pixel in LVGL's byte order, row-major. */
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3)

typedef struct FrontDisplaySrv FrontDisplaySrv;

typedef struct {
    uint8_t val; /* percent, 0..100 */
} FrontDisplayBrightness;

/* Copies the 3456-byte frame into the service (or drops it while the panel
 * is blanked) and returns once the service has handled it; it never waits
 * for the transfer to the panel. A NULL frame stops the system. */
void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer);

/* Sets the brightness used outside fades; does not wait. */
void front_display_set_brightness(FrontDisplaySrv* front_display, FrontDisplayBrightness brightness);

/* Fades the panel out (true) or back in (false) over about 200 ms; new frames
 * are dropped while blanked. Does not wait. */
void front_display_set_blanked(FrontDisplaySrv* front_display, bool is_blanked);

/* true: black frame, row output off, then panel power off; false: panel
 * power on, the panel restarts and shows the last frame. Does not wait. */
void front_display_sleep_mode(FrontDisplaySrv* front_display, bool sleep);

/* The service body (service table row "FrontDisplaySrv"). */
int32_t front_display_srv(void* context);

#ifdef __cplusplus
}
#endif
