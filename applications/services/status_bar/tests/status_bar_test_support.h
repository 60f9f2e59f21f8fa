// The factory icons of the status bar, copied onto a test card.
#pragma once

#include "../status_bar_indicators.h"
#include "storage_api/storage_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace status_bar_test {

// Files are copied byte for byte under their own names. A failed write is reported with its path
// and the loop goes on, since EXPECT_TRUE does not end the test.
inline void copy_factory_icons(Storage* storage) {
    EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/apps_assets/status_bar/images"));
    for(const auto& entry : std::filesystem::directory_iterator(FACTORY_STATUS_BAR_IMAGES)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const std::string path = STATUS_BAR_IMAGES + entry.path().filename().string();
        EXPECT_TRUE(storage_simply_write_entire_file(storage, path.c_str(), bytes.data(), bytes.size())) << path;
    }
}

// An LVGL source can also point to an image descriptor, which must not be read as text, so a
// missing source or another kind gives an empty string.
inline std::string image_of(lv_obj_t* image) {
    const void* src = lv_image_get_src(image);
    return src && lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE ? static_cast<const char*>(src) : "";
}

// Looks at the object's own flag only; a hidden parent does not count.
inline bool hidden(lv_obj_t* obj) {
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

} // namespace status_bar_test
