// Scratch directories of a test binary (a card image's folder, a state
// directory): removed when the binary ends, including when the core's test
// main leaves with _exit while other threads still run, where no destructor
// of an object kept for the whole process would run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace scratch_dirs_detail {

struct List {
    std::mutex lock;
    std::vector<std::string> dirs;
};

// Never destroyed: the at-exit removal may run after static destructors.
inline List& list() {
    static List* instance = new List;
    return *instance;
}

} // namespace scratch_dirs_detail

// Removes every directory still kept. Any thread, once.
inline void scratch_dirs_remove_all() {
    auto& list = scratch_dirs_detail::list();
    std::vector<std::string> dirs;
    {
        std::lock_guard guard(list.lock);
        dirs.swap(list.dirs);
    }
    for(const auto& dir : dirs) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

// Keeps `dir` for removal at the end of the binary (normal exit, or the core
// test main's end).
inline void scratch_dirs_keep(const std::string& dir) {
    auto& list = scratch_dirs_detail::list();
    std::lock_guard guard(list.lock);
    static const bool registered = std::atexit(scratch_dirs_remove_all) == 0;
    (void)registered;
    list.dirs.push_back(dir);
}

// `dir` was removed by its owner.
inline void scratch_dirs_forget(const std::string& dir) {
    auto& list = scratch_dirs_detail::list();
    std::lock_guard guard(list.lock);
    std::erase(list.dirs, dir);
}
