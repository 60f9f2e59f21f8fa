// The vector table: what the core runs for each exception number. Shared by
// the modules that own vectors and the host's core model that calls them.
#pragma once

#include <stdint.h>

// Runs the vector of an exception number. Interrupt context only.
void rova_hal_vector_call(uint32_t exception_number);

// Vectors owned by other modules.
void rova_hal_gpio_exti_isr(uint8_t line);
void rova_hal_tim5_isr(void);
