#include "storage_api/file_stream.h"

#include "stream/stream_implementation.h"

#include "rova/rova.h"

#include <algorithm>

namespace {

struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

constexpr const char* ScratchDirectory = "/ext";
constexpr const char* ScratchName = ".scratch";
constexpr const char* ScratchExtension = ".pad";
constexpr uint8_t ScratchNameMaxLength = 255;

extern const StreamVTable file_stream_vtable;

FileStream* file_stream_of(Stream* stream) {
    rova_check(stream);
    // Only a file stream points at this table.
    rova_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_of(stream);
    storage_file_free(file_stream->file);
    delete file_stream;
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    const int64_t size = int64_t(storage_file_size(file));
    int64_t target;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = int64_t(storage_file_tell(file)) + offset;
        break;
    default:
        target = -1;
        break;
    }
    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(file, uint32_t(std::min<int64_t>(size, UINT32_MAX)), true);
        return false;
    }
    if(target > int64_t(UINT32_MAX)) return false;
    return storage_file_seek(file, uint32_t(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return size_t(storage_file_tell(file_stream_of(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return size_t(storage_file_size(file_stream_of(stream)->file));
}

size_t file_stream_write(Stream* stream, const void* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, void* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// The steps after the scratch file is open: the head, the inserted bytes and
// the tail go to the scratch file, which then replaces the stream's content.
bool file_stream_rewrite_through(Stream* stream, Stream* scratch, size_t delete_size, StreamWriteCB write_callback,
                                 const void* context) {
    const size_t position = stream_tell(stream);
    const size_t tail = stream_size(stream) - std::min(position, stream_size(stream));
    const size_t deleted = std::min(delete_size, tail);
    const size_t rest = tail - deleted;

    if(!stream_rewind(stream) || stream_copy(stream, scratch, position) != position) return false;
    if(write_callback && !write_callback(scratch, context)) return false;
    const size_t inserted_end = stream_tell(scratch);

    if(deleted > 0 && !stream_seek(stream, int32_t(deleted), StreamOffsetFromCurrent)) return false;
    if(stream_copy(stream, scratch, rest) != rest) return false;

    if(!stream_rewind(stream) || !stream_rewind(scratch)) return false;
    const size_t total = stream_size(scratch);
    if(stream_copy(scratch, stream, total) != total) return false;
    if(!storage_file_truncate(file_stream_of(stream)->file)) return false;
    return stream_seek(stream, int32_t(inserted_end), StreamOffsetFromStart);
}

bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                   const void* context) {
    FileStream* file_stream = file_stream_of(stream);
    Storage* storage = file_stream->storage;

    RovaString* name = rova_string_alloc();
    storage_get_next_filename(storage, ScratchDirectory, ScratchName, ScratchExtension, name, ScratchNameMaxLength);
    RovaString* scratch_path =
        rova_string_alloc_printf("%s/%s%s", ScratchDirectory, rova_string_get_cstr(name), ScratchExtension);
    rova_string_free(name);

    Stream* scratch = file_stream_alloc(storage);
    bool result = false;
    if(file_stream_open(scratch, rova_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) {
        result = file_stream_rewrite_through(stream, scratch, delete_size, write_callback, context);
    }
    stream_free(scratch);
    storage_simply_remove(storage, rova_string_get_cstr(scratch_path));
    rova_string_free(scratch_path);
    return result;
}

const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

} // namespace

Stream* file_stream_alloc(Storage* storage) {
    rova_check(storage);
    auto* file_stream = new FileStream{{&file_stream_vtable}, storage, storage_file_alloc(storage)};
    return &file_stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FileStream* file_stream = file_stream_of(stream);
    rova_check(path);
    if(storage_file_is_open(file_stream->file)) storage_file_close(file_stream->file);
    return storage_file_open(file_stream->file, path, access_mode, open_mode);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream_of(stream)->file);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_of(stream)->file);
}
