// Between the LED driver and the row scan: the scan's start point calls the
// driver, the driver's last warm-up transfer switches the scan's rows on.
#pragma once

#include <cstdint>

// TIM5's channel-1 match after an armed frame: Vsync while warming up, then
// the frame streams out. Interrupt context (TIM5, above the kernel).
void front_display_driver_on_start_point(void);
// Frame transfers completed and Vsync commands sent since the last init.
uint32_t front_display_driver_refresh_count(void);
uint32_t front_display_driver_vsync_count(void);
