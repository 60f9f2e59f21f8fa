// Recording stand-ins for the display services' calls the GUI makes.
#pragma once

#include "rova/rova.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace display_stand_ins {

struct Frames {
    std::mutex mutex;
    std::vector<uint8_t> front; // RGB888
    std::vector<uint8_t> back;  // L8
    const uint8_t* front_pointer = nullptr;
    const uint8_t* back_pointer = nullptr;
    std::atomic<int> front_count{0};
    std::atomic<int> back_count{0};
};

Frames& frames();

// The front frames handed over so far, once 100 ms pass without one (-1 if
// they do not rest within 5 s).
int front_frames_at_rest();

} // namespace display_stand_ins
