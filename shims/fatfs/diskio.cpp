// The disk interface: every call goes to the block driver the board linked
// to the physical drive. Without one the drive is absent.
#include "diskio.h"

#include <mutex>

namespace {

std::mutex link_mutex;
const DiskioDriver* linked_driver = nullptr;
BYTE linked_lun = 0;

const DiskioDriver* driver_of(BYTE pdrv, BYTE& lun) {
    std::lock_guard lock(link_mutex);
    lun = linked_lun;
    return pdrv == 0 ? linked_driver : nullptr;
}

} // namespace

extern "C" {

// A board that links its own table replaces this one.
__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

BYTE disk_link_driver(BYTE pdrv, const DiskioDriver* driver, BYTE lun) {
    if(pdrv != 0 || driver == nullptr) return 1;
    std::lock_guard lock(link_mutex);
    linked_driver = driver;
    linked_lun = lun;
    return 0;
}

DSTATUS disk_initialize(BYTE pdrv) {
    BYTE lun = 0;
    const DiskioDriver* driver = driver_of(pdrv, lun);
    return driver ? driver->initialize(lun) : DSTATUS(STA_NOINIT | STA_NODISK);
}

DSTATUS disk_status(BYTE pdrv) {
    BYTE lun = 0;
    const DiskioDriver* driver = driver_of(pdrv, lun);
    return driver ? driver->status(lun) : DSTATUS(STA_NOINIT | STA_NODISK);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count) {
    BYTE lun = 0;
    const DiskioDriver* driver = driver_of(pdrv, lun);
    if(!driver) return RES_NOTRDY;
    if(!buff || count == 0) return RES_PARERR;
    return driver->read(lun, buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count) {
    BYTE lun = 0;
    const DiskioDriver* driver = driver_of(pdrv, lun);
    if(!driver) return RES_NOTRDY;
    if(!buff || count == 0) return RES_PARERR;
    return driver->write(lun, buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    BYTE lun = 0;
    const DiskioDriver* driver = driver_of(pdrv, lun);
    return driver ? driver->ioctl(lun, cmd, buff) : RES_NOTRDY;
}

} // extern "C"
