// The timer app's module tests: both displays over the LVGL stand-in with a
// storage service on a test card, writers of theme directories, and the
// factory contents the build made, copied onto the card.
#pragma once

#include "gui_modules/testing/module_storage_test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vexa_test {

class VexaModuleTest : public module_test::ModuleStorageTest {
  protected:
    static void write(const std::string& path, const std::string& text) {
        ASSERT_TRUE(storage_simply_mkpath(storage(), path.substr(0, path.rfind('/')).c_str()));
        ASSERT_TRUE(storage_simply_write_entire_file(storage(), path.c_str(), text.data(), text.size()));
    }
    static std::string read(const std::string& path) {
        return storage_test::read_file(storage(), path.c_str());
    }
    // Copies a tree of the build's factory contents ("vexa/images", ...)
    // under "/ext/apps_assets".
    static void copy_factory(const std::string& subtree) {
        const std::filesystem::path root = std::string(FACTORY_DIR "/ext/apps_assets/") + subtree;
        ASSERT_TRUE(std::filesystem::exists(root)) << root;
        for(const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if(!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            write("/ext/apps_assets/" + subtree + "/" + std::filesystem::relative(entry.path(), root).string(), bytes);
        }
    }
};

} // namespace vexa_test
