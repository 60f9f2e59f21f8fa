// The GPDMA1 channels' registers.
#include "host_dma.h"

#include "host_interrupt.h"

// Keeps the GPDMA1 channel state in shared variables and turns the end of a transfer into flags
// and, where enabled, an interrupt.
std::array<HostDmaChannel, HostDmaChannelCount> host_dma_channels;
std::atomic<bool> host_dma_clocks{false};

void host_dma_channel_reset(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels.at(channel);
    ch.enabled = false;
    ch.transfer_complete = false;
    ch.complete_interrupt = false;
    ch.request = 0;
    ch.block_size = 0;
}

void host_dma_channel_complete(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels.at(channel);
    // Both flags change before the interrupt is raised, so its handler finds a finished channel.
    ch.transfer_complete = true;
    ch.enabled = false;
    if(ch.complete_interrupt) host_interrupt_raise(RovaHalInterruptId(RovaHalInterruptIdGPDMA1Channel0 + channel));
}
