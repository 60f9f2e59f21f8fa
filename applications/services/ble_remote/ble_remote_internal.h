// The repeater and the stream, for the module's own files.
#pragma once

#include "ble/ble.h"

#include <mutex>
#include <stdint.h>

// "BleSrv": after an Enable answer, after a Disable answer.
void ble_http_repeater_start(Ble* ble);
void ble_http_repeater_stop(void);

// "BleSrv": on every status change; runs while the status is Connected.
void ble_streaming_update(Ble* ble, BleServiceStatus status);

// The repeater's "Uart Cnt": how many answers (connections to the web
// server) have completed. Any thread; each call takes the counter's lock.
class BleSessionCounter {
  public:
    // A connection to the web server is up: the number of its session (a
    // new one unless the last connection closed without being counted).
    uint32_t connected();
    // That connection closed: the value to write into "Uart Cnt".
    uint32_t closed();
    // Both counts back to 0 (the phone wrote 0, or an answer was lost).
    void reset();

  private:
    std::mutex lock_;
    uint32_t current_request_num_ = 0;
    uint32_t previous_request_num_ = 0;
};
