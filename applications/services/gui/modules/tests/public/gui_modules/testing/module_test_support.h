// Both displays with their themes over the LVGL stand-in and a manual clock,
// and a font registry whose storage has no files (every font but the
// built-in ones falls back to the default).
#pragma once

#include "font_registry/font_registry.h"
#include "lvgl_bin_decoder/lv_bin_decoder.h"
#include "lvgl_addons/lvgl_addons.h"
#include "lvgl/testing/lvgl_test_support.h"
#include "rova/rova.h"
#include "gui/widget.h"

#include <memory>
#include <string>
#include <vector>

namespace module_test {

// A full-screen widget to put modules in.
inline Widget* root_widget(lvgl_test::TestDisplay& display) {
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, display.screen());
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

// One front-sized display without themes and a root widget on it, for
// modules whose pixels are checked as the module draws them.
class BareDisplayTest : public lvgl_test::LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        lv_bin_decoder_init(); // as the GUI's start installs it
        display = std::make_unique<lvgl_test::TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        root = root_widget(*display);
    }
    void TearDown() override {
        display.reset();
        LvglTest::TearDown();
    }

    std::unique_ptr<lvgl_test::TestDisplay> display;
    Widget* root = nullptr;
};

class ModuleTest : public lvgl_test::LvglTest {
  protected:
    static void SetUpTestSuite() {
        static bool started = false;
        if(started) return;
        started = true;
        // A test that plays files starts a storage service of its own first.
        static int storage_placeholder;
        if(!rova_record_exists("storage")) rova_record_create("storage", &storage_placeholder);
        font_registry_startup();
    }
    void SetUp() override {
        LvglTest::SetUp();
        lv_bin_decoder_init(); // as the GUI's start installs it
        front = std::make_unique<lvgl_test::TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        themes().push_back(lv_theme_front_alloc(front->disp));
        lv_display_set_theme(front->disp, themes().back());
        back = std::make_unique<lvgl_test::TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        themes().push_back(lv_theme_back_alloc(back->disp));
        lv_display_set_theme(back->disp, themes().back());
        // As the GUI does: widgets get their class's look for the display.
        lv_display_add_event_cb(front->disp, style_on_create, LV_EVENT_CREATE,
                                reinterpret_cast<void*>(uintptr_t(GuiDisplayIdFront)));
        lv_display_add_event_cb(back->disp, style_on_create, LV_EVENT_CREATE,
                                reinterpret_cast<void*>(uintptr_t(GuiDisplayIdBack)));
    }
    static void style_on_create(lv_event_t* e) {
        auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
        if(obj && lv_obj_has_class(obj, &widget_lvgl_class))
            widget_style(reinterpret_cast<Widget*>(obj),
                         GuiDisplayId(reinterpret_cast<uintptr_t>(lv_event_get_user_data(e))));
    }
    void TearDown() override {
        front.reset();
        back.reset();
        LvglTest::TearDown();
    }
    // Themes live for good, as on the device.
    static std::vector<lv_theme_t*>& themes() {
        static std::vector<lv_theme_t*> all;
        return all;
    }
    Widget* root(lvgl_test::TestDisplay& display) {
        return root_widget(display);
    }
    std::vector<lvgl_test::TestDisplay*> displays() {
        return {front.get(), back.get()};
    }

    std::unique_ptr<lvgl_test::TestDisplay> front;
    std::unique_ptr<lvgl_test::TestDisplay> back;
};

inline std::string text_of(const lv_obj_t* label) {
    return lv_label_get_text(label);
}

inline InputEvent key(InputKey k, InputType type = InputTypeShort) {
    InputEvent event{};
    event.key = k;
    event.type = type;
    return event;
}

} // namespace module_test
