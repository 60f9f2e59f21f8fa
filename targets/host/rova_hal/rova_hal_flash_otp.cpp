// Programming the OTP area through the flash controller.
#include "rova_hal/rova_hal_flash_otp.h"

#include "peripherals/host_flash_options.h"

#include "peripherals/host_otp.h"

#include "rova/core/check.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr size_t QuadWord = 16;

// The controller's lock state; it comes out of reset locked.
bool flash_locked = true;
bool option_bytes_locked = true;

size_t area_offset(uint32_t address) {
    return address - ROVA_HAL_FLASH_OTP_BASE;
}

bool range_erased(size_t offset, size_t length) {
    const uint8_t* area = host_otp_area();
    // Whole 32-bit words, as the controller reads them.
    size_t first = offset & ~size_t(3);
    size_t end = std::min<size_t>((offset + length + 3) & ~size_t(3), ROVA_HAL_FLASH_OTP_SIZE);
    for(size_t i = first; i < end; i++)
        if(area[i] != 0xFF) return false;
    return true;
}

// Programs the quad words; a quad word that is not erased is the
// controller's programming error.
void program_quad_words(size_t offset, const uint8_t* data, size_t length) {
    host_otp_program_begin();
    for(size_t done = 0; done < length; done += QuadWord) {
        std::array<uint8_t, QuadWord> quad;
        quad.fill(0xFF);
        memcpy(quad.data(), data + done, std::min(QuadWord, length - done));
        if(!host_otp_program_quad(offset + done, quad.data())) rova_crash("Flash programming error");
    }
}

} // namespace

uint32_t rova_hal_flash_otp_get_block_address(RovaHalOtpBlock block) {
    rova_check(block >= RovaHalOtpBlockOtp1 && block <= RovaHalOtpBlockOtp4);
    return ROVA_HAL_FLASH_OTP_BASE + ROVA_HAL_FLASH_OTP_BLOCK_SIZE * (uint32_t(block) - 1);
}

const uint8_t* rova_hal_flash_otp_get_block_data(RovaHalOtpBlock block) {
    return host_otp_area() + area_offset(rova_hal_flash_otp_get_block_address(block));
}

bool rova_hal_flash_otp_program(RovaHalOtpBlock block, const void* data, size_t length) {
    return rova_hal_flash_program_otp_block(rova_hal_flash_otp_get_block_address(block), data, length);
}

bool rova_hal_flash_program_otp_block(uint32_t address, const void* data, size_t length) {
    rova_check(address >= ROVA_HAL_FLASH_OTP_BASE && address < ROVA_HAL_FLASH_OTP_BASE + ROVA_HAL_FLASH_OTP_SIZE);
    rova_check(address % QuadWord == 0);
    rova_check(length <= ROVA_HAL_FLASH_OTP_SIZE - area_offset(address));
    rova_check(data);
    size_t offset = area_offset(address);
    if(!range_erased(offset, length)) return false;

    __RovaCriticalInfo critical = __rova_critical_enter();
    rova_hal_flash_unlock();
    program_quad_words(offset, static_cast<const uint8_t*>(data), length);
    rova_hal_flash_lock();
    __rova_critical_exit(critical);
    // The file is written outside the critical section: it takes the heap.
    return host_otp_program_commit();
}

void rova_hal_flash_unlock(void) {
    rova_check(flash_locked);
    flash_locked = false;
}

void rova_hal_flash_lock(void) {
    flash_locked = true;
    option_bytes_locked = true;
}

void rova_hal_flash_ob_unlock(void) {
    rova_check(option_bytes_locked);
    option_bytes_locked = false;
}

void rova_hal_flash_init(void) {
    if(!(host_flash_options_read() & HostFlashOptionPa15Pupen)) return;
    // Once in a device's life: clear the PA15 pull-up, which also releases
    // the USB-C dead-battery pull-down, and let the reload reset the chip.
    rova_hal_flash_unlock();
    rova_hal_flash_ob_unlock();
    rova_check(host_flash_options_program(host_flash_options_read() & ~HostFlashOptionPa15Pupen));
    rova_hal_flash_lock();
    host_flash_options_reload();
}
