// Host-facing half of the USB OTG high-speed controller and its PHY: the
// registers the bring-up writes (the PHY control in SYSCFG, the core's AHB
// configuration, reset control, general core configuration and device
// control) with the bits the core answers (AHB idle, soft reset done). The
// kernel clock selection and the USB supply and boosters are the clock
// model's (host_clock.h). Nothing behind the registers is simulated: the
// network adapter's frames go through the USB device stack's stand-in.
#pragma once

#include <cstdint>

enum class HostUsbRegister : uint8_t {
    SyscfgOtgHsPhyCr,
    Gahbcfg,
    Grstctl,
    Gccfg,
    Dctl,
    Count,
};

namespace host_usb_bits {
// SYSCFG_OTGHSPHYCR: PHY on, reference clock selection (bits 2-5; 3: 16 MHz).
constexpr uint32_t PhyEn = 1u << 0, PhyClkSelShift = 2, PhyClkSelMask = 0xfu << PhyClkSelShift;
// OTG_GAHBCFG
constexpr uint32_t GintMsk = 1u << 0;
// OTG_GRSTCTL
constexpr uint32_t CsRst = 1u << 0, AhbIdl = 1u << 31;
// OTG_GCCFG: VBUS detection (21, 25), B-session valid override (23 enable,
// 24 value).
constexpr uint32_t VbDen = 1u << 21, VbValExtOen = 1u << 23, VbValOval = 1u << 24, VbusSense = 1u << 25;
// OTG_DCTL
constexpr uint32_t SDis = 1u << 1;
} // namespace host_usb_bits

// Firmware-facing half. Any thread.
uint32_t host_usb_read(HostUsbRegister reg);
void host_usb_write(HostUsbRegister reg, uint32_t value);

// The waits of the bring-up, each of which the board (and tests) can make
// never end: the boosters' ready bits (the clock model's), the core's AHB
// idle bit before and after the soft reset, and the reset's end.
enum class HostUsbWait : uint8_t {
    EpodBoosterReady,
    UsbEpodBoosterReady,
    AhbIdleBeforeReset,
    CoreResetDone,
    AhbIdleAfterReset,
};
constexpr uint8_t HostUsbWaitCount = 5;

// Board side, any host thread.
void host_usb_set_stuck(HostUsbWait wait, bool stuck);
// Whether the controller keeps the device off the bus (DCTL SDIS).
bool host_usb_soft_disconnected();
