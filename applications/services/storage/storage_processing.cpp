// The service's processing of one request, on the storage thread: path
// resolution and checks, the open-file registry, then the back end.
#include "storage_ext_internal.h"
#include "storage_internal.h"
#include "storage_paths_internal.h"

#include "rova_hal/rova_hal_rtc.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* Tag = "StorageProcessing";

// Sets the partition's time, which the timestamp request hands out. Callers stamp before or after
// the back end's call without looking at its result, so the time can move on even when that call
// fails.
void stamp(StorageData* storage) {
    storage->timestamp = rova_hal_rtc_get_timestamp();
}

// The first four characters of `aliased` are skipped unread, so it must already begin with a
// partition name. "/ext/apps_data/x" gives the partition's prefix followed by "/apps_data/x", and
// a bare "/ext" gives the prefix alone.
std::string backend_path(StorageData* storage, const char* aliased) {
    std::string path = storage->fs_api->storage.prefix(storage);
    path += aliased + 4;
    return path;
}

// ---- open-file registry

StorageFile* find_storage_file(const File* file, StorageData* storage) {
    // The File must match too: a handle whose open was refused keeps no id,
    // and must never reach another handle's record.
    if(file->file_id == 0) return nullptr;
    for(StorageFile& record : storage->files)
        if(record.file_id == file->file_id && record.file == file) return &record;
    return nullptr;
}

// Ids are unique across all partitions, so at most one of them can match and the order of the loop
// does not matter. Null means that the File has no record, for instance after its close.
StorageData* get_storage_by_file(const File* file, Storage* app) {
    StorageData* found = nullptr;
    for(StorageData& storage : app->storage)
        if(find_storage_file(file, &storage)) found = &storage;
    return found;
}

// Looks at every partition, because get_storage_by_file searches them all by the same id.
bool id_in_use(Storage* app, uint32_t id) {
    for(StorageData& storage : app->storage)
        for(const StorageFile& record : storage.files)
            if(record.file_id == id) return true;
    return false;
}

// Zero is passed over because it marks a File without a record. Once the counter has wrapped
// round, ids of files still open are passed over too: if 7 is next but still held, 8 is given out.
uint32_t next_file_id(Storage* app) {
    uint32_t id;
    do {
        id = app->next_file_id++;
    } while(id == 0 || id_in_use(app, id));
    return id;
}

// Compared by the name the file system finds, so "A.TXT" and "a.txt" are
// one file, as FAT sees them.
bool storage_path_already_open(const std::string& key, FS_AccessMode access_mode, StorageData* storage) {
    // Only a reader beside a reader is let through. Directories are recorded with mode 0, and
    // remove and move ask with mode 0, so these clash with any record of the same key, even one
    // opened only for reading.
    for(const StorageFile& record : storage->files)
        if(record.key == key && !(record.access_mode == FSAM_READ && access_mode == FSAM_READ)) return true;
    return false;
}

// Ties the File to a new record by giving both the same id. The key serves comparison and the path
// serves the log. The record owns the string allocated here until storage_pop_storage_file frees
// it.
void storage_push_storage_file(Storage* app, File* file, const char* path, std::string key, FS_AccessMode access_mode,
                               StorageData* storage) {
    StorageFile record{};
    record.file = file;
    record.path = rova_string_alloc_set_str(path);
    record.key = std::move(key);
    record.access_mode = access_mode;
    record.file_id = next_file_id(app);
    file->file_id = record.file_id;
    storage->files.push_front(std::move(record));
}

// Drops the record and the path string it owns. Any pointer to the record's data obtained earlier
// must not be relied on through the record afterwards.
void storage_pop_storage_file(File* file, StorageData* storage) {
    storage->files.remove_if([file](const StorageFile& record) {
        if(record.file_id != file->file_id || record.file != file) return false;
        rova_string_free(record.path);
        return true;
    });
    // Cleared only now, since the search above compares against this id. From here on the File
    // counts as unregistered.
    file->file_id = 0;
}

// ---- paths

// "/data" and "/assets" for the requesting thread; with `create_folders` the
// app's data directory is made when missing (results ignored).
bool storage_process_alias(Storage* app, RovaString* path, RovaThreadId thread_id, bool create_folders) {
    std::string data_dir;
    if(!storage_path_apply_alias(path, rova_thread_get_appid(thread_id), &data_dir)) return false;
    if(!create_folders || data_dir.empty()) return true;

    StorageData* ext = &app->storage[ST_EXT];
    // A partition that is not ready does not spoil the alias itself; storage_prepare_path reports
    // FSE_NOT_READY from its own check later.
    if(ext->status != StorageStatusOK) return true;
    const std::string data = backend_path(ext, data_dir.c_str());
    // When the directory is already there nothing is written, so the partition's time stays as it
    // was.
    if(ext->fs_api->common.stat(ext, data.c_str(), nullptr) == FSE_OK) return true;
    if(ext->read_only) return true;
    stamp(ext);
    // The parent comes first, because FAT directories are made one level at a time. If it exists
    // already, the error of that call is simply dropped.
    const std::string parent = backend_path(ext, STORAGE_EXT_PATH_PREFIX "/apps_data");
    ext->fs_api->common.mkdir(ext, parent.c_str());
    ext->fs_api->common.mkdir(ext, data.c_str());
    return true;
}

// Resolves `path` into path_aliased and its back-end form into path_storage,
// and finds its partition. Invalid paths never reach the back end.
FS_Error storage_prepare_path(Storage* app, const char* path, RovaThreadId thread_id, bool create_folders,
                              StorageData** storage) {
    // Both strings belong to the app and are overwritten by each call, so a caller that needs two
    // paths must copy the first result before asking for the second.
    rova_string_set_str(app->path_aliased, path);
    if(!storage_process_alias(app, app->path_aliased, thread_id, create_folders)) return FSE_INVALID_NAME;
    const char* aliased = rova_string_get_cstr(app->path_aliased);
    // Checked after the alias is replaced, so that the text behind the alias is covered as well:
    // for app "x", "/data/../y" has become "/ext/apps_data/x/../y" and is refused for its ".."
    // segment.
    if(!storage_path_is_safe(aliased)) return FSE_INVALID_NAME;
    const StorageType type = storage_get_type_by_path(aliased);
    // Must come before the type is used as an index into the partitions, as ST_ERROR names none of
    // them.
    if(type == ST_ERROR) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    // The caller's pointer is already set at this point, so callers have to go by the returned
    // error and not by the pointer.
    if((*storage)->status != StorageStatusOK) return FSE_NOT_READY;
    rova_string_set_str(app->path_storage, backend_path(*storage, aliased).c_str());
    return FSE_OK;
}

const char* storage_path(Storage* app) {
    return rova_string_get_cstr(app->path_storage);
}

// Built from the path after alias replacement, so that for app "x" the names "/data/a" and
// "/ext/apps_data/x/a" give one key and are seen as the same open file. Valid only until the next
// storage_prepare_path.
std::string aliased_key(Storage* app) {
    return storage_path_key(rova_string_get_cstr(app->path_aliased));
}

// ---- files and directories

bool storage_process_file_open(Storage* app, const SADataFOpen& data) {
    File* file = data.file;
    // Cleared before anything can fail, so that a refused open leaves the File without a record
    // and later requests on it end in FSE_INVALID_PARAMETER.
    file->file_id = 0;
    file->internal_error_id = 0;
    StorageData* storage = nullptr;
    file->error_id = storage_prepare_path(app, data.path, data.thread_id, true, &storage);
    if(file->error_id != FSE_OK) return false;

    std::string key = aliased_key(app);
    // Asked before the read-only check, so a clash on a read-only partition is reported as
    // FSE_ALREADY_OPEN and not as FSE_DENIED.
    if(storage_path_already_open(key, data.access_mode, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    // A read-only partition still serves opens without the write bit. For the others the
    // partition's time moves here already, before any byte is written.
    if(data.access_mode & FSAM_WRITE) {
        if(storage->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        stamp(storage);
    }
    // Registered before the back end's open, because storage_set_storage_file_data can attach data
    // only to a record that exists. The record remains when that open returns false, until
    // storage_process_close removes it.
    storage_push_storage_file(app, file, rova_string_get_cstr(app->path_aliased), std::move(key), data.access_mode,
                              storage);
    return storage->fs_api->file.open(storage, file, storage_path(app), data.access_mode, data.open_mode);
}

bool storage_process_dir_open(Storage* app, const SADataDOpen& data) {
    File* file = data.file;
    file->file_id = 0;
    file->internal_error_id = 0;
    StorageData* storage = nullptr;
    file->error_id = storage_prepare_path(app, data.path, data.thread_id, true, &storage);
    if(file->error_id != FSE_OK) return false;

    std::string key = aliased_key(app);
    // Mode 0 clashes with every record of the same key, so a directory cannot be opened a second
    // time while it is open.
    if(storage_path_already_open(key, FS_AccessMode(0), storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    storage_push_storage_file(app, file, rova_string_get_cstr(app->path_aliased), std::move(key), FS_AccessMode(0),
                              storage);
    // As with files, the record exists before this call so that the back end can attach its own
    // data to it.
    return storage->fs_api->dir.open(storage, file, storage_path(app));
}

// Files and directories alike; the close event goes out also when the back
// end's close failed, since the record is gone either way.
bool storage_process_close(Storage* app, File* file) {
    // The partition is found through the registry and not through a path, so a File without a
    // record fails here before any back end is called.
    StorageData* storage = get_storage_by_file(file, app);
    if(!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    StorageEvent event;
    bool closed;
    // Both close commands arrive here, and the type held in the File, not the command, selects the
    // back end's call and the event.
    if(file->type == FileTypeOpenDir) {
        closed = storage->fs_api->dir.close(storage, file);
        event.type = StorageEventTypeDirClose;
    } else if(file->type == FileTypeOpenFile) {
        closed = storage->fs_api->file.close(storage, file);
        event.type = StorageEventTypeFileClose;
    } else {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    // Popped after the back end's close, which may still look up the data in the record, and
    // before the event, so that the path no longer counts as open when subscribers hear of it.
    storage_pop_storage_file(file, storage);
    rova_pubsub_publish(app->endpoint.pubsub, &event);
    file->type = FileTypeClosed;
    return closed;
}

// The partition of a registered File, or the error in the File.
StorageData* storage_of_file(Storage* app, File* file) {
    // On success error_id is left alone, so whatever it then holds comes from the back end or an
    // earlier request.
    StorageData* storage = get_storage_by_file(file, app);
    if(!storage) file->error_id = FSE_INVALID_PARAMETER;
    return storage;
}

// Write-type requests on a read-only partition.
bool storage_refuse_write(File* file, StorageData* storage) {
    // The flag is read at each request and not remembered from the open, so a File opened for
    // writing is refused as soon as its partition turns read-only.
    if(!storage->read_only) return false;
    file->error_id = FSE_DENIED;
    return true;
}

// Returns 0 for an unregistered File as well, so a caller must look at error_id to know why no
// bytes came.
uint16_t storage_process_file_read(Storage* app, const SADataFRead& data) {
    StorageData* storage = storage_of_file(app, data.file);
    if(!storage) return 0;
    return storage->fs_api->file.read(storage, data.file, data.buff, data.bytes_to_read);
}

uint16_t storage_process_file_write(Storage* app, const SADataFWrite& data) {
    StorageData* storage = storage_of_file(app, data.file);
    // The order matters: storage_refuse_write needs a partition, so the null test goes first. Both
    // refusals return before the stamp and leave the partition's time unchanged.
    if(!storage || storage_refuse_write(data.file, storage)) return 0;
    stamp(storage);
    const uint16_t written = storage->fs_api->file.write(storage, data.file, data.buff, data.bytes_to_write);
    // FAT takes what fits on a full volume and says nothing else: whoever
    // reads the log must learn why the file fell short.
    if(written < data.bytes_to_write && data.file->error_id == FSE_OK) {
        const char* path = "?";
        // The id is enough here, since storage_of_file has already matched id and File together
        // and ids are not shared between records.
        for(const StorageFile& record : storage->files)
            if(record.file_id == data.file->file_id) path = rova_string_get_cstr(record.path);
        ROVA_LOG_W(Tag, "Storage full: %u of %u bytes written to \"%s\"", unsigned(written),
                   unsigned(data.bytes_to_write), path);
    }
    return written;
}

bool storage_process_file_seek(Storage* app, const SADataFSeek& data) {
    StorageData* storage = storage_of_file(app, data.file);
    if(!storage) return false;
    return storage->fs_api->file.seek(storage, data.file, data.offset, data.from_start);
}

// Zero is also a valid position, so only error_id tells an unregistered File from one at its
// start.
uint64_t storage_process_file_tell(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    return storage ? storage->fs_api->file.tell(storage, file) : 0;
}

uint64_t storage_process_file_size(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    return storage ? storage->fs_api->file.size(storage, file) : 0;
}

// An unregistered File gives false, so a loop that reads until the end must watch the error too,
// or this answer alone would never stop it.
bool storage_process_file_eof(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    return storage ? storage->fs_api->file.eof(storage, file) : false;
}

bool storage_process_file_truncate(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    if(!storage || storage_refuse_write(file, storage)) return false;
    stamp(storage);
    return storage->fs_api->file.truncate(storage, file);
}

// Treated as a write: it is refused with FSE_DENIED on a read-only partition and moves the
// partition's time, even if no data was written since the last sync.
bool storage_process_file_sync(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    if(!storage || storage_refuse_write(file, storage)) return false;
    stamp(storage);
    return storage->fs_api->file.sync(storage, file);
}

bool storage_process_dir_read(Storage* app, const SADataDRead& data) {
    StorageData* storage = storage_of_file(app, data.file);
    if(!storage) return false;
    return storage->fs_api->dir.read(storage, data.file, data.fileinfo, data.name, data.name_length);
}

// Rewinding changes nothing on the volume, so neither the read-only flag nor the time is involved.
bool storage_process_dir_rewind(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    return storage ? storage->fs_api->dir.rewind(storage, file) : false;
}

// ---- paths and partitions

FS_Error storage_process_common_timestamp(Storage* app, const SADataCTimestamp& data) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_prepare_path(app, data.path, data.thread_id, false, &storage);
    if(error == FSE_OK) *data.timestamp = storage->timestamp;
    return error;
}

FS_Error storage_process_common_stat(Storage* app, const SADataCStat& data) {
    StorageData* storage = nullptr;
    // No folders are created here, so asking about "/data" does not bring the app's data directory
    // into being.
    const FS_Error error = storage_prepare_path(app, data.path, data.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, storage_path(app), data.fileinfo);
}

FS_Error storage_process_common_remove(Storage* app, const SADataPath& data) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_prepare_path(app, data.path, data.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    // Mode 0 makes any open record of this very path block the removal, even a reader's. The key
    // is taken from path_aliased, which storage_prepare_path has just filled.
    if(storage_path_already_open(aliased_key(app), FS_AccessMode(0), storage)) return FSE_ALREADY_OPEN;
    if(storage->read_only) return FSE_DENIED;
    stamp(storage);
    return storage->fs_api->common.remove(storage, storage_path(app));
}

// Runs storage_prepare_path twice, once for each name, and checks each name against the registry
// while its aliased form is still in place. Nothing is stamped or renamed until both names have
// passed.
FS_Error storage_process_common_move(Storage* app, const SADataCMove& data) {
    StorageData* from = nullptr;
    FS_Error error = storage_prepare_path(app, data.old_path, data.thread_id, false, &from);
    if(error != FSE_OK) return error;
    if(storage_path_already_open(aliased_key(app), FS_AccessMode(0), from)) return FSE_ALREADY_OPEN;
    // Copied out because preparing the new path overwrites path_storage, and the rename needs both
    // names at once.
    const std::string old_backend = storage_path(app);
    StorageData* to = nullptr;
    error = storage_prepare_path(app, data.new_path, data.thread_id, false, &to);
    if(error != FSE_OK) return error;
    // A rename works inside one partition only; moving between ST_EXT and ST_BKP is refused here
    // and not turned into a copy.
    if(to != from) return FSE_INVALID_PARAMETER;
    // The target must not be held open either, even when the source is free.
    if(storage_path_already_open(aliased_key(app), FS_AccessMode(0), to)) return FSE_ALREADY_OPEN;
    if(from->read_only) return FSE_DENIED;
    stamp(from);
    return from->fs_api->common.rename(from, old_backend.c_str(), storage_path(app));
}

FS_Error storage_process_common_mkdir(Storage* app, const SADataPath& data) {
    StorageData* storage = nullptr;
    // Creates the app's data directory when missing, so that "/data/logs" finds its parent on the
    // app's first use. That happens before the read-only check below, but storage_process_alias
    // makes its own.
    const FS_Error error = storage_prepare_path(app, data.path, data.thread_id, true, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    stamp(storage);
    return storage->fs_api->common.mkdir(storage, storage_path(app));
}

// The read-only flag is filled in before the back end is asked, so it is set even when the sizes
// cannot be had. If the path is refused, none of the outputs is touched.
FS_Error storage_process_common_fs_info(Storage* app, const SADataCFSInfo& data) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_prepare_path(app, data.fs_path, data.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    *data.is_read_only = storage->read_only;
    return storage->fs_api->common.fs_info(storage, storage_path(app), data.total_space, data.free_space);
}

bool storage_process_common_equivalent_path(Storage* app, const SADataCEquivPath& data) {
    // Uses strings of its own, since two resolved paths must exist side by side while the app has
    // only one path_aliased. Both are freed at the single exit.
    RovaString* path1 = rova_string_alloc_set_str(data.path1);
    RovaString* path2 = rova_string_alloc_set_str(data.path2);
    // Trimmed first, so that "/ext/a/" and "/ext/a" reach the comparison as the same text.
    storage_path_trim_trailing_slashes(path1);
    storage_path_trim_trailing_slashes(path2);
    bool equivalent = false;
    // Called without creating folders, as a comparison must leave the volume unchanged. If either
    // alias cannot be resolved, the answer is false.
    if(storage_process_alias(app, path1, data.thread_id, false) &&
       storage_process_alias(app, path2, data.thread_id, false)) {
        const StorageType type1 = storage_get_type_by_path(rova_string_get_cstr(path1));
        const StorageType type2 = storage_get_type_by_path(rova_string_get_cstr(path2));
        // Paths the service refuses name nothing, so they equal nothing.
        const bool safe =
            storage_path_is_safe(rova_string_get_cstr(path1)) && storage_path_is_safe(rova_string_get_cstr(path2));
        // Paths on different partitions are never equal. The test for ST_ERROR stands before the
        // index into the partitions, and a partition that is not ready also gives false.
        if(safe && type1 == type2 && type1 != ST_ERROR && app->storage[type1].status == StorageStatusOK) {
            std::string text1 = rova_string_get_cstr(path1);
            std::string text2 = rova_string_get_cstr(path2);
            if(data.check_subdir) {
                // On the names as the volume compares them, so "/ext//a/b"
                // lies inside "/ext/A" too.
                text1 = storage_path_key(text1) + "/";
                // The closing slash keeps names that merely begin alike apart: for "/ext/a" and
                // "/ext/ab", the texts are "/ext/a/" and "/ext/ab/", and the second, cut to seven
                // characters, is "/ext/ab", which differs.
                text2 = storage_path_key(text2) + "/";
                // Cutting the second path to the length of the first turns "is inside" into "is
                // equal": "/ext/a/b/" becomes "/ext/a/" and matches the parent. A path also counts
                // as inside itself, while a shorter second path is left as it is and cannot match.
                if(text2.size() > text1.size()) text2.resize(text1.size());
            }
            StorageData* storage = &app->storage[type1];
            equivalent = storage->fs_api->common.equivalent_path(text1.c_str(), text2.c_str());
        }
    }
    rova_string_free(path1);
    rova_string_free(path2);
    return equivalent;
}

FS_Error storage_process_sd_format(Storage* app, const SADataPath& data) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_prepare_path(app, data.path, data.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    // The back end receives the partition alone; the path served only to select it, and anything
    // after the partition name has no effect.
    const FS_Error result = storage->fs_api->storage.format(storage);
    stamp(storage);
    return result;
}

FS_Error storage_process_sd_make_partitions(Storage* app, const SADataPath& data) {
    // This request concerns both partitions, so it takes "/" in place of a partition's path.
    // storage_prepare_path would refuse "/" as too short to name one, which is why it is not used
    // here.
    if(strcmp(data.path, "/") != 0) return FSE_INVALID_NAME;
    // One read-only partition is enough to refuse, since both are affected. Their status is not
    // looked at, so the request also runs when neither is ready.
    if(app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) return FSE_DENIED;
    const FS_Error result = storage_ext_make_partitions();
    // Both partitions are stamped whatever the result.
    stamp(&app->storage[ST_BKP]);
    stamp(&app->storage[ST_EXT]);
    return result;
}

FS_Error storage_process_sd_mount(Storage* app, const SADataPath& data, bool mount) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_prepare_path(app, data.path, data.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    const FS_Error result = mount ? storage->fs_api->storage.mount(storage) : storage->fs_api->storage.unmount(storage);
    stamp(storage);
    return result;
}

FS_Error storage_process_sd_info(Storage* app, const SADataSDInfo& data) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_prepare_path(app, data.path, data.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    const FS_Error result = storage->fs_api->storage.info(storage, data.info);
    stamp(storage);
    return result;
}

FS_Error storage_process_sd_status(Storage* app, const SADataPath& data) {
    StorageData* storage = nullptr;
    // The resolution itself is the answer: FSE_OK for a ready partition, FSE_NOT_READY for one
    // that is not, and FSE_INVALID_NAME for a path that names none. The pointer it finds is not
    // needed.
    return storage_prepare_path(app, data.path, data.thread_id, false, &storage);
}

void storage_process_resolve_path(Storage* app, const SADataCResolvePath& data) {
    // Rewrites the caller's own string in place. The result is dropped: when the app id cannot
    // have the alias, the string stays as it was. The rest of the path is not checked here, only
    // when a later request uses it.
    storage_process_alias(app, data.path, data.thread_id, true);
}

// Flushes files open for writing but closes nothing: records and Files stay registered.
void storage_process_shutdown(Storage* app) {
    for(StorageData& storage : app->storage) {
        if(storage.read_only) continue;
        for(StorageFile& record : storage.files) {
            // Readers, and directories with their mode 0, have nothing to flush.
            if(!(record.access_mode & FSAM_WRITE)) continue;
            // The owner may be between two of its writes, reading the
            // file's error: this sync must not set it.
            storage.fs_api->file.flush(&storage, record.file);
            stamp(&storage);
        }
    }
    // Lowered only after the loop, so the flag does not change before every flush has been tried.
    rova_event_flag_clear(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    ROVA_LOG_I(Tag, "Storage shutdown done");
}

// The command decides which member of `data` is read and which member of `result` is set, so the
// sender must fill and read the matching ones. Resolving a path and shutting down set no result.
void storage_process_command(Storage* app, StorageCommand command, SAData* data, SAReturn* result) {
    switch(command) {
    case StorageCommandFileOpen:
        result->bool_value = storage_process_file_open(app, data->fopen);
        break;
    case StorageCommandFileClose:
    case StorageCommandDirClose:
        result->bool_value = storage_process_close(app, data->file.file);
        break;
    case StorageCommandFileRead:
        result->uint16_value = storage_process_file_read(app, data->fread);
        break;
    case StorageCommandFileWrite:
        result->uint16_value = storage_process_file_write(app, data->fwrite);
        break;
    case StorageCommandFileSeek:
        result->bool_value = storage_process_file_seek(app, data->fseek);
        break;
    case StorageCommandFileTell:
        result->uint64_value = storage_process_file_tell(app, data->file.file);
        break;
    case StorageCommandFileTruncate:
        result->bool_value = storage_process_file_truncate(app, data->file.file);
        break;
    case StorageCommandFileSize:
        result->uint64_value = storage_process_file_size(app, data->file.file);
        break;
    case StorageCommandFileSync:
        result->bool_value = storage_process_file_sync(app, data->file.file);
        break;
    case StorageCommandFileEof:
        result->bool_value = storage_process_file_eof(app, data->file.file);
        break;
    case StorageCommandDirOpen:
        result->bool_value = storage_process_dir_open(app, data->dopen);
        break;
    case StorageCommandDirRead:
        result->bool_value = storage_process_dir_read(app, data->dread);
        break;
    case StorageCommandDirRewind:
        result->bool_value = storage_process_dir_rewind(app, data->file.file);
        break;
    case StorageCommandCommonTimestamp:
        result->error_value = storage_process_common_timestamp(app, data->ctimestamp);
        break;
    case StorageCommandCommonStat:
        result->error_value = storage_process_common_stat(app, data->cstat);
        break;
    case StorageCommandCommonRemove:
        result->error_value = storage_process_common_remove(app, data->path);
        break;
    case StorageCommandCommonMove:
        result->error_value = storage_process_common_move(app, data->cmove);
        break;
    case StorageCommandCommonMkDir:
        result->error_value = storage_process_common_mkdir(app, data->path);
        break;
    case StorageCommandCommonFSInfo:
        result->error_value = storage_process_common_fs_info(app, data->cfsinfo);
        break;
    case StorageCommandSDFormat:
        result->error_value = storage_process_sd_format(app, data->path);
        break;
    case StorageCommandSDMakePartitions:
        result->error_value = storage_process_sd_make_partitions(app, data->path);
        break;
    case StorageCommandSDUnmount:
        result->error_value = storage_process_sd_mount(app, data->path, false);
        break;
    case StorageCommandSDInfo:
        result->error_value = storage_process_sd_info(app, data->sdinfo);
        break;
    case StorageCommandSDStatus:
        result->error_value = storage_process_sd_status(app, data->path);
        break;
    case StorageCommandCommonResolvePath:
        storage_process_resolve_path(app, data->cresolvepath);
        break;
    case StorageCommandSDMount:
        result->error_value = storage_process_sd_mount(app, data->path, true);
        break;
    case StorageCommandCommonEquivalentPath:
        result->bool_value = storage_process_common_equivalent_path(app, data->cequivpath);
        break;
    case StorageCommandBackupReadOnly:
        // Takes effect from the next request on, including writes to files already open, because
        // each handler reads the flag afresh.
        app->storage[ST_BKP].read_only = data->readonly.readonly;
        result->bool_value = true;
        break;
    case StorageCommandCommonShutdown:
        storage_process_shutdown(app);
        break;
    default:
        // A command without a case stops the system here, so a new one must be added to this
        // switch before it is sent.
        rova_crash("Unknown storage command");
    }
}

} // namespace

// Lets a back end reach the data it attached to an open File. Valid only between the registration
// in open and the pop in close; a File without a record on this partition fails the check and gets
// no null in return.
void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* record = find_storage_file(file, storage);
    rova_check(record);
    return record->file_data;
}

// The registry stores the bare pointer and does not free it when the record is popped, so the back
// end must release what it attached.
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* record = find_storage_file(file, storage);
    rova_check(record);
    record->file_data = file_data;
}

void storage_process_message(Storage* app, StorageMessage* message) {
    storage_process_command(app, message->command, message->data, message->return_data);
    // Emptied, not freed: the reservation serves every request.
    rova_string_set_str(app->path_aliased, "");
    rova_string_set_str(app->path_storage, "");
    // Comes last, because the requesting thread may go on as soon as the lock opens: the result
    // must be complete by then, and the message is not touched afterwards.
    api_lock_unlock(message->lock);
}
