// TIM5, TIM8 and SPI2's registers and the row clock that runs them: while
// TIM5 counts, a board thread plays its row periods (180 counts each) in
// order: the update event triggers the scan DMA (one byte into SPI2 and on
// to the row shift registers) and TIM8's grey-scale burst, the channel-1
// match raises TIM5's interrupt when enabled, the channel-2 edge latches the
// row. Rows run in bursts of a scan pass; after a rest the first passes
// follow each other at once (what woke the clock comes within them), later
// ones with a short pause between, so a pass takes about a millisecond of
// host time. While nothing can come of
// the rows (the chain lights nothing and its last scans are black, and no
// interrupt waits on the scan) the clock rests between two rows, as if time
// stood still for the scan, until host_row_scan_wake: the DMA's place in the
// table and the chain's scan line stay in step. So it rests too while the
// rows only repeat themselves (no interrupt waits on the scan, the table
// bytes and the picture the chain lit stayed the same for two passes), but
// plays a pass every second to find a table rewritten in memory alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

constexpr uint32_t HostIrqTim5 = 48;

// What the rows drive (the front LED chain's row multiplexer and grey-scale
// clock), called on the row clock's thread; dark and steady_passes from any
// thread.
class HostRowScanDevice {
  public:
    virtual ~HostRowScanDevice() = default;
    // A byte shifted out of SPI2, and the row latch.
    virtual void row_shift(uint8_t byte) = 0;
    virtual void row_latch() = 0;
    // One grey-scale clock burst of TIM8.
    virtual void gclk_burst(uint32_t pulses) = 0;
    // Nothing more rows could light until new data comes.
    virtual bool dark() = 0;
    // Complete scans in a row that lit what the one before them lit.
    virtual uint32_t steady_passes() = 0;
};

struct HostTimChannel {
    std::atomic<uint8_t> mode; // RovaHalTimOcMode
    std::atomic<uint32_t> compare;
    std::atomic<bool> configured;
    std::atomic<bool> polarity_low;
    std::atomic<bool> complementary;
    std::atomic<bool> interrupt;
    std::atomic<bool> flag;
};

struct HostTim {
    std::atomic<uint16_t> prescaler;
    std::atomic<uint32_t> auto_reload;
    std::atomic<uint8_t> repetition;
    std::atomic<bool> one_pulse;
    std::atomic<bool> trgo_update;
    std::atomic<bool> slave_trigger;
    std::atomic<uint8_t> trigger_selection;
    std::atomic<bool> main_output;
    std::atomic<bool> counter_enabled;
    std::array<HostTimChannel, 4> channels;
};
extern HostTim host_tim5;
extern HostTim host_tim8;

struct HostSpi2 {
    std::atomic<bool> enabled;
    std::atomic<bool> tx_dma;
    std::atomic<uint8_t> data_bits;
    std::atomic<uint8_t> data; // the transmit register
};
extern HostSpi2 host_spi2;

// Board side, before the firmware runs: the device on the rows (nullptr:
// none, the rows light nothing).
void host_row_scan_attach(HostRowScanDevice* device);
// TIM5's counter was switched on or off: starts or stops the row clock.
void host_row_scan_counter_changed();
// Something the row clock waits for while it rests may have changed (data
// for the LED chain, an interrupt armed on the scan DMA or on TIM5): the
// clock plays on. Any thread, also with the CPU lock held; never waits.
void host_row_scan_wake();
// One byte leaves SPI2.
void host_spi2_transmit(uint8_t byte);
// Row periods played since start (tests wait on it).
uint32_t host_row_scan_rows();
