// The card's disk driver for FatFs: physical drive 0 is the card, its two
// volumes the card's first two partitions.
#include "rova_hal/rova_hal_sdmmc.h"
#include "rova_hal_sdmmc_internal.h"

#include "ff.h"
#include "rova/core/check.h"

namespace {

// FatFs's own time-out for a block transfer.
constexpr uint32_t TransferTimeoutMs = 10000;

DSTATUS sd_initialize(BYTE) {
    // rova_hal_sdmmc_init_card has set the card up.
    return 0;
}

DSTATUS sd_status(BYTE) {
    return rova_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT sd_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    // The driver takes any buffer: an unaligned one goes through its bounce
    // buffer, which is why the pointer may be cast.
    return rova_hal_sdmmc_read_blocks(reinterpret_cast<uint32_t*>(buff), sector, count, TransferTimeoutMs) ==
                   RovaHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

DRESULT sd_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    return rova_hal_sdmmc_write_blocks(reinterpret_cast<const uint32_t*>(buff), sector, count, TransferTimeoutMs) ==
                   RovaHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

DRESULT sd_ioctl(BYTE, BYTE cmd, void* buff) {
    if(!rova_hal_sd_alive()) return RES_NOTRDY;
    RovaHalSdInfo info{};
    switch(cmd) {
    case CTRL_SYNC:
        // Every write has been programmed when it returns.
        return RES_OK;
    case GET_SECTOR_COUNT:
    case GET_SECTOR_SIZE:
    case GET_BLOCK_SIZE:
        if(rova_hal_sdmmc_get_card_info(&info) != RovaHalSdErrorNone) return RES_NOTRDY;
        break;
    default:
        return RES_PARERR;
    }
    if(cmd == GET_SECTOR_COUNT)
        *static_cast<DWORD*>(buff) = info.logical_block_count;
    else if(cmd == GET_SECTOR_SIZE)
        *static_cast<WORD*>(buff) = WORD(info.logical_block_size);
    else
        *static_cast<DWORD*>(buff) = info.logical_block_size;
    return RES_OK;
}

} // namespace

extern "C" const DiskioDriver sd_fatfs_driver = {sd_initialize, sd_status, sd_read, sd_write, sd_ioctl};

#ifdef FF_MULTI_PARTITION
// FatFs volume n is partition n + 1 of the card.
extern "C" PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};
#endif

void fatfs_init(char* path, uint8_t logical_unit_number) {
    rova_check(path);
    rova_check(logical_unit_number < 2);
    rova_check(disk_link_driver(0, &sd_fatfs_driver, logical_unit_number) == 0);
    path[0] = char('0' + logical_unit_number);
    path[1] = ':';
    path[2] = '/';
    path[3] = 0;
}
