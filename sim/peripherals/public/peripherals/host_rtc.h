// Host-facing half of the RTC and its backup domain. The calendar runs as the
// host's real-time clock plus an offset; the offset, the clock selection and
// the tamper backup registers are the backup domain, kept in <state>/rtc. A
// state directory without the file is a device whose backup domain lost
// power.
#pragma once

#include "peripherals/rtc_registers.h"

#include <stdint.h>

constexpr unsigned HostRtcBackupRegisters = 32;

// Loads <state>/rtc. A file that cannot be read as ours is kept as rtc.bad
// and counts as a lost backup domain. Before the scheduler.
void host_rtc_attach();
// Forgets the loaded backup domain; lets tests model a reset of the process.
void host_rtc_detach();

// Tests: the host clock in nanoseconds since 1970, or nullptr for the host's
// real-time clock.
void host_rtc_use_clock(int64_t (*now_ns)());

// The clock selection of the backup domain.
bool host_rtc_lse_selected();
// The backup-domain reset: calendar, clock selection and backup registers
// cleared.
void host_rtc_backup_domain_reset();
void host_rtc_select_lse();

uint32_t host_rtc_read_backup(unsigned index);
void host_rtc_write_backup(unsigned index, uint32_t value);

// The calendar's registers now. Any thread.
rtc::Registers host_rtc_read();
// Sets the calendar from TR and DR, the sub-second counter starting again at
// PREDIV_S, as leaving initialisation mode does. Any thread; writes the file.
void host_rtc_write(uint32_t tr, uint32_t dr);
