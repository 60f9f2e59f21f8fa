// The clock tree. On the host only the system clock's rate is observable
// (the cycle counter follows it); the rest is recorded as programmed.
#include "rova_hal/rova_hal_clock.h"

#include "rova/core/check.h"
#include "rova/core/log.h"
#include "peripherals/host_clock.h"
#include "peripherals/host_rcc.h"
#include "rova_hal/rova_hal_bus.h"

#include <atomic>

#define TAG "RovaHalClock"

namespace {

constexpr uint32_t ResetClockMhz = 4;
constexpr uint32_t SystemClockMhz = 160;
constexpr uint32_t SysTickHz = 1000;

struct Pll1 {
    bool from_hse;
    uint32_t m, n, p, r;
};

struct ClockState {
    std::atomic<bool> pll1_on{false};
    Pll1 pll1{};
    std::atomic<uint32_t> systick_reload{0};
    std::atomic<bool> systick_interrupt{false};
    std::atomic<bool> kernel_pll1p[2] = {false, false};
};

ClockState clock_state;

void systick_start(uint32_t mhz) {
    clock_state.systick_reload = mhz * 1000000u / SysTickHz - 1;
    clock_state.systick_interrupt = true;
}

} // namespace

void rova_hal_clock_init_early(void) {
    host_clock_set_system_mhz(ResetClockMhz);
    systick_start(ResetClockMhz);
}

void rova_hal_clock_init(void) {
    clock_state.systick_interrupt = false;
    // The interrupt module's FPU masking needs SYSCFG's registers.
    host_rcc_set_enable(HostRccApb3, host_rcc_get_enable(HostRccApb3) | (1u << 1));
    clock_state.pll1 = Pll1{true, 1, 10, 1, 1};
    clock_state.pll1_on = true;
    host_clock_set_system_mhz(SystemClockMhz);
    systick_start(SystemClockMhz);
    ROVA_LOG_I(TAG, "Init OK");
}

void rova_hal_clock_select_pll1p(RovaHalClockHW hw) {
    rova_check(hw <= RovaHalClockHwSAI1);
    clock_state.kernel_pll1p[hw] = true;
}

uint32_t rova_hal_clock_get_freq(RovaHalClockHW hw) {
    rova_check(hw <= RovaHalClockHwSAI1);
    rova_check(clock_state.kernel_pll1p[hw]);
    rova_check(clock_state.pll1_on);
    const Pll1& pll = clock_state.pll1;
    rova_check(pll.from_hse && pll.m == 1 && pll.n == 10 && pll.p == 1);
    return SystemClockMhz * 1000000u;
}
