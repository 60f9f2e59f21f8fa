// Host-facing half of the backup SRAM.
#include "peripherals/host_backup_sram.h"

#include "state/host_state.h"
#include "sim_log/sim_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Backs the NVM record with a shared mapping of nvm.bin, or with a zeroed buffer of the same size
// when the file can't be used. Attaching first detaches, then opens, sizes and maps the file, and
// publishes the mapping last; a failure on the way leaves the buffer published. Callers reach the
// bytes through one atomic pointer, so a pointer fetched before an attach or detach must not be
// used after it.
constexpr const char* TAG = "HostBackupSram";

alignas(8) uint8_t unmapped_sram[HostBackupSramSize];
std::atomic<uint8_t*> sram{unmapped_sram};
bool mapped = false;

// Opens nvm.bin ready for mapping, or returns -1 after logging why not.
int open_record_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) {
        sim_log_error(TAG, "%s: %s; the NVM record is kept in memory only", path.c_str(), strerror(errno));
        return -1;
    }
    struct stat info;
    if(fstat(fd, &info) != 0) {
        close(fd);
        return -1;
    }
    // Size zero passes as a new file, to be extended below; another wrong size is moved aside, not
    // resized.
    if(info.st_size != 0 && size_t(info.st_size) != HostBackupSramSize) {
        close(fd);
        std::string kept = path + ".bad";
        sim_log_error(TAG, "%s: %lld bytes instead of %zu, kept as %s; the record is rebuilt", path.c_str(),
                      (long long)info.st_size, HostBackupSramSize, kept.c_str());
        if(rename(path.c_str(), kept.c_str()) != 0) {
            sim_log_error(TAG, "%s: %s; the NVM record is kept in memory only", kept.c_str(), strerror(errno));
            return -1;
        }
        // The rename freed the name, so O_EXCL makes this fail if another file has taken it since.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if(fd < 0) return -1;
    }
    // A new file reads as zeros, like an SRAM that lost its backup power.
    if(ftruncate(fd, HostBackupSramSize) != 0) {
        sim_log_error(TAG, "%s: %s; the NVM record is kept in memory only", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void host_backup_sram_attach() {
    host_backup_sram_detach();
    std::string path = board::host_state_path("nvm.bin");
    int fd = open_record_file(path);
    if(fd < 0) return;
    void* region = mmap(nullptr, HostBackupSramSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps its own reference to the file, so the descriptor can go even on success.
    close(fd);
    if(region == MAP_FAILED) {
        sim_log_error(TAG, "%s: %s; the NVM record is kept in memory only", path.c_str(), strerror(errno));
        return;
    }
    mapped = true;
    sram.store(static_cast<uint8_t*>(region));
}

void host_backup_sram_detach() {
    uint8_t* region = sram.exchange(unmapped_sram);
    // Without a mapping, region is the static buffer, which must not be unmapped.
    if(mapped) munmap(region, HostBackupSramSize);
    mapped = false;
    memset(unmapped_sram, 0, sizeof(unmapped_sram));
}

uint8_t* host_backup_sram() {
    return sram.load(std::memory_order_acquire);
}
