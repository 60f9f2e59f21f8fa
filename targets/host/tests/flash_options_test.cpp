// The one-time option-byte change at start.
#include "rova_hal/rova_hal_flash_otp.h"

#include "peripherals/host_flash_options.h"
#include "peripherals/host_power.h"
#include "board/testing/temporary_state_dir.h"

#include <gtest/gtest.h>

TEST(FlashOptions, AFactoryNewDeviceClearsThePullUpOnceAndResets) {
    TemporaryStateDir state;
    EXPECT_TRUE(host_flash_options_read() & HostFlashOptionPa15Pupen);
    // The reload resets the chip: in a test process that ends it.
    EXPECT_EXIT(rova_hal_flash_init(), testing::ExitedWithCode(HostExitReset), "");
    EXPECT_FALSE(host_flash_options_read() & HostFlashOptionPa15Pupen);
    // Later boots find the bit clear and go on.
    rova_hal_flash_init();
}

TEST(FlashOptions, ADamagedFileReadsAsTheFactoryValue) {
    TemporaryStateDir state;
    state.write("flash_options", {0x01, 0x02});
    EXPECT_TRUE(host_flash_options_read() & HostFlashOptionPa15Pupen);
}
