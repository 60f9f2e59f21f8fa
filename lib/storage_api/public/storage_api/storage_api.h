/*
 * The storage service's API: files, directories, paths and partitions on
 * "/ext" (the user partition) and "/bkp" (the backup partition, read-only in
 * normal use). "/data" names the calling app's own data directory
 * ("/ext/apps_data/<app id>", created on demand) and "/assets" its assets
 * directory ("/ext/apps_assets/<app id>", never created).
 *
 * Every primitive is one request to the service thread and blocks its caller
 * until the service has answered; the storage_simply_* helpers and copy and
 * rename combine primitives on the caller's thread and are not atomic.
 * Callable from any thread, never from an interrupt. NULL handles or required
 * pointers stop the system.
 *
 * Obtain the Storage with rova_record_open(RECORD_STORAGE).
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;

/* A handle for one open file or directory at a time. */
typedef struct File File;

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

/* A bit set. */
typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
    /* Fail at once with FSE_ALREADY_OPEN instead of waiting for the path. */
    FSOM_NONBLOCKING = 32,
} FS_OpenMode;

#define FSF_DIRECTORY (1U << 0)

typedef struct {
    uint8_t flags; /* FSF_DIRECTORY */
    uint64_t size;
} FileInfo;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

/* A partition and the device it lives on. */
typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size; /* sectors per cluster */
    uint16_t sector_size;  /* always 512 */
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

/* Published on storage_get_pubsub; only FileClose and DirClose occur. */
typedef struct {
    uint8_t type; /* StorageEventType */
} StorageEvent;

/* The service's thread body (the service table's entry). */
int32_t storage_srv(void* context);

/* ---- Handle. Any thread; one File is used by one thread at a time. */

/* A closed handle. */
File* storage_file_alloc(Storage* storage);
/* Closes the handle first when it counts as open (blocks like a close). */
void storage_file_free(File* file);
/* Also true after a failed open: such a handle must still be closed or freed. */
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
/* The error of the handle's last operation. */
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);

/* ---- Files. Each call blocks until the service has answered. */

/* Unless FSOM_NONBLOCKING is given, waits without limit while another handle
 * holds the path in a conflicting mode (several readers may share a path;
 * anything else conflicts). A thread must not wait this way for a path it
 * holds itself. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
/* Any size: moved in requests of at most 65535 bytes; stops at the first
 * short piece or error. The number of bytes moved. */
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
/* Relative seeks go forward only. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/* Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_eof(File* file);

/* ---- Directories. */

/* Waits without limit while the path is open in any way elsewhere. */
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/* The next entry; false at the end (FSE_NOT_EXIST) or on an error. The name
 * is cut to `name_length` - 1 bytes and always terminated. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

/* ---- Paths. Each primitive blocks until the service has answered. */

/* RTC time of the last change made through the service on the partition of
 * `path` (the same for every path of a partition). */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
/* `fileinfo` may be NULL. */
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
bool storage_common_exists(Storage* storage, const char* path);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);
/* A file or an empty directory that no handle holds. */
FS_Error storage_common_remove(Storage* storage, const char* path);
/* One directory; its parent must exist. */
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/* Bytes of the whole partition of `fs_path`; `total_space` and `free_space`
 * may be NULL, `is_read_only` may not. */
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only);
/* A file, or a directory tree; never over an existing `new_path`
 * (FSE_EXIST). */
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
/* Renames `old_path` to `new_path` on its partition in one step, so a cut
 * leaves either name, never a partial copy. Never over an existing name
 * (FSE_EXIST); neither may be open (FSE_ALREADY_OPEN); both on one partition
 * (FSE_INVALID_PARAMETER). */
FS_Error storage_common_move(Storage* storage, const char* old_path, const char* new_path);
/* A copy followed by the removal of `old_path`; an existing file at
 * `new_path` is replaced. A directory cannot move into its own subtree. */
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
/* Same file or directory after alias resolution, ignoring case and trailing
 * slashes. */
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
/* Rewrites `path` into its alias-resolved form for the calling thread and
 * creates that thread's "/data" directory when missing. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, RovaString* path);

/* Any context. */
const char* storage_error_get_desc(FS_Error error_id);
/* "UNKNOWN", "FAT12", "FAT16", "FAT32" or "EXFAT". Any context. */
const char* storage_sd_fs_type_get_text(SDFsType fs_type);

/* ---- Partitions and the service. */

/* Formats the partition of `path` and mounts it again. */
FS_Error storage_sd_format(Storage* storage, const char* path);
/* `path` must be "/": re-partitions the device and makes both file systems. */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
/* FSE_OK when the partition of `path` is mounted, FSE_NOT_READY when not. */
FS_Error storage_sd_status(Storage* storage, const char* path);
/* Sets or clears the read-only flag of "/bkp" ("/ext" is never read-only). */
void storage_backup_set_readonly(Storage* storage, bool readonly);
/* Syncs every file open for writing and stops serving for the rest of the
 * run: every later request blocks for ever. Sent by the service itself on
 * the power service's shutdown event. */
void storage_common_shutdown(Storage* storage);
/* Close events (StorageEvent), delivered on the storage thread inside the
 * publish: subscribers must only note them. */
RovaPubSub* storage_get_pubsub(Storage* storage);

/* ---- Convenience functions, run on the caller's thread. */

/* True when removed or when it did not exist. */
bool storage_simply_remove(Storage* storage, const char* path);
/* The whole tree, one open directory at a time; false on any failure, and
 * what was not yet removed stays. */
bool storage_simply_remove_recursive(Storage* storage, const char* path);
/* True when created or already there. */
bool storage_simply_mkdir(Storage* storage, const char* path);
/* Every missing directory of `path`. */
bool storage_simply_mkpath(Storage* storage, const char* path);
/* At most `buf_sz` - 1 bytes (`buf_sz` >= 1), the rest of the buffer zeros;
 * 0 when the file cannot be opened. Waits while the file is open for
 * writing elsewhere. */
size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz);
/* At most `size_limit` bytes as text (a zero byte ends a 128-byte piece's
 * text); NULL when the file cannot be opened. The caller frees the string. */
RovaString* storage_simply_read_entire_file_to_string(Storage* storage, const char* path, size_t size_limit);
/* Creates or replaces the file; true only when all `length` (> 0) bytes were
 * written and the file closed cleanly. */
bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length);
/* The first free name "filename[n]" in `dirname` for the extension (n counts
 * from 1; none when "filename" itself is free, or when strlen(filename) >=
 * max_len). The extension is not part of the result. */
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               RovaString* nextfilename, uint8_t max_len);

/* Any context. */
static inline bool file_info_is_dir(const FileInfo* fileinfo) {
    return (fileinfo->flags & FSF_DIRECTORY) != 0;
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Open modes combine as the bit set they are. */
constexpr FS_OpenMode operator|(FS_OpenMode a, FS_OpenMode b) {
    return FS_OpenMode(int(a) | int(b));
}
#endif
