// The storage service's own data: the service object, its partitions, the
// open-file records and the request messages. Only the service, its back end
// and the caller API include this.
#pragma once

#include "storage/storage.h"

#include <forward_list>
#include <string>

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uint32_t file_id; // identity of the open record while registered, else 0
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
};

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
    void* file_data; // the back end's open object
    RovaString* path; // alias-resolved, "/ext..." or "/bkp..."
    std::string key; // the path as the file system compares names (see storage_path_key)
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

typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
} StorageCommand;

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    RovaThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    RovaThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    RovaThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    RovaThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    RovaThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    RovaString* path;
    RovaThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    RovaThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    RovaThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    RovaThreadId thread_id;
} SADataSDInfo;

typedef struct {
    bool readonly;
} SADataReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataFile file;
    SADataPath path;
    SADataSDInfo sdinfo;
    SADataReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef struct {
    RovaApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

struct Storage {
    RovaMessageQueue* message_queue;
    RovaEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    RovaPubSub* pubsub;
    RovaString* path_aliased;
    RovaString* path_storage;
    uint32_t next_file_id;
};

#define STORAGE_SHUTDOWN_GATE_OPEN (1U << 0)

// Service side, on the storage thread.
Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);

// The back end's open object of a registered File, and its attachment.
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
