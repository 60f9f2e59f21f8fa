/*
 * The flash controller's one-time-programmable area: four 128-byte blocks
 * from 0x0BFA0000, each holding one factory record, written once per 16-byte
 * quad word. Addresses are the chip's bus addresses.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ROVA_HAL_FLASH_OTP_BASE 0x0BFA0000u
#define ROVA_HAL_FLASH_OTP_SIZE 512u
#define ROVA_HAL_FLASH_OTP_BLOCK_SIZE 0x80u
#define ROVA_HAL_FLASH_OTP_MAGIC 0x3713u

typedef enum {
    RovaHalOtpBlockOtp1 = 1,
    RovaHalOtpBlockOtp2 = 2,
    RovaHalOtpBlockOtp3 = 3,
    RovaHalOtpBlockOtp4 = 4,
} RovaHalOtpBlock;

typedef struct __attribute__((packed)) {
    uint16_t magic; /* ROVA_HAL_FLASH_OTP_MAGIC */
    uint8_t index;  /* the block number */
    uint8_t version;
} RovaHalFlashOtpHeader;

/* The start of `block`; any other value crashes. Any context. */
uint32_t rova_hal_flash_otp_get_block_address(RovaHalOtpBlock block);
/* Where the block's 128 bytes can be read on this board (the area is not
 * mapped at its bus address here). Any context. */
const uint8_t* rova_hal_flash_otp_get_block_data(RovaHalOtpBlock block);

/* Programs `data` at the start of `block`. */
bool rova_hal_flash_otp_program(RovaHalOtpBlock block, const void* data, size_t length);
/* Programs `length` bytes at `address`, a 16-byte aligned address inside the
 * area whose range ends inside it (else crash); the last quad word is padded
 * with 0xFF. False without writing when a word of the range is not erased.
 * Threads only; holds a critical section while the controller programs. */
bool rova_hal_flash_program_otp_block(uint32_t address, const void* data, size_t length);

/* Key sequences of the controller; unlocking an unlocked controller
 * crashes. */
void rova_hal_flash_unlock(void);
void rova_hal_flash_lock(void);
void rova_hal_flash_ob_unlock(void);

/* On "Init": clears the option bit PA15_PUPEN when it is set, which reloads
 * the option bytes and so resets the MCU; later boots find it clear. */
void rova_hal_flash_init(void);

#ifdef __cplusplus
}
#endif
