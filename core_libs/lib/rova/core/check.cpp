// The crash entry, the crash report and critical sections.
//
// The report is written piece by piece with the log's raw primitives: no
// formatting routine, no heap, no lock of our own, so that it works with an
// exhausted heap, inside interrupt handlers and with the log mutex held by
// the failing thread.
#include "rova/core/check.h"

#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "rova/core/memmgr.h"
#include "rova/core/thread.h"

#include "FreeRTOS.h"
#include "task.h"

#include "rova/core/board_hooks.h"
#include "rova_hal/rova_hal_debug.h"
#include "rova_hal/rova_hal_flash.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova_hal/rova_hal_nvm.h"
#include "rova_hal/rova_hal_power.h"

volatile const char* __rova_check_message = nullptr;
volatile uintptr_t __rova_check_registers[13] = {};

extern "C" [[noreturn]] void __rova_crash_continue(const char* message);

#if defined(__x86_64__)
// The entry saves the registers as the failed check left them before any
// compiled code can touch them, then continues in C++ with the message still
// in the first argument register. The return address stands for the link
// register.
asm(R"(
    .text
    .globl __rova_crash_implementation
    .type __rova_crash_implementation, @function
__rova_crash_implementation:
    movq %rax, __rova_check_registers+0(%rip)
    movq %rbx, __rova_check_registers+8(%rip)
    movq %rcx, __rova_check_registers+16(%rip)
    movq %rdx, __rova_check_registers+24(%rip)
    movq %rsi, __rova_check_registers+32(%rip)
    movq %rdi, __rova_check_registers+40(%rip)
    movq %rbp, __rova_check_registers+48(%rip)
    movq %r8, __rova_check_registers+56(%rip)
    movq %r9, __rova_check_registers+64(%rip)
    movq %r10, __rova_check_registers+72(%rip)
    movq %r11, __rova_check_registers+80(%rip)
    movq %r12, __rova_check_registers+88(%rip)
    movq (%rsp), %rax
    movq %rax, __rova_check_registers+96(%rip)
    jmp __rova_crash_continue@PLT
    .size __rova_crash_implementation, .-__rova_crash_implementation
)");
#else
extern "C" [[noreturn]] void __rova_crash_implementation(const char* message) {
    __rova_check_registers[12] = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    __rova_crash_continue(message);
}
#endif

namespace {

// Stored as fault data when the message is not a constant of the image.
const char crash_fallback_message[] = "Check serial logs";

const char* message_text(const char* message) {
    switch(reinterpret_cast<uintptr_t>(message)) {
    case 0:
        return "Fatal Error";
    case 1:
        return "rova_assert failed";
    case 2:
        return "rova_check failed";
    default:
        return message;
    }
}

void print_context(bool in_isr) {
    rova_log_puts("\r\n\033[0;31m[CRASH]");
    if(in_isr) {
        uint32_t exception = __get_IPSR();
        rova_log_puts("[ISR ");
        const char* name = rova_hal_interrupt_get_name(uint8_t(exception));
        if(name)
            rova_log_puts(name);
        else
            rova_log_putu32(exception);
        rova_log_puts("] ");
    } else if(TaskHandle_t task = xTaskGetCurrentTaskHandle()) {
        rova_log_puts("[");
        rova_log_puts(pcTaskGetName(task));
        rova_log_puts("] ");
    } else {
        rova_log_puts("[main] ");
    }
}

void print_registers() {
    for(uint32_t n = 0; n < 12; n++) {
        rova_log_puts("\r\n\tr");
        rova_log_putu32(n);
        rova_log_puts(" : ");
        rova_log_puthex64(__rova_check_registers[n]);
    }
    rova_log_puts("\r\n\tlr : ");
    rova_log_puthex64(__rova_check_registers[12]);
}

void print_memory(bool on_thread) {
    if(on_thread) {
        rova_log_puts("\r\n\tstack watermark: ");
        rova_log_putu32(rova_thread_get_stack_space(rova_thread_get_current_id()));
    }
    size_t total = 0;
    size_t free = 0;
    size_t minimum = 0;
    memmgr_heap_get_stats_for_report(&total, &free, &minimum);
    rova_log_puts("\r\n\t     heap total: ");
    rova_log_putu32(uint32_t(total));
    rova_log_puts("\r\n\t      heap free: ");
    rova_log_putu32(uint32_t(free));
    rova_log_puts("\r\n\t heap watermark: ");
    rova_log_putu32(uint32_t(minimum));
    rova_log_puts("\r\n\n");
}

bool within_image(const char* message) {
    uintptr_t address = reinterpret_cast<uintptr_t>(message);
    return address >= rova_hal_flash_get_base() && address <= rova_hal_flash_get_free_end_address();
}

[[noreturn]] void reboot(const char* message) {
    // The fault data is 32 bits: on the host it holds the message's offset
    // from the start of the image.
    const char* stored = within_image(message) ? message : crash_fallback_message;
    rova_hal_nvm_set_fault_data(uint32_t(reinterpret_cast<uintptr_t>(stored) - rova_hal_flash_get_base()));
    rova_log_puts("\r\nRebooting system.\r\n");
    rova_log_puts("\033[0m\r\n");
    rova_hal_power_reset();
}

[[noreturn]] void halt(bool debugger_attached) {
    rova_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    rova_log_puts("\033[0m\r\n");
    rova_hal_debug_enable();
    for(;;) {
        if(debugger_attached) rova_hal_debug_break();
        __WFI();
    }
}

} // namespace

extern "C" [[noreturn]] void __rova_crash_continue(const char* message) {
    __disable_irq();
    // A check that fails inside the report itself would never end: reset.
    static bool crashing = false;
    if(crashing) rova_hal_power_reset();
    crashing = true;
    __rova_check_message = message;
    bool in_isr = __get_IPSR() != 0;
    message = message_text(message);

    print_context(in_isr);
    rova_log_puts(message);
    print_registers();
    print_memory(!in_isr && xTaskGetCurrentTaskHandle() != nullptr);

    bool debugger_attached = (cmsis_host_read_dhcsr() & CoreDebug_DHCSR_C_DEBUGEN_Msk) != 0;
    if(rova_crash_handler(debugger_attached)) reboot(message);
    halt(debugger_attached);
}

__RovaCriticalInfo __rova_critical_enter(void) {
    __RovaCriticalInfo info = {};
    info.from_isr = __get_IPSR() != 0 || __get_PRIMASK() != 0 || __get_BASEPRI() != 0;
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if(info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

void __rova_critical_exit(__RovaCriticalInfo info) {
    if(info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}
