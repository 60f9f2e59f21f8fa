// Names of the exception numbers, for the crash report.
#include "rova_hal_interrupt.h"

#include <array>

namespace {

// Core exceptions; the device's interrupt lines join them with the board.
constexpr std::array<const char*, 16> core_exception_names = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", "SecureFault",
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

} // namespace

const char* rova_hal_interrupt_get_name(uint8_t exception_number) {
    if(exception_number < core_exception_names.size()) return core_exception_names[exception_number];
    return nullptr;
}
