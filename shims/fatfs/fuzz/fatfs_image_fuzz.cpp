// Fuzzes the file system's reading of a volume: the input changes bytes of
// a small formatted image with files on it (pairs of a 24-bit offset and a
// byte; the first input byte picks FAT or exFAT), and the volume is then
// mounted, walked, read and written. Nothing may crash or hang, and every
// call returns one of FatFs's result codes.
#include "diskio.h"
#include "ff.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs FatFs against a 2 MiB disk held in memory. On the first call the driver is linked and two
// images, FAT and exFAT, are built through it and kept as templates. Later steps work on the
// shared `disk`: a template is copied in, the input's bytes are patched over it, and then the
// volume is mounted and used. Result codes outside FatFs's range abort the process, while ordinary
// errors are accepted.
constexpr uint32_t kSectors = 4096;
std::vector<uint8_t> disk(size_t(kSectors) * 512);

DSTATUS status(BYTE) {
    return 0;
}
DRESULT read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    // The sum is taken in 64 bits so that a huge sector number from a damaged image can't wrap
    // round and pass the bound.
    if(uint64_t(sector) + count > kSectors) return RES_ERROR;
    std::memcpy(buff, disk.data() + size_t(sector) * 512, size_t(count) * 512);
    return RES_OK;
}
DRESULT write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if(uint64_t(sector) + count > kSectors) return RES_ERROR;
    std::memcpy(disk.data() + size_t(sector) * 512, buff, size_t(count) * 512);
    return RES_OK;
}
DRESULT ioctl(BYTE, BYTE cmd, void* buff) {
    if(cmd == GET_SECTOR_COUNT) *static_cast<DWORD*>(buff) = kSectors;
    return cmd <= GET_BLOCK_SIZE ? RES_OK : RES_PARERR;
}
const DiskioDriver driver = {status, status, read, write, ioctl};

void check(FRESULT result) {
    if(unsigned(result) > unsigned(FR_INVALID_PARAMETER)) std::abort();
}

std::vector<uint8_t> formatted(BYTE opt) {
    FATFS fs{};
    uint8_t work[512];
    if(f_mkfs("0:", opt, 0, work, sizeof(work)) != FR_OK || f_mount(&fs, "0:", 1) != FR_OK) std::abort();
    f_mkdir("0:/dir");
    for(int i = 0; i < 12; i++) {
        FIL file;
        const std::string path = "0:/dir/a long file name " + std::to_string(i);
        if(f_open(&file, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) std::abort();
        UINT written = 0;
        // Sizes run from 0 bytes for file 0 to 7700 for file 11, so the image holds an empty file
        // as well as longer ones.
        const std::string bytes(size_t(700 * i), char('a' + i));
        f_write(&file, bytes.data(), UINT(bytes.size()), &written);
        f_close(&file);
    }
    f_setlabel("0:FUZZ");
    // FatFs keeps a pointer to the mounted FATFS, so the local one must be unregistered before it
    // goes out of scope.
    f_mount(nullptr, "0:", 0);
    return disk;
}

void walk(const std::string& path, int depth) {
    DIR dir;
    FILINFO info;
    // Damaged directories can point back at themselves; the depth limit, with the 64 entries taken
    // per directory, keeps the walk finite.
    if(depth > 3 || f_opendir(&dir, path.c_str()) != FR_OK) return;
    std::vector<std::string> names;
    for(int i = 0; i < 64 && f_readdir(&dir, &info) == FR_OK && info.fname[0]; i++)
        names.push_back(path + "/" + info.fname);
    f_closedir(&dir);
    for(const std::string& name : names) {
        FIL file;
        // f_open() refuses directories, so a failed open is tried as a directory; if it isn't one,
        // walk() returns at once.
        if(f_open(&file, name.c_str(), FA_READ | FA_WRITE) == FR_OK) {
            std::vector<uint8_t> buffer(9000);
            UINT done = 0;
            check(f_read(&file, buffer.data(), UINT(buffer.size()), &done));
            // The write starts where the read stopped; on an undamaged file, which is shorter than
            // the 9000-byte buffer, that is its end, so the file grows.
            check(f_write(&file, buffer.data(), 600, &done));
            f_close(&file);
        } else {
            walk(name, depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool linked = [] {
        VolToPart[0] = {0, 0};
        return disk_link_driver(0, &driver, 0) == 0;
    }();
    // This must come after the driver is linked, since formatted() goes through drive 0. Each call
    // returns a copy of `disk`, so the exFAT format doesn't touch the FAT template.
    static const std::vector<uint8_t> images[2] = {formatted(FM_FAT), formatted(FM_EXFAT)};
    if(!linked || size == 0) return 0;
    disk = images[data[0] & 1];
    for(size_t i = 1; i + 4 <= size; i += 4) {
        // Bytes 10 02 00 FF set offset 0x210 to 0xFF; larger offsets wrap at the disk's size, and
        // a tail shorter than four bytes is ignored.
        const size_t offset = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16) % disk.size();
        disk[offset] = data[i + 3];
    }
    FATFS fs{};
    check(f_mount(&fs, "0:", 1));
    walk("0:", 0);
    check(f_mkdir("0:/dir/new"));
    check(f_unlink("0:/dir/a long file name 3"));
    check(f_rename("0:/dir/a long file name 5", "0:/moved"));
    DWORD free_clusters = 0;
    FATFS* out = nullptr;
    check(f_getfree("0:", &free_clusters, &out));
    char label[34];
    check(f_getlabel("0:", label, nullptr));
    f_mount(nullptr, "0:", 0);
    return 0;
}
