// Host-facing half of the random number generator.
#include "peripherals/host_random.h"

#include <sys/random.h>

#include <atomic>

namespace {

std::atomic<uint32_t (*)()> test_source{nullptr};

} // namespace

uint32_t host_random_word() {
    if(auto source = test_source.load()) return source();
    uint32_t word = 0;
    // Up to 256 bytes come whole unless a signal interrupts: then again.
    while(getrandom(&word, sizeof(word), 0) != ssize_t(sizeof(word))) {
    }
    return word;
}

void host_random_use_source(uint32_t (*source)()) {
    test_source.store(source);
}
