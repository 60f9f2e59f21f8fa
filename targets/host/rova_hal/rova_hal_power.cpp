// Firmware-facing half of resets, the co-processor's control lines and the
// insomnia counter.
#include "rova_hal/rova_hal_power.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "peripherals/host_power.h"
#include "rova_hal_critical_internal.h"
#include "rova_hal/rova_hal_resources.h"

#include <atomic>

namespace {

// Provides the MCU reset, the reset sequence of the co-processor and a counter that holds off
// sleep. The three share no state. Each insomnia enter needs one matching exit, and sleep is
// available only at zero.
constexpr uint32_t ResetPulseMs = 20;
constexpr uint32_t BootStrapHoldMs = 150;

std::atomic<uint8_t> insomnia{0};

} // namespace

void rova_hal_power_reset(void) {
    host_power_reset();
}

void rova_hal_power_reset_917(bool to_dfu) {
    // Levels are set before the pins become outputs, so neither line starts with a stray low.
    rova_hal_gpio_write(&gpio_917_swo, true);
    rova_hal_gpio_write(&gpio_917_rst, true);
    rova_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    rova_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    // The co-processor samples its boot strap as it leaves reset.
    if(to_dfu) rova_hal_gpio_write(&gpio_917_swo, false);
    rova_hal_gpio_write(&gpio_917_rst, false);
    rova_delay_ms(ResetPulseMs);
    rova_hal_gpio_write(&gpio_917_rst, true);
    // The strap stays low past the reset's release; a DFU reset thus blocks for about 170 ms, a
    // normal one 20 ms.
    if(to_dfu) rova_delay_ms(BootStrapHoldMs);
    rova_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    rova_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

void rova_hal_power_insomnia_enter(void) {
    RovaHalCriticalSection critical;
    // Check and increment share the critical section: two callers at 254 could otherwise both pass
    // and wrap the count to 0.
    rova_check(insomnia.load() < UINT8_MAX);
    insomnia.fetch_add(1);
}

void rova_hal_power_insomnia_exit(void) {
    RovaHalCriticalSection critical;
    // An unmatched exit would wrap 0 to 255 and block sleep.
    rova_check(insomnia.load() > 0);
    insomnia.fetch_sub(1);
}

bool rova_hal_power_sleep_available(void) {
    return insomnia.load() == 0;
}
