// Host-facing half of the interrupt controller. A simulated interrupt runs on
// the board thread that raises it, marked as interrupt context, and holds the
// CPU lock for its whole run: no thread critical section and no other
// handler runs meanwhile, as on the single core.
#include "peripherals/host_interrupt.h"

#include "host_fault_internal.h"

#include "cmsis/cmsis_host.h"
#include "cmsis/cmsis_host_cpu.h"

#include <array>
#include <atomic>

namespace {

std::array<std::atomic<bool>, HostExceptionCount> line_enabled{};
std::array<std::atomic<bool>, HostExceptionCount> line_pending{};
std::array<std::atomic<uint8_t>, HostExceptionCount> line_level{};

std::atomic<const HostVectorTable*> vector_table{nullptr};

std::atomic<uint32_t> fault_cfsr{0};
std::atomic<uint64_t> fault_mmfar{0};
std::atomic<uint64_t> fault_bfar{0};
std::atomic<bool> configurable_faults{false};
std::atomic<uint32_t> fpu_exception_sources{0x3f};

void run_exception(uint32_t number) {
    // A handler may raise another line synchronously (a nested exception).
    const HostVectorTable* table = vector_table.load();
    if(!table) return;
    uint32_t outer = __get_IPSR();
    table->enter(number);
    // A fault armed for an interrupt handler strikes inside the first one.
    if(number >= 16) host_fault_strike_in_handler();
    table->run(number);
    if(outer)
        table->enter(outer);
    else
        table->leave();
}

} // namespace

void host_interrupt_set_vector_table(const HostVectorTable* table) {
    vector_table.store(table);
}

void host_nvic_enable(uint32_t irq) {
    line_enabled.at(16 + irq) = true;
}

void host_nvic_disable(uint32_t irq) {
    line_enabled.at(16 + irq) = false;
}

bool host_nvic_is_enabled(uint32_t irq) {
    return line_enabled.at(16 + irq);
}

void host_nvic_clear_pending(uint32_t irq) {
    line_pending.at(16 + irq) = false;
}

bool host_nvic_is_pending(uint32_t irq) {
    return line_pending.at(16 + irq);
}

void host_nvic_set_level(uint32_t exception_number, uint8_t level) {
    line_level.at(exception_number) = level;
}

uint8_t host_nvic_get_level(uint32_t exception_number) {
    return line_level.at(exception_number);
}

HostFaultStatus host_core_get_fault_status() {
    return HostFaultStatus{fault_cfsr, fault_mmfar, fault_bfar};
}

void host_core_enable_configurable_faults() {
    configurable_faults = true;
}

bool host_core_configurable_faults_enabled() {
    return configurable_faults;
}

void host_core_set_fpu_exception_sources(uint32_t mask) {
    fpu_exception_sources = mask;
}

uint32_t host_core_get_fpu_exception_sources() {
    return fpu_exception_sources;
}

bool host_interrupt_raise_irq(uint32_t irq) {
    uint32_t number = 16 + irq;
    // Checked under the CPU lock: a thread removing a handler disables its
    // line inside a critical section, so a raise never meets a half-removed
    // handler.
    cmsis_host_cpu_lock();
    bool enabled = line_enabled.at(number);
    if(enabled)
        run_exception(number);
    else
        line_pending[number] = true;
    cmsis_host_cpu_unlock();
    return enabled;
}

bool host_interrupt_raise(RovaHalInterruptId id) {
    int irq = host_interrupt_irq_of(id);
    if(irq == HostIrqNone) return false;
    return host_interrupt_raise_irq(uint32_t(irq));
}

namespace {

void latch_fault_status(HostFaultStatus status) {
    fault_cfsr = status.cfsr;
    fault_mmfar = status.mmfar;
    fault_bfar = status.bfar;
}

} // namespace

void host_interrupt_raise_exception(uint32_t exception_number, HostFaultStatus status) {
    latch_fault_status(status);
    cmsis_host_cpu_lock();
    run_exception(exception_number);
    cmsis_host_cpu_unlock();
}

bool host_interrupt_raise_exception_until(uint32_t exception_number, uint64_t deadline_ns) {
    if(!cmsis_host_cpu_lock_until(deadline_ns)) return false;
    run_exception(exception_number);
    cmsis_host_cpu_unlock();
    return true;
}

void host_interrupt_enter_fault(uint32_t exception_number, HostFaultStatus status) {
    latch_fault_status(status);
    cmsis_host_cpu_lock_on_fault();
    run_exception(exception_number);
    cmsis_host_cpu_unlock();
}
