// Runs the network stack in a test process: lwIP's worker, the loopback
// interface (127.0.0.1) and the calling thread's netconn semaphore.
//
// Call network_test_start() at the start of every test body (or fixture
// SetUp) that uses lwIP; the stack starts once per process, and each calling
// thread gets its netconn semaphore. It also starts the hardware random
// generator, which lwIP draws from: a test that uses it must not start the
// generator again.
#pragma once

#include "network/network.h"
#include "network/network_internal.h"

#include "rova_hal/rova_hal_random.h"

#include <mutex>

inline void network_test_start() {
    static std::once_flag started;
    std::call_once(started, [] {
        rova_hal_random_init();
        network_stack_start();
    });
    network_init_current_thread();
}
