// The SysTick timer behind the clock model's three SysTick registers: the
// clock model hands each change of the registers or of the core's clock over.
#pragma once

#include <stdint.h>

// Called by the clock model, under its register lock, after CTRL or LOAD was
// written or the core's clock changed (`hclk_khz`); `restart` when VAL was
// written, which clears the counter.
void host_systick_program(uint32_t ctrl, uint32_t load, uint32_t hclk_khz, bool restart);
// The current value of the down-counter.
uint32_t host_systick_read_value();
// Whether the counter reached 0 since the last call (CTRL's COUNTFLAG, which
// a read of CTRL clears).
bool host_systick_take_count_flag();
