// A storage card's image on the host, laid out and filled as the device
// finds a new card: the backup partition of 256 MiB and the user partition
// of the rest, both exFAT, with the factory contents on them.
#pragma once

#include <cstdint>
#include <string>

namespace card_image {

constexpr uint32_t BackupSectors = 0x80000; // 256 MiB
constexpr uint32_t SectorsPerMib = 2048;

// Makes `path` a new card of `sectors` blocks (any file there is replaced),
// its partitions formatted and empty. The image is synced to the host's
// disk before it returns. False with the reason in `error`; a card that
// could not be made is removed. Tests give the backup partition another
// size; a card with room for it alone has no user partition.
bool make_card(const std::string& path, uint64_t sectors, std::string& error, uint32_t backup_sectors = BackupSectors);

// Copies the factory tree's "ext" onto the card's user partition and its
// "bkp", where it has one, onto the backup partition, keeping every file
// the card holds already.
bool install_factory_contents(const std::string& path, const std::string& factory_dir, std::string& error);

// On the disk already attached (fatfs_image): copies the host tree `from`
// into the directory `to` ("1:/x") of a mounted volume, making the
// directories it needs. Files there already are kept unless `replace`.
// Anything but files and directories in the tree is left out.
bool copy_tree(const std::string& from, const std::string& to, bool replace, std::string& error);

// The whole file `path` ("1:/a") of a mounted volume into `out`; at most
// `limit` bytes. False with the reason in `error`.
bool read_file(const std::string& path, std::string& out, uint64_t limit, std::string& error);
// Writes `bytes` as the file `path`, replacing what it held.
bool write_file(const std::string& path, const std::string& bytes, std::string& error);

// A device path, "/ext/a/b" or "/bkp/a", as the path of its volume
// ("1:/a/b", "0:/a"); empty when it names no partition.
std::string drive_path(const std::string& device_path);
// The directory `path` ("1:/a/b") and its missing parents.
bool make_dirs(const std::string& path, std::string& error);
// Removes a file or a directory with everything in it.
bool remove_tree(const std::string& path, std::string& error);

// Both partitions of the image at `path` mounted for the scope (a partition
// that does not mount stays unmounted: its calls then fail).
class MountedCard {
  public:
    MountedCard(const std::string& path, bool writable);
    ~MountedCard();
    MountedCard(const MountedCard&) = delete;
    MountedCard& operator=(const MountedCard&) = delete;
    // Whether the image opened; the reason in error() when not.
    bool ok() const {
        return ok_;
    }
    const std::string& error() const {
        return error_;
    }

  private:
    bool ok_ = false;
    std::string error_;
};

// FatFs's result code as a text ("no such file").
const char* result_text(int result);

} // namespace card_image
