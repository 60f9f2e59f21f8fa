/*
 * lwIP's core lock for the length of a C++ scope, so that every way out of
 * the scope (an early return among them) releases it. For the services that
 * make raw lwIP calls on their own threads.
 */
#pragma once

#include <lwip/tcpip.h>

// From a thread that does not hold the lock already (it is not recursive), not
// from an interrupt; waits as long as another thread holds it.
class NetworkCoreLock {
  public:
    NetworkCoreLock() {
        LOCK_TCPIP_CORE();
    }
    ~NetworkCoreLock() {
        UNLOCK_TCPIP_CORE();
    }
    NetworkCoreLock(const NetworkCoreLock&) = delete;
    NetworkCoreLock& operator=(const NetworkCoreLock&) = delete;
};
