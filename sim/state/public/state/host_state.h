// The device's state directory on the host: NVM, OTP, RTC offset, storage and
// the co-processor's files survive a reset there, as on the device.
#pragma once

#include <cstdint>
#include <string>

namespace board {

// Set once by main before the early hardware set-up. Created when missing,
// then checked to be a writable directory and locked for this process (an
// exclusive lock that a reset's re-execution takes again, and that a second
// process on the same directory cannot get). False with the reason in
// `error` when the directory cannot be made, written or locked: the device
// must not start on it (every peripheral keeps its contents there).
bool host_state_set_dir(const std::string& dir, std::string& error);
// The same for tests and tools that only need the result.
bool host_state_set_dir(const std::string& dir);
// Drops the lock, as a process that leaves the directory to another does
// (a test that played the device and now starts build/ovrelta on it).
void host_state_release_dir();
const std::string& host_state_dir();
// A file of the state directory.
std::string host_state_path(const char* name);

// Whether the directory is a factory-new device: host_state_set_dir created
// it and the factory contents are not on its card yet.
bool host_state_is_fresh();
// The factory storage contents: a tree whose "ext" (and "bkp", where it has
// one) a new card's partitions start with. By default the build's own tree,
// else "factory" beside the executable.
void host_state_set_factory_dir(const std::string& dir);
const std::string& host_state_factory_dir();
// The directory's "card.img", as the board puts it in the slot: a missing
// card is made new (`made` says so) and gets the factory contents; a fresh
// directory's card gets them too (a reset before they were on it tries
// again), and the directory is no longer fresh after it. False with the
// reason in `error`.
bool host_state_fit_card(uint64_t new_sectors, bool& made, std::string& error);

// Writes `data` to `path` through a temporary and a rename, so that a crash
// never leaves half a file. Returns false on an error of the host.
bool host_state_write_file(const std::string& path, const void* data, size_t size);

} // namespace board
