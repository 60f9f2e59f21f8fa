/* Programming of one allocated GPDMA1 channel (the channel registers), for
 * drivers that move their own data: transfer set-up, block addresses, the
 * complete flag and interrupt, and linked-list mode. The channel comes from
 * rova_hal_dma_allocate_gpdma_channel; its handler is attached through its
 * interrupt id. Any context, by the channel's owner. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* GPDMA1 request lines and trigger inputs this board uses. */
#define ROVA_HAL_DMA_REQUEST_SPI2_TX 9
#define ROVA_HAL_DMA_REQUEST_OCTOSPI1 40
#define ROVA_HAL_DMA_TRIGGER_TIM5_TRGO 46
#define ROVA_HAL_DMA_NO_TRIGGER 0

typedef enum {
    RovaHalDmaPriorityLow = 0,
    RovaHalDmaPriorityMedium = 1,
    RovaHalDmaPriorityHigh = 2,
} RovaHalDmaPriority;

typedef struct {
    uint32_t request;   /* ROVA_HAL_DMA_REQUEST_* */
    uint32_t trigger;   /* ROVA_HAL_DMA_TRIGGER_* (rising edge), or ROVA_HAL_DMA_NO_TRIGGER */
    bool block_request; /* block-level hardware request */
    bool source_increment;
    uint8_t source_burst; /* beats per burst */
    uint8_t destination_burst;
    RovaHalDmaPriority priority;
} RovaHalDmaTransfer;

/* A linked-list node: what the channel loads at the end of each block. */
typedef struct RovaHalDmaLinkNode {
    RovaHalDmaTransfer transfer;
    const void* source;
    volatile void* destination;
    uint32_t block_length;                 /* bytes */
    const struct RovaHalDmaLinkNode* next; /* NULL: the channel stops after this block */
} RovaHalDmaLinkNode;

/* Memory to peripheral, bytes. The channel must be disabled. */
void rova_hal_dma_channel_configure(uint32_t channel, const RovaHalDmaTransfer* transfer);
/* Reset (registers keep their set-up) and suspend: drops a block not yet
 * started. */
void rova_hal_dma_channel_reset_suspend(uint32_t channel);
void rova_hal_dma_channel_set_block(uint32_t channel, const void* source, volatile void* destination, uint32_t length);
/* Linked-list mode: loads `node` now and reloads its `next` after each block. */
void rova_hal_dma_channel_link(uint32_t channel, const RovaHalDmaLinkNode* node);

void rova_hal_dma_channel_enable(uint32_t channel);
void rova_hal_dma_channel_disable(uint32_t channel);
bool rova_hal_dma_channel_is_enabled(uint32_t channel);

bool rova_hal_dma_channel_is_complete(uint32_t channel);
void rova_hal_dma_channel_clear_complete(uint32_t channel);
void rova_hal_dma_channel_enable_complete_interrupt(uint32_t channel);
void rova_hal_dma_channel_disable_complete_interrupt(uint32_t channel);

#ifdef __cplusplus
}
#endif
