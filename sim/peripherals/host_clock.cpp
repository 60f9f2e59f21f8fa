// Host-facing half of the clocks: the clock registers, their ready flags,
// the clock they select and the cycle counter that runs at it.
#include "peripherals/host_clock.h"

#include "host_systick_internal.h"
#include "peripherals/host_register_log.h"
#include "peripherals/host_rtc.h"

#include <time.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>

using namespace host_clock_bits;

namespace {

constexpr size_t RegisterCount = size_t(HostClockRegister::Count);

struct RegisterInfo {
    std::string_view name;
    uint32_t reset;
};

constexpr std::array<RegisterInfo, RegisterCount> register_info = {{
    {"RCC_CR", MsisOn | MsisRdy | MsikOn | MsikRdy},
    {"RCC_ICSCR1", (4u << MsisRangeShift) | (4u << MsikRangeShift)},
    {"RCC_ICSCR2", 0},
    {"RCC_CFGR1", 0},
    {"RCC_CFGR2", 0},
    {"RCC_CFGR3", 0},
    {"RCC_PLL1CFGR", 0},
    {"RCC_PLL1DIVR", 0x01010280},
    {"RCC_CCIPR2", 0},
    {"RCC_BDCR", 0},
    {"PWR_VOSR", VosRdy},
    {"PWR_SVMCR", 0},
    {"PWR_DBPR", 0},
    {"FLASH_ACR", 0},
    {"SYST_CSR", 0},
    {"SYST_RVR", 0},
    {"SYST_CVR", 0},
}};

// Bits the chip sets itself: a write leaves them as the model has them.
constexpr std::array<uint32_t, RegisterCount> status_bits = {
    MsisRdy | MsikRdy | HsiRdy | Hsi48Rdy | HseRdy | Pll1Rdy, // RCC_CR
    0,
    0,
    SwsMask, // RCC_CFGR1
    0,
    0,
    0,
    0,
    0,
    LseRdy | LseSysRdy,              // RCC_BDCR
    UsbBoostRdy | BoostRdy | VosRdy, // PWR_VOSR
    0,
    0,
    0,
    SysTickCountFlag, // SYST_CSR
    0,
    0,
};

std::mutex register_mutex;
std::array<uint32_t, RegisterCount> registers = [] {
    std::array<uint32_t, RegisterCount> values{};
    for(size_t i = 0; i < RegisterCount; i++)
        values[i] = register_info[i].reset;
    return values;
}();
std::array<std::atomic<bool>, size_t(HostClockReady::Count)> held{};

bool is_held(HostClockReady flag) {
    return held[size_t(flag)].load();
}

uint32_t& reg(HostClockRegister r) {
    return registers[size_t(r)];
}

void set_bit(uint32_t& value, uint32_t bit, bool on) {
    value = on ? (value | bit) : (value & ~bit);
}

// MSI range -> kHz, ranges 0..15.
constexpr std::array<uint32_t, 16> msi_khz = {48000, 24000, 16000, 12000, 4000, 2000, 1330, 1000,
                                              3072,  1536,  1024,  768,   400,  200,  133,  100};

uint32_t pll1_input_khz(uint32_t cfgr) {
    switch(cfgr & Pll1SrcMask) {
    case 1:
        return msi_khz[(registers[size_t(HostClockRegister::RccIcscr1)] >> MsisRangeShift) & MsiRangeMask];
    case 2:
    case 3:
        return 16000;
    default:
        return 0;
    }
}

uint32_t source_khz(uint32_t sws) {
    const uint32_t cr = reg(HostClockRegister::RccCr);
    switch(sws) {
    case SwMsis:
        return msi_khz[(reg(HostClockRegister::RccIcscr1) >> MsisRangeShift) & MsiRangeMask];
    case SwHsi16:
    case SwHse:
        return 16000;
    default: {
        if(!(cr & Pll1Rdy)) return 0;
        const uint32_t cfgr = reg(HostClockRegister::RccPll1Cfgr);
        const uint32_t divr = reg(HostClockRegister::RccPll1Divr);
        const uint32_t m = ((cfgr & Pll1MMask) >> Pll1MShift) + 1;
        const uint32_t n = (divr & Pll1NMask) + 1;
        const uint32_t r = ((divr & Pll1RMask) >> Pll1RShift) + 1;
        return uint32_t(uint64_t(pll1_input_khz(cfgr)) * n / m / r);
    }
    }
}

uint32_t ahb_divider(uint32_t cfgr2) {
    const uint32_t hpre = cfgr2 & HpreMask;
    if(!(hpre & 0x8u)) return 1;
    constexpr std::array<uint32_t, 8> dividers = {2, 4, 8, 16, 64, 128, 256, 512};
    return dividers[hpre & 0x7u];
}

uint32_t hclk_khz_locked() {
    const uint32_t sws = (reg(HostClockRegister::RccCfgr1) & SwsMask) >> SwsShift;
    return source_khz(sws) / ahb_divider(reg(HostClockRegister::RccCfgr2));
}

bool source_ready(uint32_t sw) {
    const uint32_t cr = reg(HostClockRegister::RccCr);
    switch(sw) {
    case SwMsis:
        return cr & MsisRdy;
    case SwHsi16:
        return cr & HsiRdy;
    case SwHse:
        return cr & HseRdy;
    default:
        return cr & Pll1Rdy;
    }
}

// The status bits that follow the control bits, after any change.
void settle_locked() {
    uint32_t& cr = reg(HostClockRegister::RccCr);
    set_bit(cr, MsisRdy, cr & MsisOn);
    set_bit(cr, MsikRdy, cr & MsikOn);
    set_bit(cr, HsiRdy, cr & HsiOn);
    set_bit(cr, Hsi48Rdy, (cr & Hsi48On) && !is_held(HostClockReady::Hsi48));
    set_bit(cr, HseRdy, (cr & HseOn) && !is_held(HostClockReady::Hse));
    const uint32_t pll_source = reg(HostClockRegister::RccPll1Cfgr) & Pll1SrcMask;
    const bool pll_input = (pll_source == 1 && (cr & MsisRdy)) || (pll_source == 2 && (cr & HsiRdy)) ||
                           (pll_source == Pll1SrcHse && (cr & HseRdy));
    set_bit(cr, Pll1Rdy, (cr & Pll1On) && pll_input && !is_held(HostClockReady::Pll1));

    uint32_t& cfgr1 = reg(HostClockRegister::RccCfgr1);
    const uint32_t sw = cfgr1 & SwMask;
    if(source_ready(sw)) cfgr1 = (cfgr1 & ~SwsMask) | (sw << SwsShift);

    uint32_t& bdcr = reg(HostClockRegister::RccBdcr);
    set_bit(bdcr, LseRdy, (bdcr & LseOn) && !is_held(HostClockReady::Lse));
    set_bit(bdcr, LseSysRdy, (bdcr & LseSysEn) && (bdcr & LseRdy));

    uint32_t& vosr = reg(HostClockRegister::PwrVosr);
    set_bit(vosr, VosRdy, !is_held(HostClockReady::VoltageScaling));
    set_bit(vosr, BoostRdy, (vosr & BoostEn) && !is_held(HostClockReady::EpodBooster));
    set_bit(vosr, UsbBoostRdy, (vosr & UsbPwrEn) && (vosr & UsbBoostEn) && !is_held(HostClockReady::UsbEpodBooster));
}

// The cycle counter: a count at a time and the rate since, published under
// a sequence number so that readers never take the lock.
struct CycleBase {
    std::atomic<uint64_t> ns{0};
    std::atomic<uint64_t> count{0};
    std::atomic<uint32_t> mhz{4};
};
std::atomic<uint32_t> cycle_sequence{0};
CycleBase cycle_base;

uint64_t cycles_at(uint64_t now_ns) {
    for(;;) {
        const uint32_t before = cycle_sequence.load(std::memory_order_acquire);
        if(before & 1) continue;
        // Acquire loads keep the check below after them (ThreadSanitizer
        // does not take a fence).
        const uint64_t ns = cycle_base.ns.load(std::memory_order_acquire);
        const uint64_t count = cycle_base.count.load(std::memory_order_acquire);
        const uint32_t mhz = cycle_base.mhz.load(std::memory_order_acquire);
        if(cycle_sequence.load(std::memory_order_relaxed) != before) continue;
        const uint64_t since = now_ns > ns ? now_ns - ns : 0;
        return count + since * mhz / 1000u;
    }
}

// Under register_mutex.
void rebase_cycles(uint64_t count, uint32_t mhz) {
    const uint64_t now = host_clock_monotonic_ns();
    cycle_sequence.fetch_add(1, std::memory_order_acq_rel);
    cycle_base.ns.store(now, std::memory_order_relaxed);
    cycle_base.count.store(count, std::memory_order_relaxed);
    cycle_base.mhz.store(mhz, std::memory_order_relaxed);
    cycle_sequence.fetch_add(1, std::memory_order_release);
}

// The core's clock as SysTick last heard of it. Under register_mutex.
uint32_t hclk_khz = 4000;

void program_systick_locked(bool restart) {
    host_systick_program(reg(HostClockRegister::SysTickCtrl), reg(HostClockRegister::SysTickLoad), hclk_khz_locked(),
                         restart);
}

void settle_and_follow_clock_locked() {
    settle_locked();
    const uint32_t khz = hclk_khz_locked();
    if(khz == hclk_khz) return;
    hclk_khz = khz;
    // The cycle counter counts whole MHz; below 1 MHz the core is as good as
    // stopped for it.
    if(khz / 1000 != cycle_base.mhz.load()) rebase_cycles(cycles_at(host_clock_monotonic_ns()), khz / 1000);
    // SysTick counts the core's clock.
    program_systick_locked(false);
}

} // namespace

uint64_t host_clock_monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

uint32_t host_clock_get_system_mhz() {
    return cycle_base.mhz.load();
}

uint32_t host_clock_get_cycle_count() {
    return uint32_t(cycles_at(host_clock_monotonic_ns()));
}

void host_clock_set_cycle_count(uint32_t count) {
    std::lock_guard lock(register_mutex);
    rebase_cycles(count, cycle_base.mhz.load());
}

uint32_t host_clock_read(HostClockRegister r) {
    std::lock_guard lock(register_mutex);
    // A flag held back or let go since the last write shows at once.
    settle_and_follow_clock_locked();
    if(r == HostClockRegister::SysTickVal) return host_systick_read_value();
    if(r == HostClockRegister::SysTickCtrl) return reg(r) | (host_systick_take_count_flag() ? SysTickCountFlag : 0);
    return reg(r);
}

void host_clock_write(HostClockRegister r, uint32_t value) {
    const size_t index = size_t(r);
    host_register_log_write(register_info.at(index).name, value);
    bool domain_reset = false;
    bool rtc_to_lse = false;
    {
        std::lock_guard lock(register_mutex);
        uint32_t& target = registers.at(index);
        if(r == HostClockRegister::RccBdcr) {
            // The backup-domain reset clears the whole domain while it is
            // held; RTCSEL, once set, keeps its source until the next one.
            domain_reset = (value & BdRst) && !(target & BdRst);
            if(value & BdRst) value = BdRst;
            const uint32_t selected = target & RtcSelMask;
            if(selected != 0 && !(value & BdRst)) value = (value & ~RtcSelMask) | selected;
            rtc_to_lse = selected == 0 && (value & RtcSelMask) == RtcSelLse << RtcSelShift;
        }
        target = (target & status_bits[index]) | (value & ~status_bits[index]);
        settle_and_follow_clock_locked();
        if(r == HostClockRegister::SysTickCtrl || r == HostClockRegister::SysTickLoad ||
           r == HostClockRegister::SysTickVal)
            program_systick_locked(r == HostClockRegister::SysTickVal);
    }
    // The calendar and its backup registers are the RTC model's: told with
    // this model's lock let go, so that neither lock is taken inside the
    // other.
    if(domain_reset) host_rtc_backup_domain_reset();
    if(rtc_to_lse) host_rtc_select_lse();
}

void host_clock_restore_backup_domain(bool lse) {
    std::lock_guard lock(register_mutex);
    reg(HostClockRegister::RccBdcr) = lse ? LseOn | (RtcSelLse << RtcSelShift) | RtcEn : 0;
    settle_and_follow_clock_locked();
}

void host_clock_hold_ready(HostClockReady flag, bool is_held) {
    held.at(size_t(flag)) = is_held;
    std::lock_guard lock(register_mutex);
    settle_and_follow_clock_locked();
}
