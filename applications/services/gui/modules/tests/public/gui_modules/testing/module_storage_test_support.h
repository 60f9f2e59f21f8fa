// The module fixture with a storage service on a test card, for modules that
// play or load files, and a writer of ".anim" files onto that card.
#pragma once

#include "anim_file/testing/anim_builder.h"
#include "font_registry/testing/font_registry_testing.h"
#include "gui_modules/testing/module_test_support.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace module_test {

class ModuleStorageTest : public ModuleTest {
  protected:
    static void SetUpTestSuite() {
        storage();
        ModuleTest::SetUpTestSuite();
    }
    // One service for the whole process: its thread never ends.
    static Storage* storage() {
        static auto* service = new storage_test::StorageService();
        return service->storage();
    }
    void SetUp() override {
        ModuleTest::SetUp();
        // Fonts and images read the card through LVGL's file system.
        lv_storage_driver_init();
    }
    static void write_anim(const std::string& path, const anim_test::Spec& spec) {
        const anim_test::Bytes file = anim_test::build(spec);
        ASSERT_TRUE(storage_simply_mkpath(storage(), path.substr(0, path.rfind('/')).c_str()));
        ASSERT_TRUE(storage_simply_write_entire_file(storage(), path.c_str(), file.data(), file.size()));
    }
    static void remove(const std::string& path) {
        storage_simply_remove(storage(), path.c_str());
    }
    // A loadable font file (of ASCII glyphs) at the path.
    static void write_font(const std::string& path) {
        const std::vector<uint8_t> data = lvgl_test::FontBuilder::ascii().build();
        ASSERT_TRUE(storage_simply_mkpath(storage(), path.substr(0, path.rfind('/')).c_str()));
        ASSERT_TRUE(storage_simply_write_entire_file(storage(), path.c_str(), data.data(), data.size()));
    }
    // How many users hold the font of that path (0 when not loaded).
    static size_t font_references(const char* path) {
        return font_registry_testing_references(path);
    }
};

inline bool hidden(lv_obj_t* obj) {
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

inline uint32_t rgb(lv_color_t color) {
    return lv_color_to_u32(color) & 0xFFFFFF;
}

// An object's flex flow and its three placements.
struct Flex {
    lv_flex_flow_t flow;
    lv_flex_align_t main, cross, track;
    bool operator==(const Flex&) const = default;
};

inline Flex flex(lv_obj_t* obj) {
    return {lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN),
            lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN), lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN)};
}

// A 2 x 1 animation of `count` frames of one display frame each, frame i
// of grey level i + 1, at 10 frames per second.
inline anim_test::Spec counting_frames(size_t count) {
    anim_test::Spec spec;
    spec.fps = 10;
    for(size_t i = 0; i < count; i++)
        spec.frames.push_back({AnimFileFrameEncodingRaw, 1, anim_test::grey2(uint8_t(i + 1))});
    return spec;
}

} // namespace module_test
