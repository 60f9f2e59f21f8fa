// Host-facing half of resets: what a reset of the device is for the process.
#pragma once

// Exit status of a process whose device was reset and that does not restart
// itself (tests), and of a halted CPU that cannot wait for a debugger.
constexpr int HostExitReset = 75;

// The firmware executable restarts itself on a reset with its own command
// line (so with the same state directory). Other processes (tests) end with
// HostExitReset instead.
void host_power_set_restart(char** argv);
// The command line a reset starts again, NULL-terminated; NULL when none.
char** host_power_restart_argv();

// Resets the device: re-executes the process, or ends it. No heap.
[[noreturn]] void host_power_reset();

// The power is gone: ends the process with `status`. No heap.
[[noreturn]] void host_power_end(int status);

// Adds a hook run once just before the process is replaced or ends through
// the two above (the terminal view gives the terminal back there, the
// control socket removes its file). Up to four hooks; in the order added.
// Any thread.
void host_power_set_end_hook(void (*hook)());

// The path a reset re-executes: the executable's real path as read by
// host_power_set_restart.
const char* host_power_restart_path();
