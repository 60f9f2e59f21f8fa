// Programming of a GPDMA1 channel's registers.
#include "rova_hal/rova_hal_dma_channel.h"

#include "rova/core/check.h"
#include "peripherals/host_dma.h"
#include "peripherals/host_row_scan.h"

namespace {

// Turns driver calls into changes of the shared channel entries. A transfer is configured, given
// its block (or both come from a link node), then enabled; its end shows in the complete flag and,
// if wanted, an interrupt. No locks are taken here, so a channel's owner must order its own calls.
HostDmaChannel& channel_of(uint32_t channel) {
    rova_check(channel < HostDmaChannelCount);
    return host_dma_channels[channel];
}

// The row clock rests until something waits for the end of a scan pass:
// a channel that TIM5 triggers, enabled with its complete interrupt. Other
// channels (the LED stream's) are nothing to it.
void wake_row_scan_if_awaited(const HostDmaChannel& ch) {
    // Both enabling calls come through here, as either may be the last condition to be met.
    if(ch.enabled && ch.complete_interrupt && ch.trigger == ROVA_HAL_DMA_TRIGGER_TIM5_TRGO) host_row_scan_wake();
}

void load_transfer(HostDmaChannel& ch, const RovaHalDmaTransfer& transfer) {
    ch.request = transfer.request;
    ch.trigger = transfer.trigger;
    ch.source_increment = transfer.source_increment;
}

} // namespace

void rova_hal_dma_channel_configure(uint32_t channel, const RovaHalDmaTransfer* transfer) {
    rova_check(transfer);
    HostDmaChannel& ch = channel_of(channel);
    // A channel must be stopped, by disable or reset_suspend, before it is configured again.
    rova_check(!ch.enabled);
    load_transfer(ch, *transfer);
    // Drops the link that an earlier linked transfer may have left.
    ch.link = 0;
}

void rova_hal_dma_channel_reset_suspend(uint32_t channel) {
    HostDmaChannel& ch = channel_of(channel);
    ch.enabled = false;
    ch.suspended = true;
    ch.moved = 0;
}

void rova_hal_dma_channel_set_block(uint32_t channel, const void* source, volatile void* destination, uint32_t length) {
    HostDmaChannel& ch = channel_of(channel);
    ch.source = reinterpret_cast<uintptr_t>(source);
    ch.destination = reinterpret_cast<uintptr_t>(destination);
    ch.block_size = length;
    ch.moved = 0;
}

void rova_hal_dma_channel_link(uint32_t channel, const RovaHalDmaLinkNode* node) {
    rova_check(node);
    HostDmaChannel& ch = channel_of(channel);
    load_transfer(ch, node->transfer);
    rova_hal_dma_channel_set_block(channel, node->source, node->destination, node->block_length);
    // Only the next node's address is kept, so that node must stay valid while the channel may
    // still follow it. A null next gives 0, the same as configure() sets.
    ch.link = reinterpret_cast<uintptr_t>(node->next);
}

void rova_hal_dma_channel_enable(uint32_t channel) {
    HostDmaChannel& ch = channel_of(channel);
    // The state is complete before host_dma_channel_started() is told of the channel.
    ch.suspended = false;
    ch.enabled = true;
    host_dma_channel_started(channel);
    wake_row_scan_if_awaited(ch);
}

void rova_hal_dma_channel_disable(uint32_t channel) {
    // Block, link and complete flag keep their values.
    channel_of(channel).enabled = false;
}

bool rova_hal_dma_channel_is_enabled(uint32_t channel) {
    return channel_of(channel).enabled;
}

bool rova_hal_dma_channel_is_complete(uint32_t channel) {
    return channel_of(channel).transfer_complete;
}

void rova_hal_dma_channel_clear_complete(uint32_t channel) {
    channel_of(channel).transfer_complete = false;
}

void rova_hal_dma_channel_enable_complete_interrupt(uint32_t channel) {
    HostDmaChannel& ch = channel_of(channel);
    ch.complete_interrupt = true;
    wake_row_scan_if_awaited(ch);
}

void rova_hal_dma_channel_disable_complete_interrupt(uint32_t channel) {
    channel_of(channel).complete_interrupt = false;
}
