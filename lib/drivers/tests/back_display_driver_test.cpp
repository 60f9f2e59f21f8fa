// The SSD1320 driver and the SPI1 bus against the controller model: the
// start-up sequence, a frame in the display memory, contrast, grey table,
// sleep and wake, and the misuse that stops the system.
#include "drivers/ssd1320.h"

#include "chips/host_chips.h"
#include "peripherals/host_gpio.h"
#include "peripherals/host_spi.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_spi.h"
#include "rova/rova.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Records the order in which the supply pin and the display commands change.
struct SupplyWatch {
    static void changed(HostGpioLine line, void* context) {
        auto* self = static_cast<SupplyWatch*>(context);
        std::lock_guard lock(self->mutex);
        self->events.push_back(line == HostGpioLine::High ? "supply on" : "supply off");
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

class BackDisplayDriver : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            rova_hal_bus_init_early();
            rova_hal_resources_init_early();
            rova_hal_spi_config_init_early();
        });
    }
    void SetUp() override {
        chip.reset();
    }
    Ssd1320Model& chip = host_chips_ssd1320();
};

TEST_F(BackDisplayDriver, InitSendsTheTableClearsMemoryAndLightsThePanel) {
    // Something left in memory from before must be gone.
    ssd1320_init();
    Bytes noise(SSD1320_FRAME_SIZE, 0x5A);
    ssd1320_draw(noise.data());
    chip.reset();
    chip.clear_commands();

    ssd1320_init();
    const std::vector<Bytes> expected = {
        {0xAE},
        {0xD5, 0x22},
        {0xA8, 0x4F},
        {0xD3, 0x78},
        {0xA2, 0x00},
        {0xA1},
        {0xC0},
        {0xDA, 0x32},
        {0x81, 0x27},
        {0xBC, 0x0C},
        {0xD9, 0x62},
        {0xDB, 0x30},
        {0xAD, 0x10},
        {0xD8, 0xD5, 0xF0, 0x21},
        {0xBE, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F},
        {0x20, 0x00},
        {0xA4},
        {0xA6},
        {0x21, 0x00, 0x4F}, // the clear's window
        {0x22, 0x00, 0x9F},
        {0xAF},
    };
    EXPECT_EQ(chip.commands(), expected);
    EXPECT_EQ(chip.frame(), Bytes(SSD1320_FRAME_SIZE, 0));
    EXPECT_TRUE(chip.lit());
    EXPECT_EQ(chip.contrast(), 0x27);
    EXPECT_EQ(chip.garbled(), 0);
    // CS back high and the bus free after every bracket.
    EXPECT_EQ(host_gpio_get_line(&gpio_back_display_cs), HostGpioLine::High);
    EXPECT_EQ(rova_hal_spi_bus_1.current_handle, nullptr);
    EXPECT_FALSE(rova_hal_bus_is_enabled(RovaHalBusSPI1));
}

TEST_F(BackDisplayDriver, FrameLandsInDisplayMemoryRowByRow) {
    ssd1320_init();
    Bytes frame(SSD1320_FRAME_SIZE);
    for(size_t n = 0; n < frame.size(); n++)
        frame[n] = uint8_t(n * 7 + n / 80);
    host_spi1.bytes_sent();
    ssd1320_draw(frame.data());
    EXPECT_EQ(host_spi1.bytes_sent(), 6u + SSD1320_FRAME_SIZE);
    EXPECT_EQ(chip.frame(), frame);
    // Two pixels a byte, the even one in the low nibble.
    EXPECT_EQ(chip.pixel(0, 1), frame[80] & 0x0F);
    EXPECT_EQ(chip.pixel(159, 79), frame[6399] >> 4);

    // The next frame starts at the window's origin again.
    Bytes second(SSD1320_FRAME_SIZE, 0x11);
    ssd1320_draw(second.data());
    EXPECT_EQ(chip.frame(), second);
}

TEST_F(BackDisplayDriver, ContrastAndGreyTableReachTheController) {
    ssd1320_init();
    ssd1320_set_contrast(0x90);
    EXPECT_EQ(chip.contrast(), 0x90);
    SSD1320GrayscaleTable table{};
    for(int n = 0; n < 15; n++)
        table.data[n] = uint8_t(4 * n + 1);
    chip.clear_commands();
    ssd1320_set_grayscale_table(&table);
    ASSERT_EQ(chip.commands().size(), 1u);
    EXPECT_EQ(chip.commands()[0].size(), 16u);
    const auto grey = chip.grayscale();
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), table.data));
}

// A running device sends commands with every frame: the model keeps only
// the latest, or a day of frames would fill the process's memory.
TEST_F(BackDisplayDriver, TheModelKeepsOnlyTheLatestCommands) {
    ssd1320_init();
    chip.clear_commands();
    const size_t sent = Ssd1320Model::CommandsKept + 100;
    for(size_t n = 0; n < sent; n++)
        ssd1320_set_contrast(uint8_t(n));
    const std::vector<Bytes> kept = chip.commands();
    ASSERT_EQ(kept.size(), Ssd1320Model::CommandsKept);
    EXPECT_EQ(kept.front(), (Bytes{0x81, uint8_t(sent - Ssd1320Model::CommandsKept)}));
    EXPECT_EQ(kept.back(), (Bytes{0x81, uint8_t(sent - 1)}));
}

TEST_F(BackDisplayDriver, SleepCutsTheSupplyBeforeDisplayOffAndWakeRestoresItFirst) {
    ssd1320_init();
    SupplyWatch watch;
    host_gpio_watch(&gpio_back_display_vcc_en, SupplyWatch::changed, &watch);
    chip.clear_commands();

    ssd1320_sleep_mode(true);
    {
        std::lock_guard lock(watch.mutex);
        EXPECT_EQ(watch.events, std::vector<std::string>{"supply off"});
        // The command came after the supply went off.
        EXPECT_EQ(chip.commands(), std::vector<Bytes>{{0xAE}});
        watch.events.clear();
    }
    EXPECT_FALSE(chip.lit());

    ssd1320_sleep_mode(false);
    host_gpio_unwatch(&gpio_back_display_vcc_en, SupplyWatch::changed, &watch);
    EXPECT_EQ(watch.events, std::vector<std::string>{"supply on"});
    EXPECT_EQ(chip.commands(), (std::vector<Bytes>{{0xAE}, {0xAF}}));
    EXPECT_TRUE(chip.lit());
}

TEST_F(BackDisplayDriver, FrameSyncPulsesWhileLitAndStopsInSleep) {
    ssd1320_init();
    // Wait for a few pulses; generous, the host may be loaded.
    const uint64_t start = chip.frame_syncs();
    for(int n = 0; n < 500 && chip.frame_syncs() < start + 3; n++)
        rova_delay_ms(10);
    EXPECT_GE(chip.frame_syncs(), start + 3);

    ssd1320_sleep_mode(true);
    const uint64_t asleep = chip.frame_syncs();
    rova_delay_ms(60);
    // At most the one that was on its way.
    EXPECT_LE(chip.frame_syncs(), asleep + 1);
    ssd1320_sleep_mode(false);
}

using BackDisplayDriverDeathTest = BackDisplayDriver;

TEST_F(BackDisplayDriverDeathTest, MisuseStopsTheSystem) {
    RovaHalSpiBusHandle* handle = &rova_hal_spi_bus_handle_back_display;
    const uint8_t byte = 0;
    EXPECT_DEATH(rova_hal_spi_release(handle), "rova_check failed");
    EXPECT_DEATH(
        {
            rova_hal_spi_acquire(handle);
            rova_hal_spi_acquire(handle);
        },
        "rova_check failed");
    EXPECT_DEATH(
        {
            rova_hal_spi_acquire(handle);
            rova_hal_spi_bus_tx(handle, &byte, 0, 10);
        },
        "rova_check failed");
    // A length byte of 16, and a table without its end.
    const uint8_t too_long[] = {0x10, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    EXPECT_DEATH(ssd1320_run_table(too_long, sizeof(too_long)), "rova_check failed");
    const uint8_t unended[] = {0x00, 0xAE};
    EXPECT_DEATH(ssd1320_run_table(unended, sizeof(unended)), "rova_check failed");
}

} // namespace
