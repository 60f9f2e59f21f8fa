// Tasks, notification slots, thread-local pointers, critical sections and
// interrupt context of the kernel shim.
#include "shim_test_support.h"

#include <gtest/gtest.h>

#include <alloca.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Writes `bytes` of the calling thread's stack below its current frame.
__attribute__((noinline)) void touch_stack(size_t bytes) {
    auto* area = static_cast<uint8_t*>(alloca(bytes));
    memset(area, 0x5A, bytes);
    asm volatile("" : : "r"(area) : "memory");
}

} // namespace

TEST(ShimTask, HigherPriorityTaskRunsUntilItFirstBlocks) {
    std::atomic<int> step{0};
    TestTask task("Higher", 20, [&] {
        step = 1;
        vTaskDelay(5);
        step = 2;
    });
    // The creator waited for the new task's first block.
    EXPECT_EQ(step.load(), 1);
    task.wait_blocked();
    advance(5);
    task.join();
    EXPECT_EQ(step.load(), 2);
}

TEST(ShimTask, DelayWakesOnlyWhenTheTicksHavePassed) {
    std::atomic<bool> done{false};
    TickType_t start = xTaskGetTickCount();
    TestTask task("Delay", 20, [&] {
        vTaskDelay(10);
        done = true;
    });
    task.wait_blocked();
    advance(9);
    EXPECT_FALSE(done.load());
    advance(1);
    task.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(xTaskGetTickCount() - start, 10u);
}

TEST(ShimTask, NotificationSlotsAreIndependent) {
    std::atomic<uint32_t> got{0};
    TestTask task("Notified", 20, [&] {
        uint32_t value = 0;
        xTaskNotifyWaitIndexed(2, 0, 0xffffffff, &value, portMAX_DELAY);
        got = value;
    });
    task.wait_blocked();
    xTaskNotifyIndexed(task.handle(), 1, 0x4, eSetBits);
    advance(0);
    EXPECT_EQ(eTaskGetState(task.handle()), eBlocked);
    xTaskNotifyIndexed(task.handle(), 2, 0x30, eSetBits);
    task.join();
    EXPECT_EQ(got.load(), 0x30u);
    // Slot 1 kept its bits, slot 2 was cleared on exit.
    EXPECT_EQ(ulTaskNotifyValueClearIndexed(task.handle(), 1, 0), 0x4u);
    EXPECT_EQ(ulTaskNotifyValueClearIndexed(task.handle(), 2, 0), 0u);
}

TEST(ShimTask, NotifyActions) {
    TaskHandle_t self = xTaskGetCurrentTaskHandle();
    ulTaskNotifyValueClearIndexed(self, 1, 0xffffffff);
    xTaskNotifyStateClearIndexed(self, 1);

    xTaskNotifyIndexed(self, 1, 0, eIncrement);
    xTaskNotifyIndexed(self, 1, 0, eIncrement);
    EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdFALSE, 0), 2u);
    EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdTRUE, 0), 1u);
    EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdTRUE, 0), 0u);

    xTaskNotifyStateClearIndexed(self, 1);
    EXPECT_EQ(xTaskNotifyIndexed(self, 1, 7, eSetValueWithoutOverwrite), pdPASS);
    EXPECT_EQ(xTaskNotifyIndexed(self, 1, 9, eSetValueWithoutOverwrite), pdFAIL);
    EXPECT_EQ(xTaskNotifyIndexed(self, 1, 11, eSetValueWithOverwrite), pdPASS);
    uint32_t value = 0;
    EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0xffffffff, &value, 0), pdTRUE);
    EXPECT_EQ(value, 11u);
    // Nothing pending: a zero wait fails at once.
    EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 0), pdFALSE);
}

TEST(ShimTask, NotifyWaitTimesOut) {
    std::atomic<BaseType_t> result{pdTRUE};
    TestTask task("Waiter", 20, [&] { result = xTaskNotifyWaitIndexed(1, 0, 0, nullptr, 20); });
    task.wait_blocked();
    advance(20);
    task.join();
    EXPECT_EQ(result.load(), pdFALSE);
}

TEST(ShimTask, ThreadLocalPointersAndPriority) {
    TaskHandle_t self = xTaskGetCurrentTaskHandle();
    int a = 0, b = 0;
    vTaskSetThreadLocalStoragePointer(self, 0, &a);
    vTaskSetThreadLocalStoragePointer(self, 1, &b);
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), &a);
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &b);
    vTaskSetThreadLocalStoragePointer(self, 0, nullptr);
    vTaskSetThreadLocalStoragePointer(self, 1, nullptr);

    UBaseType_t old = uxTaskPriorityGet(nullptr);
    vTaskPrioritySet(nullptr, 31);
    EXPECT_EQ(uxTaskPriorityGet(self), 31u);
    vTaskPrioritySet(nullptr, old);
}

TEST(ShimTask, CriticalSectionsNestAndMaskInterrupts) {
    EXPECT_EQ(__get_BASEPRI(), 0u);
    taskENTER_CRITICAL();
    taskENTER_CRITICAL();
    EXPECT_EQ(__get_BASEPRI(), uint32_t(configMAX_SYSCALL_INTERRUPT_PRIORITY));
    taskEXIT_CRITICAL();
    EXPECT_NE(__get_BASEPRI(), 0u);
    taskEXIT_CRITICAL();
    EXPECT_EQ(__get_BASEPRI(), 0u);

    vTaskSuspendAll();
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
    xTaskResumeAll();
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
}

TEST(ShimTask, InterruptContextIsPerHostThread) {
    EXPECT_EQ(xPortIsInsideInterrupt(), pdFALSE);
    vPortHostEnterInterrupt(16 + 37);
    EXPECT_EQ(xPortIsInsideInterrupt(), pdTRUE);
    EXPECT_EQ(__get_IPSR(), 53u);
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    EXPECT_EQ(mask, 0u);
    taskEXIT_CRITICAL_FROM_ISR(mask);
    vPortHostExitInterrupt();
    EXPECT_EQ(xPortIsInsideInterrupt(), pdFALSE);
}

TEST(ShimTaskDeathTest, BlockingInsideACriticalSectionAsserts) {
    EXPECT_DEATH(
        {
            taskENTER_CRITICAL();
            vTaskDelay(1);
        },
        "FreeRTOS Assert");
}

TEST(ShimTask, KernelTasksAndSystemState) {
    std::vector<TaskStatus_t> status(uxTaskGetNumberOfTasks() + 4);
    uint32_t total = 0;
    UBaseType_t n = uxTaskGetSystemState(status.data(), status.size(), &total);
    bool idle = false, timers = false, runner = false;
    for(UBaseType_t i = 0; i < n; i++) {
        std::string name = status[i].pcTaskName;
        if(name == "(-_-)") idle = status[i].uxCurrentPriority == 0;
        if(name == "TimersSrv") timers = status[i].uxCurrentPriority == 2;
        if(name == "TestRunner") runner = status[i].eCurrentState == eRunning;
        EXPECT_GT(status[i].usStackHighWaterMark, 0u);
    }
    EXPECT_TRUE(idle);
    EXPECT_TRUE(timers);
    EXPECT_TRUE(runner);
}

// Only the part of the host stack the task asked for is painted; the figure
// still counts what the thread used below it. Measured against a task that
// uses next to nothing, since a sanitizer's runtime takes stack of its own.
TEST(ShimTask, StackHighWaterMarkCountsUseInsideAndBelowThePaintedPart) {
    auto free_after = [](size_t touched) {
        std::atomic<size_t> free_words{0};
        TestTask task("Deep", 20, [&] {
            touch_stack(touched);
            free_words = uxTaskGetStackHighWaterMark(nullptr);
        });
        task.join();
        return free_words * sizeof(StackType_t);
    };
    constexpr size_t Baseline = 256;
    // The first task also pays for the lazy binding of what it calls.
    free_after(Baseline);
    const size_t baseline = free_after(Baseline);
    EXPECT_LT(baseline, size_t(portHOST_MIN_STACK_BYTES));
    // The test task asks for 1024 words, 4 KiB: uses well below that part.
    // (Without the pages below it the figure would stop near 4 KiB.)
    for(size_t touched : {size_t(24 * 1024), size_t(96 * 1024)}) {
        SCOPED_TRACE(touched);
        const double used = double(baseline) - double(free_after(touched));
        EXPECT_NEAR(used, double(touched - Baseline), 8192.0);
    }
}

TEST(ShimTask, DeletingASuspendedTaskEndsIt) {
    UBaseType_t before = uxTaskGetNumberOfTasks();
    {
        TestTask task("Suspends", 20, [] {});
        task.join();
        EXPECT_EQ(uxTaskGetNumberOfTasks(), before + 1);
    }
    EXPECT_EQ(uxTaskGetNumberOfTasks(), before);
}

// A task answered at once, time after time, polls for its next wake-up
// before it sleeps. It must still sleep and wake when the next answer is
// slow, and leave when it is deleted in the middle of a wait.
TEST(ShimTask, AQuicklyAnsweredTaskStillWakesLateAndCanBeDeletedWhileWaiting) {
    constexpr int QuickRounds = 200;
    static TaskHandle_t runner;
    static std::atomic<int> answered;
    runner = xTaskGetCurrentTaskHandle();
    answered = 0;
    static StaticTask_t tcb;
    static StackType_t stack[1024];
    TaskHandle_t task = xTaskCreateStatic(
        [](void*) {
            for(;;) {
                ulTaskNotifyTakeIndexed(0, pdTRUE, portMAX_DELAY);
                answered++;
                xTaskNotifyGiveIndexed(runner, 0);
            }
        },
        "Answerer", 1024, nullptr, 5, stack, &tcb);
    for(int round = 0; round < QuickRounds; round++) {
        xTaskNotifyGiveIndexed(task, 0);
        ASSERT_NE(ulTaskNotifyTakeIndexed(0, pdTRUE, portMAX_DELAY), 0u);
    }
    // Slower than any poll: the task has gone to sleep by then.
    for(int round = 0; round < 3; round++) {
        usleep(2000);
        xTaskNotifyGiveIndexed(task, 0);
        ASSERT_NE(ulTaskNotifyTakeIndexed(0, pdTRUE, portMAX_DELAY), 0u);
    }
    EXPECT_EQ(answered.load(), QuickRounds + 3);
    // Quick again, then deleted while it waits (polling or asleep).
    for(int round = 0; round < QuickRounds; round++) {
        xTaskNotifyGiveIndexed(task, 0);
        ASSERT_NE(ulTaskNotifyTakeIndexed(0, pdTRUE, portMAX_DELAY), 0u);
    }
    vTaskDelete(task);
    EXPECT_EQ(answered.load(), 2 * QuickRounds + 3);
}
