// Interrupt handlers: installation and its misuse, dispatch in interrupt
// context with the time it takes, the exception names and the fault texts.
#include "prestart_support.h"

#include "cmsis/cmsis_host.h"
#include "peripherals/host_interrupt.h"
#include "peripherals/host_power.h"
#include "peripherals/host_rcc.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "../rova_hal/rova_hal_interrupt_internal.h"
#include "rova_hal/rova_hal_cpu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// This is the external line number. The first 16 exception numbers belong to the core, so a
// handler on this line reads 16 + 62 = 78 from IPSR.
constexpr uint32_t Usart2Irq = 62;

// What a handler observed while it ran. The IPSR and in_isr values exist only during dispatch, so
// they are copied here for checks after the return.
struct Seen {
    int calls = 0;
    void* context = nullptr;
    uint32_t ipsr = 0;
    bool in_isr = false;
};

// The context must point at a live Seen, because it is dereferenced unchecked. Storing the pointer
// itself lets a test confirm that dispatch handed over the same context that was installed.
void record(void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->calls++;
    seen->context = context;
    seen->ipsr = __get_IPSR();
    seen->in_isr = rova_kernel_is_irq_or_masked();
    // Long enough to show up in the time total at any clock rate.
    rova_delay_us(200);
}

// Each test runs after prestart_once. The handler table outlives a test while its Seen is a local,
// so a test must remove what it installs: a slot left filled would hold a dangling context and
// make the next install fail its check.
class InterruptTest : public testing::Test {
  protected:
    void SetUp() override {
        prestart_once();
    }
};

} // namespace

TEST_F(InterruptTest, DispatchRunsTheHandlerInInterruptContextAndCountsItsCycles) {
    Seen seen;
    rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart2, record, &seen);
    uint32_t before = rova_hal_interrupt_get_time_in_isr_total();
    // The raise runs the handler before it returns true, so the counters can be read straight
    // afterwards without waiting.
    EXPECT_TRUE(host_interrupt_raise(RovaHalInterruptIdUsart2));
    // Taking the difference isolates this dispatch from earlier ones, and unsigned subtraction
    // stays right even if the 32-bit total wraps in between.
    uint32_t spent = rova_hal_interrupt_get_time_in_isr_total() - before;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.context, &seen);
    EXPECT_EQ(seen.ipsr, 16 + Usart2Irq);
    EXPECT_TRUE(seen.in_isr);
    // Dispatch has to put IPSR back to 0, which means thread mode; otherwise later code would
    // still believe it runs inside an interrupt.
    EXPECT_EQ(__get_IPSR(), 0u);
    // Only a lower bound holds, since the host may take longer than the delay. At 64 cycles per
    // microsecond, for example, the 200 us delay must account for at least 12800 cycles.
    EXPECT_GE(spent, 200 * rova_hal_cpu_get_cycles_per_us());

    // Removed: the line is off, a raise only leaves it pending.
    rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart2, nullptr, nullptr);
    // Removing from a slot that is already empty is accepted, unlike installing into a slot that
    // is already taken.
    rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart2, nullptr, nullptr);
    // False means that no handler ran. The line is disabled but the request is remembered, so
    // calls stays at 1.
    EXPECT_FALSE(host_interrupt_raise(RovaHalInterruptIdUsart2));
    EXPECT_TRUE(host_nvic_is_pending(Usart2Irq));
    EXPECT_EQ(seen.calls, 1);
    // Installing again clears what was pending.
    rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart2, record, &seen);
    EXPECT_FALSE(host_nvic_is_pending(Usart2Irq));
    rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart2, nullptr, nullptr);
}

TEST_F(InterruptTest, PrioritiesBecomeNvicLevels) {
    struct Case {
        RovaHalInterruptPriority priority;
        uint8_t level;
    };
    // A lower level is more urgent. Lowest to Highest step down by one from 13 to 7, then KamiSama
    // jumps to 4.
    const Case cases[] = {
        {RovaHalInterruptPriorityLowest, 13}, {RovaHalInterruptPriorityLower, 12},
        {RovaHalInterruptPriorityLow, 11},    {RovaHalInterruptPriorityNormal, 10},
        {RovaHalInterruptPriorityHigh, 9},    {RovaHalInterruptPriorityHigher, 8},
        {RovaHalInterruptPriorityHighest, 7}, {RovaHalInterruptPriorityKamiSama, 4},
    };
    Seen seen;
    for(const Case& c : cases) {
        rova_hal_interrupt_set_isr_ex(RovaHalInterruptIdSdMmc1, c.priority, record, &seen);
        // The level lookup takes an exception number, here 16 + 78 = 94, while the enable lookup
        // below takes the bare line number 78.
        EXPECT_EQ(host_nvic_get_level(16 + 78), c.level) << int(c.priority);
        EXPECT_TRUE(host_nvic_is_enabled(78));
        // Each round has to empty the slot, because the next install on the same id would
        // otherwise stop on the occupied slot.
        rova_hal_interrupt_set_isr_ex(RovaHalInterruptIdSdMmc1, c.priority, nullptr, nullptr);
        EXPECT_FALSE(host_nvic_is_enabled(78));
    }
    // Before the scheduler the plain call installs above the kernel's limit.
    rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart1, record, &seen);
    // Level 4 is the one KamiSama maps to in the table above, not the 10 of Normal.
    EXPECT_EQ(host_nvic_get_level(16 + 61), 4);
    rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart1, nullptr, nullptr);
}

// Tamper gets level 0, the most urgent, while PendSV and the FPU line share 15, the least urgent,
// so that they give way to the other levels tested here.
TEST_F(InterruptTest, InitSetsTheFixedLevelsAndMasksFpuExceptions) {
    rova_hal_interrupt_init();
    EXPECT_EQ(host_nvic_get_level(16 + HostIrqTamp), 0);
    EXPECT_TRUE(host_nvic_is_enabled(HostIrqTamp));
    // PendSV is a core exception, so its number is used without the offset of 16 that the external
    // lines need.
    EXPECT_EQ(host_nvic_get_level(HostExceptionPendSv), 15);
    EXPECT_EQ(host_nvic_get_level(16 + HostIrqFpu), 15);
    EXPECT_EQ(host_core_get_fpu_exception_sources(), 0u);
    EXPECT_TRUE(host_core_configurable_faults_enabled());
    // An LSE that recovers keeps running under clock security.
    host_rcc_set_lse_css(true);
    // Passing true simulates a failure the oscillator recovers from: clock security must still be
    // on afterwards, with no failure left flagged.
    host_rcc_fail_lse(true);
    EXPECT_TRUE(host_rcc_lse_css_enabled());
    EXPECT_FALSE(host_rcc_lse_css_failed());
}

TEST_F(InterruptTest, ExceptionNames) {
    struct Case {
        uint8_t number;
        const char* name;
    };
    // The table is indexed by exception number, with 16 + n for external line n. Unnamed numbers
    // give a null pointer, not a placeholder: gaps such as 8 and 16 + 28, the first number past
    // the last line (16 + 132), and the largest uint8_t.
    const Case cases[] = {
        {0, nullptr},
        {2, "NMI"},
        {4, "MemMgmt"},
        {8, nullptr},
        {15, "SysTick"},
        {16 + 0, "WWDG"},
        {16 + 4, "TAMP"},
        {16 + 11, "EXTI0"},
        {16 + 26, "EXTI15"},
        {16 + 28, nullptr},
        {16 + 29, "GPDMA1_Channel0"},
        {16 + 61, "USART1"},
        {16 + 80, "GPDMA1_Channel8"},
        {16 + 95, "FPU"},
        {16 + 125, "LSECSSD"},
        {16 + 126, "USART6"},
        {16 + 131, "HSPI1"},
        {16 + 132, nullptr},
        {255, nullptr},
    };
    for(const Case& c : cases) {
        const char* name = rova_hal_interrupt_get_name(c.number);
        if(c.name)
            EXPECT_STREQ(name, c.name) << int(c.number);
        else
            EXPECT_EQ(name, nullptr) << int(c.number);
    }
}

TEST(FaultTextTest, CausesAreListedInOrderWithTheAddress) {
    struct Case {
        const char* kind;
        uint32_t cfsr;
        uint32_t address;
        const char* text;
    };
    // Causes are listed from the highest status bit down. The address appears only when its valid
    // bit is set, 0x80 for mem and 0x8000 for bus: 0x3b lacks 0x80, so 0x1234 is not printed. An
    // address below 0x00100000 is reported as a NULL dereference, which is why 0x000FFFFC and
    // 0x00100000 get different hints.
    const Case cases[] = {
        {"mem", 0x02 | 0x80, 0x000FFFFC,
         "\r\n\033[0;31mMem fault:\r\n - data access violation\r\n -- at 0x000FFFFC\r\n"
         " -- NULL pointer dereference\033[0m\r\n"},
        {"mem", 0x02 | 0x80, 0x00100000,
         "\r\n\033[0;31mMem fault:\r\n - data access violation\r\n -- at 0x00100000\r\n"
         " -- MPU fault, possibly stack overflow\033[0m\r\n"},
        {"mem", 0x3b, 0x1234,
         "\r\n\033[0;31mMem fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception entry\r\n"
         " - unstacking for exception return\r\n - data access violation\r\n"
         " - instruction access violation\r\n\033[0m\r\n"},
        {"bus", 0x0200 | 0x8000, 0,
         "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x00000000\r\n"
         " -- NULL pointer dereference\033[0m\r\n"},
        {"bus", 0x3f00 | 0x8000, 0x20000010,
         "\r\n\033[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception entry\r\n"
         " - unstacking for exception return\r\n - imprecise data access\r\n - precise data access\r\n"
         " - instruction\r\n -- at 0x20000010\r\n\033[0m\r\n"},
        {"usage", 0x031f0000, 0,
         "\r\n\033[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\n - stack overflow\r\n"
         " - no coprocessor\r\n - invalid PC\r\n - invalid state\r\n - undefined instruction\r\n\033[0m"},
    };
    for(const Case& c : cases) {
        RovaHalFaultText text;
        std::string kind = c.kind;
        if(kind == "mem")
            rova_hal_interrupt_describe_mem_fault(c.cfsr, c.address, text);
        else if(kind == "bus")
            rova_hal_interrupt_describe_bus_fault(c.cfsr, c.address, text);
        else
            rova_hal_interrupt_describe_usage_fault(c.cfsr, text);
        EXPECT_EQ(text.view(), c.text) << c.kind << " " << std::hex << c.cfsr;
    }
}

using InterruptDeathTest = InterruptTest;

// EXPECT_EXIT runs its statement in a child process, so handlers installed there never reach this
// process and need no removal.
TEST_F(InterruptDeathTest, MisuseStopsTheSystem) {
    Seen seen;
    EXPECT_EXIT(
        {
            rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart6, record, &seen);
            rova_hal_interrupt_set_isr(RovaHalInterruptIdUsart6, record, &seen);
        },
        testing::ExitedWithCode(HostExitReset), "rova_check failed");
    // Max is the bound of the id range and not a usable id, so it is refused like any other bad
    // argument.
    EXPECT_EXIT(rova_hal_interrupt_set_isr(RovaHalInterruptIdMax, record, &seen),
                testing::ExitedWithCode(HostExitReset), "rova_check failed");
    // The cast yields a number that is not an accepted priority; it must be refused before it can
    // become an NVIC level.
    EXPECT_EXIT(rova_hal_interrupt_set_isr_ex(RovaHalInterruptIdUsart6, RovaHalInterruptPriority(4), record, &seen),
                testing::ExitedWithCode(HostExitReset), "rova_check failed");
    // A line that fires with no handler behind it.
    EXPECT_EXIT(
        {
            host_nvic_enable(Usart2Irq);
            host_interrupt_raise(RovaHalInterruptIdUsart2);
        },
        testing::ExitedWithCode(HostExitReset), "\\[ISR USART2\\] rova_check failed");
}

TEST_F(InterruptDeathTest, FaultsPrintTheirCauseAndCrash) {
    // The status 0x82 is 0x80 | 0x02, a data access violation with a valid address, so 0x10 is
    // printed and called a NULL dereference. The expected text is a regular expression, hence the
    // escaped brackets.
    EXPECT_EXIT(host_interrupt_raise_exception(HostExceptionMemManage, {0x82, 0x10, 0}),
                testing::ExitedWithCode(HostExitReset),
                "Mem fault:\r\n - data access violation\r\n -- at 0x00000010\r\n -- NULL pointer dereference"
                "\033\\[0m\r\n\r\n\033\\[0;31m\\[CRASH\\]\\[ISR MemMgmt\\] MemManage");
    // 0x02000000 is bit 25, division by zero. A usage fault has no address to report, so the other
    // two values stay 0.
    EXPECT_EXIT(host_interrupt_raise_exception(HostExceptionUsageFault, {0x02000000, 0, 0}),
                testing::ExitedWithCode(HostExitReset), "division by zero\r\n\033\\[0m.*UsageFault");
    EXPECT_EXIT(host_interrupt_raise_exception(HostExceptionHardFault), testing::ExitedWithCode(HostExitReset),
                "\\[ISR HardFault\\] HardFault");
    // A failing crystal resets the MCU.
    EXPECT_EXIT(host_rcc_fail_hse(), testing::ExitedWithCode(HostExitReset), "");
}
