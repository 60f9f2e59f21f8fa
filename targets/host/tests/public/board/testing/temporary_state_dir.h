// A state directory of the test's own, removed afterwards.
#pragma once

#include "state/host_state.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Makes a fresh directory under the system's temporary path, points the host state at it, and
// removes it with its contents on destruction. The helpers take names relative to it, so a test
// can plant a file before a boot or inspect what one left.
class TemporaryStateDir {
  public:
    TemporaryStateDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrelta-state-XXXXXX").string();
        // mkdtemp writes the generated name over the X's in place, so pattern holds the real path
        // afterwards.
        const char* made = mkdtemp(pattern.data());
        if(!made) ADD_FAILURE() << "mkdtemp failed";
        dir_ = pattern;
        board::host_state_set_dir(dir_);
    }
    ~TemporaryStateDir() {
        // With an error_code a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TemporaryStateDir(const TemporaryStateDir&) = delete;
    TemporaryStateDir& operator=(const TemporaryStateDir&) = delete;

    const std::string& dir() const {
        return dir_;
    }
    std::string path(const std::string& name) const {
        return dir_ + "/" + name;
    }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(path(name));
    }

    // A missing file gives an empty vector, as an empty one does; exists() tells them apart.
    std::vector<uint8_t> read(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

  private:
    std::string dir_;
};
