/*
 * Inside the co-processor information store, for its sources, tests and
 * fuzz target, and the stand-in of its testing library.
 */
#pragma once

#include "sl_info/sl_info.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// More facts than the co-processor has are no list but a flood: the rest is
// dropped, so that it cannot take the heap.
constexpr size_t SlInfoMaxItems = 64;

struct SlInfoItem {
    std::string key;
    std::string value;
};

// Appended to only before is_ready is set (release), read only after it was
// seen set (acquire): no lock.
struct SlInfo {
    std::vector<SlInfoItem> items;
    std::atomic<bool> is_ready{false};
};

// The channel's receiver (intercom receive thread): one fact a message.
void sl_info_receive(const uint8_t* data, size_t size, void* context);
