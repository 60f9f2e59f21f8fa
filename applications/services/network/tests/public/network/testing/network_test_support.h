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

void network_test_start();

// Publishes the record "mongoose_dns" as the start-up hook does, with no DNS
// server known yet, for tests that run the web framework's managers without
// the hook and the Wi-Fi service. Once per process; later calls do nothing.
void network_test_publish_mongoose_dns();
