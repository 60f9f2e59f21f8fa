// Names of the exception numbers, for the crash report.
#include "rova_hal_interrupt.h"

#include <array>
#include <atomic>

namespace {

// Core exceptions; the device's interrupt lines join them with the board.
constexpr std::array<const char*, 16> core_exception_names = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", "SecureFault",
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

// Cycles spent in dispatched handlers; the dispatcher adds to it.
std::atomic<uint32_t> counter_time_in_isr_total{0};

} // namespace

const char* rova_hal_interrupt_get_name(uint8_t exception_number) {
    if(exception_number < core_exception_names.size()) return core_exception_names[exception_number];
    return nullptr;
}

uint32_t rova_hal_interrupt_get_time_in_isr_total(void) {
    return counter_time_in_isr_total.load(std::memory_order_relaxed);
}
