// Host-facing half of the random number generator: the host's getrandom.
#pragma once

#include <stdint.h>

// One 32-bit word; waits only while the host's pool is not yet initialised.
uint32_t host_random_word();

// Tests: a source of words in place of the host's, or nullptr for the host's.
void host_random_use_source(uint32_t (*source)());
