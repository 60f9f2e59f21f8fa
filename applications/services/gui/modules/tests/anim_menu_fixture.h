// The module fixture with files on the card reachable through LVGL's file
// system too (for image paths), and what the menu tests read back: the
// first pixel an animation player shows.
#pragma once

#include "gui_modules/anim_player.h"
#include "gui_modules/testing/module_storage_test_support.h"

#include <vector>

namespace menu_test {

class MenuFilesTest : public module_test::ModuleStorageTest {
  protected:
    void SetUp() override {
        ModuleStorageTest::SetUp();
        lv_storage_driver_init();
    }
    // Blue of the first pixel of the player's canvas: the grey level of
    // the frames the tests build.
    static uint8_t level(AnimPlayer* player) {
        lv_obj_t* canvas = lv_obj_get_child(&anim_player_get_base(player)->base, 0);
        const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas);
        return buf && buf->data ? buf->data[0] : 0;
    }
    // The level shown now and each different one shown over `ms` after.
    static std::vector<uint8_t> levels_over(AnimPlayer* player, uint32_t ms) {
        std::vector<uint8_t> seen{level(player)};
        for(uint32_t t = 0; t < ms; t += 5) {
            run_for(5);
            if(level(player) != seen.back()) seen.push_back(level(player));
        }
        return seen;
    }
};

} // namespace menu_test
