/* The USB OTG high-speed controller with its internal PHY: powered, reset
 * and left disconnected for the USB device stack (the network adapter),
 * which installs its interrupt handler and connects. */
#pragma once

#include "rova_hal/rova_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, on "Init" during the hardware set-up. Each wait for the hardware
 * polls for at most 10 ms; a failed step is logged and ends the set-up,
 * "Init OK" is logged only when every step succeeded. */
void rova_hal_usb_init(void);

/* Installs (or, with a NULL `usb_isr`, removes) the handler of the USB
 * high-speed interrupt at priority Normal. Thread context, not waiting. */
void rova_hal_usb_set_irq(RovaHalInterruptISR usb_isr, void* isr_ctx);

#ifdef __cplusplus
}
#endif
