// The host's fault signals as the core's fault entry: the kind of each, the
// escalation to HardFault before the firmware enables the configurable
// faults, and a floating-point exception the FPU interrupt does not take.
#include "prestart_support.h"

#include "peripherals/host_fault.h"
#include "peripherals/host_interrupt.h"
#include "peripherals/host_power.h"

#include <gtest/gtest.h>

#include <fenv.h>
#include <pthread.h>
#include <signal.h>

#include <cmath>

namespace {

void fault_here(HostFaultKind kind) {
    prestart_once();
    host_fault_entry_install();
    pthread_setname_np(pthread_self(), "FaultProbe");
    host_fault_inject(kind, "FaultProbe");
}

TEST(FaultEntryDeathTest, EachSignalEntersItsFaultsHandler) {
    struct Case {
        const char* name;
        void (*run)();
        const char* expected;
    };
    const Case cases[] = {
        {"memory",
         [] {
             host_core_enable_configurable_faults();
             fault_here(HostFaultKind::Memory);
         },
         "Mem fault:\r\n - data access violation\r\n -- at 0x00000040\r\n -- NULL pointer dereference.*"
         "\\[ISR MemMgmt\\] MemManage"},
        {"arithmetic",
         [] {
             host_core_enable_configurable_faults();
             fault_here(HostFaultKind::Arithmetic);
         },
         "Usage fault\r\n - division by zero\r\n.*\\[ISR UsageFault\\] UsageFault"},
        {"bus error sent from outside",
         [] {
             prestart_once();
             host_fault_entry_install();
             host_core_enable_configurable_faults();
             raise(SIGBUS);
         },
         "Bus fault:\r\n - imprecise data access\r\n\033\\[0m.*\\[ISR BusFault\\] BusFault"},
        // The firmware has not enabled the configurable faults yet.
        {"escalated", [] { fault_here(HostFaultKind::Instruction); }, "\\[ISR HardFault\\] HardFault"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(HostExitReset), c.expected);
    }
}

TEST(FaultEntry, AFloatingPointExceptionTheFpuInterruptDoesNotTakeGivesTheDefaultResult) {
    prestart_once();
    host_fault_entry_install();
    // The FPU interrupt's line is off: the exception is masked and the
    // division gives its infinity.
    feenableexcept(FE_DIVBYZERO);
    volatile double zero = 0.0;
    const double quotient = 1.0 / zero;
    EXPECT_TRUE(std::isinf(quotient));
    EXPECT_EQ(fegetexcept() & FE_DIVBYZERO, 0);
}

} // namespace
