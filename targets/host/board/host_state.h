// The device's state directory on the host: NVM, OTP, RTC offset, storage and
// the co-processor's files survive a reset there, as on the device.
#pragma once

#include <string>

namespace board {

// Set once by main before the early hardware set-up. Created when missing.
void host_state_set_dir(const std::string& dir);
const std::string& host_state_dir();
// A file of the state directory.
std::string host_state_path(const char* name);

// Writes `data` to `path` through a temporary and a rename, so that a crash
// never leaves half a file. Returns false on an error of the host.
bool host_state_write_file(const std::string& path, const void* data, size_t size);

} // namespace board
