// Peripheral clocks and resets, the clock set-up, the MPU's regions, the
// insomnia counter and the co-processor's reset sequence.
#include "prestart_support.h"

#include "board/testing/register_sequence.h"
#include "peripherals/host_clock.h"
#include "peripherals/host_cortex.h"
#include "peripherals/host_gpio.h"
#include "peripherals/host_power.h"
#include "peripherals/host_rcc.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_cortex.h"
#include "rova_hal/rova_hal_cpu.h"
#include "rova_hal/rova_hal_mpu.h"
#include "../rova_hal/rova_hal_mpu_internal.h"
#include "rova_hal/rova_hal_power.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova/testing/log_capture.h"
#include "../rova_hal/rova_hal_critical_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The simulated registers belong to the process and not to the fixture, so a test can find what an
// earlier one left. Tests that change the clock or SysTick therefore set their own starting point.
// Under its alias ending in DeathTest, Google Test runs the suite before the plain one.
class CoreTest : public testing::Test {
  protected:
    void SetUp() override {
        prestart_once();
    }
};

using CoreDeathTest = CoreTest;

} // namespace

TEST_F(CoreTest, ApbPeripheralsStartInResetAndFollowEnableResetDisable) {
    // Holds only while nothing has enabled an APB2 peripheral before this test: every reset bit is
    // set and every clock is off.
    EXPECT_EQ(host_rcc_get_reset(HostRccApb2), 0xffffffffu);
    EXPECT_EQ(host_rcc_get_enable(HostRccApb2), 0u);
    rova_hal_bus_enable(RovaHalBusSPI1);
    EXPECT_TRUE(rova_hal_bus_is_enabled(RovaHalBusSPI1));
    // SPI1 is bit 12 of the APB2 registers; enabling must also have taken it out of reset.
    EXPECT_EQ(host_rcc_get_reset(HostRccApb2) & (1u << 12), 0u);
    rova_hal_bus_reset(RovaHalBusSPI1);
    // A reset is a pulse: the peripheral comes out of it with its clock still on.
    EXPECT_TRUE(rova_hal_bus_is_enabled(RovaHalBusSPI1));
    rova_hal_bus_disable(RovaHalBusSPI1);
    EXPECT_FALSE(rova_hal_bus_is_enabled(RovaHalBusSPI1));
    // Disabling leaves it in reset, ready to be enabled again.
    rova_hal_bus_enable(RovaHalBusSPI1);
    rova_hal_bus_disable(RovaHalBusSPI1);

    // AHB peripherals have no such rules; ids without bits do nothing.
    rova_hal_bus_enable(RovaHalBusGPDMA1);
    // The same double enable of I2C1, an APB peripheral, fails a check in ApbMisuseStopsTheSystem.
    rova_hal_bus_enable(RovaHalBusGPDMA1);
    rova_hal_bus_disable(RovaHalBusGPDMA1);
    rova_hal_bus_enable(RovaHalBusAPB2_GRP1);
    rova_hal_bus_enable(RovaHalBusAPB2_GRP1);
    EXPECT_FALSE(rova_hal_bus_is_enabled(RovaHalBusPKA));
    // OTG_HS and USBHS are one clock.
    rova_hal_bus_enable(RovaHalBusOTG_HS);
    EXPECT_TRUE(rova_hal_bus_is_enabled(RovaHalBusUSBHS));
    rova_hal_bus_disable(RovaHalBusUSBHS);
}

// EXPECT_EXIT runs each misuse in a child process, so a clock that one case turns on is off again
// for the next. The "while off" cases need their peripheral to be off in the parent too.
TEST_F(CoreDeathTest, ApbMisuseStopsTheSystem) {
    struct Case {
        const char* what;
        void (*misuse)();
    };
    const Case cases[] = {
        {"enable twice",
         [] {
             rova_hal_bus_enable(RovaHalBusI2C1);
             rova_hal_bus_enable(RovaHalBusI2C1);
         }},
        {"reset while off", [] { rova_hal_bus_reset(RovaHalBusI2C3); }},
        {"disable while off", [] { rova_hal_bus_disable(RovaHalBusUSART1); }},
        {"whole group twice",
         [] {
             rova_hal_bus_enable(RovaHalBusAPB3_GRP1);
             rova_hal_bus_enable(RovaHalBusAPB3_GRP1);
         }},
        {"id out of range", [] { rova_hal_bus_enable(RovaHalBusMAX); }},
    };
    for(const Case& c : cases)
        EXPECT_EXIT(c.misuse(), testing::ExitedWithCode(HostExitReset), "rova_check failed") << c.what;
}

TEST_F(CoreTest, ClockRunsAt4MhzUntilTheFullSetUp) {
    rova_hal_clock_init_early();
    // 4 cycles per microsecond are 4 MHz; the 160 below are 160 MHz.
    EXPECT_EQ(rova_hal_cpu_get_cycles_per_us(), 4u);
    rova_hal_clock_init();
    EXPECT_EQ(rova_hal_cpu_get_cycles_per_us(), 160u);
    // The source has to be chosen before the frequency is asked for: the query fails a check for a
    // kernel clock that does not come from PLL1, as the next test shows with SAI1.
    rova_hal_clock_select_pll1p(RovaHalClockHwSdMmc12);
    EXPECT_EQ(rova_hal_clock_get_freq(RovaHalClockHwSdMmc12), 160000000u);
}

TEST_F(CoreDeathTest, KernelClockNotFromPll1StopsTheSystem) {
    EXPECT_EXIT(rova_hal_clock_get_freq(RovaHalClockHwSAI1), testing::ExitedWithCode(HostExitReset),
                "rova_check failed");
}

// The order matters on the chip. Flash wait states and core voltage go up before the clock does,
// since flash and core could not follow 160 MHz without them. HSE starts before the PLL that it
// feeds, and PLL1 is configured before it is turned on. The AHB divider is 2 during the switch to
// PLL1 and goes back to 1 afterwards, so the bus climbs in two steps, 80 and then 160 MHz.
TEST_F(CoreTest, ClockSetUpWritesTheTreeInOrder) {
    using namespace host_clock_bits;
    // Runs before the register log starts, so its own writes are not among the steps compared.
    rova_hal_clock_init_early();
    host_register_log_start();
    LogCapture log;
    rova_hal_clock_init();
    // Each step names the bits it sets or clears: a second set-up finds the
    // others as the first left them.
    expect_register_steps(
        host_register_log_stop(),
        {
            {"SYST_CSR", SysTickInt, 0},
            {"PWR_SVMCR", Io2Sv, Io2Sv},
            {"FLASH_ACR", LatencyMask, 4},
            {"PWR_VOSR", VosMask, VosRange1 << VosShift},
            {"RCC_CR", HseOn, HseOn},
            {"RCC_BDCR", LseDrvMask, 0},
            {"RCC_BDCR", LseSysEn, LseSysEn},
            {"RCC_BDCR", LseOn, LseOn},
            {"RCC_PLL1CFGR", Pll1SrcMask | Pll1MMask, Pll1SrcHse},
            {"RCC_PLL1DIVR", Pll1NMask | Pll1RMask, 10u - 1},
            {"RCC_PLL1DIVR", Pll1PMask, 0},
            {"RCC_PLL1CFGR", Pll1REn, Pll1REn},
            {"RCC_PLL1CFGR", Pll1PEn, Pll1PEn},
            {"RCC_PLL1CFGR", Pll1RgeMask, Pll1Rge8To16 << Pll1RgeShift},
            {"RCC_PLL1CFGR", Pll1MBoostMask, 0},
            {"RCC_CR", Pll1On, Pll1On},
            {"RCC_CFGR2", HpreMask, HpreDiv2},
            {"RCC_CFGR1", SwMask, SwPll1},
            {"RCC_CFGR2", HpreMask, 0},
            {"RCC_CFGR2", PpreMask << Ppre1Shift, 0},
            {"RCC_CFGR2", PpreMask << Ppre2Shift, 0},
            {"RCC_CFGR3", PpreMask << Ppre3Shift, 0},
            {"SYST_RVR", 0xffffffffu, 160000000u / 1000 - 1},
            {"SYST_CVR", 0xffffffffu, 0},
            {"SYST_CSR", SysTickEnable | SysTickInt | SysTickClkSource, SysTickEnable | SysTickInt | SysTickClkSource},
            {"RCC_CR", HsiOn, HsiOn},
            {"RCC_ICSCR1", MsiRgSel, MsiRgSel},
            {"RCC_ICSCR1", MsiRangeMask << MsikRangeShift, 15u << MsikRangeShift},
            {"RCC_ICSCR2", MsiTrim0Mask, 16u << MsiTrim0Shift},
            {"RCC_CR", MsikOn, MsikOn},
        });
    EXPECT_NE(log.text().find("[I][RovaHalClock] \033[0mInit OK"), std::string::npos) << log.text();
    // The core runs at what the registers chose.
    EXPECT_EQ(host_clock_get_system_mhz(), 160u);
}

TEST_F(CoreDeathTest, AReadyFlagThatNeverComesStopsTheClockSetUp) {
    const std::pair<HostClockReady, const char*> cases[] = {
        {HostClockReady::Pll1, "PLL1 not locked"},
        {HostClockReady::Hse, "HSE not ready"},
        {HostClockReady::Lse, "LSE not ready"},
        {HostClockReady::VoltageScaling, "Voltage scaling not ready"},
    };
    // The exit code is the same for all four flags, so only the message proves which wait gave up.
    // The flag is held in the child process alone and stays free in the parent.
    for(const auto& [flag, text] : cases) {
        EXPECT_EXIT(
            {
                rova_hal_clock_init_early();
                host_clock_hold_ready(flag, true);
                rova_hal_clock_init();
            },
            testing::ExitedWithCode(HostExitReset), text)
            << text;
    }
}

namespace {

using SysTickClock = std::chrono::steady_clock;

// Until `done` holds, looking every millisecond.
template <typename Done> void poll_until(Done done) {
    // Looks before it sleeps, so a condition that already holds costs no wait. The loop has no
    // time limit of its own.
    while(!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// SysTick off and its pending exceptions taken.
void systick_quiet() {
    // Zero stops the counter and its interrupt, but an exception raised just before may still be
    // pending. Waiting for it keeps it out of the count that a test reads next.
    host_clock_write(HostClockRegister::SysTickCtrl, 0);
    poll_until([] { return !host_systick_pending(); });
}

} // namespace

TEST_F(CoreTest, SysTickRaisesItsExceptionOncePerProgrammedPeriod) {
    using namespace host_clock_bits;
    rova_hal_clock_init_early();
    // 50 ms periods at the reset clock of 4 MHz, from the core's clock and
    // from its eighth: three exceptions cannot come before 150 ms.
    const struct {
        uint32_t clock_source;
        // A period lasts load + 1 ticks, hence the - 1. At 4 MHz 200000 ticks are 50 ms; at an
        // eighth of that, 500 kHz, 25000 ticks are.
        uint32_t load;
    } cases[] = {{SysTickClkSource, 4000000 / 20 - 1}, {0, 4000000 / 8 / 20 - 1}};
    for(const auto& c : cases) {
        systick_quiet();
        const uint64_t raised = host_systick_stats().raised;
        // Taken before the timer is programmed, so a slow host can only make the measured time
        // longer and never break the lower bound of 150 ms.
        const auto start = SysTickClock::now();
        host_clock_write(HostClockRegister::SysTickLoad, c.load);
        // Writing the current value clears it, whatever is written, and the counter then reloads
        // from the new load. Without this the first period would run on from the old count.
        host_clock_write(HostClockRegister::SysTickVal, 0);
        host_clock_write(HostClockRegister::SysTickCtrl, c.clock_source | SysTickInt | SysTickEnable);
        poll_until([&] { return host_systick_stats().raised >= raised + 3; });
        EXPECT_GE(SysTickClock::now() - start, std::chrono::milliseconds(150)) << c.load;
        EXPECT_LE(host_clock_read(HostClockRegister::SysTickVal), c.load);
    }
    // Later tests must not inherit the 50 ms period, so the timer is stopped and the early set-up
    // run again.
    systick_quiet();
    rova_hal_clock_init_early();
}

// The early set-up leaves SysTick running with its interrupt on; the wait for a pending exception
// relies on that.
TEST_F(CoreTest, SysTickPendsWhileACriticalSectionRunsAndIsTakenAfterIt) {
    rova_hal_clock_init_early();
    uint64_t raised;
    {
        RovaHalCriticalSection critical;
        // Read inside the section, where no handler can run between this line and the comparison
        // below.
        raised = host_systick_stats().raised;
        poll_until([] { return host_systick_pending(); });
        // The period ended, but no handler runs inside the section.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(host_systick_stats().raised, raised);
    }
    // Leaving the scope ended the critical section, so the pending exception can now be taken and
    // the count moves on.
    poll_until([&] { return host_systick_stats().raised > raised; });
}

TEST_F(CoreTest, SysTickWithoutItsInterruptCountsButPendsNothing) {
    using namespace host_clock_bits;
    rova_hal_clock_init_early();
    systick_quiet();
    const uint64_t raised = host_systick_stats().raised;
    // The load is not written here: the period is the one the early set-up left. Only the
    // interrupt bit is missing from the control value.
    host_clock_write(HostClockRegister::SysTickCtrl, SysTickClkSource | SysTickEnable);
    // COUNTFLAG comes with a period's end and goes with the read.
    (void)host_clock_read(HostClockRegister::SysTickCtrl);
    // The read that sees the flag also clears it, so the loop has to end on that very read. After
    // it a full period's end has surely passed, which gives the two checks below their meaning.
    poll_until([] { return (host_clock_read(HostClockRegister::SysTickCtrl) & SysTickCountFlag) != 0; });
    EXPECT_FALSE(host_systick_pending());
    EXPECT_EQ(host_systick_stats().raised, raised);
    rova_hal_clock_init_early();
}

// The trace enable bit comes first because the DWT registers depend on it, and the cycle counter
// is cleared before it starts to count. The cache's way selection may change only while the cache
// is off, so one step clears both fields and a second one turns the cache on, direct mapped.
TEST_F(CoreTest, CoreStartUpClearsTheCycleCounterAndTurnsOnTheInstructionCache) {
    using namespace host_core_bits;
    host_register_log_start();
    rova_hal_cortex_init_early();
    expect_register_steps(host_register_log_stop(), {
                                                        {"DCB_DEMCR", TrcEna | MonEn, TrcEna | MonEn},
                                                        {"DWT_CYCCNT", 0xffffffffu, 0},
                                                        {"DWT_CTRL", CycCntEna, CycCntEna},
                                                        {"FLASH_ACR", host_clock_bits::PrftEn, host_clock_bits::PrftEn},
                                                        {"ICACHE_CR", IcacheEn | IcacheWaySel, 0},
                                                        {"ICACHE_CR", IcacheEn | IcacheWaySel, IcacheEn},
                                                    });
}

TEST_F(CoreTest, MpuRegions) {
    rova_hal_mpu_init_early();
    EXPECT_TRUE(rova_hal_mpu_is_enabled());
    // The region covers the first 1 MiB from address 0, so an access through a null pointer with a
    // small offset lands in it as well.
    RovaHalMpuRegionState null_guard = rova_hal_mpu_get_region_state(RovaHalMpuRegionNull);
    EXPECT_EQ(null_guard.address, 0u);
    EXPECT_EQ(null_guard.size, 0x100000u);
    EXPECT_TRUE(null_guard.execute_never);
    RovaHalMpuRegionState bkpsram = rova_hal_mpu_get_region_state(RovaHalMpuRegionBkpSram);
    EXPECT_EQ(bkpsram.address, 0x40036400u);
    EXPECT_EQ(bkpsram.size, 2048u);
    EXPECT_EQ(bkpsram.access, RovaHalMpuAccess::ReadWrite);

    alignas(32) uint32_t stack[32];
    // &stack[1] lies 4 bytes past a 32-byte boundary, so the guard moves up to the next one, 32
    // bytes from the start, which is &stack[8]. Rounding down would put the guard over memory
    // below the stack. An address already on a boundary, as &stack[0] further down, stays as it
    // is.
    rova_hal_mpu_set_stack_protection(&stack[1]);
    RovaHalMpuRegionState guard = rova_hal_mpu_get_region_state(RovaHalMpuRegionStack);
    EXPECT_EQ(guard.address, reinterpret_cast<uintptr_t>(&stack[8]));
    EXPECT_EQ(guard.size, 32u);
    EXPECT_EQ(guard.access, RovaHalMpuAccess::ReadOnly);
    rova_hal_mpu_set_stack_protection(&stack[0]);
    EXPECT_EQ(rova_hal_mpu_get_region_state(RovaHalMpuRegionStack).address, reinterpret_cast<uintptr_t>(&stack[0]));
}

// The MPU describes a region in steps of 32 bytes. The cases break this one way each: a base 16
// bytes off a boundary, a size of one and a half steps, and a size of zero.
TEST_F(CoreDeathTest, MpuRegionsMustBe32ByteGranules) {
    EXPECT_EXIT(rova_hal_mpu_protect_no_access(RovaHalMpuRegion(3), 0x20000010, 32),
                testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(rova_hal_mpu_protect_read_only(RovaHalMpuRegion(3), 0x20000000, 48),
                testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(rova_hal_mpu_protect_read_only(RovaHalMpuRegion(3), 0x20000000, 0),
                testing::ExitedWithCode(HostExitReset), "rova_check failed");
}

TEST_F(CoreDeathTest, InsomniaCounterBounds) {
    EXPECT_TRUE(rova_hal_power_sleep_available());
    rova_hal_power_insomnia_enter();
    EXPECT_FALSE(rova_hal_power_sleep_available());
    rova_hal_power_insomnia_exit();
    EXPECT_TRUE(rova_hal_power_sleep_available());
    // The count is back at zero here, so one more exit has no matching enter. The child process
    // takes the failure, and the parent's count stays balanced.
    EXPECT_EXIT(rova_hal_power_insomnia_exit(), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    // From zero, 256 entries are one more than an eight-bit count can hold; a check stops them
    // before the count could wrap to 0 and allow sleep again.
    EXPECT_EXIT(
        {
            for(int i = 0; i < 256; i++)
                rova_hal_power_insomnia_enter();
        },
        testing::ExitedWithCode(HostExitReset), "rova_check failed");
}

// The call returns false instead of leaving for the other image, so the test can read back the
// address it was asked to jump to.
TEST_F(CoreTest, JumpToAnotherImageIsRecordedAndFailsOnTheHost) {
    EXPECT_FALSE(rova_hal_cortex_jump(RovaHalCortexJumpDFU));
    EXPECT_EQ(host_cortex_last_jump(), 0x0BF90000u);
}

namespace {

// Turns the levels of the reset and strap lines into one list of texts such as "rst low", so that
// the order across both lines can be compared. The static functions are the watch callbacks and
// get the log back through their context pointer.
struct LineLog {
    std::vector<std::string> events;
    static void reset_line(HostGpioLine line, void* context) {
        static_cast<LineLog*>(context)->add("rst", line);
    }
    static void strap_line(HostGpioLine line, void* context) {
        static_cast<LineLog*>(context)->add("strap", line);
    }
    void add(const char* pin, HostGpioLine line) {
        // Indexed by the value of HostGpioLine, so the names must keep the order of its
        // enumerators.
        const char* names[] = {"released", "low", "high"};
        std::string event = std::string(pin) + " " + names[int(line)];
        // Only changes matter to a co-processor; both lines start released.
        std::string last = std::string(pin) + " released";
        // Searches backwards for this pin's latest event. After "strap high", "rst high", another
        // "strap high" is dropped although an event of the other pin came in between, while "rst
        // low" is added.
        for(auto it = events.rbegin(); it != events.rend(); ++it) {
            if(it->rfind(std::string(pin) + " ", 0) == 0) {
                last = *it;
                break;
            }
        }
        if(event != last) events.push_back(event);
    }
};

} // namespace

// In both cases the reset line goes high, low and high again. What differs is the strap: for DFU
// it goes low before the reset does and stays low until the reset has ended, otherwise it stays
// high throughout. Both lines are released at the end, the strap first.
TEST_F(CoreTest, CoprocessorResetDrivesResetAndBootStrapLines) {
    struct Case {
        bool to_dfu;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {false, {"strap high", "rst high", "rst low", "rst high", "strap released", "rst released"}},
        {true, {"strap high", "rst high", "strap low", "rst low", "rst high", "strap released", "rst released"}},
    };
    for(const Case& c : cases) {
        LineLog log;
        // The watches are in place before the reset begins, so the first change of each line is
        // recorded too.
        host_gpio_watch(&gpio_917_rst, LineLog::reset_line, &log);
        host_gpio_watch(&gpio_917_swo, LineLog::strap_line, &log);
        rova_hal_power_reset_917(c.to_dfu);
        // The log lives only for this pass of the loop, so both watches must go before it does;
        // they hold a pointer to it.
        host_gpio_unwatch(&gpio_917_rst, LineLog::reset_line, &log);
        host_gpio_unwatch(&gpio_917_swo, LineLog::strap_line, &log);
        EXPECT_EQ(log.events, c.events) << "to_dfu " << c.to_dfu;
    }
}
