// The road of a button press: the simulated co-processor reports Start
// pressed and released, the intercom link and the input service turn it
// into events, and the GUI routes them down its layers to the callback
// that wants them. The link boots once a process, so this is one case.
#include "gui/gui.h"
#include "sysctl/sysctl.h"
#include "gui/widget.h"

#include "control_socket/control_socket.h"
#include "intercom/testing/control_client.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "gui/testing/display_service_stand_ins.h"
#include "font_registry/font_registry.h"
#include "intercom/intercom.h"
#include "storage/testing/storage_test_support.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<InputEvent> events;
    bool consume_start = false;

    static bool keep(const InputEvent* event, void* context) {
        auto* self = static_cast<Seen*>(context);
        std::lock_guard lock(self->mutex);
        self->events.push_back(*event);
        return self->consume_start && event->key == InputKeyStart;
    }
    std::vector<InputEvent> copy() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Consumes Ok only: Start passes on to the layers below.
bool ok_only(Widget*, const InputEvent* event) {
    return event->key == InputKeyOk;
}
const WidgetClassData ok_only_data = {ok_only, {nullptr, nullptr}, nullptr};
const lv_obj_class_t ok_only_class = {
    &widget_lvgl_class, nullptr, nullptr, nullptr, (void*)&ok_only_data, "ok-only", 0, 0, 0, 0, sizeof(Widget), 0};

bool system_callback(const InputEvent* event, void* context) {
    return Seen::keep(event, context);
}
bool main_callback(const InputEvent* event, void* context) {
    return Seen::keep(event, context);
}
bool bottom_callback(const InputEvent* event, void* context) {
    return Seen::keep(event, context);
}

TEST(GuiButtonRoadTest, ShortStartFromTheCoprocessorReachesTheMainLayerCallback) {
    serial_board_once();
    Coprocessor& peer = Coprocessor::install();
    const std::string path = "/tmp/ovrelta-gui-control-" + std::to_string(getpid());
    std::string error;
    auto control = board::ControlSocket::open("unix:" + path, error);
    ASSERT_TRUE(control) << error;
    coprocessor_commands_add(*control, peer);

    storage_test::FakePower power;
    storage_test::StorageService storage;
    font_registry_startup();
    static int front_placeholder, back_placeholder;
    rova_record_create("front_display", &front_placeholder);
    rova_record_create("back_display", &back_placeholder);
    rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
    rova_thread_start(rova_thread_alloc_service("InputSrv", 1024, input_srv, nullptr));
    // The GUI reads its overlay switch at start.
    sysctl_on_system_start();
    rova_thread_start(rova_thread_alloc_service("Gui", 8192, gui_srv, nullptr));
    auto* gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));

    Seen system, main, bottom;
    main.consume_start = true;
    gui_lock(gui);
    lv_obj_t* top_widget = lv_obj_class_create_obj(
        &ok_only_class, &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdBack)->base);
    lv_obj_class_init_obj(top_widget);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdSystem), system_callback, &system);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), main_callback, &main);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), bottom_callback, &bottom);
    gui_unlock(gui);
    ASSERT_TRUE(wait_for([&] { return peer.mcu_ready_channels() & (1u << IntercomChannelIdInput); }));

    EXPECT_EQ(control_request(path, "button start press"), "ok");
    EXPECT_EQ(control_request(path, "button start release"), "ok");
    ASSERT_TRUE(wait_for([&] { return main.copy().size() == 3; }));

    const InputType quick[] = {InputTypePress, InputTypeShort, InputTypeRelease};
    auto at_main = main.copy();
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(at_main[i].key, InputKeyStart);
        EXPECT_EQ(at_main[i].type, quick[i]);
    }
    // System saw each first and declined; Main consumed, Bottom saw nothing.
    EXPECT_EQ(system.copy().size(), 3u);
    EXPECT_TRUE(bottom.copy().empty());
}

} // namespace
