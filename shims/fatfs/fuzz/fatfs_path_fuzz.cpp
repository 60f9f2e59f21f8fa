// Fuzzes the file system's path and name parsing: the input is a first byte
// choosing the calls and then paths separated by newlines, as firmware code
// hands them on from outside (archives, HTTP, the shell). Whatever the path,
// every call returns one of FatFs's result codes and nothing changes on the
// other partition.
#include "ff.h"
#include "fatfs/image_disk.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void check(FRESULT result) {
    if(unsigned(result) > unsigned(FR_INVALID_PARAMETER)) std::abort();
}

// A card of two small exFAT partitions in a scratch image, with one file on
// the backup partition that no path of the user partition may reach.
bool make_card(FATFS (&volumes)[2]) {
    std::string pattern = (fs::temp_directory_path() / "ovrelta-fatfs-fuzz-XXXXXX").string();
    if(!mkdtemp(pattern.data())) return false;
    const std::string image = pattern + "/card.img";
    std::string error;
    if(!fatfs_image::attach(image, {.writable = true, .new_sectors = 16384}, error)) return false;
    // The scratch directory goes with the process; the image stays open.
    unlink(image.c_str());
    rmdir(pattern.c_str());
    std::array<uint8_t, 512> work{};
    const DWORD table[4] = {4096, 12288, 0, 0};
    if(f_fdisk(0, table, work.data()) != FR_OK) return false;
    for(const char* drive : {"0:", "1:"})
        if(f_mkfs(drive, FM_EXFAT, 0, work.data(), UINT(work.size())) != FR_OK) return false;
    if(f_mount(&volumes[0], "0:/", 1) != FR_OK || f_mount(&volumes[1], "1:/", 1) != FR_OK) return false;
    FIL file;
    UINT written = 0;
    return f_open(&file, "0:/secret", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK &&
           f_write(&file, "bkp", 3, &written) == FR_OK && f_close(&file) == FR_OK;
}

void remove_tree(const std::string& path) {
    DIR dir;
    FILINFO info;
    if(f_opendir(&dir, path.c_str()) == FR_OK) {
        std::vector<std::string> names;
        while(f_readdir(&dir, &info) == FR_OK && info.fname[0])
            names.push_back(path + "/" + info.fname);
        f_closedir(&dir);
        for(const std::string& name : names)
            remove_tree(name);
    }
    f_unlink(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FATFS volumes[2];
    static bool ready = make_card(volumes);
    if(!ready || size == 0) return 0;
    const uint8_t calls = data[0];
    std::vector<std::string> paths(1);
    for(size_t i = 1; i < size && paths.size() <= 4; i++) {
        if(data[i] == '\n')
            paths.emplace_back();
        else
            paths.back() += char(data[i]);
    }
    for(const std::string& path : paths) {
        FIL file;
        FILINFO info;
        DIR dir;
        if(calls & 1) {
            check(f_open(&file, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS));
            if(file.obj.fs) {
                UINT written = 0;
                f_write(&file, "x", 1, &written);
                f_close(&file);
            }
        }
        if(calls & 2) check(f_mkdir(path.c_str()));
        check(f_stat(path.c_str(), &info));
        if(f_opendir(&dir, path.c_str()) == FR_OK) {
            while(f_readdir(&dir, &info) == FR_OK && info.fname[0]) {
            }
            f_closedir(&dir);
        }
        if(calls & 8) check(f_unlink(path.c_str()));
    }
    // The backup partition's file is as it was, unless a path named that
    // partition itself.
    bool names_backup = false;
    for(const std::string& path : paths)
        names_backup = names_backup || path.find("0:") != std::string::npos;
    if(!names_backup) {
        FIL file;
        char bytes[8] = {};
        UINT read = 0;
        if(f_open(&file, "0:/secret", FA_READ) != FR_OK) std::abort();
        f_read(&file, bytes, sizeof(bytes), &read);
        f_close(&file);
        if(read != 3 || memcmp(bytes, "bkp", 3) != 0) std::abort();
    }
    // Keep the card small from run to run.
    DIR dir;
    FILINFO info;
    std::vector<std::string> names;
    if(f_opendir(&dir, "1:/") == FR_OK) {
        while(f_readdir(&dir, &info) == FR_OK && info.fname[0])
            names.push_back(std::string("1:/") + info.fname);
        f_closedir(&dir);
    }
    for(const std::string& name : names)
        remove_tree(name);
    return 0;
}
