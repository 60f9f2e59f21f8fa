// The front display service over the driver and the chain model: frames,
// brightness, blanking fades and sleep, with a stand-in power service that
// reports a battery from the start.
#include "front_display/testing/front_display_test_support.h"

#include "../front_display_driver_internal.h"

#include "peripherals/host_gpio.h"
#include "peripherals/host_row_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

using namespace front_display_test;

class FrontDisplayService : public testing::Test {
  protected:
    // One service per process, as on the device.
    static FrontDisplaySrv* service() {
        static FakePower power;
        static FrontDisplaySrv* display = start_service(power);
        return display;
    }

    void SetUp() override {
        display = service();
    }

    // Polls the panel's level during a fade until it settles at `last`.
    static std::set<uint16_t> levels_until(uint16_t last) {
        std::set<uint16_t> seen;
        EXPECT_TRUE(wait_for([&] {
            seen.insert(led_chain_model_panel()[0][0]);
            return panel_at(last);
        }));
        return seen;
    }

    // Full brightness, and the white `frame` on the panel.
    bool show_white_at_full_brightness(const Frame& frame) {
        front_display_set_brightness(display, {100});
        front_display_draw(display, frame.data());
        return wait_for([] { return panel_at(65535); });
    }

    FrontDisplaySrv* display = nullptr;
};

TEST_F(FrontDisplayService, ShowsFramesAtTheSetBrightness) {
    front_display_set_brightness(display, {100});
    Frame white = filled(255);
    front_display_draw(display, white.data());
    EXPECT_TRUE(wait_for([] { return panel_at(65535); }));

    front_display_set_brightness(display, {40});
    front_display_draw(display, white.data());
    EXPECT_TRUE(wait_for([] { return panel_at(full_white_level(40)); }));
}

TEST_F(FrontDisplayService, AStillLitPictureRestsTheRowClockAndTheNextFrameWakesIt) {
    const Frame white = filled(255);
    ASSERT_TRUE(show_white_at_full_brightness(white));

    // Once its rows only repeat the picture, the clock plays a pass now and
    // then: a few passes in 300 ms, where playing on would be hundreds.
    EXPECT_TRUE(wait_for([] {
        const uint32_t before = host_row_scan_rows();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return host_row_scan_rows() - before <= 8 * 24;
    }));
    EXPECT_TRUE(panel_at(65535));

    // The next frame wakes it and reaches the panel.
    front_display_set_brightness(display, {40});
    front_display_draw(display, white.data());
    EXPECT_TRUE(wait_for([] { return panel_at(full_white_level(40)); }));
}

// The rows rest for a second at a time (host_row_scan.h).
bool row_clock_resting() {
    const uint32_t before = host_row_scan_rows();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return host_row_scan_rows() == before;
}

TEST_F(FrontDisplayService, OnceTheRowClockRestsAfterAFrameThePanelShowsThatFrame) {
    front_display_set_brightness(display, {100});
    const Frame frames[] = {filled(255), filled(100)};
    FrontDisplayGammaLut gamma;
    front_display_build_gamma_lut(100, gamma);
    const uint16_t levels[] = {gamma[255], gamma[100]};
    front_display_draw(display, frames[0].data());
    ASSERT_TRUE(wait_for([&] { return panel_at(levels[0]); }));
    for(int n = 1; n < 7; n++) {
        const uint32_t count = front_display_driver_refresh_count();
        front_display_draw(display, frames[n % 2].data());
        ASSERT_TRUE(wait_for([&] { return front_display_driver_refresh_count() == count + 1; })) << "frame " << n;
        ASSERT_TRUE(wait_for(row_clock_resting)) << "frame " << n;
        EXPECT_TRUE(panel_at(levels[n % 2])) << "frame " << n;
    }
}

TEST_F(FrontDisplayService, AFrameLikeTheLastIsNotSentAgainUnlessTheBrightnessChanged) {
    const Frame white = filled(255);
    ASSERT_TRUE(show_white_at_full_brightness(white));
    // The brightness resent the last test's picture, which may be white
    // too: counted from once that transfer has ended.
    uint32_t before = 0;
    ASSERT_TRUE(wait_for([&] {
        before = front_display_driver_refresh_count();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return front_display_driver_refresh_count() == before;
    }));

    // The same picture again, then another: transfers go out in order, so
    // once the other shows, a transfer of the repeat would have been counted.
    front_display_draw(display, white.data());
    Frame grey = filled(100);
    front_display_draw(display, grey.data());
    ASSERT_TRUE(wait_for([&] { return !panel_at(65535) && front_display_driver_refresh_count() == before + 1; }));

    // A new brightness sends the same picture again.
    front_display_set_brightness(display, {40});
    front_display_draw(display, grey.data());
    EXPECT_TRUE(wait_for([&] { return front_display_driver_refresh_count() == before + 2; }));
    front_display_draw(display, white.data());
    EXPECT_TRUE(wait_for([] { return panel_at(full_white_level(40)); }));
    EXPECT_EQ(front_display_driver_refresh_count(), before + 3);
}

TEST_F(FrontDisplayService, BlankingFadesOutIgnoresFramesAndFadesTheOldFrameBackIn) {
    const Frame white = filled(255);
    ASSERT_TRUE(show_white_at_full_brightness(white));

    // No frame follows: the fade reaches the panel on its own, in steps of
    // 100 / 12 = 8 points.
    front_display_set_blanked(display, true);
    std::set<uint16_t> allowed;
    for(int b = 100; b > 0; b -= 8)
        allowed.insert(full_white_level(uint8_t(b)));
    allowed.insert(0);
    std::set<uint16_t> seen = levels_until(0);
    for(uint16_t level : seen)
        EXPECT_TRUE(allowed.count(level)) << "level " << level;
    EXPECT_GE(seen.size(), 3u);

    // A frame while blanked is dropped, also after unblanking.
    Frame grey = filled(100);
    front_display_draw(display, grey.data());
    front_display_set_blanked(display, false);
    EXPECT_TRUE(wait_for([] { return panel_at(65535); }));
}

TEST_F(FrontDisplayService, BlankingDuringAFadeInTurnsItRoundWhereItStands) {
    const Frame white = filled(255);
    ASSERT_TRUE(show_white_at_full_brightness(white));
    front_display_set_blanked(display, true);
    ASSERT_TRUE(wait_for([] { return panel_at(0); }));
    rova_delay_ms(50); // the fade-out's last tick

    // A fade-in needs 12 ticks of 16 ms; 40 ms in it is turned round. It
    // climbs 0, 8, 16 ... and must go down the same way, not restart at 100.
    front_display_set_blanked(display, false);
    rova_delay_ms(40);
    front_display_set_blanked(display, true);
    std::set<uint16_t> allowed;
    for(int b = 0; b < 100; b += 8)
        allowed.insert(full_white_level(uint8_t(b)));
    std::set<uint16_t> seen = levels_until(0);
    for(uint16_t level : seen)
        EXPECT_TRUE(allowed.count(level)) << "level " << level;

    front_display_set_blanked(display, false);
    EXPECT_TRUE(wait_for([] { return panel_at(65535); }));
    rova_delay_ms(50);
}

TEST_F(FrontDisplayService, LowBrightnessFadesInStepsOfOne) {
    front_display_set_brightness(display, {6});
    Frame white = filled(255);
    front_display_draw(display, white.data());
    ASSERT_TRUE(wait_for([] { return panel_at(full_white_level(6)); }));
    // Lets a fade-in of an earlier test end: a running fade would go on from
    // where it stands.
    rova_delay_ms(50);

    front_display_set_blanked(display, true);
    std::set<uint16_t> allowed;
    for(uint8_t b = 0; b <= 6; b++)
        allowed.insert(full_white_level(b));
    std::set<uint16_t> seen = levels_until(0);
    for(uint16_t level : seen)
        EXPECT_TRUE(allowed.count(level)) << "level " << level;
    EXPECT_GE(seen.size(), 3u);

    front_display_set_blanked(display, false);
    EXPECT_TRUE(wait_for([] { return panel_at(full_white_level(6)); }));
}

TEST_F(FrontDisplayService, SleepCutsThePanelAndWakeRestartsIt) {
    const Frame white = filled(255);
    ASSERT_TRUE(show_white_at_full_brightness(white));

    front_display_sleep_mode(display, true);
    // Black frame, power cut at its end, scan and driver stopped.
    ASSERT_TRUE(wait_for([] { return host_gpio_get_line(&gpio_front_display_power_en) == HostGpioLine::Low; }));
    EXPECT_TRUE(wait_for([] { return !host_tim5.counter_enabled; }));
    EXPECT_TRUE(panel_at(0));

    front_display_sleep_mode(display, false);
    EXPECT_TRUE(wait_for([] { return host_tim5.counter_enabled.load(); }));
    EXPECT_EQ(host_gpio_get_line(&gpio_front_display_power_en), HostGpioLine::Released);
    // The restarted panel takes frames again.
    front_display_draw(display, white.data());
    EXPECT_TRUE(wait_for([] { return panel_at(65535); }));
}

TEST_F(FrontDisplayService, AWakeBeforeTheBlackFrameEndsLightsThePanelAgain) {
    const Frame white = filled(255);
    ASSERT_TRUE(show_white_at_full_brightness(white));

    // A shut-down refused at once: the wake comes while the black frame is
    // still on its way, so the power is never cut and the panel never
    // restarts.
    front_display_sleep_mode(display, true);
    front_display_sleep_mode(display, false);
    front_display_draw(display, white.data());
    EXPECT_TRUE(wait_for([] { return panel_at(65535); }));
    EXPECT_EQ(host_gpio_get_line(&gpio_front_display_power_en), HostGpioLine::Released);
}

} // namespace
