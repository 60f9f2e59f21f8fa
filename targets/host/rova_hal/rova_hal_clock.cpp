// The clock tree: the reset clock (MSIS at 4 MHz) early, then HSE, PLL1 at
// 160 MHz, HSI16, LSE and MSIK, programmed on the clock model's registers.
#include "rova_hal/rova_hal_clock.h"

#include "rova_hal_clock_internal.h"
#include "rova_hal_register_wait_internal.h"

#include "rova/core/check.h"
#include "rova/core/log.h"
#include "peripherals/host_clock.h"
#include "peripherals/host_rcc.h"

#include <atomic>
#include <chrono>

// Brings the clock tree from 4 MHz to 160 MHz by writing registers and polling ready flags, and
// records the core clock for other modules. The early step only records the reset rate and starts
// SysTick; the full set-up then raises flash latency and voltage before it starts the crystals and
// PLL1 and switches over. A flag that misses its bound crashes with the step's message. The
// peripheral selectors and the frequency query build on PLL1 as programmed here.
#define TAG "RovaHalClock"

using namespace host_clock_bits;
using Reg = HostClockRegister;

namespace {

constexpr uint32_t ResetClockHz = 4000000;
constexpr uint32_t SystemClockHz = 160000000;
constexpr uint32_t SysTickHz = 1000;
// The same bit as SYSCFG has in the bus module's table; the two must agree.
constexpr uint32_t ApbSyscfgBit = 1u << 1;

// How long each ready flag may take before the set-up gives up: the crystals
// start in well under their bound, the rest answer within microseconds.
constexpr std::chrono::microseconds CrystalStartBound = std::chrono::seconds(2);
constexpr std::chrono::microseconds ReadyBound = std::chrono::milliseconds(100);

// The clock the core was set to, as the firmware recorded it.
std::atomic<uint32_t> system_core_clock{ResetClockHz};

void modify(Reg reg, uint32_t clear, uint32_t set) {
    rova_hal_clock_modify(reg, clear, set);
}

// A flag that never comes is a board that cannot run: stop with the step.
void wait_for(Reg reg, uint32_t mask, uint32_t value, std::chrono::microseconds bound, const char* failure) {
    // The bounds are passed as microsecond counts: 2000000 for a crystal, 100000 for the rest.
    if(!rova_hal_register_wait<Reg, host_clock_read>(reg, mask, value, uint32_t(bound.count()))) rova_crash(failure);
}

void wait_lse_ready() {
    wait_for(Reg::RccBdcr, LseRdy, LseRdy, CrystalStartBound, "LSE not ready");
}

void systick_start(uint32_t clock_hz) {
    // The counter runs from the load value down through zero, so a period is load + 1 cycles:
    // 4000000 / 1000 - 1 = 3999 at reset, 159999 at 160 MHz.
    host_clock_write(Reg::SysTickLoad, clock_hz / SysTickHz - 1);
    host_clock_write(Reg::SysTickVal, 0);
    host_clock_write(Reg::SysTickCtrl, SysTickClkSource | SysTickInt | SysTickEnable);
}

void pll1_configure() {
    // HSE ÷1 ×10 ÷1 = 160 MHz on R (the system clock) and P (kernel clocks).
    modify(Reg::RccPll1Cfgr, Pll1SrcMask | Pll1MMask, Pll1SrcHse | (0u << Pll1MShift));
    // The factor fields hold the value minus one: ×10 is stored as 9, ÷1 as 0. With 160 MHz as the
    // result, HSE is 16 MHz.
    modify(Reg::RccPll1Divr, Pll1NMask | Pll1RMask, (10u - 1) | ((1u - 1) << Pll1RShift));
    modify(Reg::RccPll1Divr, Pll1PMask, (1u - 1) << Pll1PShift);
    modify(Reg::RccPll1Cfgr, 0, Pll1REn);
    modify(Reg::RccPll1Cfgr, 0, Pll1PEn);
    modify(Reg::RccPll1Cfgr, Pll1RgeMask, Pll1Rge8To16 << Pll1RgeShift);
    modify(Reg::RccPll1Cfgr, Pll1MBoostMask, 0);
}

void transition_delay() {
    // At least a microsecond at the intermediate AHB rate before the bus
    // prescalers drop to ÷1.
    for(uint32_t i = 0; i < 100; i++)
        __asm__ volatile("" ::: "memory");
}

} // namespace

void rova_hal_clock_init_early(void) {
    system_core_clock = ResetClockHz;
    systick_start(ResetClockHz);
}

void rova_hal_clock_init(void) {
    // No tick interrupts while the core clock changes, since the load value still belongs to 4
    // MHz; systick_start() turns them on again with the new one.
    modify(Reg::SysTickCtrl, SysTickInt, 0);
    // The interrupt module's FPU masking needs SYSCFG's registers.
    host_rcc_set_enable(HostRccApb3, host_rcc_get_enable(HostRccApb3) | ApbSyscfgBit);
    modify(Reg::PwrSvmcr, 0, Io2Sv);

    // Wait states go up before the clock does: with too few of them the core would read wrong data
    // from flash at 160 MHz. The voltage range below must be ready first for the same switch.
    modify(Reg::FlashAcr, LatencyMask, 4);
    wait_for(Reg::FlashAcr, LatencyMask, 4, ReadyBound, "Flash latency not set");
    modify(Reg::PwrVosr, VosMask, VosRange1 << VosShift);
    wait_for(Reg::PwrVosr, VosRdy, VosRdy, ReadyBound, "Voltage scaling not ready");

    modify(Reg::RccCr, 0, HseOn);
    wait_for(Reg::RccCr, HseRdy, HseRdy, CrystalStartBound, "HSE not ready");
    // The steps of rova_hal_clock_lse_start() with LseSysEn added; they need the same
    // backup-domain write access.
    modify(Reg::RccBdcr, LseDrvMask, 0);
    modify(Reg::RccBdcr, 0, LseSysEn);
    modify(Reg::RccBdcr, 0, LseOn);
    wait_lse_ready();

    pll1_configure();
    modify(Reg::RccCr, 0, Pll1On);
    wait_for(Reg::RccCr, Pll1Rdy, Pll1Rdy, ReadyBound, "PLL1 not locked");

    // AHB runs at half rate across the switch, 160 / 2 = 80 MHz, so the load does not jump from 4
    // to 160 MHz in one step.
    modify(Reg::RccCfgr2, HpreMask, HpreDiv2);
    modify(Reg::RccCfgr1, SwMask, SwPll1);
    // SW holds the requested clock and SWS the one in use, so the wait looks for the same code at
    // the status field's position.
    wait_for(Reg::RccCfgr1, SwsMask, SwPll1 << SwsShift, ReadyBound, "System clock not switched to PLL1");
    transition_delay();
    modify(Reg::RccCfgr2, HpreMask, 0);
    modify(Reg::RccCfgr2, PpreMask << Ppre1Shift, 0);
    modify(Reg::RccCfgr2, PpreMask << Ppre2Shift, 0);
    modify(Reg::RccCfgr3, PpreMask << Ppre3Shift, 0);
    // Recorded only once the core runs at this rate; the cycles per microsecond derived from it go
    // from 4 to 160.
    system_core_clock = SystemClockHz;
    systick_start(SystemClockHz);

    modify(Reg::RccCr, 0, HsiOn);
    wait_for(Reg::RccCr, HsiRdy, HsiRdy, ReadyBound, "HSI16 not ready");
    modify(Reg::RccIcscr1, 0, MsiRgSel);
    modify(Reg::RccIcscr1, MsiRangeMask << MsikRangeShift, 15u << MsikRangeShift);
    modify(Reg::RccIcscr2, MsiTrim0Mask, 16u << MsiTrim0Shift);
    modify(Reg::RccCr, 0, MsikOn);
    wait_for(Reg::RccCr, MsikRdy, MsikRdy, ReadyBound, "MSIK not ready");
    ROVA_LOG_I(TAG, "Init OK");
}

// A bit in both masks ends up set. The read and the write are separate accesses, so callers must
// keep two contexts from changing one register at once.
void rova_hal_clock_modify(HostClockRegister reg, uint32_t clear, uint32_t set) {
    host_clock_write(reg, (host_clock_read(reg) & ~clear) | set);
}

void rova_hal_clock_wait_for(HostClockRegister reg, uint32_t mask, uint32_t value, RovaHalClockBound bound,
                             const char* failure) {
    wait_for(reg, mask, value, bound == RovaHalClockBound::Crystal ? CrystalStartBound : ReadyBound, failure);
}

void rova_hal_clock_lse_start() {
    modify(Reg::RccBdcr, LseDrvMask, 0);
    modify(Reg::RccBdcr, 0, LseOn);
    wait_lse_ready();
}

void rova_hal_clock_hsi48_start() {
    modify(Reg::RccCr, 0, Hsi48On);
    wait_for(Reg::RccCr, Hsi48Rdy, Hsi48Rdy, ReadyBound, "HSI48 not ready");
}

void rova_hal_clock_select_pll1p(RovaHalClockHW hw) {
    switch(hw) {
    case RovaHalClockHwSdMmc12:
        // This selector is set without a clear, while SAI1's is a field whose old value must be
        // cleared first.
        modify(Reg::RccCcipr2, 0, SdmmcSel);
        return;
    case RovaHalClockHwSAI1:
        modify(Reg::RccCcipr2, Sai1SelMask, Sai1SelPll1P << Sai1SelShift);
        return;
    }
    rova_crash("Invalid parameter");
}

// Returns a constant, but only after checking that the registers still match it: the peripheral is
// on PLL1 P, PLL1 is ready, and the factors are HSE ÷1 ×10 ÷1. A change to pll1_configure()
// therefore needs these checks and SystemClockHz changed with it.
uint32_t rova_hal_clock_get_freq(RovaHalClockHW hw) {
    const uint32_t ccipr2 = host_clock_read(Reg::RccCcipr2);
    switch(hw) {
    case RovaHalClockHwSdMmc12:
        rova_check(ccipr2 & SdmmcSel);
        break;
    case RovaHalClockHwSAI1:
        rova_check((ccipr2 & Sai1SelMask) == Sai1SelPll1P << Sai1SelShift);
        break;
    default:
        rova_crash("Invalid parameter");
    }
    const uint32_t cfgr = host_clock_read(Reg::RccPll1Cfgr);
    const uint32_t divr = host_clock_read(Reg::RccPll1Divr);
    rova_check(host_clock_read(Reg::RccCr) & Pll1Rdy);
    rova_check((cfgr & Pll1SrcMask) == Pll1SrcHse && (cfgr & Pll1MMask) == 0);
    rova_check((divr & Pll1NMask) == 10u - 1 && (divr & Pll1PMask) == 0);
    return SystemClockHz;
}

uint32_t rova_hal_clock_get_system_core_clock() {
    return system_core_clock;
}
