// The random number generator, over host_random.
#include "rova_hal/rova_hal_random.h"

#include "peripherals/host_random.h"

#include "rova/core/check.h"
#include "rova/core/mutex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

RovaMutex* rng_mutex = nullptr;

void rng_enable() {
    rova_check(rng_mutex);
    rova_check(rova_mutex_acquire(rng_mutex, RovaWaitForever) == RovaStatusOk);
}

void rng_disable() {
    rova_check(rova_mutex_release(rng_mutex) == RovaStatusOk);
}

// The host's generator reports neither clock nor seed errors, so the
// device's recovery from them has nothing to do here.
uint32_t rng_read_word() {
    return host_random_word();
}

} // namespace

void rova_hal_random_init(void) {
    rova_check(!rng_mutex);
    rng_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    srand(rova_hal_random_get());
}

uint32_t rova_hal_random_get(void) {
    rng_enable();
    uint32_t word = rng_read_word();
    rng_disable();
    return word;
}

void rova_hal_random_fill_buf(uint8_t* buf, size_t len) {
    rova_check(buf);
    rova_check(len);
    rng_enable();
    for(size_t done = 0; done < len; done += 4) {
        uint32_t word = rng_read_word();
        memcpy(buf + done, &word, std::min<size_t>(4, len - done));
    }
    rng_disable();
}
