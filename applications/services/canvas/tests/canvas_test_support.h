// The canvas service on its thread over the real GUI service (with
// recording display services), a stand-in loader whose priority and events
// the test sets, and a stand-in low-power service that counts its locks.
// Everything starts once a process; each case ends with nothing shown.
#pragma once

#include "../canvas_service_internal.h"
#include "sysctl/sysctl.h"
#include "gui/gui.h"
#include "loader/loader.h"
#include "low_power/testing/low_power_stand_in.h"

#include "gui/testing/display_service_stand_ins.h"
#include "font_registry/font_registry.h"
#include "gui_modules/mirror_card.h"
#include "rova_hal/rova_hal_rtc.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Completes, in the global namespace, the type the loader calls take by pointer. priority is
// atomic because the test sets it while the canvas thread may be reading it.
struct Loader {
    std::atomic<uint32_t> priority{0};
    RovaPubSub* pubsub = nullptr;
};

namespace canvas_test {

// What the canvas screen shows, read from the GUI's Top layer.
struct Screen {
    bool open = false;
    std::vector<const lv_obj_class_t*> front; // element objects, bottom to top
    std::vector<const lv_obj_class_t*> back;
    bool mirror_shown = false;
};

// The result of one asynchronous draw, once its callback came.
class Pending {
  public:
    static void done(CanvasResult result, void* context) {
        auto* self = static_cast<Pending*>(context);
        std::lock_guard lock(self->mutex_);
        // Answers are collected rather than overwritten, so a callback that came twice would show
        // in calls(), while result() keeps giving the first.
        self->results_.push_back(result);
        // Canvas is the name SetUpTestSuite gives the service's thread.
        self->on_canvas_thread_ = std::string(rova_thread_get_name(rova_thread_get_current_id())) == "Canvas";
    }
    std::optional<CanvasResult> result() {
        std::lock_guard lock(mutex_);
        if(results_.empty()) return std::nullopt;
        return results_.front();
    }
    size_t calls() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    bool on_canvas_thread() {
        std::lock_guard lock(mutex_);
        return on_canvas_thread_;
    }
    // Polls calls(), so the lock is free between tries for done() to take. The default 5000 ms
    // leaves room for the 1500 ms a refused request is held back.
    bool wait(uint32_t limit_ms = 5000) {
        return wait_for([&] { return calls() > 0; }, limit_ms);
    }

  private:
    std::mutex mutex_;
    std::vector<CanvasResult> results_;
    bool on_canvas_thread_ = false;
};

inline CanvasElement rectangle(const std::string& id, GuiDisplayId display = GuiDisplayIdFront, int16_t x = 0,
                               int16_t y = 0, size_t width = 4, size_t height = 4) {
    // Value-initialised, so the fields not set here, such as the timeout and z_index, hold no
    // leftover stack contents.
    CanvasElement element{};
    element.id = id;
    element.display = display;
    element.align = AlignTopLeft;
    element.type = CanvasElementTypeRectangle;
    element.x = x;
    element.y = y;
    element.rectangle.width = width;
    element.rectangle.height = height;
    element.rectangle.fill = RectangleFillSolid;
    element.rectangle.fill_color[0] = Color{0, 0, 0xFF, 0xFF};
    element.rectangle.fill_color[1] = Color{0, 0, 0xFF, 0xFF};
    return element;
}

inline CanvasElement text(const std::string& id, const std::string& words, GuiDisplayId display = GuiDisplayIdFront) {
    CanvasElement element{};
    element.id = id;
    element.display = display;
    element.align = AlignTopLeft;
    element.type = CanvasElementTypeText;
    element.text.text_str = words;
    element.text.font_path = "/ext/apps_assets/shared/fonts/none.font";
    element.text.color = Color{0xFF, 0xFF, 0xFF, 0xFF};
    return element;
}

class CanvasTest : public ::testing::Test {
  protected:
    // Runs once for every suite derived from this class, yet the records and threads may be set up
    // once a process, so the suites share the flag. Order matters: the input and display records
    // come before the GUI thread, the loader and low-power ones before the canvas thread.
    static void SetUpTestSuite() {
        static bool started = false;
        if(started) return;
        started = true;
        // Static, as the services go on running after this function returns.
        static storage_test::FakePower power;
        static storage_test::StorageService storage;
        font_registry_startup();
        static int front_placeholder, back_placeholder;
        rova_record_create("front_display", &front_placeholder);
        rova_record_create("back_display", &back_placeholder);
        input_events() = rova_pubsub_alloc();
        rova_record_create(RECORD_INPUT_EVENTS, input_events());
        // The GUI reads its overlay switch at start.
        sysctl_on_system_start();
        rova_thread_start(rova_thread_alloc_ex("Gui", 8192, gui_srv, nullptr));
        gui() = static_cast<Gui*>(rova_record_open(RECORD_GUI));
        // Set before the record is created: loader_get_pubsub hands out this pointer, which is
        // null until now.
        loader().pubsub = rova_pubsub_alloc();
        rova_record_create(RECORD_LOADER, &loader());
        rova_record_create(RECORD_LOW_POWER, &low_power());
        rova_thread_start(rova_thread_alloc_ex("Canvas", 8192, canvas_service_start, nullptr));
        canvas() = static_cast<CanvasSrv*>(rova_record_open(RECORD_CANVAS));
    }
    // Runs after a failed ASSERT too, so one broken case does not leave elements or a raised
    // priority to the next.
    void TearDown() override {
        // A deferred request left over gets its answer before the next case.
        set_loader_priority(0);
        // Null for both arguments deletes everything whoever shows it, and succeeds when nothing
        // is shown.
        EXPECT_EQ(canvas_delete_elements(canvas(), nullptr, nullptr), CanvasResultOk);
        EXPECT_TRUE(wait_for([&] { return !screen().open; }));
        // The lock goes after the screen has closed.
        EXPECT_TRUE(wait_for([&] { return low_power().locks == 0; })) << low_power().locks;
    }

    // Handed out by reference so that SetUpTestSuite can fill it; a local static in the header
    // needs no definition in a source file and is shared by the suites.
    static Gui*& gui() {
        static Gui* instance = nullptr;
        return instance;
    }
    static CanvasSrv*& canvas() {
        static CanvasSrv* instance = nullptr;
        return instance;
    }
    static RovaPubSub*& input_events() {
        static RovaPubSub* instance = nullptr;
        return instance;
    }
    static Loader& loader() {
        static Loader instance;
        return instance;
    }
    static LowPower& low_power() {
        static LowPower instance;
        return instance;
    }

    // The running app's priority changes, as the loader announces it.
    static void set_loader_priority(uint32_t priority) {
        // Stored before the event goes out, so a subscriber that asks loader_get_priority in
        // return sees the new value.
        loader().priority = priority;
        const LoaderEvent event{LoaderEventTypePriorityChanged, priority};
        rova_pubsub_publish(loader().pubsub, &event);
    }

    // An asynchronous draw whose callback came within the limit.
    static std::optional<CanvasResult> draw(const char* app, size_t priority, const CanvasElementsArray_t& elements) {
        // On the heap, so that after a timeout it can be left behind for a late callback to write
        // to.
        auto pending = std::make_unique<Pending>();
        canvas_show_elements_async(canvas(), app, priority, elements, Pending::done, pending.get());
        if(!pending->wait()) {
            ADD_FAILURE() << "no answer to the draw of " << app;
            pending.release(); // the callback may still come
            return std::nullopt;
        }
        return pending->result();
    }

    static void key(InputKey which, InputType type) {
        const InputEvent event{which, type, 0, 0};
        rova_pubsub_publish(input_events(), &event);
    }

    static Screen screen() {
        Screen seen;
        // One lock over both displays, so the snapshot cannot mix the state before a change with
        // the state after it.
        gui_lock(gui());
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            lv_obj_t* top = &gui_layer_get_root_widget(gui_get_layer(gui(), GuiLayerIdTop), GuiDisplayId(d))->base;
            // The canvas is the second child of the layer's root on this display; with fewer than
            // two it is not open here.
            if(lv_obj_get_child_count(top) < 2) continue;
            seen.open = true;
            lv_obj_t* display = lv_obj_get_child(top, 1);
            for(uint32_t i = 0; i < lv_obj_get_child_count(display); i++) {
                lv_obj_t* child = lv_obj_get_child(display, i);
                if(lv_obj_get_class(child) == &mirror_card_lvgl_class) {
                    // The card is a child among the elements but not one of them, so it is
                    // reported apart and left out of the lists and of shown_count().
                    seen.mirror_shown = !lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN);
                    continue;
                }
                (d == GuiDisplayIdFront ? seen.front : seen.back).push_back(lv_obj_get_class(child));
            }
        }
        gui_unlock(gui());
        return seen;
    }
    static size_t shown_count() {
        const Screen seen = screen();
        return seen.front.size() + seen.back.size();
    }
};

} // namespace canvas_test
