// Helpers of the shim's tests: tasks that run a function, and waiting for a
// task to block. The clock is manual: time moves only when a test says so.
#pragma once

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "semphr.h"
#include "task.h"

#include <functional>
#include <memory>

class TestTask {
  public:
    TestTask(const char* name, UBaseType_t priority, std::function<void()> body);
    ~TestTask();
    TaskHandle_t handle() const {
        return handle_;
    }
    // Waits until the body has returned.
    void join();
    // Spins (yielding) until the task sleeps in a kernel wait.
    void wait_blocked() const;

  private:
    static void entry(void* self);
    StaticTask_t tcb_{};
    StackType_t stack_[1024]{};
    StaticSemaphore_t done_block_{};
    SemaphoreHandle_t done_ = nullptr;
    std::function<void()> body_;
    TaskHandle_t handle_ = nullptr;
    bool joined_ = false;
};

// Moves the manual clock on and lets woken tasks run.
void advance(TickType_t ticks);
