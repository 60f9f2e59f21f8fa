// Bring-up of the USB OTG high-speed controller and its PHY: clocks, PHY,
// supply and boosters, then a soft reset of the core, leaving the device
// off the bus until the device stack connects.
#include "rova_hal/rova_hal_usb.h"

#include "rova_hal_register_wait_internal.h"

#include "rova/core/log.h"
#include "peripherals/host_clock.h"
#include "peripherals/host_usb.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_resources.h"

#define TAG "RovaHalUsb"

namespace {

constexpr uint32_t HardwareWaitUs = 10000;
constexpr uint32_t PhyClock16Mhz = 3;

bool wait_for(HostUsbRegister reg, uint32_t mask, uint32_t value) {
    return rova_hal_register_wait<HostUsbRegister, host_usb_read>(reg, mask, value, HardwareWaitUs);
}

bool wait_for_vosr(uint32_t bit) {
    return rova_hal_register_wait<HostClockRegister, host_clock_read>(HostClockRegister::PwrVosr, bit, bit,
                                                                      HardwareWaitUs);
}

void usb_modify(HostUsbRegister reg, uint32_t clear, uint32_t set) {
    host_usb_write(reg, (host_usb_read(reg) & ~clear) | set);
}

void clock_modify(HostClockRegister reg, uint32_t clear, uint32_t set) {
    host_clock_write(reg, (host_clock_read(reg) & ~clear) | set);
}

void usb_phy_init() {
    using namespace host_usb_bits;
    // The OTG_HS kernel clock is HSE, the PHY's 16 MHz reference.
    clock_modify(HostClockRegister::RccCcipr2, host_clock_bits::OtgHsSelMask, 0);
    usb_modify(HostUsbRegister::SyscfgOtgHsPhyCr, PhyClkSelMask, PhyEn | (PhyClock16Mhz << PhyClkSelShift));
    rova_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
    rova_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
}

bool usb_power_init() {
    using namespace host_clock_bits;
    clock_modify(HostClockRegister::PwrSvmcr, 0, Usv);
    clock_modify(HostClockRegister::PwrVosr, 0, BoostEn);
    if(!wait_for_vosr(BoostRdy)) {
        ROVA_LOG_E(TAG, "Failed to enable EPOD booster");
        return false;
    }
    clock_modify(HostClockRegister::PwrVosr, 0, UsbPwrEn | UsbBoostEn);
    if(!wait_for_vosr(UsbBoostRdy)) {
        ROVA_LOG_E(TAG, "Failed to enable USBEPOD booster");
        return false;
    }
    return true;
}

bool usb_core_reset() {
    using namespace host_usb_bits;
    if(!wait_for(HostUsbRegister::Grstctl, AhbIdl, AhbIdl)) {
        ROVA_LOG_E(TAG, "AHB is not idle before core reset");
        return false;
    }
    usb_modify(HostUsbRegister::Grstctl, 0, CsRst);
    if(!wait_for(HostUsbRegister::Grstctl, CsRst, 0)) {
        ROVA_LOG_E(TAG, "Failed to reset USB core");
        return false;
    }
    if(!wait_for(HostUsbRegister::Grstctl, AhbIdl, AhbIdl)) {
        ROVA_LOG_E(TAG, "AHB is not idle after core reset");
        return false;
    }
    return true;
}

} // namespace

void rova_hal_usb_init(void) {
    using namespace host_usb_bits;
    rova_hal_bus_enable(RovaHalBusUSBPHY);
    rova_hal_bus_enable(RovaHalBusOTG_HS);
    usb_phy_init();
    if(!usb_power_init()) return;
    // The global USB interrupt stays off until the device stack takes over.
    usb_modify(HostUsbRegister::Gahbcfg, GintMsk, 0);
    if(!usb_core_reset()) return;
    // No VBUS sensing (B-session valid forced): the host sees no device
    // until the device stack connects.
    usb_modify(HostUsbRegister::Gccfg, VbDen | VbusSense, 0);
    usb_modify(HostUsbRegister::Gccfg, 0, VbValExtOen | VbValOval);
    usb_modify(HostUsbRegister::Dctl, 0, SDis);
    ROVA_LOG_I(TAG, "Init OK");
}

void rova_hal_usb_set_irq(RovaHalInterruptISR usb_isr, void* isr_ctx) {
    rova_hal_interrupt_set_isr_ex(RovaHalInterruptIdUSBHS, RovaHalInterruptPriorityNormal, usb_isr, isr_ctx);
}
