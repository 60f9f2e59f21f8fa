// The co-processor images an update left for the flasher: flashed once the
// services run, then the device resets so that both chips start anew.
#pragma once

// From "Init" after the services started; no wait (the work runs on a
// thread of its own).
void coprocessor_flash_step_start(void);
