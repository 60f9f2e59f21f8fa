// Host-facing half of the interrupt controller and the core's exception
// state: the NVIC lines (enable, pending, level), the fault status registers,
// and how board threads raise a simulated interrupt or fault.
#pragma once

#include "rova_hal/rova_hal_interrupt.h"

#include <stdint.h>

#include <array>

// Exception numbers: 16 core exceptions, then IRQ 0 (WWDG) .. 131 (HSPI1).
constexpr uint32_t HostExceptionCount = 16 + 132;
constexpr uint32_t HostExceptionNmi = 2;
constexpr uint32_t HostExceptionHardFault = 3;
constexpr uint32_t HostExceptionMemManage = 4;
constexpr uint32_t HostExceptionBusFault = 5;
constexpr uint32_t HostExceptionUsageFault = 6;
constexpr uint32_t HostExceptionDebugMon = 12;
constexpr uint32_t HostExceptionPendSv = 14;
constexpr uint32_t HostExceptionSysTick = 15;
constexpr uint32_t HostIrqTamp = 4;
constexpr uint32_t HostIrqExti0 = 11;
constexpr uint32_t HostIrqFpu = 95;
constexpr int HostIrqNone = -1;

namespace host_interrupt_internal {
// NVIC line per id, in id order; -1 where the chip has none.
inline constexpr std::array<int, RovaHalInterruptIdMax> irq_of_id = {
    78,                                                  // SdMmc1
    29,          30,          31,  32,  33,  34, 35, 36, // GPDMA1 channels 0..7
    80,          81,          82,  83,  84,  85, 86, 87, // GPDMA1 channels 8..15
    114,         115,         116, 117,                  // LPDMA1 channels 0..3
    118,                                                 // DMA2D
    HostIrqNone, HostIrqNone,                            // GPU2D, GPU2DError
    61,          62,          63,  126, 64,  65,         // Usart1, Usart2, Usart3, Usart6, Uart4, Uart5
    9,                                                   // Rcc
    66,          67,          68,  98,  110,             // LPUART1, LPTIM1..4
    106,                                                 // UCPD1
    73,                                                  // USBHS
};

} // namespace host_interrupt_internal

// The NVIC line of an id, HostIrqNone for the two GPU2D ids.
constexpr int host_interrupt_irq_of(RovaHalInterruptId id) {
    return id < RovaHalInterruptIdMax ? host_interrupt_internal::irq_of_id[id] : HostIrqNone;
}

// NVIC and system handler registers, as the firmware-facing half programs
// them. Any thread; a line's change is seen by the next raise.
void host_nvic_enable(uint32_t irq);
void host_nvic_disable(uint32_t irq);
bool host_nvic_is_enabled(uint32_t irq);
void host_nvic_clear_pending(uint32_t irq);
bool host_nvic_is_pending(uint32_t irq);
// Priority level (0..15) of an exception number (system handlers and IRQs).
void host_nvic_set_level(uint32_t exception_number, uint8_t level);
uint8_t host_nvic_get_level(uint32_t exception_number);

// Fault status as the core latches it before entering a fault handler. The
// addresses are as wide as the host's.
struct HostFaultStatus {
    uint32_t cfsr;  // configurable fault status: MMFSR, BFSR, UFSR
    uint64_t mmfar; // memory-management fault address
    uint64_t bfar;  // bus fault address
};
HostFaultStatus host_core_get_fault_status();
// Usage, bus and memory-management fault exceptions on; FPU exception
// interrupt sources (SYSCFG) masked.
void host_core_enable_configurable_faults();
bool host_core_configurable_faults_enabled();
void host_core_set_fpu_exception_sources(uint32_t mask);
uint32_t host_core_get_fpu_exception_sources();

// The vector table: `run` runs the handler of an exception number; `enter`
// and `leave` mark the calling thread as in interrupt context (the kernel
// port's) around it, `enter` again with the outer number when a nested one
// ends. The board hands its table over as its image loads, as the device's
// is in place at reset; until then a raised exception runs nothing.
struct HostVectorTable {
    void (*run)(uint32_t exception_number);
    void (*enter)(uint32_t exception_number);
    void (*leave)();
};
void host_interrupt_set_vector_table(const HostVectorTable* table);

// Board threads: raises an interrupt line. When the line is enabled, runs
// its vector on the calling thread as interrupt context (16 + IRQ) with no
// other interrupt or critical section running, and answers true; a disabled
// line is only left pending.
bool host_interrupt_raise_irq(uint32_t irq);
// The same for a handler id's line (false for the GPU2D ids).
bool host_interrupt_raise(RovaHalInterruptId id);
// Runs a core exception's vector (NMI, faults) as the core would: the fault
// registers hold `status` while its handler runs.
void host_interrupt_raise_exception(uint32_t exception_number, HostFaultStatus status = {});
// The same for a core exception without fault status (SysTick), unless no
// handler can run before `deadline_ns` (cmsis_host_monotonic_ns): then the
// exception stays the caller's to raise again, and the answer is false.
bool host_interrupt_raise_exception_until(uint32_t exception_number, uint64_t deadline_ns);
// The same from a fault's entry (host_fault.h), on the thread that faulted,
// which may have been stopped anywhere: also inside a wait that let the CPU
// lock go.
void host_interrupt_enter_fault(uint32_t exception_number, HostFaultStatus status);
