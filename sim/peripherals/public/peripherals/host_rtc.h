// Host-facing half of the RTC and its backup domain: the calendar RTC's
// registers (time, date, sub-seconds, shift, prescalers, control, the
// initialisation and synchronisation flags, write protection, access
// configuration) over a calendar that runs as the host's real-time clock
// plus an offset. The offset, the clock selection and the tamper backup
// registers are the backup domain, kept in <state>/rtc. A state directory
// without the file is a device whose backup domain lost power.
//
// What the model does not do: the calendar counts the host's seconds
// whatever the prescalers say (only the sub-second counter follows
// PREDIV_S), it does not stop in initialisation mode unless the time or the
// date is written there, and it has no alarms, wake-up timer, time stamps,
// calibration or binary mode.
#pragma once

#include <stdint.h>

constexpr unsigned HostRtcBackupRegisters = 32;

// The registers the firmware's half programs, by name.
enum class HostRtcRegister {
    Tr,     // time: PM, hour, minute, second in BCD
    Dr,     // date: year, weekday, month, day in BCD
    Ssr,    // sub-second counter, counting down from PREDIV_S
    Icsr,   // initialisation and status
    Prer,   // prescalers: PREDIV_A << 16 | PREDIV_S
    Cr,     // control: FMT (12-hour format)
    Wpr,    // write protection key
    Shiftr, // shift: ADD1S, SUBFS
    Privcfgr,
    Seccfgr,
    TampPrivcfgr,
    TampSeccfgr,
};

// The fields, as the reference manual lays them out.
constexpr uint32_t HostRtcTrPm = 1u << 22;
constexpr uint32_t HostRtcIcsrInit = 1u << 7;
constexpr uint32_t HostRtcIcsrInitf = 1u << 6;
constexpr uint32_t HostRtcIcsrRsf = 1u << 5;
constexpr uint32_t HostRtcIcsrInits = 1u << 4;
constexpr uint32_t HostRtcIcsrShpf = 1u << 3;
constexpr uint32_t HostRtcCrFmt = 1u << 6;
constexpr uint32_t HostRtcShiftrAdd1s = 1u << 31;
constexpr uint32_t HostRtcShiftrSubfsMask = 0x7FFF;
constexpr uint32_t HostRtcPrerReset = 0x007F00FF;
constexpr uint8_t HostRtcWprKey1 = 0xCA;
constexpr uint8_t HostRtcWprKey2 = 0x53;

// Loads <state>/rtc. A file that cannot be read as ours is kept as rtc.bad
// and counts as a lost backup domain. Before the scheduler.
void host_rtc_attach();
// Forgets the loaded backup domain and the registers' state; lets tests
// model a reset of the process.
void host_rtc_detach();

// Tests: the host clock in nanoseconds since 1970, or nullptr for the host's
// real-time clock.
void host_rtc_use_clock(int64_t (*now_ns)());
// Tests: once the firmware clears RSF, the shadow registers are not
// synchronised again (a stalled RTC clock) until this is undone.
void host_rtc_stall_sync(bool stalled);

// The clock selection of the backup domain.
bool host_rtc_lse_selected();
// The backup-domain reset: calendar, clock selection and backup registers
// cleared.
void host_rtc_backup_domain_reset();
void host_rtc_select_lse();

uint32_t host_rtc_read_backup(unsigned index);
void host_rtc_write_backup(unsigned index, uint32_t value);

// A register's read and write, any thread. Reading SSR (or TR) freezes the
// calendar's shadow registers until DR is read, as on the chip. RSF is
// cleared by writing 0 to it and comes back at the next synchronisation
// (the next read of ICSR). TR, DR and PRER take writes only in
// initialisation mode, and INIT, CR, TR, DR, PRER and SHIFTR only with the
// write protection unlocked (WPR: 0xCA, then 0x53; any other key locks).
// Leaving initialisation mode after writing TR or DR sets the calendar (the
// sub-second counter starting again at PREDIV_S) and writes the file.
uint32_t host_rtc_read_register(HostRtcRegister reg);
void host_rtc_write_register(HostRtcRegister reg, uint32_t value);
