// ovrelta-card: lists, reads and writes the files on a storage-card image
// (a state directory's "card.img"), through the same file system the
// firmware uses, while the device is off.
//
//   ovrelta-card IMAGE|STATE_DIR ls PATH      entries, "d" or "-" and a size
//   ovrelta-card IMAGE|STATE_DIR cat PATH     the file to standard output
//   ovrelta-card IMAGE|STATE_DIR put PATH     standard input into the file
//   ovrelta-card IMAGE|STATE_DIR mkdir PATH   the directory and its parents
//   ovrelta-card IMAGE|STATE_DIR rm PATH      a file or a whole directory
//
// PATH is a device path: "/bkp/..." (the backup partition) or "/ext/..."
// (the user partition).
#include "diskio.h"
#include "ff.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int image_fd = -1;
uint32_t image_sectors = 0;

DSTATUS status(BYTE) {
    return image_fd < 0 ? STA_NOINIT : 0;
}
DRESULT read_blocks(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if(uint64_t(sector) + count > image_sectors) return RES_ERROR;
    return pread(image_fd, buff, size_t(count) * 512, off_t(sector) * 512) == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}
DRESULT write_blocks(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if(uint64_t(sector) + count > image_sectors) return RES_ERROR;
    return pwrite(image_fd, buff, size_t(count) * 512, off_t(sector) * 512) == ssize_t(count) * 512 ? RES_OK
                                                                                                    : RES_ERROR;
}
DRESULT control(BYTE, BYTE cmd, void* buff) {
    switch(cmd) {
    case CTRL_SYNC:
        return fdatasync(image_fd) == 0 ? RES_OK : RES_ERROR;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = image_sectors;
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
const DiskioDriver image_driver = {status, status, read_blocks, write_blocks, control};

const char* describe(FRESULT res) {
    static const char* const texts[] = {
        "ok",           "disk error",        "internal error",      "not ready",
        "no such file", "no such directory", "invalid name",        "denied",
        "exists",       "invalid object",    "write protected",     "invalid drive",
        "not enabled",  "no file system",    "format aborted",      "timeout",
        "locked",       "out of memory",     "too many open files", "invalid parameter"};
    return unsigned(res) < sizeof(texts) / sizeof(texts[0]) ? texts[res] : "unknown error";
}

int fail(const std::string& what, FRESULT res) {
    fprintf(stderr, "ovrelta-card: %s: %s\n", what.c_str(), describe(res));
    return 1;
}

// "/ext/a/b" -> "1:/a/b"; empty when the path names no partition.
std::string drive_path(std::string_view path) {
    for(const auto& [prefix, drive] : {std::pair{"/bkp", "0:"}, std::pair{"/ext", "1:"}}) {
        const std::string_view p(prefix);
        if(path.substr(0, p.size()) == p && (path.size() == p.size() || path[p.size()] == '/'))
            return std::string(drive) + "/" + std::string(path.substr(std::min(path.size(), p.size() + 1)));
    }
    return {};
}

int list(const std::string& path) {
    DIR dir;
    FRESULT res = f_opendir(&dir, path.c_str());
    if(res != FR_OK) return fail(path, res);
    FILINFO info;
    while((res = f_readdir(&dir, &info)) == FR_OK && info.fname[0])
        printf("%c %12llu %s\n", (info.fattrib & AM_DIR) ? 'd' : '-', (unsigned long long)info.fsize, info.fname);
    f_closedir(&dir);
    return res == FR_OK ? 0 : fail(path, res);
}

int cat(const std::string& path) {
    FIL file;
    FRESULT res = f_open(&file, path.c_str(), FA_READ);
    if(res != FR_OK) return fail(path, res);
    std::vector<uint8_t> buffer(64 * 1024);
    UINT got = 0;
    while((res = f_read(&file, buffer.data(), UINT(buffer.size()), &got)) == FR_OK && got > 0)
        if(fwrite(buffer.data(), 1, got, stdout) != got) break;
    f_close(&file);
    return res == FR_OK ? 0 : fail(path, res);
}

int put(const std::string& path) {
    FIL file;
    FRESULT res = f_open(&file, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if(res != FR_OK) return fail(path, res);
    std::vector<uint8_t> buffer(64 * 1024);
    size_t got = 0;
    while(res == FR_OK && (got = fread(buffer.data(), 1, buffer.size(), stdin)) > 0) {
        UINT written = 0;
        res = f_write(&file, buffer.data(), UINT(got), &written);
        if(res == FR_OK && written != got) {
            f_close(&file);
            fprintf(stderr, "ovrelta-card: %s: the partition is full\n", path.c_str());
            return 1;
        }
    }
    const FRESULT closed = f_close(&file);
    return res != FR_OK ? fail(path, res) : closed != FR_OK ? fail(path, closed) : 0;
}

int make_path(const std::string& path) {
    for(size_t at = path.find('/', 3);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        const FRESULT res = f_mkdir(prefix.c_str());
        if(res != FR_OK && res != FR_EXIST) return fail(prefix, res);
        if(at == std::string::npos) return 0;
    }
}

FRESULT remove_tree(const std::string& path) {
    FILINFO info;
    FRESULT res = f_stat(path.c_str(), &info);
    if(res != FR_OK) return res;
    if(info.fattrib & AM_DIR) {
        std::vector<std::string> names;
        DIR dir;
        if((res = f_opendir(&dir, path.c_str())) != FR_OK) return res;
        while((res = f_readdir(&dir, &info)) == FR_OK && info.fname[0])
            names.push_back(path + "/" + info.fname);
        f_closedir(&dir);
        for(const std::string& name : names)
            if(res == FR_OK) res = remove_tree(name);
        if(res != FR_OK) return res;
    }
    return f_unlink(path.c_str());
}

int usage() {
    fprintf(stderr, "usage: ovrelta-card IMAGE|STATE_DIR ls|cat|put|mkdir|rm /bkp/...|/ext/...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 4) return usage();
    std::string image = argv[1];
    struct stat st {};
    if(stat(image.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) image += "/card.img";
    const std::string command = argv[2];
    std::string path = drive_path(argv[3]);
    while(path.size() > 3 && path.back() == '/')
        path.pop_back();
    if(path.empty()) return usage();
    const bool writes = command == "put" || command == "mkdir" || command == "rm";
    image_fd = open(image.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if(image_fd < 0 || fstat(image_fd, &st) != 0) {
        fprintf(stderr, "ovrelta-card: %s: %s\n", image.c_str(), strerror(errno));
        return 1;
    }
    // one writer at a time: another tool run waits here
    if(flock(image_fd, writes ? LOCK_EX : LOCK_SH) != 0) return 1;
    image_sectors = uint32_t(std::min<uint64_t>(uint64_t(st.st_size) / 512, UINT32_MAX));
    disk_link_driver(0, &image_driver, 0);
    static FATFS volumes[2];
    FRESULT res = f_mount(&volumes[path[0] - '0'], path.substr(0, 2).c_str(), 1);
    if(res != FR_OK) return fail(std::string(argv[3]).substr(0, 4), res);
    if(command == "ls") return list(path);
    if(command == "cat") return cat(path);
    if(command == "put") return put(path);
    if(command == "mkdir") return make_path(path);
    if(command == "rm") {
        if(path.size() <= 3) return usage(); // not a whole partition
        res = remove_tree(path);
        return res == FR_OK ? 0 : fail(argv[3], res);
    }
    return usage();
}
