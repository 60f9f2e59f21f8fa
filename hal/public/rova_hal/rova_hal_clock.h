/* The clock tree: the 4 MHz reset clock early, then HSE and PLL1 at
 * 160 MHz. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalClockHwSdMmc12 = 0,
    RovaHalClockHwSAI1 = 1,
} RovaHalClockHW;

/* System clock 4 MHz, SysTick at 1 kHz from it. Before the scheduler. */
void rova_hal_clock_init_early(void);
/* The full tree at 160 MHz; logs "Init OK". Once, on "Init". */
void rova_hal_clock_init(void);
/* The kernel clock of the SD/MMC or SAI1 peripheral: 160 MHz when it is
 * PLL1's P output with PLL1 as set up here; anything else crashes. */
uint32_t rova_hal_clock_get_freq(RovaHalClockHW hw);
/* Selects PLL1's P output as the kernel clock of `hw`. The peripheral's
 * driver, before it starts the peripheral. */
void rova_hal_clock_select_pll1p(RovaHalClockHW hw);

#ifdef __cplusplus
}
#endif
