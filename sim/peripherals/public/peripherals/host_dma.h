// The GPDMA1 channels' registers as drivers program them. A simulated
// transfer completes at once: the peripheral model that moves the data sets
// the channel's transfer-complete flag and raises its interrupt.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

constexpr uint32_t HostDmaChannelCount = 16;

struct HostDmaChannel {
    std::atomic<bool> enabled;
    std::atomic<bool> transfer_complete;
    std::atomic<bool> complete_interrupt;
    std::atomic<uint32_t> request;
    std::atomic<uint32_t> block_size;
    // Programmed by channels whose peripheral model moves real data.
    std::atomic<uintptr_t> source;
    std::atomic<uintptr_t> destination;
    std::atomic<uint32_t> trigger; // hardware trigger input, 0 when none
    std::atomic<bool> source_increment;
    std::atomic<bool> suspended;
    std::atomic<uintptr_t> link; // linked-list node reloaded after each block, 0 when none
    std::atomic<uint32_t> moved; // bytes of the current block already moved
};
extern std::array<HostDmaChannel, HostDmaChannelCount> host_dma_channels;
// GPDMA1 and LPDMA1 bus clocks.
extern std::atomic<bool> host_dma_clocks;

// Registers back to their reset values.
void host_dma_channel_reset(uint32_t channel);
// Peripheral models: the block moved; sets the flag, disables the channel and
// raises its interrupt when enabled.
void host_dma_channel_complete(uint32_t channel);

// A channel was enabled: the model of its request line (when it has one
// that moves data on its own, such as OCTOSPI1's) runs the block now.
void host_dma_channel_started(uint32_t channel);
// The linked-list reload after a block: the next node's addresses and
// length, or the channel stops when there is none.
void host_dma_channel_reload(uint32_t channel);
