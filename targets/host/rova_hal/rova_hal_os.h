/* The kernel's hooks into the hardware: init and tick. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Logs "Init OK". Before the scheduler. */
void rova_hal_os_init(void);
/* The SysTick vector: the kernel's tick once the scheduler runs. */
void rova_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
