// Fuzzes the FAT stand-in's path and name parsing: the input is a first
// byte choosing the calls and then paths separated by newlines, as firmware
// code hands them on from outside (archives, HTTP, the shell). Whatever the
// path, nothing may appear beside the card's directory on the host, and
// every call returns one of FatFs's result codes.
#include "ff.h"
#include "fatfs/ff_host.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path outer_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "ovrelta-fatfs-fuzz-XXXXXX").string();
        if(!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

void check(FRESULT result) {
    if(unsigned(result) > unsigned(FR_INVALID_PARAMETER)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FATFS volumes[2];
    static bool ready = [] {
        if(!ff_host_card_insert((outer_dir() / "card").string(), 2048, 4096)) return false;
        return f_mount(&volumes[0], "0:/", 1) == FR_OK && f_mount(&volumes[1], "1:/", 1) == FR_OK;
    }();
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
    // Only the card's own directory may exist beside it.
    for(const auto& entry : fs::directory_iterator(outer_dir()))
        if(entry.path().filename() != "card") std::abort();
    for(const auto& entry : fs::directory_iterator(outer_dir() / "card"))
        if(entry.path().filename() != "bkp" && entry.path().filename() != "ext" && entry.path().filename() != "card")
            std::abort();
    // Keep the card small from run to run.
    for(const char* root : {"0:/", "1:/"}) {
        DIR dir;
        FILINFO info;
        if(f_opendir(&dir, root) != FR_OK) continue;
        std::vector<std::string> names;
        while(f_readdir(&dir, &info) == FR_OK && info.fname[0])
            names.push_back(std::string(root) + info.fname);
        f_closedir(&dir);
        for(const std::string& name : names)
            if(f_unlink(name.c_str()) != FR_OK) {
                std::error_code ignored;
                fs::remove_all(outer_dir() / "card" / (root[0] == '0' ? "bkp" : "ext") / name.substr(3), ignored);
            }
    }
    return 0;
}
