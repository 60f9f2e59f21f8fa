// Host-facing half of the RTC.
#include "peripherals/host_rtc.h"

#include "peripherals/host_clock.h"

#include "state/host_state.h"
#include "sim_log/sim_log.h"

#include <stdio.h>
#include <time.h>

#include <cinttypes>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// Models a real-time clock whose calendar is computed instead of counted: host time plus a stored
// offset, turned into BCD fields when a register is read. Setting or shifting the calendar works
// by moving that offset. The offset, the LSE flag and the backup registers are kept in a text
// file, loaded on attach and saved after register-driven changes, while the other registers start
// from reset values. One mutex guards this state, and the internal helpers that touch it expect
// the caller to hold it. To set the time, software unlocks write protection, enters init mode,
// writes TR and DR, then leaves init mode.
constexpr const char* TAG = "HostRtc";
constexpr int64_t NsPerSecond = 1000000000;

struct BackupDomain {
    bool lse = false;
    // Calendar time minus host time.
    int64_t offset_ns = 0;
    uint32_t backup[HostRtcBackupRegisters] = {};
};

// What a reset of the MCU clears (the backup domain aside).
struct Registers {
    uint32_t prer = HostRtcPrerReset;
    uint32_t cr = 0;
    uint32_t privcfgr = 0;
    uint32_t seccfgr = 0;
    uint32_t tamp_privcfgr = 0;
    uint32_t tamp_seccfgr = 0;
    // Write protection: locked, first key seen, unlocked.
    uint8_t wpr_state = 0;
    bool init = false;
    // Set by a TR or DR write in init mode and cleared on entry to it. Leaving init mode with this
    // still false keeps the calendar running undisturbed, for example when only PRER was changed.
    bool init_written = false;
    uint32_t init_tr = 0;
    uint32_t init_dr = 0;
    bool rsf = false;
    // Shadow registers frozen by a read of SSR or TR until DR is read.
    bool latched = false;
    uint32_t latched_tr = 0;
    uint32_t latched_dr = 0;
    uint32_t latched_ssr = 0;
    // After a shift back by a fraction that crossed a second, the fields
    // show the second the shift started in until the calendar (in
    // sub-second ticks) reaches it again, and SSR reads above PREDIV_S.
    int64_t ahead_until_tick = INT64_MIN;
};

// Not recursive, so code running under it must not call the public host_rtc functions.
std::mutex mutex;
BackupDomain domain;
Registers registers;
bool sync_stalled = false;

// The calendar counts in BCD, as the chip's does.
uint32_t to_bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

// Tens sit above the low four bits: 0x59 gives 5 * 10 + 9 = 59. Callers mask off flag and weekday
// bits first, or they would be counted as tens.
uint32_t from_bcd(uint32_t bcd) {
    return (bcd >> 4) * 10 + (bcd & 0xF);
}

// The time and date registers of seconds since 1970 (UTC fields), and back.
// The year is two digits above 2000.
struct TimeDate {
    uint32_t tr;
    uint32_t dr;
};

TimeDate registers_of(time_t seconds, bool twelve_hour) {
    struct tm fields = {};
    gmtime_r(&seconds, &fields);
    uint32_t hour = uint32_t(fields.tm_hour);
    uint32_t pm = 0;
    if(twelve_hour) {
        pm = hour >= 12 ? HostRtcTrPm : 0;
        // Twelve-hour mode has no hour 0: 0 becomes 12 without PM, 12 stays 12 with PM, and 13
        // becomes 1 with PM.
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    const uint32_t tr =
        pm | to_bcd(hour) << 16 | to_bcd(uint32_t(fields.tm_min)) << 8 | to_bcd(uint32_t(fields.tm_sec));
    // gmtime_r counts Sunday as 0, while the register runs from 1 for Monday to 7 for Sunday.
    const uint32_t weekday = fields.tm_wday == 0 ? 7 : uint32_t(fields.tm_wday);
    const uint32_t dr = to_bcd(uint32_t(fields.tm_year + 1900 - 2000) % 100) << 16 | weekday << 13 |
                        to_bcd(uint32_t(fields.tm_mon + 1)) << 8 | to_bcd(uint32_t(fields.tm_mday));
    return {tr, dr};
}

// Inverse of registers_of(). The weekday bits are masked away, since the date alone decides the
// result, so a wrong weekday written by software reads back corrected.
time_t seconds_of(uint32_t tr, uint32_t dr, bool twelve_hour) {
    struct tm fields = {};
    uint32_t hour = from_bcd((tr >> 16) & 0x3F);
    // The modulo folds hour 12 to 0 before PM adds its 12: 12 AM gives 0, 12 PM gives 12 and 1 PM
    // gives 13.
    if(twelve_hour) hour = hour % 12 + ((tr & HostRtcTrPm) ? 12 : 0);
    fields.tm_year = int(2000 + from_bcd((dr >> 16) & 0xFF)) - 1900;
    fields.tm_mon = int(from_bcd((dr >> 8) & 0x1F)) - 1;
    fields.tm_mday = int(from_bcd(dr & 0x3F));
    fields.tm_hour = int(hour);
    fields.tm_min = int(from_bcd((tr >> 8) & 0x7F));
    fields.tm_sec = int(from_bcd(tr & 0x7F));
    return timegm(&fields);
}
int64_t (*clock_source)() = nullptr;

// Runs under the mutex, so an injected clock source must not call back into the public functions
// here.
int64_t host_now_ns() {
    if(clock_source) return clock_source();
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

// The keys, their order and the eight lowercase hex digits per register must stay in step with
// parse(), which rejects anything else.
std::string format(const BackupDomain& values) {
    std::string text =
        "lse " + std::to_string(values.lse ? 1 : 0) + "\noffset_ns " + std::to_string(values.offset_ns) + "\nbackup";
    char word[12];
    for(uint32_t value : values.backup) {
        snprintf(word, sizeof(word), " %08" PRIx32, value);
        text += word;
    }
    return text + "\n";
}

// Can fail after filling part of values, so callers pass a scratch object and copy it only on
// success.
bool parse(const std::string& text, BackupDomain& values) {
    std::istringstream in(text);
    std::string lse_key, offset_key, backup_key;
    int lse = -1;
    in >> lse_key >> lse >> offset_key >> values.offset_ns >> backup_key;
    if(!in || lse_key != "lse" || (lse != 0 && lse != 1) || offset_key != "offset_ns" || backup_key != "backup")
        return false;
    values.lse = lse == 1;
    for(uint32_t& value : values.backup) {
        std::string word;
        in >> word;
        // The exact length and digit check also keeps stoul from throwing on malformed or
        // oversized words.
        if(!in || word.size() != 8 || word.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        value = uint32_t(std::stoul(word, nullptr, 16));
    }
    std::string rest;
    // Any further word means the file does not have the expected layout, for example a different
    // number of backup registers.
    return !(in >> rest);
}

// Called with the mutex held.
void save() {
    std::string path = board::host_state_path("rtc");
    std::string text = format(domain);
    if(!board::host_state_write_file(path, text.data(), text.size()))
        sim_log_error(TAG, "%s: cannot be written; the clock is lost at the next reset", path.c_str());
}

} // namespace

namespace {

// Under the mutex: the backup domain from <state>/rtc, or a lost one.
void load_domain() {
    // Defaults go in first, so a missing or rejected file leaves a fresh domain instead of the
    // previous one.
    domain = {};
    registers = {};
    std::string path = board::host_state_path("rtc");
    std::ifstream file(path, std::ios::binary);
    if(!file) return;
    std::stringstream text;
    text << file.rdbuf();
    BackupDomain loaded;
    // A valid state is far smaller than this limit, so an oversized file is turned away without
    // being parsed.
    if(text.str().size() < 4096 && parse(text.str(), loaded)) {
        domain = loaded;
        return;
    }
    std::string kept = path + ".bad";
    // Moving the file aside keeps its contents from being overwritten by the next save().
    rename(path.c_str(), kept.c_str());
    sim_log_error(TAG, "%s: not a clock state, kept as %s; the backup domain starts afresh", path.c_str(),
                  kept.c_str());
}

} // namespace

void host_rtc_attach() {
    bool lse;
    {
        // Declared before the lock and therefore destroyed after it: the deferral ends only once
        // the mutex is free. The other functions use the same order.
        const SimLogDeferred deferred;
        std::lock_guard lock(mutex);
        load_domain();
        // Copied out so that the clock module is called without the mutex held.
        lse = domain.lse;
    }
    // The crystal and the RTC's clock selection live in the domain too.
    host_clock_restore_backup_domain(lse);
}

void host_rtc_detach() {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    // Clears memory only. Without a save() the file keeps its contents for the next attach, and an
    // installed clock source stays in place.
    domain = {};
    registers = {};
    sync_stalled = false;
}

void host_rtc_use_clock(int64_t (*now_ns)()) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    clock_source = now_ns;
}

bool host_rtc_lse_selected() {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    return domain.lse;
}

void host_rtc_backup_domain_reset() {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    // Also zeroes the offset, so the calendar falls back to plain host time, and the save makes
    // the loss permanent.
    domain = {};
    registers = {};
    save();
}

void host_rtc_select_lse() {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    domain.lse = true;
    save();
}

uint32_t host_rtc_read_backup(unsigned index) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    return index < HostRtcBackupRegisters ? domain.backup[index] : 0;
}

void host_rtc_write_backup(unsigned index, uint32_t value) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    if(index >= HostRtcBackupRegisters) return;
    domain.backup[index] = value;
    save();
}

namespace {

// Called with the mutex held.
uint32_t prediv_s() {
    // At most 0x7FFF, so the period of PREDIV_S + 1 lies between 1 and 32768 and is never a zero
    // divisor.
    return registers.prer & 0x7FFF;
}

bool twelve_hour() {
    return (registers.cr & HostRtcCrFmt) != 0;
}

// The calendar now in sub-second ticks (PREDIV_S + 1 a second) since 1970.
int64_t calendar_ticks() {
    int64_t calendar_ns = host_now_ns() + domain.offset_ns;
    if(calendar_ns < 0) calendar_ns = 0;
    const int64_t period = int64_t(prediv_s()) + 1;
    // Whole seconds and the remainder are scaled separately, because multiplying the full
    // nanosecond count by the period could overflow 64 bits. With a period of 256, 1.5 s gives 256
    // + 128 = 384 ticks.
    return calendar_ns / NsPerSecond * period + calendar_ns % NsPerSecond * period / NsPerSecond;
}

void latch() {
    const int64_t period = int64_t(prediv_s()) + 1;
    const int64_t ticks = calendar_ticks();
    int64_t second = ticks / period;
    // SSR counts down within a second. With PREDIV_S 255, tick 384 is second 1 with 128 ticks
    // elapsed, so SSR is 127.
    uint32_t ssr = uint32_t(prediv_s() - uint32_t(ticks % period));
    if(ticks < registers.ahead_until_tick) {
        second++;
        ssr += uint32_t(period);
    }
    const TimeDate fields = registers_of(time_t(second), twelve_hour());
    registers.latched = true;
    registers.latched_tr = fields.tr;
    registers.latched_dr = fields.dr;
    registers.latched_ssr = ssr;
}

bool unlocked() {
    return registers.wpr_state == 2;
}

void write_icsr(uint32_t value) {
    // RSF is cleared by a 0 written to it.
    if(!(value & HostRtcIcsrRsf)) registers.rsf = false;
    if(!unlocked()) return;
    const bool init = (value & HostRtcIcsrInit) != 0;
    // Writing the current INIT value again changes nothing, so a write that only clears RSF does
    // not restart the calendar.
    if(init == registers.init) return;
    registers.init = init;
    registers.rsf = false;
    if(init) {
        registers.init_written = false;
        return;
    }
    if(!registers.init_written) return;
    // The calendar starts again from what was written, at the second's start.
    const int64_t calendar_ns = int64_t(seconds_of(registers.init_tr, registers.init_dr, twelve_hour())) * NsPerSecond;
    // Host time plus this offset equals the written time at this very moment, and advances with
    // the host from here.
    domain.offset_ns = calendar_ns - host_now_ns();
    registers.ahead_until_tick = INT64_MIN;
    save();
}

void write_shift(uint32_t value) {
    const int64_t period = int64_t(prediv_s()) + 1;
    const int64_t subfs = value & HostRtcShiftrSubfsMask;
    const bool add1s = (value & HostRtcShiftrAdd1s) != 0;
    const int64_t before = calendar_ticks();
    // SUBFS delays the clock and ADD1S advances it by a second. With a period of 256, SUBFS 64
    // alone moves it by -0.25 s, and together with ADD1S by +0.75 s.
    domain.offset_ns += (add1s ? NsPerSecond : 0) - subfs * NsPerSecond / period;
    // With a period of 256, tick 2592 is second 10 with SSR 223. SUBFS 64 leads back to tick 2528,
    // in second 9, so the limit becomes 2560. Until then latch() reports second 10, with SSR
    // starting at 31 + 256 = 287, which is the old 223 plus 64.
    if(!add1s && subfs > 0 && (before - subfs) / period < before / period)
        registers.ahead_until_tick = before / period * period;
    save();
}

} // namespace

void host_rtc_stall_sync(bool stalled) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    sync_stalled = stalled;
}

uint32_t host_rtc_read_register(HostRtcRegister reg) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    switch(reg) {
    case HostRtcRegister::Tr:
        // The first read of TR or SSR freezes all three values, so a second rolling over between
        // reads cannot mix two moments.
        if(!registers.latched) latch();
        return registers.latched_tr;
    case HostRtcRegister::Dr: {
        if(!registers.latched) latch();
        // Reading DR ends the freeze, so it has to come last. A reader that skips it keeps getting
        // the same old time.
        registers.latched = false;
        return registers.latched_dr;
    }
    case HostRtcRegister::Ssr:
        if(!registers.latched) latch();
        return registers.latched_ssr;
    case HostRtcRegister::Icsr:
        // The shadow registers are copied at every other RTC clock: the
        // flag is back by the next look, unless the clock stalls.
        if(!registers.rsf && !registers.init && !sync_stalled) registers.rsf = true;
        return (registers.init ? HostRtcIcsrInit | HostRtcIcsrInitf : 0) | (registers.rsf ? HostRtcIcsrRsf : 0) |
               HostRtcIcsrInits;
    case HostRtcRegister::Prer:
        return registers.prer;
    case HostRtcRegister::Cr:
        return registers.cr;
    case HostRtcRegister::Wpr:
        return 0;
    case HostRtcRegister::Shiftr:
        return 0;
    case HostRtcRegister::Privcfgr:
        return registers.privcfgr;
    case HostRtcRegister::Seccfgr:
        return registers.seccfgr;
    case HostRtcRegister::TampPrivcfgr:
        return registers.tamp_privcfgr;
    case HostRtcRegister::TampSeccfgr:
        return registers.tamp_seccfgr;
    }
    return 0;
}

void host_rtc_write_register(HostRtcRegister reg, uint32_t value) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex);
    switch(reg) {
    case HostRtcRegister::Wpr: {
        const uint8_t key = uint8_t(value);
        // Two keys in order unlock. Any other byte locks again, and so does any write while
        // already unlocked, even the first key.
        if(registers.wpr_state == 0 && key == HostRtcWprKey1)
            registers.wpr_state = 1;
        else if(registers.wpr_state == 1 && key == HostRtcWprKey2)
            registers.wpr_state = 2;
        else
            registers.wpr_state = 0;
        return;
    }
    case HostRtcRegister::Icsr:
        write_icsr(value);
        return;
    case HostRtcRegister::Tr:
    case HostRtcRegister::Dr:
    case HostRtcRegister::Prer:
        // These three registers accept writes only when unlocked and in init mode; otherwise the
        // value is silently dropped.
        if(!unlocked() || !registers.init) return;
        if(reg == HostRtcRegister::Prer) {
            registers.prer = value & 0x007F7FFF;
            return;
        }
        (reg == HostRtcRegister::Tr ? registers.init_tr : registers.init_dr) = value;
        // The time takes effect only when write_icsr() leaves init mode.
        registers.init_written = true;
        return;
    case HostRtcRegister::Cr:
        if(unlocked()) registers.cr = value;
        return;
    case HostRtcRegister::Shiftr:
        if(unlocked() && !registers.init) write_shift(value);
        return;
    case HostRtcRegister::Ssr:
        return;
    case HostRtcRegister::Privcfgr:
        registers.privcfgr = value;
        return;
    case HostRtcRegister::Seccfgr:
        registers.seccfgr = value;
        return;
    case HostRtcRegister::TampPrivcfgr:
        registers.tamp_privcfgr = value;
        return;
    case HostRtcRegister::TampSeccfgr:
        registers.tamp_seccfgr = value;
        return;
    }
}
