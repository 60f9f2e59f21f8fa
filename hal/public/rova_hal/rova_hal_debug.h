/* Debug support. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps debug support alive in low-power modes. Any context. */
void rova_hal_debug_enable(void);
void rova_hal_debug_disable(void);
/* A breakpoint for an attached debugger (the halted crash path). */
void rova_hal_debug_break(void);

#ifdef __cplusplus
}
#endif
