// The framework's file table over the storage service. Every path operation
// opens the record "storage" around itself; a failed operation returns the
// framework's failure value and leaves no handle open.
#include "network/mongoose_glue.h"

#include "rova/rova.h"
#include "storage_api/storage_api.h"
#include "storage_api/storage_handles.h"

#define TAG "MongooseGlue"

namespace {

constexpr size_t kNameSize = 255;

// Returns a set of MG_FS flags, or 0 when the path cannot be examined. Either output pointer may
// be null.
int fs_stat(const char* path, size_t* size, time_t* mtime) {
    StorageRecord storage;
    FileInfo info{};
    if(storage_common_stat(storage.get(), path, &info) != FSE_OK) return 0;
    if(size) *size = size_t(uint32_t(info.size));
    if(mtime) {
        // Starts at zero because the call's result is not checked: if it writes nothing, the time
        // reported is 0.
        uint32_t timestamp = 0;
        storage_common_timestamp(storage.get(), path, &timestamp);
        *mtime = time_t(uint64_t(timestamp));
    }
    // Both access flags are set for whatever exists; only the directory flag depends on the entry.
    return MG_FS_READ | MG_FS_WRITE | (file_info_is_dir(&info) ? MG_FS_DIR : 0);
}

void fs_list(const char* path, void (*callback)(const char*, void*), void* user_data) {
    StorageRecord storage;
    File* dir = storage_file_alloc(storage.get());
    // If the directory does not open, the callback is not called at all, but the handle is still
    // closed and freed below.
    if(storage_dir_open(dir, path)) {
        // One buffer serves all entries, so a callback that wants to keep a name must copy it.
        char name[kNameSize];
        FileInfo info{};
        while(storage_dir_read(dir, &info, name, sizeof(name)))
            callback(name, user_data);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

// The returned pointer is the storage File itself; the caller owns it and gives it back through
// fs_close().
void* fs_open(const char* path, int flags) {
    if(flags & MG_FS_DIR) {
        ROVA_LOG_W(TAG, "TODO: %s MG_FS_DIR", "fs_open");
        return nullptr;
    }
    StorageRecord storage;
    File* file = storage_file_alloc(storage.get());
    // The write flag alone picks the mode: a request for reading and writing takes the append
    // branch.
    bool opened = (flags & MG_FS_WRITE)
                      // Non-blocking: a path open elsewhere fails at once
                      // instead of stalling the manager's thread.
                      ? storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_APPEND | FSOM_NONBLOCKING)
                      : storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    // The handle was allocated before the open, and a caller that receives null has nothing to
    // pass to fs_close(), so it must be released here.
    if(!opened) {
        storage_file_close(file);
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

void fs_close(void* fd) {
    auto* file = static_cast<File*>(fd);
    storage_file_close(file);
    storage_file_free(file);
}

size_t fs_read(void* fd, void* buffer, size_t length) {
    return storage_file_read(static_cast<File*>(fd), buffer, length);
}

size_t fs_write(void* fd, const void* buffer, size_t length) {
    return storage_file_write(static_cast<File*>(fd), buffer, length);
}

// Returns the position the file reports after the seek, not the offset asked for, so the caller
// can notice a difference.
size_t fs_seek(void* fd, size_t offset) {
    auto* file = static_cast<File*>(fd);
    storage_file_seek(file, uint32_t(offset), true);
    return size_t(storage_file_tell(file));
}

bool fs_rename(const char* from, const char* to) {
    ROVA_LOG_D(TAG, "fs_rename: %s -> %s", from, to);
    StorageRecord storage;
    return storage_common_rename(storage.get(), from, to) == FSE_OK;
}

bool fs_remove(const char* path) {
    ROVA_LOG_D(TAG, "fs_remove: %s", path);
    StorageRecord storage;
    return storage_simply_remove(storage.get(), path);
}

bool fs_mkdir(const char* path) {
    ROVA_LOG_D(TAG, "fs_mkdir: %s", path);
    StorageRecord storage;
    return storage_simply_mkpath(storage.get(), path);
}

// Filled by position, so the order must follow the framework's struct. fs_remove and fs_mkdir have
// the same signature: swapping them would still compile.
struct mg_fs mg_fs_quorrel = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir,
};

} // namespace

// Hands out the one static table, which the caller must not free.
struct mg_fs* http_fs_get(void) {
    return &mg_fs_quorrel;
}
