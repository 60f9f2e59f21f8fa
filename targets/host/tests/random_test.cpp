// The random source: words drawn per group of four bytes under its mutex.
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

TEST(Random, BufferTakesOneWordPerFourBytes) {
    rova_hal_random_init();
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

} // namespace
