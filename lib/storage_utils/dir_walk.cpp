// Depth-first directory walk with one open directory and a stack of resume
// counts.
#include "storage_utils/dir_walk.h"

#include "rova/rova.h"

#include <array>
#include <vector>

namespace {

// A long name of up to 255 characters and its terminator.
constexpr size_t NameBufferSize = 256;

} // namespace

struct DirWalk {
    Storage* storage;
    File* file;
    RovaString* path;
    // Per level above the current one: entries of that parent read before
    // the walk descended.
    std::vector<uint32_t> index_list;
    // Counts entries read from the directory now open, including those the filter rejects, because
    // it marks a position in the listing.
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

namespace {

void dir_walk_reopen(DirWalk* dir_walk) {
    storage_dir_close(dir_walk->file);
    // A failure shows up as a failed read on the next step.
    storage_dir_open(dir_walk->file, rova_string_get_cstr(dir_walk->path));
}

void dir_walk_descend(DirWalk* dir_walk, const char* name) {
    // The count already includes the directory being entered. After reading a, b and d it is 3, so
    // the return skips three entries and continues with g.
    dir_walk->index_list.push_back(dir_walk->current_index);
    dir_walk->current_index = 0;
    rova_string_cat_printf(dir_walk->path, "/%s", name);
    dir_walk_reopen(dir_walk);
}

// Back to the parent, skipping what was read there before the descent.
bool dir_walk_ascend(DirWalk* dir_walk) {
    // The stack must not be empty here; dir_walk_read checks that before calling.
    const uint32_t resume_index = dir_walk->index_list.back();
    dir_walk->index_list.pop_back();
    dir_walk->current_index = 0;
    // Cutting at the last slash undoes the append made on descent: "/ext/w/d" becomes "/ext/w".
    const size_t slash = rova_string_search_rchar(dir_walk->path, '/', 0);
    if(slash != ROVA_STRING_FAILURE) rova_string_left(dir_walk->path, slash);
    dir_walk_reopen(dir_walk);
    // Entries are skipped by number, not by name, so the resume relies on the parent listing its
    // entries in the same order each time it is opened.
    while(dir_walk->current_index < resume_index) {
        // False means the parent ended or failed before the old position was reached;
        // dir_walk_read reports that as DirWalkError.
        if(!storage_dir_read(dir_walk->file, nullptr, nullptr, 0)) return false;
        dir_walk->current_index++;
    }
    return true;
}

} // namespace

DirWalk* dir_walk_alloc(Storage* storage) {
    rova_check(storage);
    // The braces zero every field, so filter_cb starts null, which accepts every entry.
    auto* dir_walk = new DirWalk{};
    dir_walk->storage = storage;
    dir_walk->file = storage_file_alloc(storage);
    dir_walk->path = rova_string_alloc();
    dir_walk->recursive = true;
    return dir_walk;
}

void dir_walk_free(DirWalk* dir_walk) {
    rova_check(dir_walk);
    storage_file_free(dir_walk->file);
    rova_string_free(dir_walk->path);
    delete dir_walk;
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    rova_check(dir_walk);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    rova_check(dir_walk);
    dir_walk->filter_cb = cb;
    // Only the pointer is kept, so what it points to must outlive the reads that use it.
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    rova_check(dir_walk);
    rova_check(path);
    rova_string_set_str(dir_walk->path, path);
    dir_walk->current_index = 0;
    return storage_dir_open(dir_walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, RovaString* return_path, FileInfo* fileinfo) {
    rova_check(dir_walk);
    std::array<char, NameBufferSize> name;
    FileInfo info;
    while(true) {
        if(storage_dir_read(dir_walk->file, &info, name.data(), uint16_t(name.size()))) {
            dir_walk->current_index++;
            const bool accepted =
                !dir_walk->filter_cb || dir_walk->filter_cb(name.data(), &info, dir_walk->filter_context);
            if(accepted) {
                // The result is built before the descent, which appends the name to the walker's
                // own path; afterwards "/ext/w/d" would come out as "/ext/w/d/d".
                if(return_path)
                    rova_string_printf(return_path, "%s/%s", rova_string_get_cstr(dir_walk->path), name.data());
                if(fileinfo) *fileinfo = info;
            }
            // A rejected directory may still hold accepted entries.
            if(file_info_is_dir(&info) && dir_walk->recursive) dir_walk_descend(dir_walk, name.data());
            if(accepted) return DirWalkOK;
            continue;
        }
        // FSE_NOT_EXIST after a failed read is taken as the end of this directory.
        if(storage_file_get_error(dir_walk->file) != FSE_NOT_EXIST) return DirWalkError;
        if(dir_walk->index_list.empty()) return DirWalkLast;
        // After a climb the loop reads on in the parent, so one call may go up several levels
        // before it finds an entry.
        if(!dir_walk_ascend(dir_walk)) return DirWalkError;
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    rova_check(dir_walk);
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    rova_check(dir_walk);
    if(storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    // The filter and the recursive flag are left as set and apply to the next walk.
    dir_walk->index_list.clear();
    rova_string_reset(dir_walk->path);
    dir_walk->current_index = 0;
}
