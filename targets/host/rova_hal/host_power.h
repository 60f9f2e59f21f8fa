// Host-facing half of resets: what a reset of the device is for the process.
#pragma once

// Exit status of a process whose device was reset and that does not restart
// itself (tests), and of a halted CPU that cannot wait for a debugger.
constexpr int HostExitReset = 75;

// Ends the process as a reset would: stderr is flushed first so that the
// crash report is complete. No heap.
[[noreturn]] void host_power_reset();
