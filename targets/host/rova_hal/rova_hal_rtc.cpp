// The calendar RTC, programmed at its registers (the RTC model of
// host_rtc), and the decoding of what it reads.
#include "rova_hal/rova_hal_rtc.h"

#include "rova_hal_clock_internal.h"
#include "rova_hal_rtc_internal.h"

#include "datetime/datetime_rtc.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_rcc.h"
#include "peripherals/host_rtc.h"
#include "timer/precise_timer.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "rova/core/thread.h"

namespace rova_hal_rtc {

namespace {

constexpr uint32_t to_bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

constexpr uint32_t from_bcd(uint32_t bcd) {
    return (bcd >> 4) * 10 + (bcd & 0xF);
}

} // namespace

uint32_t encode_time(const DateTime& dt) {
    return to_bcd(dt.hour) << 16 | to_bcd(dt.minute) << 8 | to_bcd(dt.second);
}

uint32_t encode_date(const DateTime& dt) {
    return to_bcd(uint32_t(dt.year - YearBase) % 100) << 16 | uint32_t(dt.dayofweek & 0x7) << 13 |
           to_bcd(dt.month) << 8 | to_bcd(dt.dayofmonth);
}

DateTime decode(uint32_t tr, uint32_t dr) {
    DateTime dt = {};
    dt.hour = uint8_t(from_bcd((tr >> 16) & 0x3F));
    dt.minute = uint8_t(from_bcd((tr >> 8) & 0x7F));
    dt.second = uint8_t(from_bcd(tr & 0x7F));
    dt.year = uint16_t(YearBase + from_bcd((dr >> 16) & 0xFF));
    dt.dayofweek = uint8_t((dr >> 13) & 0x7);
    dt.month = uint8_t(from_bcd((dr >> 8) & 0x1F));
    dt.dayofmonth = uint8_t(from_bcd(dr & 0x3F));
    return dt;
}

DateTimeMs to_datetime_ms(const Reading& reading) {
    const uint32_t period = reading.prediv_s + 1;
    DateTimeMs result = {decode(reading.tr, reading.dr), 0};
    uint32_t ssr = reading.ssr;
    if(ssr > reading.prediv_s) {
        result.dt = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&result.dt) - 1);
        ssr %= period;
    }
    result.millis = uint16_t((reading.prediv_s - ssr) * 1000 / period);
    return result;
}

} // namespace rova_hal_rtc

namespace {

using namespace rova_hal_rtc;

constexpr const char* TAG = "RovaHalRtc";
constexpr uint32_t SyncTimeoutMs = 1000;
constexpr uint32_t InitModeTimeoutUs = 1000000;

uint32_t read(HostRtcRegister reg) {
    return host_rtc_read_register(reg);
}

void write(HostRtcRegister reg, uint32_t value) {
    host_rtc_write_register(reg, value);
}

void unlock_write_protection() {
    write(HostRtcRegister::Wpr, HostRtcWprKey1);
    write(HostRtcRegister::Wpr, HostRtcWprKey2);
}

void lock_write_protection() {
    write(HostRtcRegister::Wpr, 0xFF);
}

bool in_init_mode(void*) {
    return (read(HostRtcRegister::Icsr) & HostRtcIcsrInitf) != 0;
}

// RSF is read-clear-on-0: the other bits written as 1 keep their state.
void clear_sync_flag() {
    write(HostRtcRegister::Icsr, ~HostRtcIcsrRsf & ~HostRtcIcsrInit);
}

bool synchronised() {
    return (read(HostRtcRegister::Icsr) & HostRtcIcsrRsf) != 0;
}

// With the write protection off.
void enter_init_mode() {
    write(HostRtcRegister::Icsr, HostRtcIcsrInit | HostRtcIcsrRsf);
    rova_check(precise_timer_wait_for(precise_timer_create(InitModeTimeoutUs), in_init_mode, nullptr));
}

void leave_init_mode() {
    write(HostRtcRegister::Icsr, HostRtcIcsrRsf);
}

using ClockReg = HostClockRegister;

// RCC_AHB3ENR's power-controller bit and RCC_APB3ENR's RTC interface bit.
constexpr uint32_t PwrClockBit = 1u << 2;
constexpr uint32_t RtcApbClockBit = 1u << 21;

bool rtc_clocked_by_lse() {
    using namespace host_clock_bits;
    return (host_clock_read(ClockReg::RccBdcr) & RtcSelMask) == RtcSelLse << RtcSelShift;
}

// The backup-domain reset clears the calendar and the backup registers, so
// the first-boot marker is gone with them.
void start_lse_and_select() {
    using namespace host_clock_bits;
    const bool power_clock_was_on = host_rcc_get_enable(HostRccAhb3) & PwrClockBit;
    if(!power_clock_was_on) host_rcc_set_enable(HostRccAhb3, host_rcc_get_enable(HostRccAhb3) | PwrClockBit);
    rova_hal_clock_modify(ClockReg::PwrDbpr, 0, Dbp);
    rova_hal_clock_wait_for(ClockReg::PwrDbpr, Dbp, Dbp, RovaHalClockBound::Ready, "Backup domain access not enabled");
    rova_hal_clock_modify(ClockReg::RccBdcr, 0, BdRst);
    rova_hal_clock_modify(ClockReg::RccBdcr, BdRst, 0);
    rova_hal_clock_lse_start();
    rova_hal_clock_modify(ClockReg::RccBdcr, RtcSelMask, RtcSelLse << RtcSelShift);
    if(!power_clock_was_on) host_rcc_set_enable(HostRccAhb3, host_rcc_get_enable(HostRccAhb3) & ~PwrClockBit);
}

void wait_for_sync() {
    const uint32_t start = rova_get_tick();
    while(!synchronised()) {
        if(rova_get_tick() - start > SyncTimeoutMs) rova_crash("RTC sync timeout: RS flag not set in time");
        rova_thread_yield();
    }
}

} // namespace

void rova_hal_rtc_init_early(void) {
    host_rtc_attach();
    if(!rtc_clocked_by_lse()) start_lse_and_select();
    rova_hal_rtc_clock_enable();
}

void rova_hal_rtc_clock_enable(void) {
    // The RTC's clock in the backup domain and its register interface's;
    // the clock models have no sleep-mode enables.
    rova_hal_clock_modify(ClockReg::RccBdcr, 0, host_clock_bits::RtcEn);
    host_rcc_set_enable(HostRccApb3, host_rcc_get_enable(HostRccApb3) | RtcApbClockBit);
}

void rova_hal_rtc_init(void) {
    __RovaCriticalInfo critical = __rova_critical_enter();
    unlock_write_protection();
    enter_init_mode();
    // 24-hour format; LSE / 128 / 256 = 1 Hz.
    write(HostRtcRegister::Cr, read(HostRtcRegister::Cr) & ~HostRtcCrFmt);
    write(HostRtcRegister::Prer, PredivA << 16 | PredivS);
    leave_init_mode();
    lock_write_protection();
    __rova_critical_exit(critical);
    // Unprivileged and non-secure code may use the RTC and every tamper
    // backup register.
    write(HostRtcRegister::Privcfgr, 0);
    write(HostRtcRegister::Seccfgr, 0);
    write(HostRtcRegister::TampPrivcfgr, 0);
    write(HostRtcRegister::TampSeccfgr, 0);
    // A fresh backup domain's calendar is the host's real-time clock (the
    // model starts at no offset from it), so the first boot shows the right
    // time before any time server answers: only the marker is written.
    if(host_rtc_read_backup(0) != FirstBootMarker) host_rtc_write_backup(0, FirstBootMarker);
    ROVA_LOG_I(TAG, "Init OK");
}

void rova_hal_rtc_get_datetime(RovaHalRtcDateTime* out) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(out);
    Reading reading;
    for(;;) {
        wait_for_sync();
        __RovaCriticalInfo critical = __rova_critical_enter();
        // The flag may have dropped since the wait (a write meanwhile).
        if(!synchronised()) {
            __rova_critical_exit(critical);
            continue;
        }
        reading.prediv_s = read(HostRtcRegister::Prer) & 0x7FFF;
        // SSR first: it freezes the time and date until DR is read.
        reading.ssr = read(HostRtcRegister::Ssr);
        reading.tr = read(HostRtcRegister::Tr);
        reading.dr = read(HostRtcRegister::Dr);
        clear_sync_flag();
        __rova_critical_exit(critical);
        break;
    }
    const DateTimeMs now = to_datetime_ms(reading);
    *out = datetime_to_rtc(&now.dt);
    out->millis = now.millis;
}

void rova_hal_rtc_set_datetime(const RovaHalRtcDateTime* dt) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(dt);
    const DateTime calendar = datetime_from_rtc(dt).dt;
    __RovaCriticalInfo critical = __rova_critical_enter();
    unlock_write_protection();
    enter_init_mode();
    write(HostRtcRegister::Tr, encode_time(calendar));
    write(HostRtcRegister::Dr, encode_date(calendar));
    leave_init_mode();
    lock_write_protection();
    __rova_critical_exit(critical);
}

uint32_t rova_hal_rtc_get_timestamp(void) {
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    const DateTimeMs now = datetime_from_rtc(&reading);
    return uint32_t(datetime_datetime_to_timestamp(&now.dt));
}

uint64_t rova_hal_rtc_get_timestamp_ms(void) {
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    const DateTimeMs now = datetime_from_rtc(&reading);
    return uint64_t(datetime_datetime_to_timestamp_ms(&now));
}
