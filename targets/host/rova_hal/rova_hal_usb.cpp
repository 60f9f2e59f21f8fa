// Bring-up of the USB OTG high-speed controller and its PHY. On the host the
// register steps have no meaning and are not written; the order, the bounded
// waits and the log texts are the device's (see host_usb.h).
#include "rova_hal/rova_hal_usb.h"

#include "rova/core/log.h"
#include "peripherals/host_usb.h"
#include "timer/precise_timer.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_resources.h"

#define TAG "RovaHalUsb"

namespace {

constexpr uint32_t HardwareWaitUs = 10000;

bool wait_done(void* context) {
    return host_usb_wait_done(*static_cast<const HostUsbWait*>(context));
}

bool wait_for(HostUsbWait wait) {
    return precise_timer_wait_for(precise_timer_create(HardwareWaitUs), wait_done, &wait);
}

void usb_phy_init() {
    // OTG_HS kernel clock from HSE, PHY on with its 16 MHz reference.
    rova_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
    rova_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
}

bool usb_power_init() {
    // VDDUSB valid, then the EPOD booster, then USB power with its booster.
    if(!wait_for(HostUsbWait::EpodBoosterReady)) {
        ROVA_LOG_E(TAG, "Failed to enable EPOD booster");
        return false;
    }
    if(!wait_for(HostUsbWait::UsbEpodBoosterReady)) {
        ROVA_LOG_E(TAG, "Failed to enable USBEPOD booster");
        return false;
    }
    return true;
}

bool usb_core_reset() {
    if(!wait_for(HostUsbWait::AhbIdleBeforeReset)) {
        ROVA_LOG_E(TAG, "AHB is not idle before core reset");
        return false;
    }
    if(!wait_for(HostUsbWait::CoreResetDone)) {
        ROVA_LOG_E(TAG, "Failed to reset USB core");
        return false;
    }
    if(!wait_for(HostUsbWait::AhbIdleAfterReset)) {
        ROVA_LOG_E(TAG, "AHB is not idle after core reset");
        return false;
    }
    return true;
}

} // namespace

void rova_hal_usb_init(void) {
    rova_hal_bus_enable(RovaHalBusUSBPHY);
    rova_hal_bus_enable(RovaHalBusOTG_HS);
    usb_phy_init();
    if(!usb_power_init()) return;
    // The global USB interrupt stays off until the device stack takes over.
    if(!usb_core_reset()) return;
    // No VBUS sensing (B-session valid forced): the host sees no device
    // until the device stack connects.
    host_usb_set_soft_disconnect(true);
    ROVA_LOG_I(TAG, "Init OK");
}

void rova_hal_usb_set_irq(RovaHalInterruptISR usb_isr, void* isr_ctx) {
    rova_hal_interrupt_set_isr_ex(RovaHalInterruptIdUSBHS, RovaHalInterruptPriorityNormal, usb_isr, isr_ctx);
}
