// The GPDMA1 channel allocator.
#include "rova_hal/rova_hal_dma.h"

#include "rova/core/check.h"
#include "peripherals/host_dma.h"

#include <array>

namespace {

// Hands out GPDMA1 channels from a table guarded by critical sections. Allocating and freeing both
// reset the channel and detach its interrupt handler, so a handler does not pass from one owner to
// the next. The owner asks for the interrupt id by channel number, which works only while the
// channel is allocated.
struct Channel {
    bool allocated;
    RovaHalInterruptId interrupt_id;
};

std::array<Channel, HostDmaChannelCount> channels{};

// Channels 12..15 are kept out of the pool.
constexpr uint32_t AllocatableCount = 12;

RovaHalInterruptId interrupt_id_of(uint32_t channel) {
    return RovaHalInterruptId(RovaHalInterruptIdGPDMA1Channel0 + channel);
}

} // namespace

void rova_hal_dma_init_early(void) {
    host_dma_clocks = true;
}

void rova_hal_dma_deinit_early(void) {
    host_dma_clocks = false;
}

bool rova_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    rova_check(channel);
    __RovaCriticalInfo critical = __rova_critical_enter();
    bool found = false;
    // Searches downwards: the test sees 12 and the body starts with 11, so an empty pool gives
    // channel 11 first. With none free, *channel stays untouched.
    for(uint32_t n = AllocatableCount; n-- > 0;) {
        if(channels[n].allocated) continue;
        channels[n] = Channel{true, interrupt_id_of(n)};
        rova_hal_interrupt_set_isr(interrupt_id_of(n), nullptr, nullptr);
        host_dma_channel_reset(n);
        *channel = n;
        found = true;
        break;
    }
    __rova_critical_exit(critical);
    return found;
}

void rova_hal_dma_free_gpdma_channel(uint32_t channel) {
    rova_check(channel < HostDmaChannelCount);
    __RovaCriticalInfo critical = __rova_critical_enter();
    channels[channel].allocated = false;
    host_dma_channel_reset(channel);
    rova_hal_interrupt_set_isr(interrupt_id_of(channel), nullptr, nullptr);
    __rova_critical_exit(critical);
}

RovaHalInterruptId rova_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    rova_check(channel < HostDmaChannelCount);
    __RovaCriticalInfo critical = __rova_critical_enter();
    Channel entry = channels[channel];
    __rova_critical_exit(critical);
    // Checks the copy, so a failure does not stop inside the critical section.
    rova_check(entry.allocated);
    return entry.interrupt_id;
}
