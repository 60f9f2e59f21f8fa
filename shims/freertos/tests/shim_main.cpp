// Entry point of the shim's tests: the scheduler runs with a manual clock,
// and the tests run in the task "TestRunner".
#include "shim_test_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

namespace {

// Boots the kernel inside the test process and hands it static memory for its own tasks. main
// creates one task of priority 16, which runs the tests and then ends the process. TestTask pairs
// a task with a semaphore: entry gives it once the body returns, and join takes it.
StaticTask_t idle_tcb;
StackType_t idle_stack[128];
StaticTask_t timer_tcb;
StackType_t timer_stack[256];
StaticTask_t runner_tcb;
StackType_t runner_stack[4096];

void run_tests(void*) {
    int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    // _exit flushes no stdio buffers, so both flushes have to come first.
    _exit(result);
}

} // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* size) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *size = 128;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* size) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *size = 256;
}

TestTask::TestTask(const char* name, UBaseType_t priority, std::function<void()> body) : body_(std::move(body)) {
    // Must exist before the task, which may run its whole body before xTaskCreateStatic returns.
    done_ = xSemaphoreCreateBinaryStatic(&done_block_);
    handle_ = xTaskCreateStatic(entry, name, 1024, this, priority, stack_, &tcb_);
}

TestTask::~TestTask() {
    join();
    vTaskDelete(handle_);
}

void TestTask::entry(void* self) {
    auto* task = static_cast<TestTask*>(self);
    task->body_();
    xSemaphoreGive(task->done_);
    for(;;)
        vTaskSuspend(nullptr);
}

void TestTask::join() {
    if(joined_) return;
    xSemaphoreTake(done_, portMAX_DELAY);
    joined_ = true;
}

void TestTask::wait_blocked() const {
    // eSuspended counts too: entry suspends the task once its body has returned, and waiting for
    // eBlocked alone would then spin forever.
    while(eTaskGetState(handle_) != eBlocked && eTaskGetState(handle_) != eSuspended)
        vTaskDelay(0);
}

void advance(TickType_t ticks) {
    vPortHostAdvanceClock(ticks);
    for(int i = 0; i < 10; i++)
        vTaskDelay(0);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vPortHostUseManualClock();
    xTaskCreateStatic(run_tests, "TestRunner", 4096, nullptr, 16, runner_stack, &runner_tcb);
    vTaskStartScheduler();
    // Reached only if the scheduler returns; a finished test run exits in run_tests.
    return 1;
}
