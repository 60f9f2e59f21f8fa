// Host-facing half of the clocks: the clock-control registers of the reset
// and clock controller, the power controller's voltage scaling and supply
// registers, the flash access control register and the core's SysTick, as
// the firmware programs them, with the ready flags the chip answers. The
// clock the core runs at follows what the registers select, and SysTick
// raises its exception at the rate they give.
#pragma once

#include <stdint.h>

uint64_t host_clock_monotonic_ns();
// The core's clock (HCLK) as the registers select it, in MHz: 4 after
// reset (MSIS), 160 once PLL1 from HSE runs the system clock at AHB ÷1.
uint32_t host_clock_get_system_mhz();
// The core's cycle counter: counts at the core's clock from the process's
// start, continuous across clock changes; a write sets it.
uint32_t host_clock_get_cycle_count();
void host_clock_set_cycle_count(uint32_t count);

enum class HostClockRegister : uint8_t {
    RccCr,
    RccIcscr1,
    RccIcscr2,
    RccCfgr1,
    RccCfgr2,
    RccCfgr3,
    RccPll1Cfgr,
    RccPll1Divr,
    RccCcipr2,
    RccBdcr,
    PwrVosr,
    PwrSvmcr,
    PwrDbpr,
    FlashAcr,
    SysTickCtrl,
    SysTickLoad,
    SysTickVal,
    Count,
};

// Firmware-facing half. Any thread; each access is whole. A write puts the
// writable bits and updates the status bits that follow them (a ready flag
// comes with its enable unless the board holds it back).
uint32_t host_clock_read(HostClockRegister reg);
void host_clock_write(HostClockRegister reg, uint32_t value);

// The register layout the firmware and the model share.
namespace host_clock_bits {
// RCC_CR
constexpr uint32_t MsisOn = 1u << 0, MsisRdy = 1u << 2, MsikOn = 1u << 4, MsikRdy = 1u << 5;
constexpr uint32_t HsiOn = 1u << 8, HsiRdy = 1u << 10, Hsi48On = 1u << 12, Hsi48Rdy = 1u << 13;
constexpr uint32_t HseOn = 1u << 16, HseRdy = 1u << 17;
constexpr uint32_t Pll1On = 1u << 24, Pll1Rdy = 1u << 25;
// RCC_ICSCR1: MSI ranges (range 4 = 4 MHz, 15 = 100 kHz), taken from here
// once MSIRGSEL is set.
constexpr uint32_t MsiRgSel = 1u << 23;
constexpr uint32_t MsikRangeShift = 24, MsisRangeShift = 28, MsiRangeMask = 0xfu;
// RCC_ICSCR2: the trim field of the MSI's first range group, bits 15-19.
constexpr uint32_t MsiTrim0Shift = 15, MsiTrim0Mask = 0x1fu << MsiTrim0Shift;
// RCC_CFGR1: system clock switch and its status.
constexpr uint32_t SwMask = 0x3u, SwsShift = 2, SwsMask = 0x3u << SwsShift;
constexpr uint32_t SwMsis = 0, SwHsi16 = 1, SwHse = 2, SwPll1 = 3;
// RCC_CFGR2: AHB (HPRE, bits 0-3: 0xxx ÷1, 1000 ÷2 ...), APB1 and APB2
// (bits 4-6 and 8-10: 0xx ÷1, 100 ÷2 ...). RCC_CFGR3: APB3 (bits 4-6).
constexpr uint32_t HpreMask = 0xfu, HpreDiv2 = 0x8u;
constexpr uint32_t Ppre1Shift = 4, Ppre2Shift = 8, Ppre3Shift = 4, PpreMask = 0x7u;
// RCC_PLL1CFGR
constexpr uint32_t Pll1SrcMask = 0x3u, Pll1SrcHse = 3;
constexpr uint32_t Pll1RgeShift = 2, Pll1RgeMask = 0x3u << Pll1RgeShift, Pll1Rge8To16 = 3;
constexpr uint32_t Pll1MShift = 8, Pll1MMask = 0xfu << Pll1MShift;
constexpr uint32_t Pll1MBoostShift = 12, Pll1MBoostMask = 0xfu << Pll1MBoostShift;
constexpr uint32_t Pll1PEn = 1u << 16, Pll1QEn = 1u << 17, Pll1REn = 1u << 18;
// RCC_PLL1DIVR: each divider and the multiplier less one.
constexpr uint32_t Pll1NMask = 0x1ffu, Pll1PShift = 9, Pll1PMask = 0x7fu << Pll1PShift;
constexpr uint32_t Pll1RShift = 24, Pll1RMask = 0x7fu << Pll1RShift;
// RCC_CCIPR2: kernel clock selections.
constexpr uint32_t Sai1SelShift = 5, Sai1SelMask = 0x7u << Sai1SelShift, Sai1SelPll1P = 2;
constexpr uint32_t RngSelShift = 12, RngSelMask = 0x3u << RngSelShift;
constexpr uint32_t RngSelHsi48 = 0, RngSelHsi48Div2 = 1, RngSelHsi16 = 2;
constexpr uint32_t SdmmcSel = 1u << 14; // set: PLL1 P
constexpr uint32_t OtgHsSelShift = 26, OtgHsSelMask = 0x3u << OtgHsSelShift;
// RCC_BDCR
constexpr uint32_t LseOn = 1u << 0, LseRdy = 1u << 1, LseDrvShift = 3, LseDrvMask = 0x3u << LseDrvShift;
constexpr uint32_t LseSysEn = 1u << 7, RtcSelShift = 8, RtcSelMask = 0x3u << RtcSelShift, RtcSelLse = 1;
constexpr uint32_t LseSysRdy = 1u << 11, RtcEn = 1u << 15, BdRst = 1u << 16;
// PWR_VOSR
constexpr uint32_t UsbBoostRdy = 1u << 13, BoostRdy = 1u << 14, VosRdy = 1u << 15;
constexpr uint32_t VosShift = 16, VosMask = 0x3u << VosShift, VosRange1 = 3;
constexpr uint32_t BoostEn = 1u << 18, UsbPwrEn = 1u << 19, UsbBoostEn = 1u << 20;
// PWR_SVMCR
constexpr uint32_t Usv = 1u << 28, Io2Sv = 1u << 29;
// PWR_DBPR: backup-domain write access.
constexpr uint32_t Dbp = 1u << 0;
// FLASH_ACR
constexpr uint32_t LatencyMask = 0xfu, PrftEn = 1u << 8;
// SysTick CTRL: CLKSOURCE set counts the core's clock, clear its eighth.
constexpr uint32_t SysTickEnable = 1u << 0, SysTickInt = 1u << 1, SysTickClkSource = 1u << 2;
constexpr uint32_t SysTickCountFlag = 1u << 16;
constexpr uint32_t SysTickLoadMask = 0xffffffu;
} // namespace host_clock_bits

// SysTick: while CTRL enables the counter, it counts LOAD + 1 cycles a
// period, and with TICKINT each period's end makes the SysTick exception
// pending; a thread of the model's own then raises it through the interrupt
// model (host_interrupt.h) as soon as no critical section or other handler
// holds the CPU lock. Periods that end while one is pending are raised
// after it, back to back (up to 100 of them), so that the kernel's tick
// keeps to the host's clock when the host holds a thread back; beyond that
// they are lost, as the core loses ticks while masked. The tick thread
// never waits for the CPU lock longer than a period.
struct HostSysTickStats {
    uint64_t raised;        // exceptions taken
    uint64_t lost;          // periods dropped beyond the 100 pending
    uint64_t late_ns_total; // from each period's end to its handler's entry
    uint64_t late_ns_max;
    uint64_t thread_cpu_ns; // the tick thread's CPU time
};
// Benchmarks and tests. Any thread.
HostSysTickStats host_systick_stats();
bool host_systick_pending();

// Board side and tests: a ready flag that never comes (an oscillator that
// does not start, a PLL that never locks, a booster that never reports
// ready). Any host thread; seen by the next read.
enum class HostClockReady : uint8_t {
    Hse,
    Lse,
    Pll1,
    VoltageScaling,
    EpodBooster,
    UsbEpodBooster,
    Hsi48,
    Count,
};
void host_clock_hold_ready(HostClockReady flag, bool held);

// The backup domain's half of RCC_BDCR, which a reset of the core keeps:
// with `lse` the crystal runs and clocks the RTC (LSEON, RTCSEL = LSE,
// RTCEN), else the domain is as after its own reset. The RTC model calls
// it as it loads the backup domain.
void host_clock_restore_backup_domain(bool lse);
