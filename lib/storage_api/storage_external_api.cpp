// The callers' side of the storage service: each primitive is one request
// that blocks its caller until the service thread has answered it.
#include "storage_api/storage_requests.h"
#include "storage_api/file_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* Tag = "StorageApi";
// The service moves at most this many bytes per request (16-bit counts).
constexpr size_t MaxPiece = 65535;
constexpr size_t StringPiece = 128;
constexpr size_t NameBufferSize = 257;
constexpr uint32_t CloseEventBit = 1U << 0;

constexpr std::array<const char*, 10> error_texts = {
    "OK",                       // FSE_OK
    "filesystem not ready",     // FSE_NOT_READY
    "file/dir already exist",   // FSE_EXIST
    "file/dir not exist",       // FSE_NOT_EXIST
    "invalid parameter",        // FSE_INVALID_PARAMETER
    "access denied",            // FSE_DENIED
    "invalid name/path",        // FSE_INVALID_NAME
    "internal error",           // FSE_INTERNAL
    "function not implemented", // FSE_NOT_IMPLEMENTED
    "file is already open",     // FSE_ALREADY_OPEN
};

constexpr std::array<const char*, 5> fs_type_texts = {"UNKNOWN", "FAT12", "FAT16", "FAT32", "EXFAT"};

SAReturn storage_send(Storage* storage, StorageCommand command, SAData* data) {
    SAReturn result{};
    StorageMessage message{api_lock_alloc_locked(), command, data, &result};
    RovaMessageQueue* queue = storage_endpoint(storage)->message_queue;
    rova_check(rova_message_queue_put(queue, &message, RovaWaitForever) == RovaStatusOk);
    api_lock_wait_unlock_and_free(message.lock);
    return result;
}

RovaThreadId current_thread() {
    return rova_thread_get_current_id();
}

FS_Error storage_send_path(Storage* storage, StorageCommand command, const char* path) {
    rova_check(storage && path);
    SAData data{};
    data.path = {path, current_thread()};
    return storage_send(storage, command, &data).error_value;
}

bool storage_send_file(File* file, StorageCommand command) {
    rova_check(file);
    SAData data{};
    data.file = {file};
    return storage_send(file->storage, command, &data).bool_value;
}

uint64_t storage_send_file_u64(File* file, StorageCommand command) {
    rova_check(file);
    SAData data{};
    data.file = {file};
    return storage_send(file->storage, command, &data).uint64_value;
}

// Runs on the storage thread inside the publish: only notes the event.
void storage_close_event_callback(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose)
        rova_event_flag_set(static_cast<RovaEventFlag*>(context), CloseEventBit);
}

// Repeats `attempt` after every close event while the path is held elsewhere.
// Subscribed before the first attempt, so a close right after a refusal is
// not missed.
template <typename Attempt> bool storage_wait_for_path(File* file, Attempt attempt) {
    RovaEventFlag* closed = rova_event_flag_alloc();
    RovaPubSub* pubsub = storage_get_pubsub(file->storage);
    RovaPubSubSubscription* subscription = rova_pubsub_subscribe(pubsub, storage_close_event_callback, closed);
    bool result;
    while(!(result = attempt()) && file->error_id == FSE_ALREADY_OPEN)
        rova_event_flag_wait(closed, CloseEventBit, RovaFlagWaitAny, RovaWaitForever);
    rova_pubsub_unsubscribe(pubsub, subscription);
    rova_event_flag_free(closed);
    return result;
}

bool storage_file_open_once(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    SAData data{};
    data.fopen = {file, path, access_mode, open_mode, current_thread()};
    return storage_send(file->storage, StorageCommandFileOpen, &data).bool_value;
}

bool storage_dir_open_once(File* file, const char* path) {
    SAData data{};
    data.dopen = {file, path, current_thread()};
    return storage_send(file->storage, StorageCommandDirOpen, &data).bool_value;
}

// Whether `child` is `parent` or lies below it, as the file system sees names.
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    SAData data{};
    data.cequivpath = {parent, child, true, current_thread()};
    return storage_send(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

// The whole of `source` into `destination`: the source's error first, then
// the destination's. A copy cut short with neither reporting one is a full
// volume, which FatFs answers with "denied" elsewhere too.
FS_Error storage_copy_stream(Stream* source, Stream* destination) {
    const size_t size = stream_size(source);
    const bool whole = stream_copy_full(source, destination) == size;
    if(file_stream_get_error(source) != FSE_OK) return file_stream_get_error(source);
    if(file_stream_get_error(destination) != FSE_OK) return file_stream_get_error(destination);
    return whole ? FSE_OK : FSE_DENIED;
}

FS_Error storage_copy_file(Storage* storage, const char* old_path, const char* new_path) {
    Stream* source = file_stream_alloc(storage);
    Stream* destination = file_stream_alloc(storage);
    FS_Error error = FSE_OK;
    if(!file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = file_stream_get_error(source);
    } else if(!file_stream_open(destination, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        error = file_stream_get_error(destination);
    } else {
        error = storage_copy_stream(source, destination);
        // The close writes what is still buffered; a failure there loses data.
        if(!file_stream_close(destination) && error == FSE_OK) error = file_stream_get_error(destination);
    }
    stream_free(source);
    stream_free(destination);
    return error;
}

FS_Error storage_copy_recursive(Storage* storage, const std::string& old_path, const std::string& new_path);

// One directory's entries, read with the directory open and copied after it
// is closed, so the copy holds one directory open at a time.
FS_Error storage_copy_dir_entries(Storage* storage, const std::string& old_path, const std::string& new_path) {
    std::vector<std::pair<std::string, bool>> entries;
    File* dir = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    if(storage_dir_open(dir, old_path.c_str())) {
        FileInfo info;
        std::array<char, NameBufferSize> name;
        while(storage_dir_read(dir, &info, name.data(), uint16_t(name.size())))
            entries.emplace_back(name.data(), file_info_is_dir(&info));
        if(storage_file_get_error(dir) != FSE_NOT_EXIST) error = storage_file_get_error(dir);
    } else {
        error = storage_file_get_error(dir);
    }
    storage_file_free(dir);

    for(const auto& [name, is_dir] : entries) {
        if(error != FSE_OK) break;
        const std::string source = old_path + "/" + name;
        const std::string target = new_path + "/" + name;
        error = is_dir ? storage_copy_recursive(storage, source, target)
                       : storage_copy_file(storage, source.c_str(), target.c_str());
    }
    return error;
}

FS_Error storage_copy_recursive(Storage* storage, const std::string& old_path, const std::string& new_path) {
    const FS_Error error = storage_common_mkdir(storage, new_path.c_str());
    if(error != FSE_OK) return error;
    return storage_copy_dir_entries(storage, old_path, new_path);
}

} // namespace

// ---- handle

File* storage_file_alloc(Storage* storage) {
    rova_check(storage);
    File* file = new File{};
    file->type = FileTypeClosed;
    file->storage = storage;
    ROVA_LOG_T(Tag, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

void storage_file_free(File* file) {
    rova_check(file);
    if(file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if(file->type != FileTypeClosed) {
        storage_file_close(file);
    }
    ROVA_LOG_T(Tag, "File/Dir %p free", static_cast<void*>(file));
    delete file;
}

bool storage_file_is_open(File* file) {
    rova_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    rova_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    rova_check(file);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return storage_error_get_desc(storage_file_get_error(file));
}

// ---- files

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    rova_check(file && path);
    file->type = FileTypeOpenFile;
    bool result;
    if(open_mode & FSOM_NONBLOCKING) {
        result = storage_file_open_once(file, path, access_mode, open_mode);
    } else {
        result =
            storage_wait_for_path(file, [&] { return storage_file_open_once(file, path, access_mode, open_mode); });
    }
    ROVA_LOG_T(Tag, "File %p - %p open (%s)", static_cast<void*>(file),
               reinterpret_cast<void*>(uintptr_t(file->file_id)), path);
    return result;
}

bool storage_file_close(File* file) {
    rova_check(file);
    ROVA_LOG_T(Tag, "File %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)));
    return storage_send_file(file, StorageCommandFileClose);
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    rova_check(file && (buff || bytes_to_read == 0));
    size_t done = 0;
    while(done < bytes_to_read) {
        const auto piece = uint16_t(std::min(bytes_to_read - done, MaxPiece));
        SAData data{};
        data.fread = {file, static_cast<uint8_t*>(buff) + done, piece};
        const uint16_t got = storage_send(file->storage, StorageCommandFileRead, &data).uint16_value;
        done += got;
        if(file->error_id != FSE_OK || got < piece) break;
    }
    return done;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    rova_check(file && (buff || bytes_to_write == 0));
    size_t done = 0;
    while(done < bytes_to_write) {
        const auto piece = uint16_t(std::min(bytes_to_write - done, MaxPiece));
        SAData data{};
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + done, piece};
        const uint16_t put = storage_send(file->storage, StorageCommandFileWrite, &data).uint16_value;
        done += put;
        if(file->error_id != FSE_OK || put < piece) break;
    }
    return done;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    rova_check(file);
    SAData data{};
    data.fseek = {file, offset, from_start};
    return storage_send(file->storage, StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) {
    return storage_send_file_u64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return storage_send_file(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return storage_send_file_u64(file, StorageCommandFileSize);
}

bool storage_file_eof(File* file) {
    return storage_send_file(file, StorageCommandFileEof);
}

// ---- directories

bool storage_dir_open(File* file, const char* path) {
    rova_check(file && path);
    file->type = FileTypeOpenDir;
    const bool result = storage_wait_for_path(file, [&] { return storage_dir_open_once(file, path); });
    ROVA_LOG_T(Tag, "Dir %p - %p open (%s)", static_cast<void*>(file),
               reinterpret_cast<void*>(uintptr_t(file->file_id)), path);
    return result;
}

bool storage_dir_close(File* file) {
    rova_check(file);
    ROVA_LOG_T(Tag, "Dir %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)));
    return storage_send_file(file, StorageCommandDirClose);
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    rova_check(file);
    SAData data{};
    data.dread = {file, fileinfo, name, name_length};
    return storage_send(file->storage, StorageCommandDirRead, &data).bool_value;
}

// ---- paths

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    rova_check(storage && path && timestamp);
    SAData data{};
    data.ctimestamp = {path, timestamp, current_thread()};
    return storage_send(storage, StorageCommandCommonTimestamp, &data).error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    rova_check(storage && path);
    SAData data{};
    data.cstat = {path, fileinfo, current_thread()};
    return storage_send(storage, StorageCommandCommonStat, &data).error_value;
}

bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only) {
    rova_check(storage && fs_path && is_read_only);
    SAData data{};
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, current_thread()};
    return storage_send(storage, StorageCommandCommonFSInfo, &data).error_value;
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    rova_check(storage && old_path && new_path);
    FileInfo info{};
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    if(!file_info_is_dir(&info)) {
        // The destination's open would wait for ever on the source's own
        // handle; the file exists, which is the copy's answer anyway.
        if(storage_common_equivalent_path(storage, old_path, new_path)) return FSE_EXIST;
        return storage_copy_file(storage, old_path, new_path);
    }
    // A tree copied into itself would grow until the volume is full.
    if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_PARAMETER;
    return storage_copy_recursive(storage, old_path, new_path);
}

FS_Error storage_common_move(Storage* storage, const char* old_path, const char* new_path) {
    rova_check(storage && old_path && new_path);
    SAData data{};
    data.cmove = {old_path, new_path, current_thread()};
    return storage_send(storage, StorageCommandCommonMove, &data).error_value;
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    rova_check(storage && old_path && new_path);
    FileInfo info{};
    if(storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    if(file_info_is_dir(&info)) {
        if(storage_file_exists(storage, new_path) || storage_common_equivalent_path(storage, old_path, new_path))
            return FSE_INVALID_NAME;
    } else if(storage_common_equivalent_path(storage, old_path, new_path)) {
        return FSE_OK;
    }
    if(storage_file_exists(storage, new_path)) storage_common_remove(storage, new_path);

    // The source goes only after a complete copy.
    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) return error;
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    rova_check(storage && path1 && path2);
    SAData data{};
    data.cequivpath = {path1, path2, false, current_thread()};
    return storage_send(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, RovaString* path) {
    rova_check(storage && path);
    SAData data{};
    data.cresolvepath = {path, current_thread()};
    storage_send(storage, StorageCommandCommonResolvePath, &data);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return size_t(error_id) < error_texts.size() ? error_texts[error_id] : "unknown error";
}

const char* storage_sd_fs_type_get_text(SDFsType fs_type) {
    return size_t(fs_type) < fs_type_texts.size() ? fs_type_texts[fs_type] : fs_type_texts[FST_UNKNOWN];
}

// ---- partitions and the service

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    rova_check(storage && path && info);
    SAData data{};
    data.sdinfo = {path, info, current_thread()};
    return storage_send(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDStatus, path);
}

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    rova_check(storage);
    SAData data{};
    data.readonly = {readonly};
    storage_send(storage, StorageCommandBackupReadOnly, &data);
}

void storage_common_shutdown(Storage* storage) {
    rova_check(storage);
    SAData data{};
    storage_send(storage, StorageCommandCommonShutdown, &data);
}

RovaPubSub* storage_get_pubsub(Storage* storage) {
    rova_check(storage);
    return storage_endpoint(storage)->pubsub;
}

// ---- convenience functions

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    rova_check(storage && path);
    if(storage_simply_remove(storage, path)) return true;

    std::string current = path;
    File* dir = storage_file_alloc(storage);
    std::array<char, NameBufferSize> name;
    bool result = false;
    for(;;) {
        if(!storage_dir_open(dir, current.c_str())) break;
        bool descend = false;
        bool failed = false;
        FileInfo info;
        while(storage_dir_read(dir, &info, name.data(), uint16_t(name.size()))) {
            if(file_info_is_dir(&info)) {
                current += "/";
                current += name.data();
                descend = true;
                break;
            }
            if(!storage_simply_remove(storage, (current + "/" + name.data()).c_str())) {
                failed = true;
                break;
            }
        }
        storage_dir_close(dir);
        if(failed) break;
        if(descend) continue;

        if(!storage_simply_remove(storage, current.c_str())) break;
        if(current == path) {
            result = true;
            break;
        }
        current.resize(current.rfind('/'));
    }
    storage_file_free(dir);
    return result;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    rova_check(storage && path);
    if(storage_simply_mkdir(storage, path)) return true;
    const std::string text = path;
    for(size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1))
        if(!storage_simply_mkdir(storage, text.substr(0, slash).c_str())) return false;
    return storage_simply_mkdir(storage, path);
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz) {
    rova_check(storage && path && buffer && buf_sz >= 1);
    memset(buffer, 0, buf_sz);
    File* file = storage_file_alloc(storage);
    size_t done = 0;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) done = storage_file_read(file, buffer, buf_sz - 1);
    storage_file_free(file);
    return done;
}

RovaString* storage_simply_read_entire_file_to_string(Storage* storage, const char* path, size_t size_limit) {
    rova_check(storage && path);
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    RovaString* text = rova_string_alloc();
    size_t left = std::min<uint64_t>(size_limit, storage_file_size(file));
    std::array<char, StringPiece> piece;
    while(left > 0) {
        const size_t want = std::min(left, piece.size());
        const size_t got = storage_file_read(file, piece.data(), want);
        if(got < want) break;
        rova_string_cat_printf(text, "%.*s", int(strnlen(piece.data(), got)), piece.data());
        left -= got;
    }
    storage_file_free(file);
    return text;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length) {
    rova_check(storage && path && (buffer || length == 0));
    File* file = storage_file_alloc(storage);
    bool result = false;
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        // A short write (a full volume) is a failure, not a shorter file.
        result = length > 0 && storage_file_write(file, buffer, length) == length;
        result = storage_file_close(file) && result;
    }
    storage_file_free(file);
    return result;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               RovaString* nextfilename, uint8_t max_len) {
    rova_check(storage && dirname && filename && fileextension && nextfilename);
    RovaString* candidate = rova_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    while(storage_common_stat(storage, rova_string_get_cstr(candidate), nullptr) == FSE_OK) {
        number++;
        // Every number taken: give up on numbering rather than loop for ever.
        if(number == 0) break;
        rova_string_printf(candidate, "%s/%s%u%s", dirname, filename, unsigned(number), fileextension);
    }
    if(number > 0 && strlen(filename) < max_len) {
        rova_string_printf(nextfilename, "%s%u", filename, unsigned(number));
    } else {
        rova_string_set_str(nextfilename, filename);
    }
    rova_string_free(candidate);
}
