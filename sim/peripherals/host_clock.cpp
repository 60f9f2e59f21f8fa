// Host-facing half of the clocks.
#include "peripherals/host_clock.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<uint32_t> system_mhz{4};

} // namespace

uint64_t host_clock_monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

uint32_t host_clock_get_system_mhz() {
    return system_mhz.load();
}

void host_clock_set_system_mhz(uint32_t mhz) {
    system_mhz.store(mhz);
}
