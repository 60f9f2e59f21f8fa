// The random source: words drawn per group of four bytes under its mutex,
// and its recovery from the generator's clock and seed errors.
#include "peripherals/host_random.h"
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

} // namespace
