// The hardware layer's set-up, in the order the device brings itself up.
// Steps of chips and buses that the board does not model yet are absent.
#include "rova_hal/rova_hal.h"

#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_cortex.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_flash_otp.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_i2c.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova_hal/rova_hal_mpu.h"
#include "rova_hal/rova_hal_nvm.h"
#include "rova_hal_os.h"
#include "rova_hal/rova_hal_random.h"
#include "rova_hal/rova_hal_rtc.h"
#include "rova_hal/rova_hal_sai.h"
#include "rova_hal/rova_hal_sdmmc.h"
#include "rova_hal/rova_hal_serial_control.h"
#include "rova_hal/rova_hal_spi.h"
#include "rova_hal/rova_hal_usb.h"
#include "rova_hal/rova_hal_version.h"

void rova_hal_init_early(void) {
    rova_hal_cortex_init_early();
    rova_hal_mpu_init_early();
    rova_hal_clock_init_early();
    rova_hal_bus_init_early();
    rova_hal_dma_init_early();
    rova_hal_resources_init_early();
    rova_hal_os_init();
    rova_hal_spi_config_init_early();
    rova_hal_i2c_init_early();
    rova_hal_rtc_init_early();
    rova_hal_nvm_init_early();
    rova_hal_version_init();
}

void rova_hal_init(void) {
    rova_hal_clock_init();
    rova_hal_serial_control_init();
    rova_hal_nvm_init();
    rova_hal_sdmmc_init(false);
    rova_hal_random_init();
    rova_hal_rtc_init();
    rova_hal_interrupt_init();
    rova_hal_flash_init();
    rova_hal_spi_config_init();
    rova_hal_i2c_init();
    // A failure is logged; the device runs on without the USB adapter.
    rova_hal_usb_init();
    // A failure is logged; the device runs on without sound.
    rova_hal_sai_init();
}

void rova_hal_deinit_early(void) {
    rova_hal_i2c_deinit_early();
    rova_hal_bus_deinit_early();
    rova_hal_dma_deinit_early();
    rova_hal_resources_deinit_early();
}
