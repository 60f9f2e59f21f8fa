// The core clock as the clock module recorded it, for the cycle counter's
// users, and the clock steps the RTC and the random source share with the
// clock set-up.
#pragma once

#include "peripherals/host_clock.h"

#include <cstdint>

uint32_t rova_hal_clock_get_system_core_clock();

// Read-modify-write of a clock register: the bits of `clear` cleared, then
// those of `set` set.
void rova_hal_clock_modify(HostClockRegister reg, uint32_t clear, uint32_t set);
// Waits until the bits of `mask` hold `value`; a flag that does not come
// within the bound (2 s for a crystal, else 100 ms) stops the system with
// `failure`.
enum class RovaHalClockBound : uint8_t { Crystal, Ready };
void rova_hal_clock_wait_for(HostClockRegister reg, uint32_t mask, uint32_t value, RovaHalClockBound bound,
                             const char* failure);

// The LSE crystal on: low drive, LSEON, and its ready wait ("LSE not
// ready" when it never comes). With backup-domain write access.
void rova_hal_clock_lse_start();
// HSI48 on and its ready wait ("HSI48 not ready" when it never comes).
void rova_hal_clock_hsi48_start();
