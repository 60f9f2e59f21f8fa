// Host-facing half of resets: what a reset of the device is for the process.
#pragma once

// Exit status of a process whose device was reset and that does not restart
// itself (tests), and of a halted CPU that cannot wait for a debugger.
constexpr int HostExitReset = 75;

// The firmware executable restarts itself on a reset with its own command
// line (so with the same state directory). Other processes (tests) end with
// HostExitReset instead.
void host_power_set_restart(char** argv);

// Resets the device: re-executes the process, or ends it. No heap.
[[noreturn]] void host_power_reset();
