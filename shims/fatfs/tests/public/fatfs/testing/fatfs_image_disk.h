// A block device of the test's own: a sparse image file linked to physical
// drive 0, which can stop answering, fail its reads, or lose every write
// after a given number (a power cut).
#pragma once

#include "diskio.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

struct ImageDisk {
    int fd = -1;
    uint32_t sectors = 0;
    bool dead = false;
    bool fail_reads = false;
    long writes_left = -1; // -1: no limit
    long writes = 0;
};

inline ImageDisk& image_disk() {
    static ImageDisk disk;
    return disk;
}

inline DSTATUS image_status(BYTE) {
    const ImageDisk& d = image_disk();
    return d.fd < 0 ? STA_NOINIT | STA_NODISK : d.dead ? STA_NOINIT : 0;
}

inline DRESULT image_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    ImageDisk& d = image_disk();
    if(image_status(0)) return RES_NOTRDY;
    if(d.fail_reads || uint64_t(sector) + count > d.sectors) return RES_ERROR;
    const ssize_t got = pread(d.fd, buff, size_t(count) * 512, off_t(sector) * 512);
    return got == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}

inline DRESULT image_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    ImageDisk& d = image_disk();
    if(image_status(0)) return RES_NOTRDY;
    if(uint64_t(sector) + count > d.sectors) return RES_ERROR;
    d.writes++;
    if(d.writes_left == 0) return RES_ERROR;
    if(d.writes_left > 0) d.writes_left--;
    const ssize_t put = pwrite(d.fd, buff, size_t(count) * 512, off_t(sector) * 512);
    return put == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}

inline DRESULT image_ioctl(BYTE, BYTE cmd, void* buff) {
    if(image_status(0)) return RES_NOTRDY;
    switch(cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = image_disk().sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

inline DSTATUS image_initialize(BYTE lun) {
    return image_status(lun);
}

inline const DiskioDriver image_driver = {image_initialize, image_status, image_read, image_write, image_ioctl};

// Opens (creating when missing) the image of `sectors` and links it.
inline bool image_attach(const std::string& path, uint32_t sectors) {
    ImageDisk& d = image_disk();
    if(d.fd >= 0) close(d.fd);
    d = ImageDisk{};
    d.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(d.fd < 0 || ftruncate(d.fd, off_t(sectors) * 512) != 0) return false;
    d.sectors = sectors;
    return disk_link_driver(0, &image_driver, 0) == 0;
}

inline void image_detach() {
    ImageDisk& d = image_disk();
    if(d.fd >= 0) close(d.fd);
    d = ImageDisk{};
}
