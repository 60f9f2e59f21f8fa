// Host-facing half of the random number generator.
#include "peripherals/host_random.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_rcc.h"

#include <sys/random.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint32_t (*)()> test_source{nullptr};

// The words a seed error's recovery reads and drops.
constexpr uint32_t SeedErrorDrops = 12;

std::mutex mutex;
uint32_t cr = 0;
bool clock_error = false;  // CEIS
bool seed_error = false;   // SEIS
bool seed_current = false; // SECS
uint32_t drops_left = 0;   // words to read before SECS clears

uint32_t host_word() {
    if(auto source = test_source.load()) return source();
    uint32_t word = 0;
    // Up to 256 bytes come whole unless a signal interrupts: then again.
    while(getrandom(&word, sizeof(word), 0) != ssize_t(sizeof(word))) {
    }
    return word;
}

// RCC_AHB2ENR1's RNG bit.
constexpr uint32_t BusClockBit = 1u << 18;

// The generator's bus clock on and its kernel clock (RNGSEL: HSI48, HSI48
// halved or HSI16) running.
bool clocked() {
    using namespace host_clock_bits;
    if(!(host_rcc_get_enable(HostRccAhb2Part1) & BusClockBit)) return false;
    const uint32_t cr_rcc = host_clock_read(HostClockRegister::RccCr);
    switch((host_clock_read(HostClockRegister::RccCcipr2) & RngSelMask) >> RngSelShift) {
    case RngSelHsi48:
    case RngSelHsi48Div2:
        return cr_rcc & Hsi48Rdy;
    case RngSelHsi16:
        return cr_rcc & HsiRdy;
    default:
        return false;
    }
}

// Called with the mutex held. Switched on without its clock, the generator
// reports a clock error, as the chip's detector does.
bool word_ready() {
    if((cr & HostRngCrRngen) && !clocked()) clock_error = true;
    return (cr & HostRngCrRngen) && !clock_error && !seed_error && !seed_current;
}

} // namespace

uint32_t host_rng_read_register(HostRngRegister reg) {
    std::lock_guard lock(mutex);
    switch(reg) {
    case HostRngRegister::Cr:
        return cr;
    case HostRngRegister::Sr: {
        const bool ready = word_ready();
        const bool clock_current = (cr & HostRngCrRngen) && !clocked();
        return (ready ? HostRngSrDrdy : 0) | (clock_current ? HostRngSrCecs : 0) | (clock_error ? HostRngSrCeis : 0) |
               (seed_current ? HostRngSrSecs : 0) | (seed_error ? HostRngSrSeis : 0);
    }
    case HostRngRegister::Dr:
        if(seed_current && !seed_error && drops_left > 0) {
            // The recovery's reads empty the pipeline.
            if(--drops_left == 0) seed_current = false;
            return host_word();
        }
        return word_ready() ? host_word() : 0;
    }
    return 0;
}

void host_rng_write_register(HostRngRegister reg, uint32_t value) {
    std::lock_guard lock(mutex);
    switch(reg) {
    case HostRngRegister::Cr:
        cr = value;
        return;
    case HostRngRegister::Sr:
        if(!(value & HostRngSrCeis)) clock_error = false;
        if(!(value & HostRngSrSeis)) seed_error = false;
        return;
    case HostRngRegister::Dr:
        return;
    }
}

void host_rng_raise_error(HostRngError error) {
    std::lock_guard lock(mutex);
    if(error == HostRngError::Clock) {
        clock_error = true;
        return;
    }
    seed_error = true;
    seed_current = true;
    drops_left = SeedErrorDrops;
}

void host_random_use_source(uint32_t (*source)()) {
    test_source.store(source);
}
