// The USB controller's bring-up: its steps in order, each bounded wait, and
// the log that tells a half-done set-up from a finished one.
#include "prestart_support.h"

#include "board/testing/register_sequence.h"
#include "peripherals/host_clock.h"
#include "peripherals/host_interrupt.h"
#include "peripherals/host_usb.h"
#include "rova/testing/log_capture.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_usb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// Both clocks stay on after the first run; the bus layer crashes on nothing
// else here.
void usb_clocks_off() {
    if(rova_hal_bus_is_enabled(RovaHalBusOTG_HS)) rova_hal_bus_disable(RovaHalBusOTG_HS);
    if(rova_hal_bus_is_enabled(RovaHalBusUSBPHY)) rova_hal_bus_disable(RovaHalBusUSBPHY);
}

// The device back on the bus, as a connected device stack leaves it.
void usb_connected() {
    host_usb_write(HostUsbRegister::Dctl, 0);
}

} // namespace

TEST(UsbInit, EveryStepDoneLogsInitOkAndLeavesTheDeviceDisconnected) {
    prestart_once();
    usb_clocks_off();
    usb_connected();
    LogCapture log;
    rova_hal_usb_init();
    EXPECT_NE(log.text().find("[I][RovaHalUsb] \033[0mInit OK"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("[E]"), std::string::npos) << log.text();
    EXPECT_TRUE(rova_hal_bus_is_enabled(RovaHalBusUSBPHY));
    EXPECT_TRUE(rova_hal_bus_is_enabled(RovaHalBusOTG_HS));
    EXPECT_TRUE(host_usb_soft_disconnected());
}

TEST(UsbInit, WritesTheControllerAndItsSupplyInOrder) {
    using namespace host_clock_bits;
    using namespace host_usb_bits;
    prestart_once();
    usb_clocks_off();
    host_register_log_start();
    rova_hal_usb_init();
    expect_register_steps(host_register_log_stop(),
                          {
                              {"RCC_CCIPR2", OtgHsSelMask, 0},
                              {"SYSCFG_OTGHSPHYCR", PhyEn | PhyClkSelMask, PhyEn | (3u << PhyClkSelShift)},
                              {"PWR_SVMCR", Usv, Usv},
                              {"PWR_VOSR", BoostEn, BoostEn},
                              {"PWR_VOSR", UsbPwrEn | UsbBoostEn, UsbPwrEn | UsbBoostEn},
                              {"OTG_GAHBCFG", GintMsk, 0},
                              {"OTG_GRSTCTL", CsRst, CsRst},
                              {"OTG_GCCFG", VbDen | VbusSense, 0},
                              {"OTG_GCCFG", VbValExtOen | VbValOval, VbValExtOen | VbValOval},
                              {"OTG_DCTL", SDis, SDis},
                          });
}

TEST(UsbInit, AWaitThatNeverEndsStopsTheSetUpAfterTenMilliseconds) {
    prestart_once();
    const std::pair<HostUsbWait, const char*> cases[] = {
        {HostUsbWait::EpodBoosterReady, "Failed to enable EPOD booster"},
        {HostUsbWait::UsbEpodBoosterReady, "Failed to enable USBEPOD booster"},
        {HostUsbWait::AhbIdleBeforeReset, "AHB is not idle before core reset"},
        {HostUsbWait::CoreResetDone, "Failed to reset USB core"},
        {HostUsbWait::AhbIdleAfterReset, "AHB is not idle after core reset"},
    };
    for(const auto& [wait, text] : cases) {
        usb_clocks_off();
        usb_connected();
        host_usb_set_stuck(wait, true);
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        rova_hal_usb_init();
        const auto spent = std::chrono::steady_clock::now() - start;
        host_usb_set_stuck(wait, false);
        EXPECT_GE(spent, std::chrono::milliseconds(10)) << text;
        const std::string logged = log.text();
        EXPECT_NE(logged.find(std::string("[E][RovaHalUsb] \033[0m") + text), std::string::npos) << logged;
        EXPECT_EQ(logged.find("Init OK"), std::string::npos) << text;
        // The steps after the failed one are skipped.
        EXPECT_FALSE(host_usb_soft_disconnected()) << text;
    }
}

TEST(UsbInit, HandlerIsInstalledAndRemoved) {
    prestart_once();
    auto isr = [](void* context) { ++*static_cast<int*>(context); };
    int calls = 0;
    // Installed: the controller's interrupt runs it with its context.
    rova_hal_usb_set_irq(isr, &calls);
    EXPECT_TRUE(host_interrupt_raise(RovaHalInterruptIdUSBHS));
    EXPECT_EQ(calls, 1);
    // Removed: the line is off and the handler no longer runs.
    rova_hal_usb_set_irq(nullptr, nullptr);
    EXPECT_FALSE(host_interrupt_raise(RovaHalInterruptIdUSBHS));
    EXPECT_EQ(calls, 1);
    // Installing again is allowed, and clears what was left pending.
    int again = 0;
    rova_hal_usb_set_irq(isr, &again);
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(host_interrupt_raise(RovaHalInterruptIdUSBHS));
    EXPECT_EQ(again, 1);
    EXPECT_EQ(calls, 1);
    rova_hal_usb_set_irq(nullptr, nullptr);
}
