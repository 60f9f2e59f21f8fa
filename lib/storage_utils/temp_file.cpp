// A file written piecewise that its producer may throw away.
#include "storage_utils/temp_file.h"

#include "rova/rova.h"

#include <string_view>

struct TempFile {
    Storage* storage;
    File* file;
    // The file this handle created; empty while it owns none, so that a
    // failed create never makes the handle remove someone else's file.
    RovaString* file_path;
};

namespace {

// Closes what the handle holds. A handle whose last create failed still
// counts as open until closed; the service may not know it, so only the
// close of a file the handle created can fail the caller.
bool temp_file_close(TempFile* temp_file) {
    if(!storage_file_is_open(temp_file->file)) return true;
    const bool closed = storage_file_close(temp_file->file);
    return closed || rova_string_empty(temp_file->file_path);
}

bool temp_file_make_parents(TempFile* temp_file, const char* path) {
    const std::string_view text(path);
    const size_t slash = text.rfind('/');
    if(slash == std::string_view::npos || slash == 0) return true;
    RovaString* parent = rova_string_alloc();
    rova_string_set_strn(parent, path, slash);
    const bool made = storage_simply_mkpath(temp_file->storage, rova_string_get_cstr(parent));
    rova_string_free(parent);
    return made;
}

} // namespace

TempFile* temp_file_alloc(Storage* storage) {
    rova_check(storage);
    auto* temp_file = new TempFile{};
    temp_file->storage = storage;
    temp_file->file = storage_file_alloc(storage);
    temp_file->file_path = rova_string_alloc();
    return temp_file;
}

void temp_file_free(TempFile* temp_file) {
    rova_check(temp_file);
    storage_file_free(temp_file->file);
    rova_string_free(temp_file->file_path);
    delete temp_file;
}

bool temp_file_create(TempFile* temp_file, const char* path) {
    rova_check(temp_file);
    rova_check(path);
    if(!temp_file_close(temp_file)) return false;
    rova_string_reset(temp_file->file_path);
    if(!temp_file_make_parents(temp_file, path)) return false;
    // Exclusive: a path that another handle holds fails at once.
    if(!storage_file_open(temp_file->file, path, FSAM_WRITE, FS_OpenMode(FSOM_CREATE_ALWAYS | FSOM_NONBLOCKING)))
        return false;
    rova_string_set_str(temp_file->file_path, path);
    return true;
}

bool temp_file_write(TempFile* temp_file, const void* data, size_t length) {
    rova_check(temp_file);
    if(rova_string_empty(temp_file->file_path) || !storage_file_is_open(temp_file->file)) return false;
    return storage_file_write(temp_file->file, data, length) == length;
}

bool temp_file_remove(TempFile* temp_file) {
    rova_check(temp_file);
    if(!temp_file_close(temp_file)) return false;
    if(rova_string_empty(temp_file->file_path)) return true;
    if(!storage_simply_remove(temp_file->storage, rova_string_get_cstr(temp_file->file_path))) return false;
    rova_string_reset(temp_file->file_path);
    return true;
}
