/*
 * Checks that stop the whole system with the crash report. A broken invariant
 * (NULL argument, wrong thread or context, impossible state) is never returned
 * as an error.
 *
 * Callable from any thread, from interrupts and before the scheduler starts.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message codes the crash entry turns into texts. */
#define ROVA_CHECK_MESSAGE_FATAL ((const char*)0)
#define ROVA_CHECK_MESSAGE_ASSERT ((const char*)1)
#define ROVA_CHECK_MESSAGE_CHECK ((const char*)2)

/* Kept in RAM for a debugger after a halt. On the host the 13 slots hold the
 * general registers at the crash entry (rax, rbx, rcx, rdx, rsi, rdi, rbp, r8
 * to r12) and the return address in the place of the link register. */
extern volatile const char* __rova_check_message;
extern volatile uintptr_t __rova_check_registers[13];

/* The crash entry: never returns. `message` is a text or one of the codes. */
[[noreturn]] void __rova_crash_implementation(const char* message);

#define rova_check(condition)                                                                                          \
    do {                                                                                                               \
        if(__builtin_expect(!(condition), 0)) __rova_crash_implementation(ROVA_CHECK_MESSAGE_CHECK);                   \
    } while(0)

#define rova_assert(condition)                                                                                         \
    do {                                                                                                               \
        if(__builtin_expect(!(condition), 0)) __rova_crash_implementation(ROVA_CHECK_MESSAGE_ASSERT);                  \
    } while(0)

#define __ROVA_CRASH_0() __rova_crash_implementation(ROVA_CHECK_MESSAGE_FATAL)
#define __ROVA_CRASH_1(message) __rova_crash_implementation(message)
#define __ROVA_CRASH_SELECT(_0, _1, name, ...) name
/* rova_crash() crashes with "Fatal Error", rova_crash(text) with the text. */
#define rova_crash(...) __ROVA_CRASH_SELECT(_0 __VA_OPT__(, ) __VA_ARGS__, __ROVA_CRASH_1, __ROVA_CRASH_0)(__VA_ARGS__)

/* Token of a critical section: usable from threads, from interrupts and
 * before the scheduler; sections nest when each exit gets its own token. */
typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __RovaCriticalInfo;

__RovaCriticalInfo __rova_critical_enter(void);
void __rova_critical_exit(__RovaCriticalInfo info);

#ifdef __cplusplus
}
#endif
