/* GPDMA1 channel allocator: drivers take a free channel, program it
 * themselves and attach their handler through the channel's interrupt id. */
#pragma once

#include "rova_hal/rova_hal_interrupt.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* GPDMA1 and LPDMA1 clocks on or off. Before the scheduler. */
void rova_hal_dma_init_early(void);
void rova_hal_dma_deinit_early(void);

/* Takes the highest free channel of 0..11 (12..15 are never handed out),
 * with its registers reset and no handler installed on its line; false when
 * all are taken. Any thread. */
bool rova_hal_dma_allocate_gpdma_channel(uint32_t* channel);
/* By the channel's owner: registers reset, handler removed. */
void rova_hal_dma_free_gpdma_channel(uint32_t channel);
/* The interrupt id of an allocated channel; any other crashes. */
RovaHalInterruptId rova_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
