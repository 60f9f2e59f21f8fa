// The FatFs back end: one volume per partition on the one storage device.
#include "storage_ext_internal.h"
#include "storage_paths_internal.h"

#include "ff.h"
#include "diskio.h"
#include "rova_hal/rova_hal_sdmmc.h"

#include <array>
#include <cstring>
#include <memory>

namespace {

// Translates the service's file, directory, path and volume operations into FatFs calls and FatFs
// results into the service's errors. Both partitions share one constant function table; what
// differs between them is the volume object and drive path that storage_ext_init hangs on the
// partition. An open allocates a FatFs object and attaches it to the caller's File, the later
// calls fetch it from there, and the close detaches and frees it. Mounting, unmounting and
// formatting also move the partition's status, while re-partitioning works on the whole device and
// touches no partition's state.
constexpr const char* Tag = "StorageExt";
constexpr const char* VolumeLabel = "Quorrel SD";
// 0x80000 sectors of 512 bytes are 268435456 bytes, well under the size limit checked when the
// backup partition is mounted.
constexpr DWORD BackupPartitionSectors = 0x80000;
constexpr UINT WorkAreaSize = 512;
constexpr uint32_t SectorSize = 512;

// FatFs keeps the address of fs from the mount on, so this object must neither move nor be freed
// while its volume is mounted. The path has room for three characters and the terminator, as in
// "0:/".
struct SDData {
    FATFS fs;
    char path[4];
};

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

// Several results fall together here: a missing file, a missing directory and a volume without a
// file system all become FSE_NOT_EXIST. Results not listed, such as FR_DISK_ERR, become
// FSE_INTERNAL.
FS_Error storage_ext_parse_error(FRESULT result) {
    switch(result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

// Records both views of a result: the raw FatFs code for diagnosis and the translated error for
// the caller. The return value is true for FR_OK alone, since no other code maps to FSE_OK.
bool set_file_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

FIL* file_object(File* file, StorageData* storage) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, storage));
}

DIR* dir_object(File* file, StorageData* storage) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, storage));
}

void fill_info(FileInfo* fileinfo, const FILINFO& entry) {
    fileinfo->size = entry.fsize;
    fileinfo->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

// ---- files

bool storage_ext_file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                           FS_OpenMode open_mode) {
    // The bits are translated one by one and may be combined. Read and write access with
    // FSOM_OPEN_APPEND gives FA_READ, FA_WRITE and FA_OPEN_APPEND; with no open-mode bit set,
    // FatFs opens an existing file and fails on a missing one.
    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if(open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if(open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;

    // Attached before the open, so that a failed open still owns an object
    // that its close frees.
    FIL* object = new FIL{};
    storage_set_storage_file_data(file, object, storage);
    return set_file_result(file, f_open(object, path, mode));
}

// The object is detached and freed even when f_close fails, so a close cannot be retried on the
// same object. Detaching comes before the delete so that the record does not point at freed
// memory.
bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* object = file_object(file, storage);
    const bool closed = set_file_result(file, f_close(object));
    storage_set_storage_file_data(file, nullptr, storage);
    delete object;
    return closed;
}

// A short count is not an error: with 100 bytes left, a request for 512 returns 100 and leaves
// FSE_OK. The narrowing is lossless because the count cannot exceed the 16-bit request.
uint16_t storage_ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    UINT done = 0;
    set_file_result(file, f_read(file_object(file, storage), buff, bytes_to_read, &done));
    return uint16_t(done);
}

// On a full volume FatFs reports FR_OK with a count below the request, so a caller must compare
// the count as well as the error.
uint16_t storage_ext_file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    UINT done = 0;
    set_file_result(file, f_write(file_object(file, storage), buff, bytes_to_write, &done));
    return uint16_t(done);
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* object = file_object(file, storage);
    // The offset is unsigned, so a relative seek moves forward: from position 100 an offset of 20
    // gives 120. Going back takes a seek from the start. Beyond the end, FatFs extends a file open
    // for writing and stops at the end of one open for reading.
    const FSIZE_t position = from_start ? FSIZE_t(offset) : f_tell(object) + FSIZE_t(offset);
    return set_file_result(file, f_lseek(object, position));
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_tell(file_object(file, storage));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    // FatFs cuts at the current position, not at a given size: after a seek to 100, a file of 300
    // bytes keeps its first 100.
    return set_file_result(file, f_truncate(file_object(file, storage)));
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_size(file_object(file, storage));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    return set_file_result(file, f_sync(file_object(file, storage)));
}

bool storage_ext_file_flush(StorageData* storage, File* file) {
    // The result goes back as the return value alone, bypassing set_file_result, which would
    // overwrite the File's error fields.
    return f_sync(file_object(file, storage)) == FR_OK;
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(file_object(file, storage)) != 0;
}

// ---- directories

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    // As with files, the object is attached before f_opendir, so a failed open must still be
    // followed by a close to free it.
    DIR* object = new DIR{};
    storage_set_storage_file_data(file, object, storage);
    return set_file_result(file, f_opendir(object, path));
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* object = dir_object(file, storage);
    const bool closed = set_file_result(file, f_closedir(object));
    storage_set_storage_file_data(file, nullptr, storage);
    delete object;
    return closed;
}

// Returns true for an entry, and false both on failure and at the end of the directory; error_id
// tells the two apart. On failure the outputs stay untouched, while at the end they have already
// been filled from the empty entry.
bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // The entry is large (a long name in UTF-8); keep it off the stack.
    auto entry = std::make_unique<FILINFO>();
    if(!set_file_result(file, f_readdir(dir_object(file, storage), entry.get()))) return false;
    if(fileinfo) fill_info(fileinfo, *entry);
    // A length of 0 must be kept out, as name_length - 1 would turn into a huge size. With a
    // length of 16, up to 15 bytes are copied and the last one is the terminator; a longer UTF-8
    // name may be cut inside a character.
    if(name && name_length > 0) {
        strncpy(name, entry->fname, name_length - 1);
        name[name_length - 1] = '\0';
    }
    // FatFs marks the end with FR_OK and an empty name. Only error_id is changed, so
    // internal_error_id still shows that the read itself worked.
    if(entry->fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    return true;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // A null entry makes f_readdir rewind the directory instead of reading from it.
    return set_file_result(file, f_readdir(dir_object(file, storage), nullptr));
}

// ---- paths

FS_Error storage_ext_common_stat(StorageData*, const char* path, FileInfo* fileinfo) {
    auto entry = std::make_unique<FILINFO>();
    // The query works without a fileinfo, as a plain test for existence.
    const FRESULT result = f_stat(path, entry.get());
    if(result == FR_OK && fileinfo) fill_info(fileinfo, *entry);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(StorageData*, const char* path) {
    // This also removes an empty directory; FatFs denies one that still has entries, which comes
    // back as FSE_DENIED.
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_rename(StorageData*, const char* old_path, const char* new_path) {
    return storage_ext_parse_error(f_rename(old_path, new_path));
}

FS_Error storage_ext_common_mkdir(StorageData*, const char* path) {
    // Creates the last level alone: a missing parent gives FSE_NOT_EXIST, an existing name
    // FSE_EXIST.
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(StorageData* storage, const char*, uint64_t* total_space, uint64_t* free_space) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(sd_data(storage)->path, &free_clusters, &fs);
    if(result == FR_OK) {
        // FAT numbers its clusters from 2, so n_fatent is two more than their count. With n_fatent
        // 1002 and 8 sectors per cluster, the total is 1000 * 8 * 512 = 4096000 bytes. The 64-bit
        // cast comes first, as large volumes exceed 32 bits.
        if(total_space) *total_space = uint64_t(fs->n_fatent - 2) * fs->csize * SectorSize;
        if(free_space) *free_space = uint64_t(free_clusters) * fs->csize * SectorSize;
    }
    return storage_ext_parse_error(result);
}

// Two texts name one entry when FAT finds the same names in them: case,
// doubled separators and trailing dots or spaces do not count.
bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    return storage_path_key(path1) == storage_path_key(path2);
}

// ---- the partition

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* data = sd_data(storage);
    // The last argument 1 makes FatFs read the volume now, so a missing card or file system shows
    // up here rather than at the first access. A failure leaves the status as it was.
    const FRESULT result = f_mount(&data->fs, data->path, 1);
    if(result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    const FRESULT result = f_mount(nullptr, sd_data(storage)->path, 0);
    if(result == FR_OK) storage->status = StorageStatusNotReady;
    return storage_ext_parse_error(result);
}

// The status follows the progress, so a failure leaves the stage reached: not accessible when
// f_mkfs fails, no filesystem when labelling fails, not mounted when the final mount fails.
FS_Error storage_ext_format(StorageData* storage) {
    SDData* data = sd_data(storage);
    FRESULT result;
    {
        // The block releases the work area before the volume is labelled and mounted.
        auto work = std::make_unique<std::array<uint8_t, WorkAreaSize>>();
        result = f_mkfs(data->path, FM_ANY, 0, work->data(), WorkAreaSize);
    }
    storage->status = StorageStatusNotAccessible;
    if(result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNoFS;

    char label[sizeof(data->path) + 16];
    // Only the drive number and colon of the path are taken, so "1:/" puts "1:" in front of the
    // label, which is the form f_setlabel expects.
    snprintf(label, sizeof(label), "%.2s%s", data->path, VolumeLabel);
    result = f_setlabel(label);
    if(result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNotMounted;

    result = f_mount(&data->fs, data->path, 1);
    if(result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_ext_info(StorageData* storage, SDInfo* info) {
    SDData* data = sd_data(storage);
    // Cleared first, so whatever a failed step below does not fill reads as zero.
    memset(info, 0, sizeof(*info));
    FRESULT result = f_getlabel(data->path, info->label, nullptr);
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(data->path, &free_clusters, &fs);
        if(result == FR_OK) {
            switch(fs->fs_type) {
            case FS_FAT12:
                info->fs_type = FST_FAT12;
                break;
            case FS_FAT16:
                info->fs_type = FST_FAT16;
                break;
            case FS_FAT32:
                info->fs_type = FST_FAT32;
                break;
            case FS_EXFAT:
                info->fs_type = FST_EXFAT;
                break;
            default:
                info->fs_type = FST_UNKNOWN;
                break;
            }
            // Dividing before multiplying rounds down to steps of 512 KiB: 1000 clusters of 64
            // sectors are 64000 sectors, 64000 / 1024 is 62, and 62 * 512 gives 31744.
            info->kb_total = uint32_t(uint64_t(fs->n_fatent - 2) * fs->csize / 1024 * SectorSize);
            info->kb_free = uint32_t(uint64_t(free_clusters) * fs->csize / 1024 * SectorSize);
            info->cluster_size = fs->csize;
            info->sector_size = SectorSize;
        }
    }

    RovaHalSdInfo card{};
    // The card's identity is read even when the volume could not be, and a failure here does not
    // change the returned error, which speaks for the file system alone.
    if(rova_hal_sdmmc_get_card_info(&card) == RovaHalSdErrorNone) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

const char* storage_ext_prefix(StorageData* storage) {
    return sd_data(storage)->path;
}

constexpr FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .flush = storage_ext_file_flush,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .rename = storage_ext_common_rename,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount,
            .unmount = storage_ext_unmount,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

FRESULT make_exfat(const char* path) {
    auto work = std::make_unique<std::array<uint8_t, WorkAreaSize>>();
    return f_mkfs(path, FM_EXFAT, 0, work->data(), WorkAreaSize);
}

} // namespace

void storage_ext_init(StorageData* storage, uint8_t logical_unit) {
    // Lives as long as the service, which never ends.
    auto* data = new SDData{};
    storage->fs_api = &fs_api;
    storage->data = data;
    fatfs_init(data->path, logical_unit);
}

int storage_ext_init_bsp(void) {
    return rova_hal_sdmmc_init_card();
}

// Destroys the contents of both partitions. The steps are not undone: if making the first file
// system fails, the new partition table is already written and the second volume has not been
// formatted.
FS_Error storage_ext_make_partitions(void) {
    DWORD sectors = 0;
    const DRESULT disk = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if(disk != RES_OK) {
        ROVA_LOG_E(Tag, "disk_ioctl failed: %d", disk);
        return FSE_INTERNAL;
    }

    // The comparison keeps the unsigned subtraction from wrapping on a small device. With 0x200000
    // sectors the sizes are 0x80000 and 0x180000; the zeros leave the other two table entries
    // unused.
    const DWORD sizes[4] = {BackupPartitionSectors,
                            sectors > BackupPartitionSectors ? sectors - BackupPartitionSectors : 0, 0, 0};
    FRESULT result;
    {
        auto work = std::make_unique<std::array<uint8_t, WorkAreaSize>>();
        result = f_fdisk(0, sizes, work->data());
    }
    if(result != FR_OK) {
        ROVA_LOG_E(Tag, "f_fdisk failed: %d", result);
        return storage_ext_parse_error(result);
    }
    result = make_exfat("0:/");
    if(result != FR_OK) {
        ROVA_LOG_E(Tag, "f_mkfs \"0:/\" failed: %d", result);
        return storage_ext_parse_error(result);
    }
    result = make_exfat("1:/");
    if(result != FR_OK) {
        ROVA_LOG_E(Tag, "f_mkfs \"1:/\" failed: %d", result);
        return storage_ext_parse_error(result);
    }
    return FSE_OK;
}
