// The random number generator, at its registers (the RNG model of
// host_random).
#include "rova_hal/rova_hal_random.h"

#include "rova_hal/rova_hal_bus.h"
#include "rova_hal_clock_internal.h"

#include "peripherals/host_random.h"

#include "rova/core/check.h"
#include "rova/core/mutex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

RovaMutex* rng_mutex = nullptr;

constexpr uint32_t SeedErrorDrops = 12;

void rng_enable() {
    rova_check(rng_mutex);
    rova_check(rova_mutex_acquire(rng_mutex, RovaWaitForever) == RovaStatusOk);
    host_rng_write_register(HostRngRegister::Cr, host_rng_read_register(HostRngRegister::Cr) | HostRngCrRngen);
}

void rng_disable() {
    host_rng_write_register(HostRngRegister::Cr, host_rng_read_register(HostRngRegister::Cr) & ~HostRngCrRngen);
    rova_check(rova_mutex_release(rng_mutex) == RovaStatusOk);
}

// Waits without limit: a stuck generator blocks its caller.
uint32_t rng_read_word() {
    for(;;) {
        const uint32_t status = host_rng_read_register(HostRngRegister::Sr);
        if(status & HostRngSrDrdy) return host_rng_read_register(HostRngRegister::Dr);
        // The interrupt flags are cleared by a 0 written to them.
        if(status & HostRngSrCeis) host_rng_write_register(HostRngRegister::Sr, ~HostRngSrCeis);
        if(status & HostRngSrSeis) {
            host_rng_write_register(HostRngRegister::Sr, ~HostRngSrSeis);
            // The words in the pipeline since the error are not to be used.
            for(uint32_t n = 0; n < SeedErrorDrops; n++)
                (void)host_rng_read_register(HostRngRegister::Dr);
        }
    }
}

} // namespace

void rova_hal_random_init(void) {
    rova_check(!rng_mutex);
    rova_hal_bus_enable(RovaHalBusRNG);
    // HSI48 is the generator's kernel clock, and nothing else starts it.
    rova_hal_clock_hsi48_start();
    rova_hal_clock_modify(HostClockRegister::RccCcipr2, host_clock_bits::RngSelMask,
                          host_clock_bits::RngSelHsi48 << host_clock_bits::RngSelShift);
    rng_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    srand(rova_hal_random_get());
}

uint32_t rova_hal_random_get(void) {
    rng_enable();
    uint32_t word = rng_read_word();
    rng_disable();
    return word;
}

void rova_hal_random_fill_buf(uint8_t* buf, size_t len) {
    rova_check(buf);
    rova_check(len);
    rng_enable();
    for(size_t done = 0; done < len; done += 4) {
        uint32_t word = rng_read_word();
        memcpy(buf + done, &word, std::min<size_t>(4, len - done));
    }
    rng_disable();
}
