// The row clock: TIM5's row periods with what hangs off them.
#include "peripherals/host_row_scan.h"

#include "cmsis/cmsis_host_cpu.h"
#include "peripherals/host_dma.h"
#include "peripherals/host_interrupt.h"
#include "rova_hal/rova_hal_dma_channel.h"
#include "rova_hal/rova_hal_tim.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

HostTim host_tim5;
HostTim host_tim8;
HostSpi2 host_spi2;

namespace {

constexpr uint32_t RowsPerPause = 24;
constexpr auto Pause = std::chrono::microseconds(800);
// After a rest the clock plays this many passes without a pause: what a
// wake brings (the armed frame's start point, the chain settling on its new
// picture) comes within a few passes, and each pause between them would
// cost the host a wake-up. A scan that keeps changing beyond them is paced.
constexpr uint32_t UnpacedPasses = 12;
// A steady scan still plays a pass this often, which finds a scan table that
// the firmware rewrote in memory alone. The firmware's own rewrites come
// with a frame, whose transfer wakes the clock anyway.
constexpr auto SteadyRecheck = std::chrono::milliseconds(1000);
// Bytes of the scan table the DMA reads, remembered per place.
constexpr uint32_t RememberedScanBytes = 64;

std::atomic<HostRowScanDevice*> rows_device{nullptr};

std::mutex clock_mutex; // start and stop of the row clock
std::thread clock_thread;
std::atomic<bool> clock_running{false};
std::atomic<uint32_t> rows_played{0};

// The rest: changes counted by host_row_scan_wake, and whether the clock
// waits for one.
std::mutex rest_mutex;
std::condition_variable rest_changed;
std::atomic<uint32_t> changes{0};
std::atomic<bool> resting{false};

// What the scan DMA read at each place of its block on the pass before, and
// the rows played since a read differed from it. The clock's thread only.
std::array<uint8_t, RememberedScanBytes> scan_bytes{};
uint32_t rows_since_scan_change = 0;

void remember_scan_byte(uint32_t place, uint8_t byte) {
    if(place >= RememberedScanBytes || scan_bytes[place] != byte) rows_since_scan_change = 0;
    if(place < RememberedScanBytes) scan_bytes[place] = byte;
}

// The scan DMA: the channel triggered by TIM5's update event moves one byte.
void trigger_scan_dma() {
    for(uint32_t n = 0; n < HostDmaChannelCount; n++) {
        HostDmaChannel& ch = host_dma_channels[n];
        if(!ch.enabled || ch.trigger != ROVA_HAL_DMA_TRIGGER_TIM5_TRGO || ch.block_size == 0) continue;
        uint32_t moved = ch.moved;
        // The firmware may rewrite the memory the channel reads at any time.
        const auto* source = reinterpret_cast<const uint8_t*>(ch.source.load());
        uint8_t byte = __atomic_load_n(source + (ch.source_increment ? moved : 0), __ATOMIC_RELAXED);
        remember_scan_byte(moved, byte);
        if(ch.request == ROVA_HAL_DMA_REQUEST_SPI2_TX) host_spi2_transmit(byte);
        ch.moved = moved + 1;
        if(ch.moved < ch.block_size) continue;
        ch.transfer_complete = true;
        host_dma_channel_reload(n);
        if(ch.complete_interrupt) host_interrupt_raise(RovaHalInterruptId(RovaHalInterruptIdGPDMA1Channel0 + n));
    }
}

// TIM8 in one-pulse trigger mode: one burst of repetition + 1 periods on
// its complementary channel-4 output per trigger from TIM5.
void trigger_gclk() {
    HostTim& t = host_tim8;
    if(!t.slave_trigger || t.trigger_selection != ROVA_HAL_TIM_ITR_TIM5 || !t.main_output) return;
    const HostTimChannel& ch4 = t.channels[3];
    if(!ch4.configured || !ch4.complementary || ch4.mode != RovaHalTimOcPwm1) return;
    if(HostRowScanDevice* device = rows_device.load()) device->gclk_burst(uint32_t(t.repetition) + 1);
}

void channel_event(uint8_t index) {
    HostTimChannel& ch = host_tim5.channels[index];
    if(!ch.configured) return;
    if(index == 1) {
        // PWM mode 1 with inverted polarity rises at the compare value.
        if(ch.mode == RovaHalTimOcPwm1 && ch.polarity_low && host_tim5.main_output) {
            if(HostRowScanDevice* device = rows_device.load()) device->row_latch();
        }
        return;
    }
    ch.flag = true;
    if(ch.interrupt) host_interrupt_raise_irq(HostIrqTim5);
}

void play_row() {
    // A row's events happen between two instructions of the firmware: no
    // critical section (freeing a channel, say) runs across them.
    cmsis_host_cpu_lock();
    if(host_tim5.trgo_update) {
        trigger_scan_dma();
        trigger_gclk();
    }
    // Channel 1 and 2 events in the order of their compare values.
    uint32_t period = host_tim5.auto_reload + 1;
    uint32_t c1 = host_tim5.channels[0].compare, c2 = host_tim5.channels[1].compare;
    uint8_t first = c1 <= c2 ? 0 : 1;
    for(uint8_t index : {first, uint8_t(1 - first)})
        if(host_tim5.channels[index].compare < period) channel_event(index);
    cmsis_host_cpu_unlock();
    rows_played++;
    rows_since_scan_change++;
}

// An interrupt that the end of a pass or a row would raise is armed.
bool scan_awaited() {
    for(uint32_t n = 0; n < HostDmaChannelCount; n++) {
        const HostDmaChannel& ch = host_dma_channels[n];
        if(ch.enabled && ch.trigger == ROVA_HAL_DMA_TRIGGER_TIM5_TRGO && ch.complete_interrupt) return true;
    }
    for(const HostTimChannel& ch : host_tim5.channels)
        if(ch.configured && ch.interrupt) return true;
    return false;
}

bool nothing_to_play() {
    HostRowScanDevice* device = rows_device.load();
    return !scan_awaited() && (!device || device->dark());
}

// The rows repeat themselves: no interrupt waits on the scan, the DMA read
// the same table bytes for two passes, and the chain lit the same picture
// twice running. More rows would light that picture again.
bool steady() {
    HostRowScanDevice* device = rows_device.load();
    return !scan_awaited() && rows_since_scan_change >= 2 * RowsPerPause && (!device || device->steady_passes() >= 2);
}

// Waits until host_row_scan_wake counts a change after `seen`, the clock
// stops or, when given, the time is up.
void rest(uint32_t seen, std::chrono::milliseconds at_most = std::chrono::milliseconds::zero()) {
    std::unique_lock<std::mutex> lock(rest_mutex);
    resting = true;
    const auto woken = [seen] { return changes != seen || !clock_running; };
    if(at_most == std::chrono::milliseconds::zero())
        rest_changed.wait(lock, woken);
    else
        rest_changed.wait_for(lock, at_most, woken);
    resting = false;
}

void run_clock() {
    uint32_t unpaced = 0;
    while(clock_running) {
        for(uint32_t i = 0; i < RowsPerPause && clock_running && host_tim5.counter_enabled; i++)
            play_row();
        // Read before the check, so that a change during it ends the rest.
        const uint32_t seen = changes;
        const bool dark = nothing_to_play();
        if(dark || steady()) {
            rest(seen, dark ? std::chrono::milliseconds::zero() : SteadyRecheck);
            unpaced = 0;
        } else if(unpaced < UnpacedPasses) {
            unpaced++;
        } else {
            std::this_thread::sleep_for(Pause);
        }
    }
}

} // namespace

void host_row_scan_attach(HostRowScanDevice* device) {
    rows_device.store(device);
}

void host_row_scan_counter_changed() {
    std::lock_guard<std::mutex> lock(clock_mutex);
    bool counting = host_tim5.counter_enabled;
    if(counting && !clock_running) {
        clock_running = true;
        clock_thread = std::thread(run_clock);
    } else if(!counting && clock_running) {
        clock_running = false;
        host_row_scan_wake();
        clock_thread.join();
    }
}

void host_row_scan_wake() {
    changes++;
    if(!resting) return;
    // Taken so that the notification cannot fall between the clock's check
    // and its wait.
    { std::lock_guard<std::mutex> lock(rest_mutex); }
    rest_changed.notify_one();
}

void host_spi2_transmit(uint8_t byte) {
    host_spi2.data = byte;
    if(!host_spi2.enabled) return;
    if(HostRowScanDevice* device = rows_device.load()) device->row_shift(byte);
}

uint32_t host_row_scan_rows() {
    return rows_played;
}
