// The storage service's own data: the service object, its partitions and
// the open-file records of the back end. Only the service and its back end
// include this; the requests it serves are the API's (storage_requests.h).
#pragma once

#include "storage_api/storage_api.h"
#include "storage_api/storage_requests.h"

#include <cstddef>
#include <type_traits>
#include <forward_list>
#include <string>

typedef enum : uint8_t {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
    ST_ERROR = 0xFF, // no partition: an invalid path
} StorageType;

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

const char* storage_data_status_text(StorageStatus status);

struct StorageData;

// The back end's operations; the first argument of every slot but
// equivalent_path is the partition.
struct FS_Api {
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                     FS_OpenMode open_mode);
        bool (*close)(StorageData* storage, File* file);
        uint16_t (*read)(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
        uint16_t (*write)(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
        bool (*seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(StorageData* storage, File* file);
        bool (*truncate)(StorageData* storage, File* file);
        uint64_t (*size)(StorageData* storage, File* file);
        bool (*sync)(StorageData* storage, File* file);
        /* Sync on the storage thread's own account (shut-down): the file's
         * error, which its owner reads between its calls, is left alone. */
        bool (*flush)(StorageData* storage, File* file);
        bool (*eof)(StorageData* storage, File* file);
    } file;
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path);
        bool (*close)(StorageData* storage, File* file);
        bool (*read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
        bool (*rewind)(StorageData* storage, File* file);
    } dir;
    struct {
        FS_Error (*stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
        FS_Error (*remove)(StorageData* storage, const char* path);
        /* Within the back end, in one step; never over an existing name. */
        FS_Error (*rename)(StorageData* storage, const char* old_path, const char* new_path);
        FS_Error (*mkdir)(StorageData* storage, const char* path);
        FS_Error (*fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
        bool (*equivalent_path)(const char* path1, const char* path2);
    } common;
    struct {
        FS_Error (*mount)(StorageData* storage);
        FS_Error (*unmount)(StorageData* storage);
        FS_Error (*format)(StorageData* storage);
        FS_Error (*info)(StorageData* storage, SDInfo* info);
        const char* (*prefix)(StorageData* storage);
    } storage;
};

// One open file or directory.
struct StorageFile {
    File* file;
    void* file_data;           // the back end's open object
    RovaString* path;          // alias-resolved, "/ext..." or "/bkp..."
    std::string key;           // the path as the file system compares names (see storage_path_key)
    FS_AccessMode access_mode; // 0 for a directory
    uint32_t file_id;
};

struct StorageData {
    const FS_Api* fs_api;
    void* data;
    StorageStatus status;
    std::forward_list<StorageFile> files; // newest first
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    StorageEndpoint endpoint; // first: the API reaches the queue and the pubsub through it
    RovaEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    RovaString* path_aliased;
    RovaString* path_storage;
    uint32_t next_file_id;
};
// The API casts the record's object to its endpoint.
static_assert(std::is_standard_layout_v<Storage> && offsetof(Storage, endpoint) == 0);

#define STORAGE_SHUTDOWN_GATE_OPEN (1U << 0)

// Service side, on the storage thread.
Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);

// The back end's open object of a registered File, and its attachment.
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
