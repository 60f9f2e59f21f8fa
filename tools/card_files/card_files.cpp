// ovrelta-card: lists, reads and writes the files on a storage-card image
// (a state directory's "card.img"), through the same file system the
// firmware uses, while the device is off.
//
//   ovrelta-card IMAGE|STATE_DIR ls PATH      entries, "d" or "-" and a size
//   ovrelta-card IMAGE|STATE_DIR cat PATH     the file to standard output
//   ovrelta-card IMAGE|STATE_DIR put PATH     standard input into the file
//   ovrelta-card IMAGE|STATE_DIR mkdir PATH   the directory and its parents
//   ovrelta-card IMAGE|STATE_DIR rm PATH      a file or a whole directory
//   ovrelta-card IMAGE|STATE_DIR stat PATH    "d" or "-" and a size
//   ovrelta-card IMAGE|STATE_DIR mv PATH NEW  a rename within a partition
//   ovrelta-card IMAGE|STATE_DIR new [MIB]    a new card as the board fits
//                                             one, its user partition MIB
//                                             (default 1024), with the
//                                             factory contents
//
// PATH is a device path: "/bkp/..." (the backup partition) or "/ext/..."
// (the user partition).
#include "card_image/card_image.h"
#include "fatfs/image_disk.h"
#include "ff.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int fail(const std::string& what, FRESULT res) {
    fprintf(stderr, "ovrelta-card: %s: %s\n", what.c_str(), card_image::result_text(res));
    return 1;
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

int stat_entry(const std::string& path) {
    FILINFO info;
    const FRESULT res = f_stat(path.c_str(), &info);
    if(res != FR_OK) return fail(path, res);
    printf("%c %llu\n", (info.fattrib & AM_DIR) ? 'd' : '-', (unsigned long long)info.fsize);
    return 0;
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

// Any failure below has been told already.
int report(bool ok, const std::string& error) {
    if(!ok) fprintf(stderr, "ovrelta-card: %s\n", error.c_str());
    return ok ? 0 : 1;
}

int usage() {
    fprintf(stderr, "usage: ovrelta-card IMAGE|STATE_DIR ls|stat|cat|put|mkdir|rm /bkp/...|/ext/...\n"
                    "       ovrelta-card IMAGE|STATE_DIR mv /ext/... /ext/...\n"
                    "       ovrelta-card IMAGE|STATE_DIR new [MIB]\n");
    return 2;
}

// The same card the board fits into a device that has none.
int make_new(const std::string& image, const char* mib_text) {
    char* end = nullptr;
    const unsigned long mib = mib_text ? strtoul(mib_text, &end, 10) : 1024;
    if(mib_text && (*end || mib < 16 || mib > 1048576)) return usage();
    std::string error;
    if(!card_image::make_card(image, card_image::BackupSectors + uint64_t(mib) * card_image::SectorsPerMib, error) ||
       !card_image::install_factory_contents(image, OVRELTA_FACTORY_DIR, error)) {
        fprintf(stderr, "ovrelta-card: %s: %s\n", image.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if(argc < 3) return usage();
    std::string image = argv[1];
    struct stat st {};
    if(stat(image.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) image += "/card.img";
    const std::string command = argv[2];
    if(command == "new") return argc <= 4 ? make_new(image, argc == 4 ? argv[3] : nullptr) : usage();
    if(argc != (command == "mv" ? 5 : 4)) return usage();
    const auto drive_path = [](const char* device_path) {
        std::string path = card_image::drive_path(device_path);
        while(path.size() > 3 && path.back() == '/')
            path.pop_back();
        return path;
    };
    const std::string path = drive_path(argv[3]);
    if(path.empty()) return usage();
    const std::string target = command == "mv" ? drive_path(argv[4]) : "";
    // Within one partition, and never a whole one.
    if(command == "mv" && (target.empty() || target[0] != path[0] || path.size() <= 3 || target.size() <= 3))
        return usage();
    const bool writes = command == "put" || command == "mkdir" || command == "rm" || command == "mv";
    std::string error;
    if(!fatfs_image::attach(image, {.writable = writes, .durable = true}, error)) {
        fprintf(stderr, "ovrelta-card: %s\n", error.c_str());
        return 1;
    }
    static FATFS volumes[2];
    FRESULT res = f_mount(&volumes[path[0] - '0'], path.substr(0, 2).c_str(), 1);
    if(res != FR_OK) return fail(std::string(argv[3]).substr(0, 4), res);
    if(command == "ls") return list(path);
    if(command == "stat") return stat_entry(path);
    if(command == "mv") {
        res = f_rename(path.c_str(), target.c_str());
        return res == FR_OK ? 0 : fail(path, res);
    }
    if(command == "cat") return cat(path);
    if(command == "put") return put(path);
    if(command == "mkdir") return report(card_image::make_dirs(path, error), error);
    // Not a whole partition.
    if(command == "rm" && path.size() > 3) return report(card_image::remove_tree(path, error), error);
    return usage();
}
