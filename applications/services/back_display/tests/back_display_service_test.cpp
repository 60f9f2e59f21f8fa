// The back display service against the controller model: L8 frames in the
// panel's memory, writes only on frame-sync edges, contrast, grey table and
// the counted sleep requests.
#include "back_display/back_display.h"

#include "chips/host_chips.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_spi.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t Pixels = BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT;

class BackDisplayService : public testing::Test {
  protected:
    // One service per process, as on the device.
    static BackDisplaySrv* service() {
        static BackDisplaySrv* display = [] {
            rova_hal_bus_init_early();
            rova_hal_resources_init_early();
            rova_hal_spi_config_init_early();
            RovaThread* thread = rova_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr);
            rova_thread_start(thread);
            auto* opened = static_cast<BackDisplaySrv*>(rova_record_open(RECORD_BACK_DISPLAY));
            contrast_at_start = host_chips_ssd1320().contrast();
            return opened;
        }();
        return display;
    }

    void SetUp() override {
        display = service();
    }
    static inline uint8_t contrast_at_start = 0;

    size_t count_commands(uint8_t opcode) {
        auto commands = chip.commands();
        return size_t(std::count_if(commands.begin(), commands.end(),
                                    [&](const Bytes& c) { return !c.empty() && c[0] == opcode; }));
    }

    // Returns once the service has handled every event raised before: the
    // contrast it sends last shows it got past them.
    void settle() {
        static uint8_t marker = 0x40;
        marker = uint8_t(marker == 0x40 ? 0x41 : 0x40);
        back_display_set_contrast(display, {marker});
        ASSERT_TRUE(wait_for([&] { return chip.contrast() == marker; }));
    }

    // Stops the model's own frame-sync pulses, so that each test decides
    // when an edge comes.
    void hold_frame_sync() {
        chip.hold_frame_sync(true);
        settle(); // an edge that came before
        chip.clear_commands();
    }
    void release_frame_sync() {
        chip.hold_frame_sync(false);
    }

    static Bytes frame_of(uint8_t even, uint8_t odd) {
        Bytes l8(Pixels);
        for(size_t i = 0; i < Pixels; i++)
            l8[i] = (i % 2) ? odd : even;
        return l8;
    }

    Ssd1320Model& chip = host_chips_ssd1320();
    BackDisplaySrv* display = nullptr;
};

TEST_F(BackDisplayService, SizeIsTheControllersPanel) {
    EXPECT_EQ(back_display_get_width(), 160u);
    EXPECT_EQ(back_display_get_height(), 80u);
}

TEST_F(BackDisplayService, StartsLitAtContrast25) {
    // The record appears only after the panel was started and given its
    // contrast.
    EXPECT_EQ(contrast_at_start, 25);
    EXPECT_TRUE(wait_for([&] { return chip.lit(); }));
}

TEST_F(BackDisplayService, FrameReachesThePanelAsFourBitPixels) {
    // Every pixel different, so a swapped nibble or a shifted row shows.
    Bytes l8(Pixels);
    for(size_t i = 0; i < Pixels; i++)
        l8[i] = uint8_t(i * 7 + i / 160);
    l8[0] = 0xF3;
    l8[1] = 0x2C;
    Bytes expected(BACK_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < expected.size(); i++)
        expected[i] = uint8_t((l8[2 * i] >> 4) | (l8[2 * i + 1] & 0xF0));
    ASSERT_EQ(expected[0], 0x2F);

    back_display_draw(display, l8.data());
    ASSERT_TRUE(wait_for([&] { return chip.frame() == expected; }));
    for(int y : {0, 41, 79})
        for(int x : {0, 1, 158, 159})
            EXPECT_EQ(chip.pixel(x, y), l8[size_t(y) * 160 + size_t(x)] >> 4) << x << "," << y;
}

TEST_F(BackDisplayService, WritesOnlyOnFrameSyncAndOnlyTheLastFrame) {
    hold_frame_sync();
    const Bytes first = frame_of(0x10, 0x20);
    const Bytes second = frame_of(0xA0, 0xB0);
    back_display_draw(display, first.data());
    back_display_draw(display, second.data());
    settle();
    EXPECT_EQ(count_commands(0x21), 0u) << "written without a frame-sync edge";

    chip.pulse_frame_sync();
    settle();
    EXPECT_EQ(chip.frame(), Bytes(BACK_DISPLAY_FRAME_SIZE, 0xBA));
    EXPECT_EQ(count_commands(0x21), 1u);

    // Edges without a new frame write nothing.
    chip.pulse_frame_sync();
    chip.pulse_frame_sync();
    settle();
    EXPECT_EQ(count_commands(0x21), 1u);
    release_frame_sync();
}

// A frame like the one the panel shows is not written again and waits for
// no edge; one that differs still is, also right after it. A frame like the
// panel's that comes while another waits does not cancel that write.
TEST_F(BackDisplayService, AFrameLikeThePanelsIsNotWrittenAgain) {
    hold_frame_sync();
    const Bytes shown = frame_of(0x50, 0x60);
    const Bytes other = frame_of(0x70, 0x80);
    const auto fr_unmasked = [] {
        return host_exti_lines[size_t(__builtin_ctz(gpio_back_display_fr.pin))].interrupt_unmasked.load();
    };
    back_display_draw(display, shown.data());
    settle();
    chip.pulse_frame_sync();
    settle();
    ASSERT_EQ(chip.frame(), Bytes(BACK_DISPLAY_FRAME_SIZE, 0x65));
    ASSERT_EQ(count_commands(0x21), 1u);

    back_display_draw(display, shown.data());
    settle();
    EXPECT_FALSE(fr_unmasked()) << "an unchanged frame waits for the edge";
    chip.pulse_frame_sync();
    settle();
    EXPECT_EQ(count_commands(0x21), 1u) << "an unchanged frame was written again";

    // Changed, then back to the panel's picture before the edge: the
    // pending write goes out, with the last frame.
    back_display_draw(display, other.data());
    settle();
    back_display_draw(display, shown.data());
    settle();
    EXPECT_TRUE(fr_unmasked());
    chip.pulse_frame_sync();
    settle();
    EXPECT_EQ(count_commands(0x21), 2u);
    EXPECT_EQ(chip.frame(), Bytes(BACK_DISPLAY_FRAME_SIZE, 0x65));

    back_display_draw(display, other.data());
    settle();
    chip.pulse_frame_sync();
    settle();
    EXPECT_EQ(count_commands(0x21), 3u);
    EXPECT_EQ(chip.frame(), Bytes(BACK_DISPLAY_FRAME_SIZE, 0x87));
    release_frame_sync();
}

TEST_F(BackDisplayService, BurstOfDrawsEndsOnTheLastFrame) {
    // Conversions racing the service's swaps must never leave an older
    // frame waiting for the panel.
    hold_frame_sync();
    for(int round = 0; round < 20; round++) {
        for(uint8_t n = 0; n < 8; n++) {
            const Bytes frame = frame_of(uint8_t(n << 4), uint8_t(n << 4));
            back_display_draw(display, frame.data());
        }
        const uint8_t last = uint8_t(0x90 + (round % 6) * 0x11);
        const Bytes frame = frame_of(uint8_t(last << 4), uint8_t(last & 0xF0));
        back_display_draw(display, frame.data());
        settle();
        chip.pulse_frame_sync();
        settle();
        ASSERT_EQ(chip.pixel(0, 0), last & 0x0F) << "round " << round;
        ASSERT_EQ(chip.frame(), Bytes(BACK_DISPLAY_FRAME_SIZE, last)) << "round " << round;
    }
    release_frame_sync();
}

TEST_F(BackDisplayService, SleepHoldsUntilTheLastCallerWakes) {
    back_display_sleep_mode(display, true);
    back_display_sleep_mode(display, true);
    ASSERT_TRUE(wait_for([&] { return !chip.lit(); }));
    back_display_sleep_mode(display, false);
    settle();
    EXPECT_FALSE(chip.lit());
    back_display_sleep_mode(display, false);
    EXPECT_TRUE(wait_for([&] { return chip.lit(); }));
}

TEST_F(BackDisplayService, UnmatchedWakeDoesNotKeepThePanelAsleep) {
    back_display_sleep_mode(display, false);
    settle();
    back_display_sleep_mode(display, true);
    ASSERT_TRUE(wait_for([&] { return !chip.lit(); }));
    back_display_sleep_mode(display, false);
    EXPECT_TRUE(wait_for([&] { return chip.lit(); }));
}

TEST_F(BackDisplayService, ContrastAndTableReachThePanelAlsoWhileAsleep) {
    const BackDisplayGammaTable table = {{1, 2, 3, 5, 8, 13, 21, 34, 35, 40, 45, 50, 55, 60, 63}};
    const std::array<uint8_t, 15> expected = {1, 2, 3, 5, 8, 13, 21, 34, 35, 40, 45, 50, 55, 60, 63};

    back_display_sleep_mode(display, true);
    ASSERT_TRUE(wait_for([&] { return !chip.lit(); }));
    back_display_set_contrast(display, {71});
    back_display_set_gamma_table(display, &table);
    EXPECT_TRUE(wait_for([&] { return chip.contrast() == 71 && chip.grayscale() == expected; }));
    EXPECT_FALSE(chip.lit());
    back_display_sleep_mode(display, false);
    EXPECT_TRUE(wait_for([&] { return chip.lit(); }));
}

// The voluntary context switches of the controller's frame-sync thread so
// far, -1 while it has none.
// A frame waits for one edge, and that edge is all that wakes the model's
// frame-sync thread: unmasking the line arms the edge's timer and masking it
// disarms it, from the service's own thread. Woken at the unmask and at the
// mask as well, it cost the host three wake-ups a back frame.
TEST_F(BackDisplayService, EachFrameWakesTheFrameSyncThreadOnce) {
    settle();
    constexpr int Frames = 20;
    const uint64_t before = chip.frame_sync_wakeups();
    for(int n = 0; n < Frames; n++) {
        const auto level = uint8_t(n % 2 ? 0x30 : 0xC0);
        const Bytes frame = frame_of(level, level);
        back_display_draw(display, frame.data());
        ASSERT_TRUE(wait_for([&] {
            return chip.frame() == Bytes(BACK_DISPLAY_FRAME_SIZE, uint8_t(level >> 4 | level));
        })) << "frame "
            << n;
    }
    settle();
    // Counted in the model, so the host's own context switches (a lock
    // contended, a preemption) do not count.
    const uint64_t woken = chip.frame_sync_wakeups() - before;
    EXPECT_GE(woken, uint64_t(Frames)) << "every frame is written on an edge the thread sent";
    // A timer that expired just as the line was masked again wakes the
    // thread for nothing; a few to spare for that.
    EXPECT_LE(woken, uint64_t(Frames + Frames / 4));
}

TEST_F(BackDisplayService, MisuseStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(back_display_draw(display, nullptr), "");
    EXPECT_DEATH(back_display_set_gamma_table(display, nullptr), "");
    EXPECT_DEATH(back_display_sleep_mode(nullptr, true), "");
}

} // namespace
