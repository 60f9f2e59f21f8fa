// Host-facing half of the USB OTG high-speed controller and its PHY.
#include "peripherals/host_usb.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_register_log.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>

using namespace host_usb_bits;

namespace {

constexpr size_t RegisterCount = size_t(HostUsbRegister::Count);
constexpr std::array<std::string_view, RegisterCount> names = {"SYSCFG_OTGHSPHYCR", "OTG_GAHBCFG", "OTG_GRSTCTL",
                                                               "OTG_GCCFG", "OTG_DCTL"};

std::array<std::atomic<bool>, HostUsbWaitCount> stuck{};
std::mutex register_mutex;
// GCCFG resets with VBUS detection on; DCTL with the device on the bus.
std::array<uint32_t, RegisterCount> registers = {0, 0, 0, VbDen | VbusSense, 0};
// Whether the bring-up has asked for the soft reset yet.
bool reset_seen = false;

bool is_stuck(HostUsbWait wait) {
    return stuck[uint8_t(wait)].load();
}

uint32_t grstctl_locked() {
    uint32_t value = registers[size_t(HostUsbRegister::Grstctl)];
    const bool idle = !is_stuck(reset_seen ? HostUsbWait::AhbIdleAfterReset : HostUsbWait::AhbIdleBeforeReset);
    if(idle) value |= AhbIdl;
    // The reset bit clears itself once the core's reset is done.
    if((value & CsRst) && !is_stuck(HostUsbWait::CoreResetDone)) value &= ~CsRst;
    return value;
}

} // namespace

uint32_t host_usb_read(HostUsbRegister reg) {
    std::lock_guard lock(register_mutex);
    if(reg == HostUsbRegister::Grstctl) return grstctl_locked();
    return registers.at(size_t(reg));
}

void host_usb_write(HostUsbRegister reg, uint32_t value) {
    host_register_log_write(names.at(size_t(reg)), value);
    std::lock_guard lock(register_mutex);
    if(reg == HostUsbRegister::Grstctl) {
        if(value & CsRst) reset_seen = true;
        value &= ~AhbIdl;
    }
    registers.at(size_t(reg)) = value;
}

void host_usb_set_stuck(HostUsbWait wait, bool is_stuck) {
    stuck[uint8_t(wait)] = is_stuck;
    if(wait == HostUsbWait::EpodBoosterReady) host_clock_hold_ready(HostClockReady::EpodBooster, is_stuck);
    if(wait == HostUsbWait::UsbEpodBoosterReady) host_clock_hold_ready(HostClockReady::UsbEpodBooster, is_stuck);
    // A wait is set up for the next bring-up: its reset is still to come.
    std::lock_guard lock(register_mutex);
    reset_seen = false;
}

bool host_usb_soft_disconnected() {
    std::lock_guard lock(register_mutex);
    return registers[size_t(HostUsbRegister::Dctl)] & SDis;
}
