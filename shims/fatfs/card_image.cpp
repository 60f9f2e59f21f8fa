// A new card on the host, written through the firmware's file system.
#include "card_image/card_image.h"

#include "fatfs/image_disk.h"

#include "diskio.h"
#include "ff.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <iterator>
#include <vector>

namespace card_image {
namespace {

namespace fs = std::filesystem;

// Sectors of 512 bytes, so 1 MiB. f_fdisk puts the first partition there on a device of at least
// 0x10000 sectors, and make_card uses it to tell whether the second partition gets any room.
constexpr uint32_t PartitionStart = 2048;

std::string failed(const std::string& what, FRESULT result) {
    return what + ": " + result_text(result);
}

// Streams the host file over in chunks of 64 KiB. Without `replace` the target is opened with
// FA_CREATE_NEW, so a file that is already on the card answers FR_EXIST; that counts as success
// and its content stays as it is.
bool copy_file(const fs::path& from, const std::string& to, bool replace, std::string& error) {
    FIL file;
    FRESULT result = f_open(&file, to.c_str(), FA_WRITE | (replace ? FA_CREATE_ALWAYS : FA_CREATE_NEW));
    if(result == FR_EXIST && !replace) return true;
    if(result != FR_OK) {
        error = failed(to, result);
        return false;
    }
    std::ifstream in(from, std::ios::binary);
    std::vector<char> chunk(64 * 1024);
    while(result == FR_OK && in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const UINT got = UINT(in.gcount());
        if(got == 0) break;
        UINT written = 0;
        result = f_write(&file, chunk.data(), got, &written);
        // f_write reports a full volume as FR_OK with a short count, so the count has to be
        // compared as well as the result.
        if(result == FR_OK && written != got) {
            f_close(&file);
            error = to + ": the partition is full";
            return false;
        }
    }
    // The file is closed after a failed write too, which releases the open object. The first error
    // is the one reported; the result of closing counts when the writes went well, since closing
    // is what stores the size in the directory entry.
    const FRESULT closed = f_close(&file);
    if(result == FR_OK) result = closed;
    if(result != FR_OK) {
        error = failed(to, result);
        return false;
    }
    // An ordinary end of file sets eofbit and failbit but not badbit, so only a read error on the
    // host ends up here.
    if(in.bad()) {
        error = from.string() + ": cannot be read";
        return false;
    }
    return true;
}

} // namespace

// Indexed by the FRESULT value, so the order of the texts has to follow that enumeration: 0 gives
// "ok", 19 gives "invalid parameter". Negative values and those past the table give "unknown
// error".
const char* result_text(int result) {
    static const char* const texts[] = {
        "ok",           "disk error",        "internal error",      "not ready",
        "no such file", "no such directory", "invalid name",        "denied",
        "exists",       "invalid object",    "write protected",     "invalid drive",
        "not enabled",  "no file system",    "format aborted",      "timeout",
        "locked",       "out of memory",     "too many open files", "invalid parameter"};
    return result >= 0 && size_t(result) < std::size(texts) ? texts[result] : "unknown error";
}

// Walks the host tree depth first and merges it into what the card holds: a directory that exists
// already is entered, not refused. The first failure stops the copy and leaves on the card what
// was copied before it.
bool copy_tree(const std::string& from, const std::string& to, bool replace, std::string& error) {
    std::error_code host_error;
    fs::directory_iterator it(from, host_error);
    if(host_error) {
        error = from + ": " + host_error.message();
        return false;
    }
    // Sorted, so every card made from one tree is the same card.
    std::vector<fs::directory_entry> entries(it, fs::directory_iterator());
    std::sort(entries.begin(), entries.end());
    for(const fs::directory_entry& entry : entries) {
        const std::string target = to + (to.ends_with('/') ? "" : "/") + entry.path().filename().string();
        // symlink_status does not follow links, so a symbolic link is neither a directory nor a
        // regular file here and is passed over; a link back up the tree cannot make the recursion
        // endless.
        const fs::file_status status = entry.symlink_status(host_error);
        if(fs::is_directory(status)) {
            const FRESULT made = f_mkdir(target.c_str());
            if(made != FR_OK && made != FR_EXIST) {
                error = failed(target, made);
                return false;
            }
            if(!copy_tree(entry.path().string(), target, replace, error)) return false;
        } else if(fs::is_regular_file(status)) {
            if(!copy_file(entry.path(), target, replace, error)) return false;
        }
    }
    return true;
}

// Maps a device path to a drive path: "/ext/apps/x" becomes "1:/apps/x" and "/ext" alone becomes
// "1:/". The character after the prefix must be a slash or the end, so "/extra" does not match; a
// path that matches neither prefix gives an empty string.
std::string drive_path(const std::string& device_path) {
    const std::string_view path(device_path);
    for(const auto& [prefix, drive] : {std::pair{"/bkp", "0:"}, std::pair{"/ext", "1:"}}) {
        const std::string_view p(prefix);
        if(path.substr(0, p.size()) == p && (path.size() == p.size() || path[p.size()] == '/'))
            return std::string(drive) + "/" + std::string(path.substr(std::min(path.size(), p.size() + 1)));
    }
    return {};
}

// Creates each level in turn. The search starts at index 3 to step over the drive and its slash:
// for "1:/a/b" the first prefix is "1:/a", the second the whole path. Levels that exist already
// are passed.
bool make_dirs(const std::string& path, std::string& error) {
    for(size_t at = path.find('/', 3);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        const FRESULT result = f_mkdir(prefix.c_str());
        if(result != FR_OK && result != FR_EXIST) {
            error = failed(prefix, result);
            return false;
        }
        if(at == std::string::npos) return true;
    }
}

// f_unlink refuses a directory that has entries, so the children go first. Their names are
// collected and the directory is closed before the first removal: the listing is not read while it
// changes, and no directory stays open through the recursion.
bool remove_tree(const std::string& path, std::string& error) {
    FILINFO info;
    FRESULT result = f_stat(path.c_str(), &info);
    if(result == FR_OK && (info.fattrib & AM_DIR)) {
        std::vector<std::string> names;
        DIR dir;
        if((result = f_opendir(&dir, path.c_str())) == FR_OK) {
            while((result = f_readdir(&dir, &info)) == FR_OK && info.fname[0])
                names.push_back(path + "/" + info.fname);
            f_closedir(&dir);
        }
        for(const std::string& name : names)
            if(result == FR_OK && !remove_tree(name, error)) return false;
    }
    if(result == FR_OK) result = f_unlink(path.c_str());
    if(result != FR_OK) {
        error = failed(path, result);
        return false;
    }
    return true;
}

// f_mount keeps a pointer to the work areas, so they are static, and all objects of this class
// share them. `ok_` tells of attaching the image only; a volume that did not mount is tried again
// by the next call that uses it.
MountedCard::MountedCard(const std::string& path, bool writable) {
    static FATFS volumes[2];
    ok_ = fatfs_image::attach(path, {.writable = writable, .durable = writable}, error_);
    if(!ok_) return;
    f_mount(&volumes[0], "0:", 1);
    f_mount(&volumes[1], "1:", 1);
}

// Unmounting writes back what the sector cache still holds, so both volumes go before the image is
// detached.
MountedCard::~MountedCard() {
    f_mount(nullptr, "1:", 0);
    f_mount(nullptr, "0:", 0);
    if(ok_) fatfs_image::detach();
}

// Starts from no file at all and removes the new one again when a step fails, so a failed call
// leaves no half-made card at `path`.
bool make_card(const std::string& path, uint64_t sectors, std::string& error, uint32_t backup_sectors) {
    unlink(path.c_str());
    if(!fatfs_image::attach(path, {.writable = true, .new_sectors = sectors, .durable = true}, error)) return false;
    std::array<uint8_t, 512> work{};
    // The storage service's own partitioning: two primary partitions, exFAT
    // on each.
    const DWORD table[4] = {backup_sectors, DWORD(sectors > backup_sectors ? sectors - backup_sectors : 0), 0, 0};
    // f_fdisk reads entries up to 100 as percentages, larger ones as sectors, and cuts a partition
    // at the end of the device. With 1000000 sectors and 100000 for the backup, the second
    // partition starts at 102048 and its 900000 are cut to 897952.
    FRESULT result = f_fdisk(0, table, work.data());
    if(result != FR_OK) error = failed("partition table", result);
    // The partitions start at 1 MiB: the user partition is that much
    // smaller than the rest of the card.
    const bool has_user = table[1] > PartitionStart;
    for(const char* drive : {"0:", "1:"}) {
        if(result != FR_OK || (drive[0] == '1' && !has_user)) break;
        result = f_mkfs(drive, FM_EXFAT, 0, work.data(), UINT(work.size()));
        if(result != FR_OK) error = failed(std::string("file system of ") + drive, result);
    }
    DWORD ignored = 0;
    disk_ioctl(0, CTRL_SYNC, &ignored);
    fatfs_image::detach();
    if(result != FR_OK) unlink(path.c_str());
    return result == FR_OK;
}

// The "ext" tree is required, "bkp" is optional. Both are copied without replacing, so files the
// card already has win over the factory's.
bool install_factory_contents(const std::string& path, const std::string& factory_dir, std::string& error) {
    MountedCard card(path, true);
    if(!card.ok()) {
        error = card.error();
        return false;
    }
    std::error_code host_error;
    if(!fs::is_directory(factory_dir + "/ext", host_error)) {
        error = "no factory tree in \"" + factory_dir + "\"";
        return false;
    }
    if(!copy_tree(factory_dir + "/ext", "1:/", false, error)) return false;
    return !fs::is_directory(factory_dir + "/bkp", host_error) || copy_tree(factory_dir + "/bkp", "0:/", false, error);
}

bool read_file(const std::string& path, std::string& out, uint64_t limit, std::string& error) {
    FIL file;
    FRESULT result = f_open(&file, path.c_str(), FA_READ);
    if(result != FR_OK) {
        error = failed(path, result);
        return false;
    }
    // The limit is checked before the buffer is sized, so a large file costs no memory.
    if(f_size(&file) > limit) {
        f_close(&file);
        error = path + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    out.assign(size_t(f_size(&file)), '\0');
    UINT got = 0;
    result = f_read(&file, out.data(), UINT(out.size()), &got);
    f_close(&file);
    if(result == FR_OK && got != out.size()) result = FR_INT_ERR;
    if(result != FR_OK) {
        error = failed(path, result);
        return false;
    }
    return true;
}

// FA_CREATE_ALWAYS empties an existing file when it is opened, so after a failure the old content
// is gone too.
bool write_file(const std::string& path, const std::string& bytes, std::string& error) {
    FIL file;
    FRESULT result = f_open(&file, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if(result != FR_OK) {
        error = failed(path, result);
        return false;
    }
    UINT written = 0;
    result = f_write(&file, bytes.data(), UINT(bytes.size()), &written);
    const FRESULT closed = f_close(&file);
    if(result == FR_OK) result = closed;
    if(result != FR_OK) {
        error = failed(path, result);
        return false;
    }
    if(written != bytes.size()) {
        error = path + ": the partition is full";
        return false;
    }
    return true;
}

} // namespace card_image
