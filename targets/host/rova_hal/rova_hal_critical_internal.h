// A critical section for the length of a scope (the core's enter and exit).
#pragma once

#include "rova/core/check.h"

class RovaHalCriticalSection {
  public:
    RovaHalCriticalSection() : info_(__rova_critical_enter()) {}
    ~RovaHalCriticalSection() {
        __rova_critical_exit(info_);
    }
    RovaHalCriticalSection(const RovaHalCriticalSection&) = delete;
    RovaHalCriticalSection& operator=(const RovaHalCriticalSection&) = delete;

  private:
    __RovaCriticalInfo info_;
};
