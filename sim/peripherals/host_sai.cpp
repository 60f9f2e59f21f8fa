// SAI1 block A and the ring of its GPDMA channel, played into the device on
// its lines.
#include "peripherals/host_sai.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_dma.h"
#include "peripherals/host_interrupt.h"
#include "peripherals/host_rcc.h"

#include <chrono>
#include <thread>

using namespace host_sai;

// Plays 16-bit samples from a DMA buffer in host memory into an attached device. The SAI register
// block holds the enable bits and the divider that sets the frame rate, and the DMA channel holds
// the buffer, its position and the flags. Samples move in pump(), called directly or from a
// background thread that paces it against the host clock. Both blocks must be enabled and the
// buffer programmed before anything moves. Half and full passes through the buffer set flags and
// can raise the channel's interrupt.
SaiTypeDef host_sai1;
// Deliberately not deleted: the detached pacer thread keeps using it until the process ends.
HostSaiDmaChannel& host_sai_dma = *new HostSaiDmaChannel;

namespace {

constexpr uint32_t Sai1RccBit = 1u << 21; // APB2

std::atomic<HostSaiDevice*> lines_device{nullptr};

bool sai_clocked() {
    return (host_rcc_get_enable(HostRccApb2) & Sai1RccBit) && !(host_rcc_get_reset(HostRccApb2) & Sai1RccBit);
}

} // namespace

void host_sai_attach(HostSaiDevice* device) {
    lines_device.store(device);
}

void SaiTypeDef::write_cr1(uint32_t value) {
    // Without its bus clock, or while held in reset, the block ignores writes and reads as 0,
    // which also stops playing().
    if(!sai_clocked()) return;
    cr1_ = value;
    if(value & CR1_SAIEN) host_sai_dma.wake();
}

uint32_t SaiTypeDef::read_cr1() {
    return sai_clocked() ? cr1_.load() : 0;
}

uint32_t host_sai_frame_rate() {
    const uint32_t cr1 = host_sai1.read_cr1();
    uint32_t mckdiv = (cr1 & CR1_MCKDIV_MASK) >> CR1_MCKDIV_SHIFT;
    if(mckdiv == 0) mckdiv = 1; // 0 divides by one
    if(cr1 & CR1_NODIV) return 0;
    // A frame takes 256 master clocks. At 160 MHz with a divider of 13 this gives 160000000 / 3328
    // = 48076 frames a second, rounded down.
    return uint32_t(uint64_t(host_clock_get_system_mhz()) * 1000000u / (256u * mckdiv));
}

void HostSaiDmaChannel::write_ccr(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(value & CCR_RESET) {
        ccr_ = 0;
        csr_ = CSR_IDLEF;
        position_ = 0;
        host_dma_channels[channel_].enabled = false;
        return;
    }
    // Only the change from running to suspended sets the flag, so rewriting CCR with SUSP still
    // set does not raise it again after it was cleared.
    if((value & CCR_SUSP) && !(ccr_ & CCR_SUSP)) csr_ |= CSR_SUSPF; // between two frames
    if(value & CCR_EN) csr_ &= ~CSR_IDLEF;
    ccr_ = value;
    host_dma_channels[channel_].enabled = value & CCR_EN;
}

uint32_t HostSaiDmaChannel::read_ccr() {
    std::lock_guard lock(mutex_);
    return ccr_;
}

uint32_t HostSaiDmaChannel::read_csr() {
    std::lock_guard lock(mutex_);
    return csr_;
}

void HostSaiDmaChannel::write_cfcr(uint32_t value) {
    std::lock_guard lock(mutex_);
    // A 1 written clears its flag. The idle flag is left out, since it follows the channel's state
    // and not software.
    csr_ &= ~(value & (CSR_TCF | CSR_HTF | CSR_DTEF | CSR_ULEF | CSR_USEF | CSR_SUSPF | CSR_TOF));
}

void HostSaiDmaChannel::set_channel(uint32_t channel) {
    std::lock_guard lock(mutex_);
    channel_ = channel;
}

void HostSaiDmaChannel::program(uintptr_t source, uint32_t bytes, uint32_t request, const uintptr_t* reload) {
    // Acts on the current channel_, so set_channel() has to come first for the shared channel
    // table to be updated in the right entry.
    std::lock_guard lock(mutex_);
    source_ = source;
    bytes_ = bytes;
    request_ = request;
    reload_ = reload;
    position_ = 0;
    host_dma_channels[channel_].request = request;
    host_dma_channels[channel_].block_size = bytes;
}

// Call with mutex_ held, as it reads the channel's fields without locking.
bool HostSaiDmaChannel::playing() {
    const uint32_t cr1 = host_sai1.read_cr1();
    return (cr1 & CR1_SAIEN) && (cr1 & CR1_DMAEN) && (ccr_ & CCR_EN) && !(ccr_ & CCR_SUSP) &&
           request_ == RequestSai1A && source_ && bytes_ >= 2;
}

namespace {

// The DMA engine reads the buffer the CPU refills with no ordering between
// the two, as on the chip: a refill that comes late plays whatever is there
// (an underrun), which is the firmware's timing to get right, not a data
// race of the model's for the thread sanitizer to report.
__attribute__((no_sanitize("thread"), noinline)) int16_t dma_read_sample(const int16_t* samples, uint32_t index) {
    return samples[index];
}

} // namespace

// Returns the frames actually moved, fewer than asked if playback stops midway. The lock is taken
// afresh for each frame, so register writes can take effect between frames.
uint32_t HostSaiDmaChannel::pump(uint32_t frames) {
    uint32_t moved = 0;
    while(moved < frames) {
        bool raise = false;
        uint32_t channel;
        {
            std::lock_guard lock(mutex_);
            if(!playing()) break;
            const auto* samples = reinterpret_cast<const int16_t*>(source_);
            if(HostSaiDevice* device = lines_device.load())
                device->sai_sample(dma_read_sample(samples, position_ / 2), host_sai_frame_rate());
            position_ += 2;
            ++moved;
            const uint32_t half = bytes_ / 2;
            // True only on the step that crosses the middle. With 8 bytes the half is 4: moving
            // from 2 to 4 matches, moving from 4 to 6 does not.
            if(position_ >= half && position_ - 2 < half) {
                csr_ |= CSR_HTF;
                raise = raise || (ccr_ & CCR_HTIE);
            }
            if(position_ >= bytes_) {
                csr_ |= CSR_TCF;
                raise = raise || (ccr_ & CCR_TCIE);
                position_ = 0;
                // The linked list's only item reloads the source address.
                if(reload_) {
                    // Read at each wrap, so a new address stored there takes effect at the next
                    // pass. Without a reload the channel disables itself and turns idle.
                    source_ = *reload_;
                } else {
                    ccr_ &= ~CCR_EN;
                    csr_ |= CSR_IDLEF;
                    host_dma_channels[channel_].enabled = false;
                }
            }
            channel = channel_;
        }
        // Raised after the lock is released, so a handler can use the channel's registers without
        // deadlock.
        if(raise) host_interrupt_raise(RovaHalInterruptId(RovaHalInterruptIdGPDMA1Channel0 + channel));
    }
    return moved;
}

void HostSaiDmaChannel::inject_error(uint32_t flag) {
    uint32_t channel;
    {
        std::lock_guard lock(mutex_);
        csr_ |= flag;
        channel = channel_;
    }
    // Raised whatever the enable bits in CCR say.
    host_interrupt_raise(RovaHalInterruptId(RovaHalInterruptIdGPDMA1Channel0 + channel));
}

void HostSaiDmaChannel::set_paced(bool paced) {
    std::lock_guard lock(mutex_);
    paced_ = paced;
}

void HostSaiDmaChannel::wake() {
    std::lock_guard lock(mutex_);
    // At most one pacer thread is started. set_paced() starts none itself, so pacing has to be on
    // before the CR1 write that sets SAIEN.
    if(!paced_ || pacer_started_) return;
    pacer_started_ = true;
    std::thread([this] { run_paced(); }).detach();
}

void HostSaiDmaChannel::run_paced() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    double owed = 0;
    for(;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        bool run;
        {
            std::lock_guard lock(mutex_);
            run = paced_ && playing();
        }
        if(!run) {
            // Dropping the debt keeps a pause from being followed by a burst of catch-up frames.
            owed = 0;
            continue;
        }
        owed += seconds * host_sai_frame_rate();
        // After a long stall play at most 100 ms at once.
        if(owed > host_sai_frame_rate() / 10.0) owed = host_sai_frame_rate() / 10.0;
        const auto frames = uint32_t(owed);
        // The fraction, and any frames pump() did not move, carry over, so rounding does not slow
        // the rate. At 44100 Hz, 2 ms owes 88.2 frames: 88 play and 0.2 remains.
        owed -= pump(frames);
    }
}
