/* MCU reset. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Resets the MCU: never returns. Any context, the crash path too. */
[[noreturn]] void rova_hal_power_reset(void);

#ifdef __cplusplus
}
#endif
