/*
 * The true random number generator, shared by all threads through one mutex.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On the "Init" thread, once: allocates the mutex and seeds srand. */
void rova_hal_random_init(void);
/* Threads only: wait without limit for the generator. */
uint32_t rova_hal_random_get(void);
/* Holds the generator for the whole buffer; NULL or length 0 crashes. */
void rova_hal_random_fill_buf(uint8_t* buf, size_t len);

#ifdef __cplusplus
}
#endif
