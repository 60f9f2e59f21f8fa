// The requests between the storage API and the storage service's thread:
// the open-file record behind a File, the commands with their arguments and
// answers, and the part of the service's object the API reaches. Only the
// API and the service that answers it include this.
#pragma once

#include "storage_api/storage_api.h"

#include "rova/rova.h"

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
    StorageCommandCommonMove = 29,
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

typedef struct {
    const char* old_path;
    const char* new_path;
    RovaThreadId thread_id;
} SADataCMove;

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
    SADataCMove cmove;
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

// What the API needs of the service: the object of the record "storage"
// begins with it (the service's Storage has it as its first member).
typedef struct {
    RovaMessageQueue* message_queue; // StorageMessage requests
    RovaPubSub* pubsub;              // StorageEvent, published by the service
} StorageEndpoint;

inline StorageEndpoint* storage_endpoint(Storage* storage) {
    return reinterpret_cast<StorageEndpoint*>(storage);
}
