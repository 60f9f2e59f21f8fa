/*
 * Our own stand-in for the few Cortex-M core intrinsics the firmware uses
 * (not ARM's CMSIS headers). On the host there is no exception hardware:
 * every host thread carries its own simulated core state (active exception
 * number, PRIMASK, BASEPRI), and "interrupts masked" means holding the one
 * CPU lock, so that no other context runs masked or in a kernel critical
 * section at the same time, as on the single-core device.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Active exception number: 0 in thread mode, 16 + IRQ in a handler. */
uint32_t __get_IPSR(void);
uint32_t __get_PRIMASK(void);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
void __disable_irq(void);
void __enable_irq(void);

/* Waits for an interrupt: until any thread enters a simulated exception (the
 * SysTick model's tick among them), at most 100 ms (a process without that
 * model raises no tick). Masked, it halts the core. */
void __WFI(void);
void __DSB(void);
void __ISB(void);

/* Debug halting control and status register, bit 0 C_DEBUGEN: on the host a
 * debugger is attached when the process is being traced. */
#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1UL << 0)
uint32_t cmsis_host_read_dhcsr(void);

#ifdef __cplusplus
}
#endif
