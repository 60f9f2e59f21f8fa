// The SSD1320 OLED controller of the back display as it listens on SPI1:
// commands while D/C is low, display memory writes while it is high, both
// only while its chip select is low and in SPI mode 3, 8-bit, MSB first. Its
// 4-bit memory is 80 columns (two pixels each) by 160 rows; the panel shows
// the first 80 rows, which is the 160 x 80 frame. While the panel is lit it
// pulses its frame-sync output (FR) about every 10 ms, on a thread of its
// own started when the display is first switched on. While the FR line's
// interrupt is masked nobody can see an edge, so the thread rests and the
// pulses are only counted, from the time that passes.
#pragma once

#include "peripherals/sim_pin.h"
#include "peripherals/host_spi.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// The lines the chip sits on besides the bus: chip select, D/C, the panel
// supply's enable, and its frame-sync output.
struct Ssd1320Pins {
    SimPin* cs;
    SimPin* dc;
    SimPin* vcc_en;
    SimPin* fr;
};

class Ssd1320Model : public HostSpiDevice {
  public:
    static constexpr int Columns = 80;
    static constexpr int Rows = 160;
    static constexpr int FrameBytes = 6400;

    // The chip's state is locked for a run of bytes.
    void spi_run_begin() override;
    void spi_run_end() override;
    void spi_byte(uint8_t byte, HostSpiFormat format) override;
    // Its chip select and D/C lines hold for a piece of a run.
    void spi_bytes(const uint8_t* bytes, size_t count, HostSpiFormat format) override;

    // Board side, before the model runs: the lines it is wired to.
    void attach(const Ssd1320Pins& pins);
    // Board side, any thread.
    void reset();
    // The frame the panel shows: 6400 bytes, row by row.
    std::vector<uint8_t> frame();
    // A pixel of the frame, 0..15.
    uint8_t pixel(int x, int y);
    // Display on (0xAF) and the panel supply on: something can be seen.
    bool lit();
    bool display_on();
    uint8_t contrast();
    std::array<uint8_t, 15> grayscale();
    // The commands as sent (opcode and arguments), for tests: the last
    // CommandsKept of them, since a running device sends some with every
    // frame.
    static constexpr size_t CommandsKept = 1024;
    std::vector<std::vector<uint8_t>> commands();
    void clear_commands();
    // Bytes that arrived in a format the chip does not understand.
    int garbled();
    // One frame-sync pulse on the FR pin now.
    void pulse_frame_sync();
    // Frame-sync pulses sent so far.
    uint64_t frame_syncs();
    // Times the frame-sync thread woke from its timer so far: what a back
    // frame costs the host beyond the service's own thread.
    uint64_t frame_sync_wakeups();
    // Stops (true) or resumes the panel's own frame-sync pulses; once it
    // returns none of them is under way, so a test can place every edge.
    void hold_frame_sync(bool hold);

  private:
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);
    void run_frame_sync();
    void drive_frame_sync_edge();
    static void on_line_changed(SimPinLine line, void* context);
    // With count_mutex_ held: adds the pulses counted while unseen, then
    // takes the state as it is now and arms the edge's timer for it.
    void settle_locked(bool lit_now);
    // With count_mutex_ held: the edges up to `now` nobody saw.
    void count_unseen_locked(std::chrono::steady_clock::time_point now);
    void arm_locked(std::optional<std::chrono::steady_clock::time_point> edge);
    void state_changed(bool lit_now);
    bool frame_sync_seen();
    bool supplied();

    Ssd1320Pins pins_{};
    std::mutex mutex_;
    std::array<uint8_t, Columns * Rows> ram_{};
    std::vector<uint8_t> pending_;
    size_t needed_ = 0;
    int column_start_ = 0, column_end_ = Columns - 1, column_ = 0;
    int row_start_ = 0, row_end_ = Rows - 1, row_ = 0;
    std::atomic<bool> display_on_{false};
    uint8_t contrast_ = 0x7F;
    std::array<uint8_t, 15> grayscale_{};
    std::deque<std::vector<uint8_t>> commands_;
    int garbled_ = 0;
    bool frame_sync_started_ = false;
    std::atomic<uint64_t> frame_syncs_{0};
    std::atomic<uint64_t> frame_sync_wakeups_{0};
    std::mutex frame_sync_mutex_;
    std::atomic<bool> frame_sync_held_{false};
    // The panel's edges, every FrameSyncPeriod from when it was lit (and not
    // held), and what becomes of them: while the FR line is masked they are
    // only counted from the time that passes; while it is unmasked the
    // timer is armed for the next one, for the frame-sync thread to send.
    // A leaf lock: nothing is called with it held but the timer's setting.
    std::mutex count_mutex_;
    bool scanning_ = false;
    bool counting_ = false;
    std::chrono::steady_clock::time_point last_edge_{};
    std::optional<std::chrono::steady_clock::time_point> armed_edge_;
    int frame_sync_timer_ = -1;
};
