/* MCU reset, the co-processor's reset and boot-strap lines, and the
 * insomnia counter. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resets the MCU: never returns. Any context, the crash path too. */
[[noreturn]] void rova_hal_power_reset(void);

/* Resets the co-processor into its firmware, or with `to_dfu` into its ROM
 * bootloader. A thread; takes 20 ms (170 ms into the bootloader). */
void rova_hal_power_reset_917(bool to_dfu);

/* Users that keep the system out of deep sleep. Any thread; entering past
 * 255 or leaving at 0 crashes. */
void rova_hal_power_insomnia_enter(void);
void rova_hal_power_insomnia_exit(void);
bool rova_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
