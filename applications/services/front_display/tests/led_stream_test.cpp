// The LED driver's stream: its tables and encoders on their own, then the
// whole driver and row scan against the LED chain model, which must show
// the frame that went in, through the gamma table.
#include "front_display/front_display_driver.h"
#include "../front_display_driver_internal.h"
#include "front_display/front_display_encoder.h"

#include "chips/led_chain_model.h"
#include "board/testing/display_power_up.h"
#include "rova_hal/rova_hal_display_power.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using Frame = std::array<uint8_t, FrontDisplayFrameBytes>;

// The latch line's level on each data clock of a stream.
std::vector<bool> latch_clocks(std::span<const uint8_t> stream) {
    std::vector<bool> le;
    for(uint8_t byte : stream)
        for(int pair = 3; pair >= 0; pair--)
            le.push_back((byte >> (2 * pair + 1)) & 1);
    return le;
}

TEST(LedEncoder, IndexTableServesTheThirdsRowByRow) {
    FrontDisplayIndexLut lut;
    front_display_build_index_lut(lut);
    struct Case {
        size_t index;
        uint16_t pixel;
    };
    for(const Case& c : {Case{0, 15 * 72 + 48}, Case{1, 1104}, Case{2, 1080}, Case{3, 14 * 72 + 48}, Case{48, 1129},
                         Case{24, 0 * 72 + 48}, Case{1151, 7 * 72 + 23}})
        EXPECT_EQ(lut[c.index], c.pixel) << "index " << c.index;
    // Every pixel goes out exactly once.
    std::vector<int> seen(FrontDisplayPixels);
    for(uint16_t pixel : lut)
        seen.at(pixel)++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), long(FrontDisplayPixels));
}

TEST(LedEncoder, GammaEndsAndMonotony) {
    FrontDisplayGammaLut lut;
    front_display_build_gamma_lut(100, lut);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 65535);
    EXPECT_TRUE(std::is_sorted(lut.begin(), lut.end()));
    EXPECT_LT(lut[128], 65535 / 4); // a gamma curve, not a line

    FrontDisplayGammaLut clamped;
    front_display_build_gamma_lut(255, clamped);
    EXPECT_EQ(clamped, lut);

    front_display_build_gamma_lut(0, lut);
    EXPECT_TRUE(std::all_of(lut.begin(), lut.end(), [](uint16_t v) { return v == 0; }));

    front_display_build_gamma_lut(50, lut);
    EXPECT_EQ(lut[255], 32768); // ceil(32767.5)
}

TEST(LedEncoder, BlackFrameCarriesOnlyTheDataLatches) {
    FrontDisplayIndexLut index;
    FrontDisplayGammaLut gamma;
    front_display_build_index_lut(index);
    front_display_build_gamma_lut(100, gamma);
    std::array<uint8_t, FrontDisplaySpiFrameBytes> out;
    out.fill(0xFF);
    Frame black{};
    front_display_encode_frame(out, black, index, gamma);
    for(size_t i = 0; i < out.size(); i++) {
        // The last byte of every ninth word has LE on its last clock (bit 1).
        uint8_t expected = (i % 36 == 35) ? 0x02 : 0x00;
        ASSERT_EQ(out[i], expected) << "byte " << i;
    }
}

TEST(LedEncoder, RegisterWriteRaisesTheLatchForPreactiveAndTheCommand) {
    std::array<uint8_t, FrontDisplaySpiRegisterBytes> out{};
    front_display_encode_register(out, LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730});
    std::vector<bool> le = latch_clocks(out);
    ASSERT_EQ(le.size(), 160u);
    for(size_t clock = 0; clock < le.size(); clock++) {
        bool expected = (clock >= 2 && clock < 16) || clock >= 156;
        EXPECT_EQ(le[clock], expected) << "clock " << clock;
    }
    // Data: 0 for Preactive, then data[2], data[1], data[0] per chip.
    std::array<uint8_t, FrontDisplaySpiRegisterBytes> words{};
    front_display_encode_register(words, LedDriverCmdNone, {0x0001, 0x0002, 0x8000});
    auto word_at = [&](size_t w) {
        uint16_t value = 0;
        for(size_t b = 0; b < 4; b++)
            for(int pair = 3; pair >= 0; pair--)
                value = uint16_t(value << 1 | ((words[w * 4 + b] >> (2 * pair)) & 1));
        return value;
    };
    std::vector<uint16_t> got;
    for(size_t w = 0; w < 10; w++)
        got.push_back(word_at(w));
    EXPECT_EQ(got, (std::vector<uint16_t>{0, 0x8000, 2, 1, 0x8000, 2, 1, 0x8000, 2, 1}));
}

// The driver and the row scan against the chain model, as the service runs
// them: init, start (warm-up), frames.
class LedStream : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        board_testing_power_up_displays();
    }

    static void count_loaded(void* context) {
        static_cast<std::atomic<int>*>(context)->fetch_add(1);
    }

    void start(uint8_t brightness) {
        front_display_scan_init();
        front_display_driver_init(brightness);
        front_display_driver_set_update_callback(count_loaded, &loaded);
        front_display_scan_start();
        front_display_driver_start();
    }

    void stop() {
        front_display_scan_deinit();
        front_display_driver_deinit();
    }

    static Frame pattern() {
        Frame frame{};
        for(size_t p = 0; p < FrontDisplayPixels; p++)
            for(size_t c = 0; c < 3; c++)
                // Some pixels all black, the rest distinct per column, row and byte.
                frame[p * 3 + c] = (p % 7 == 3) ? 0 : uint8_t(p * 5 + c * 71 + 1);
        return frame;
    }

    static bool panel_shows(const Frame& frame, uint8_t brightness) {
        FrontDisplayGammaLut gamma;
        front_display_build_gamma_lut(brightness, gamma);
        LedChainPanel panel = led_chain_model_panel();
        for(size_t p = 0; p < FrontDisplayPixels; p++)
            for(size_t c = 0; c < 3; c++)
                if(panel[p][c] != gamma[frame[p * 3 + c]]) return false;
        return true;
    }

    std::atomic<int> loaded{0};
};

TEST_F(LedStream, FrameInIsThePanelOutThroughTheGammaTable) {
    start(100);
    LedChainStatus status = led_chain_model_status();
    EXPECT_TRUE(status.output_enabled);
    EXPECT_EQ(front_display_driver_vsync_count(), 10u);
    // The chips hold the configuration as written, data[0..2] per chip.
    const std::array<std::array<uint16_t, 3>, 4> config = {
        {{0x1730, 0x1730, 0x1730}, {0x7FFF, 0x73FF, 0x5FFF}, {0x41F7, 0x41F7, 0x41F7}, {0x4001, 0x4001, 0x4001}}};
    for(size_t chip = 0; chip < LedChainChips; chip++)
        EXPECT_EQ(status.config[chip], config) << "chip " << chip;
    // The start returns with the warm-up over: the rows lit by the 11th
    // transfer, the panel black, and no callback; so the next transfer is
    // the first frame's and is reported.
    EXPECT_EQ(front_display_driver_refresh_count(), 11u);
    EXPECT_EQ(loaded, 0);

    Frame frame = pattern();
    front_display_driver_send_frame(frame.data());
    ASSERT_TRUE(wait_for([&] { return loaded == 1; }));
    EXPECT_TRUE(wait_for([&] { return panel_shows(frame, 100); }));

    // A new brightness shows with the next frame.
    front_display_driver_set_brightness(30);
    front_display_driver_send_frame(frame.data());
    ASSERT_TRUE(wait_for([&] { return loaded == 2; }));
    EXPECT_TRUE(wait_for([&] { return panel_shows(frame, 30); }));

    // Blank rows: nothing lit, whatever the chips hold.
    front_display_scan_output_enable(false);
    EXPECT_TRUE(wait_for([] { return panel_shows(Frame{}, 100); }));
    stop();
}

TEST_F(LedStream, EveryRestartRepeatsTheWarmUp) {
    start(100);
    stop();
    start(100);
    EXPECT_EQ(front_display_driver_vsync_count(), 10u);
    EXPECT_EQ(front_display_driver_refresh_count(), 11u);
    Frame frame = pattern();
    front_display_driver_send_frame(frame.data());
    EXPECT_TRUE(wait_for([&] { return loaded == 1 && panel_shows(frame, 100); }));
    stop();
}

// The model takes a stream in bytes of four clocks however it is cut up:
// runs of data clocks at any byte offset and of any length, among commands,
// leave the chips as the same stream fed a byte at a time does.
TEST_F(LedStream, ModelTakesAStreamAlikeWholeOrByteByByte) {
    std::vector<std::pair<bool, bool>> clocks; // latch, data
    uint32_t seed = 12345;
    const auto data_clocks = [&](size_t count) {
        for(size_t i = 0; i < count; i++) {
            seed = seed * 1103515245u + 12345u;
            clocks.push_back({false, bool(seed >> 16 & 1)});
        }
    };
    const auto command = [&](size_t latch) {
        for(size_t i = 0; i < latch; i++)
            clocks.push_back({true, false});
        data_clocks(1);
    };
    for(size_t reg = 0; reg < 4; reg++) {
        data_clocks(37 + 11 * reg);
        command(14); // Preactive
        data_clocks(LedChainChips * 48 - 1);
        command(4 + 2 * reg); // WriteCfg
    }
    while(clocks.size() % 4)
        data_clocks(1);
    std::vector<uint8_t> stream(clocks.size() / 4);
    for(size_t i = 0; i < clocks.size(); i++)
        stream[i / 4] |= uint8_t((clocks[i].first << 1 | clocks[i].second) << (2 * (3 - i % 4)));

    // The chips forget everything while unpowered.
    const auto fresh_chain = [] {
        rova_hal_display_power_disable();
        led_chain_model_stream_end();
        rova_hal_display_power_enable();
    };
    fresh_chain();
    led_chain_model_clock_bytes(stream.data(), stream.size());
    const LedChainStatus whole = led_chain_model_status();
    fresh_chain();
    for(uint8_t byte : stream)
        led_chain_model_clock_bytes(&byte, 1);
    const LedChainStatus bytewise = led_chain_model_status();
    for(size_t chip = 0; chip < LedChainChips; chip++) {
        EXPECT_EQ(whole.config[chip], bytewise.config[chip]) << "chip " << chip;
        for(size_t reg = 0; reg < 4; reg++)
            EXPECT_NE(whole.config[chip][reg], (std::array<uint16_t, 3>{})) << "chip " << chip << " reg " << reg;
    }
}

} // namespace
