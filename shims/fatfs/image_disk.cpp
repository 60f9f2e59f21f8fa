// A card image as drive 0's block device.
#include "fatfs/image_disk.h"

#include "diskio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fatfs_image {
namespace {

// Serves FatFs's block calls for drive 0 from an image file, 512 bytes to a sector. attach()
// opens, locks and if need be sizes the file, fills the single shared `disk` and links the driver;
// the driver's calls then work on that state until detach() closes it. A negative descriptor means
// nothing is attached. The fault settings in the same state let a caller make reads, writes or the
// whole drive fail.
struct Disk {
    int fd = -1;
    uint32_t sectors = 0;
    bool writable = false;
    bool durable = false;
    Faults faults;
};

Disk disk;

DSTATUS status(BYTE) {
    if(disk.fd < 0) return STA_NOINIT | STA_NODISK;
    if(disk.faults.dead) return STA_NOINIT;
    return disk.writable ? 0 : STA_PROTECT;
}

DRESULT read_blocks(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if(disk.fd < 0 || disk.faults.dead) return RES_NOTRDY;
    if(disk.faults.fail_reads || uint64_t(sector) + count > disk.sectors) return RES_ERROR;
    const size_t size = size_t(count) * 512;
    const ssize_t got = pread(disk.fd, buff, size, off_t(sector) * 512);
    return got == ssize_t(size) ? RES_OK : RES_ERROR;
}

DRESULT write_blocks(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if(disk.fd < 0 || disk.faults.dead) return RES_NOTRDY;
    if(!disk.writable) return RES_WRPRT;
    if(uint64_t(sector) + count > disk.sectors) return RES_ERROR;
    disk.faults.writes++;
    // Zero fails the write, a positive count is used up, and a negative one sets no limit: with 2,
    // two writes go through and the third returns RES_ERROR. The `writes` counter above includes
    // the refused ones.
    if(disk.faults.writes_left == 0) return RES_ERROR;
    if(disk.faults.writes_left > 0) disk.faults.writes_left--;
    const size_t size = size_t(count) * 512;
    const ssize_t put = pwrite(disk.fd, buff, size, off_t(sector) * 512);
    return put == ssize_t(size) ? RES_OK : RES_ERROR;
}

DRESULT control(BYTE, BYTE cmd, void* buff) {
    if(disk.fd < 0 || disk.faults.dead) return RES_NOTRDY;
    switch(cmd) {
    case CTRL_SYNC:
        // Without `durable`, or on a read-only image, a sync succeeds without touching the host's
        // disk.
        return !disk.durable || !disk.writable || fdatasync(disk.fd) == 0 ? RES_OK : RES_ERROR;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = disk.sectors;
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

const DiskioDriver driver = {status, status, read_blocks, write_blocks, control};

} // namespace

bool attach(const std::string& path, const AttachOptions& options, std::string& error) {
    // The old image is let go first, so a failed attach leaves nothing attached.
    detach();
    int flags = (options.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if(options.writable && options.new_sectors) flags |= O_CREAT;
    const int fd = open(path.c_str(), flags, 0644);
    struct stat st {};
    if(fd < 0 || fstat(fd, &st) != 0) {
        // The reason is read before close(), which may change errno.
        error = path + ": " + strerror(errno);
        if(fd >= 0) close(fd);
        return false;
    }
    // One writer at a time: another tool's run waits here.
    if(flock(fd, options.writable ? LOCK_EX : LOCK_SH) != 0) {
        error = path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    // An image that already has contents keeps its length; new_sectors sizes an empty file alone.
    if(st.st_size == 0 && options.new_sectors) {
        if(ftruncate(fd, off_t(options.new_sectors * 512)) != 0) {
            error = path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        st.st_size = off_t(options.new_sectors * 512);
    }
    disk.fd = fd;
    // A partial last sector is dropped, so 1000 bytes give 1 sector, and the count is capped to
    // fit 32 bits.
    disk.sectors = uint32_t(std::min<uint64_t>(uint64_t(st.st_size) / 512, UINT32_MAX));
    disk.writable = options.writable;
    disk.durable = options.durable;
    disk.faults = {};
    disk_link_driver(0, &driver, 0);
    return true;
}

void detach() {
    // Closing the descriptor also gives up the lock taken in attach().
    if(disk.fd >= 0) close(disk.fd);
    disk = Disk{};
}

bool attached() {
    return disk.fd >= 0;
}

uint32_t sectors() {
    return disk.sectors;
}

// The reference is to live state that attach() and detach() reset, so faults have to be set after
// attaching.
Faults& faults() {
    return disk.faults;
}

} // namespace fatfs_image
