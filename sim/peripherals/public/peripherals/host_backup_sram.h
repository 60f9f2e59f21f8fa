// Host-facing half of the backup SRAM: the start of the SRAM is the file
// <state>/nvm.bin, mapped shared so that every store reaches the file at once
// and survives a crash, a reset (re-execution) and the end of the process, as
// the battery-backed SRAM survives a reset on the device.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Bytes of the SRAM kept in the file: the NVM record.
constexpr size_t HostBackupSramSize = 28;

// Maps <state>/nvm.bin, creating it zeroed (a backup domain that lost power)
// when it is missing. A file of another size is not trusted: it is kept as
// nvm.bin.bad for inspection and a zeroed one takes its place, so that the
// record is rebuilt. When the file cannot be used at all, the SRAM lives in
// memory only; both cases are logged as errors. Before the scheduler.
void host_backup_sram_attach();

// Unmaps the file; the SRAM reads as zeros again until the next attach. Lets
// tests model a reset of the process.
void host_backup_sram_detach();

// The SRAM: the mapped file once attached, else a zeroed in-memory stand-in.
// Never NULL; any context, the crash path too (no heap, no system call).
uint8_t* host_backup_sram();
