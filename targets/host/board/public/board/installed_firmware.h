// The firmware image an update installed into the state directory: the board
// starts it in place of the executable it was started as, at every boot.
#pragma once

namespace board {

// Once the state directory is known, before any thread: replaces the
// process with the installed image when there is one and it is not the
// running one. Returns when it is, when there is none, or when it cannot be
// started (the running firmware goes on).
void installed_firmware_start(char** argv);

} // namespace board
