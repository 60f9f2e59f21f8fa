/* Interrupts: names of the exception numbers. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name of an exception number (16 + IRQ for interrupts), or NULL. Any
 * context, the crash path too. */
const char* rova_hal_interrupt_get_name(uint8_t exception_number);

/* CPU cycles spent in dispatched interrupt handlers so far, wrapping. Any
 * context. */
uint32_t rova_hal_interrupt_get_time_in_isr_total(void);

#ifdef __cplusplus
}
#endif
