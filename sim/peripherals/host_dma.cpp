// The GPDMA1 channels' registers.
#include "peripherals/host_dma.h"

#include "peripherals/host_interrupt.h"
#include "peripherals/host_octospi.h"
#include "rova_hal/rova_hal_dma_channel.h"

// Holds the channel registers and moves a channel through reset, start, completion and reload from
// a linked node. No data is copied here: a start only hands untriggered OCTOSPI1 requests to that
// peripheral's model. Channel numbers are checked by at(), which throws when one is out of range.
std::array<HostDmaChannel, HostDmaChannelCount> host_dma_channels;
std::atomic<bool> host_dma_clocks{false};

void host_dma_channel_reset(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels.at(channel);
    ch.enabled = false;
    ch.transfer_complete = false;
    ch.complete_interrupt = false;
    ch.request = 0;
    ch.block_size = 0;
    ch.source = 0;
    ch.destination = 0;
    ch.trigger = 0;
    ch.source_increment = false;
    ch.suspended = false;
    ch.link = 0;
    ch.moved = 0;
}

void host_dma_channel_complete(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels.at(channel);
    ch.transfer_complete = true;
    ch.enabled = false;
    // Raised after the flags change, so a handler sees the channel complete and disabled. Channel
    // 3 raises the Channel0 id plus 3.
    if(ch.complete_interrupt) host_interrupt_raise(RovaHalInterruptId(RovaHalInterruptIdGPDMA1Channel0 + channel));
}

void host_dma_channel_started(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels.at(channel);
    if(ch.request == ROVA_HAL_DMA_REQUEST_OCTOSPI1 && ch.trigger == ROVA_HAL_DMA_NO_TRIGGER)
        host_octospi_serve_dma(channel);
}

void host_dma_channel_reload(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels.at(channel);
    const auto* node = reinterpret_cast<const RovaHalDmaLinkNode*>(ch.link.load());
    // A zero link ends the chain: the channel is disabled and its other registers keep the last
    // block's values.
    if(!node) {
        ch.enabled = false;
        return;
    }
    ch.request = node->transfer.request;
    ch.trigger = node->transfer.trigger;
    ch.source_increment = node->transfer.source_increment;
    ch.source = reinterpret_cast<uintptr_t>(node->source);
    ch.destination = reinterpret_cast<uintptr_t>(const_cast<void*>(node->destination));
    ch.block_size = node->block_length;
    // Each reload advances one node; a node whose next is itself repeats until the link is
    // changed.
    ch.link = reinterpret_cast<uintptr_t>(node->next);
    ch.moved = 0;
}
