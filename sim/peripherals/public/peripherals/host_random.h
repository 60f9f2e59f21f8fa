// Host-facing half of the random number generator: its control, status and
// data registers over the host's getrandom. While switched on it has a word
// ready at every read, unless it reports an error: a clock error holds the
// words back until its interrupt flag is cleared; a seed error until its
// flag is cleared and 12 words have been read and dropped, which clears the
// seed error's current state. Switched on while its bus clock (RCC) or its
// kernel clock (RNGSEL's oscillator, host_clock.h) is off, it reports a
// clock error (CECS and CEIS) at every look until the clock runs. The model
// has no interrupt and no conditioning or health-test configuration.
#pragma once

#include <stdint.h>

enum class HostRngRegister { Cr, Sr, Dr };

constexpr uint32_t HostRngCrRngen = 1u << 2;
constexpr uint32_t HostRngSrDrdy = 1u << 0;
constexpr uint32_t HostRngSrCecs = 1u << 1;
constexpr uint32_t HostRngSrSecs = 1u << 2;
constexpr uint32_t HostRngSrCeis = 1u << 5;
constexpr uint32_t HostRngSrSeis = 1u << 6;

// Any thread. A read of DR without a word ready gives 0; SR's interrupt
// flags are cleared by a 0 written to them.
uint32_t host_rng_read_register(HostRngRegister reg);
void host_rng_write_register(HostRngRegister reg, uint32_t value);

// Tests: the next errors the generator reports.
enum class HostRngError { Clock, Seed };
void host_rng_raise_error(HostRngError error);

// Tests: a source of words in place of the host's, or nullptr for the host's.
void host_random_use_source(uint32_t (*source)());
