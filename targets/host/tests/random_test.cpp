// The random source: words drawn per group of four bytes under its mutex,
// and its recovery from the generator's clock and seed errors.
#include "peripherals/host_clock.h"
#include "peripherals/host_random.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_random.h"

#include "rova/rova.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<uint32_t> draws{0};

uint32_t counting_source() {
    draws++;
    return 0x04030201u * draws.load();
}

// Once a process, as at boot.
void random_init_once() {
    static bool done = false;
    if(!done) rova_hal_random_init();
    done = true;
}

TEST(Random, BufferTakesOneWordPerFourBytes) {
    random_init_once();
    host_random_use_source(counting_source);
    uint8_t buffer[8] = {0, 0, 0, 0, 0, 0, 0, 0xEE};
    draws = 0;
    rova_hal_random_fill_buf(buffer, 7);
    EXPECT_EQ(draws.load(), 2u);
    const uint8_t expected[8] = {1, 2, 3, 4, 2, 4, 6, 0xEE};
    EXPECT_EQ(memcmp(buffer, expected, sizeof(buffer)), 0);

    draws = 0;
    EXPECT_EQ(rova_hal_random_get(), 0x04030201u);
    host_random_use_source(nullptr);
    // The host's generator: two draws are practically never equal.
    EXPECT_NE(rova_hal_random_get(), rova_hal_random_get());
}

// A seed error drops the 12 words in the pipeline; a clock error only
// holds the words back. Either way the next word is good and the generator
// is off again afterwards.
TEST(Random, ClockAndSeedErrorsAreRecovered) {
    random_init_once();
    host_random_use_source(counting_source);
    struct Case {
        HostRngError error;
        uint32_t dropped;
    };
    for(const Case& c : {Case{HostRngError::Seed, 12}, Case{HostRngError::Clock, 0}}) {
        SCOPED_TRACE(int(c.error));
        draws = 0;
        host_rng_raise_error(c.error);
        EXPECT_EQ(rova_hal_random_get(), 0x04030201u * (c.dropped + 1));
        EXPECT_EQ(host_rng_read_register(HostRngRegister::Sr) & (HostRngSrSecs | HostRngSrSeis | HostRngSrCeis), 0u);
        EXPECT_EQ(host_rng_read_register(HostRngRegister::Cr) & HostRngCrRngen, 0u);
    }
    host_random_use_source(nullptr);
}

TEST(Random, InitClocksTheGeneratorFromHsi48) {
    using namespace host_clock_bits;
    random_init_once();
    EXPECT_TRUE(rova_hal_bus_is_enabled(RovaHalBusRNG));
    EXPECT_TRUE(host_clock_read(HostClockRegister::RccCr) & Hsi48Rdy);
    EXPECT_EQ(host_clock_read(HostClockRegister::RccCcipr2) & RngSelMask, RngSelHsi48 << RngSelShift);
}

// Its kernel clock stopped, the generator reports a clock error at every
// look, which the driver clears and waits through until the clock runs.
TEST(Random, AGeneratorWithoutItsKernelClockWaitsForIt) {
    random_init_once();
    static std::atomic<bool> drawn{false};
    drawn = false;
    host_clock_hold_ready(HostClockReady::Hsi48, true);
    RovaThread* drawer = rova_thread_alloc_ex(
        "Drawer", 4096,
        [](void*) -> int32_t {
            (void)rova_hal_random_get();
            drawn = true;
            return 0;
        },
        nullptr);
    rova_thread_start(drawer);
    while(!(host_rng_read_register(HostRngRegister::Sr) & HostRngSrCecs))
        rova_delay_ms(1);
    EXPECT_FALSE(drawn);
    host_clock_hold_ready(HostClockReady::Hsi48, false);
    EXPECT_TRUE(rova_thread_join(drawer));
    EXPECT_TRUE(drawn);
    EXPECT_EQ(host_rng_read_register(HostRngRegister::Sr) & (HostRngSrCecs | HostRngSrCeis), 0u);
    rova_thread_free(drawer);
}

} // namespace
