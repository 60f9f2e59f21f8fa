// Routing of one key event through the layers of both displays: widgets
// first, then the layer's callbacks newest first, then the next layer down.
#include "../gui_internal.h"
#include "gui/widget.h"

#include "lvgl/testing/lvgl_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lvgl_test::LvglTest;
using lvgl_test::TestDisplay;

// Widgets and callbacks append their name to g_calls and return a preset verdict; a test sends one
// event through gui_route_input and compares the recorded order with the expected one. An Answer
// holds the name and verdict: widgets find theirs in the LVGL user data, callbacks in the context
// pointer. Routing runs on the calling thread, so g_calls needs no lock and is complete when the
// call returns. SetUp empties it for each routing test, and a test that routes twice clears it in
// between.
std::vector<std::string> g_calls;

struct Answer {
    std::string name;
    bool consume;
};

bool widget_answer(Widget* widget, const InputEvent*) {
    auto* answer = static_cast<Answer*>(lv_obj_get_user_data(&widget->base));
    g_calls.push_back(answer->name);
    return answer->consume;
}
const WidgetClassData answer_data = {widget_answer, {nullptr, nullptr}, nullptr};
// The class data travels in LVGL's user_data slot. The instance size of sizeof(Widget) makes LVGL
// allocate a whole Widget, which the cast in add_widget relies on.
const lv_obj_class_t answer_class = {
    &widget_lvgl_class, nullptr, nullptr, nullptr, (void*)&answer_data, "answer", 0, 0, 0, 0, sizeof(Widget), 0};

// Distinct functions, as registration is by function.
template <int n> bool callback(const InputEvent*, void* context) {
    auto* answer = static_cast<Answer*>(context);
    g_calls.push_back(answer->name);
    return answer->consume;
}

struct RemoveSelf {
    GuiLayer* layer;
    Answer* other;
};
// Changes the layer's callback list while the router is walking it, then declines, so any later
// call in the log comes from routing going on after the removal.
bool remove_self_and_other(const InputEvent*, void* context) {
    auto* r = static_cast<RemoveSelf*>(context);
    g_calls.push_back("remover");
    gui_layer_remove_input_callback(r->layer, remove_self_and_other);
    gui_layer_remove_input_callback(r->layer, callback<1>);
    return false;
}

constexpr InputEvent event = {InputKeyOk, InputTypeShort, 0, 7};

// A Gui of the test's own over two test displays: the screen of each is
// the root of every layer, which is all routing looks at.
class RoutingTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        g_calls.clear();
        front = std::make_unique<TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        back = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        // Each layer gets a plain object of its own on both screens, so widgets added to one layer
        // are not found under another.
        for(GuiLayer& layer : gui.layers) {
            layer.root_objs[GuiDisplayIdFront] = lv_obj_create(front->screen());
            layer.root_objs[GuiDisplayIdBack] = lv_obj_create(back->screen());
        }
    }
    void TearDown() override {
        // The widgets still point at these answers through their user data, so no event may be
        // routed from here on.
        answers.clear();
        LvglTest::TearDown();
    }
    Answer* answer(const std::string& name, bool consume) {
        // Held by unique_ptr so that the address stays the same when the vector grows; contexts
        // and user data keep the raw pointer until TearDown.
        answers.push_back(std::make_unique<Answer>(Answer{name, consume}));
        return answers.back().get();
    }
    Widget* add_widget(GuiLayerId layer, GuiDisplayId display, const std::string& name, bool consume) {
        lv_obj_t* obj = lv_obj_class_create_obj(&answer_class, gui.layers[layer].root_objs[display]);
        lv_obj_class_init_obj(obj);
        // Must be set before the first event is routed, as widget_answer reads the name through
        // this pointer without a null check.
        lv_obj_set_user_data(obj, answer(name, consume));
        // Valid because the LVGL object is the base at the start of the Widget allocated for
        // answer_class.
        return reinterpret_cast<Widget*>(obj);
    }
    GuiLayer* layer(GuiLayerId id) {
        return gui_get_layer(&gui, id);
    }
    using Calls = std::vector<std::string>;

    Gui gui{};
    std::unique_ptr<TestDisplay> front;
    std::unique_ptr<TestDisplay> back;
    std::vector<std::unique_ptr<Answer>> answers;
};

// Registration runs from the bottom up and the back widget is made before the front one, so the
// expected order can come only from the layer order and the front-before-back rule, not from the
// order of creation.
TEST_F(RoutingTest, UnconsumedEventVisitsEveryLayerTopDownAndIsDropped) {
    gui_layer_add_input_callback(layer(GuiLayerIdBottom), callback<4>, answer("bottom", false));
    gui_layer_add_input_callback(layer(GuiLayerIdMain), callback<3>, answer("main", false));
    gui_layer_add_input_callback(layer(GuiLayerIdTop), callback<2>, answer("top", false));
    gui_layer_add_input_callback(layer(GuiLayerIdSystem), callback<1>, answer("system", false));
    add_widget(GuiLayerIdMain, GuiDisplayIdBack, "main-back-widget", false);
    add_widget(GuiLayerIdMain, GuiDisplayIdFront, "main-front-widget", false);

    gui_route_input(&gui, &event);
    EXPECT_EQ(g_calls, (Calls{"system", "top", "main-front-widget", "main-back-widget", "main", "bottom"}));
}

TEST_F(RoutingTest, ConsumingWidgetHidesTheEventFromItsLayersCallbacksAndBelow) {
    gui_layer_add_input_callback(layer(GuiLayerIdSystem), callback<1>, answer("system-cb", true));
    gui_layer_add_input_callback(layer(GuiLayerIdTop), callback<2>, answer("top-cb", true));
    // Every widget of both roots still sees it, after one consumed.
    add_widget(GuiLayerIdSystem, GuiDisplayIdFront, "front-1", true);
    add_widget(GuiLayerIdSystem, GuiDisplayIdFront, "front-2", true);
    // It declines after two others consumed: a later false must not undo an earlier true, or
    // system-cb would run as well.
    add_widget(GuiLayerIdSystem, GuiDisplayIdBack, "back-1", false);

    gui_route_input(&gui, &event);
    EXPECT_EQ(g_calls, (Calls{"front-1", "front-2", "back-1"}));
}

// "newest" declines, "newer" consumes and "older" is still called, so a verdict takes effect for
// the layer as a whole, after its last callback.
TEST_F(RoutingTest, CallbacksRunNewestFirstAllOfThemAndStopLowerLayers) {
    GuiLayer* top = layer(GuiLayerIdTop);
    gui_layer_add_input_callback(top, callback<1>, answer("older", false));
    gui_layer_add_input_callback(top, callback<2>, answer("newer", true));
    gui_layer_add_input_callback(top, callback<3>, answer("newest", false));
    gui_layer_add_input_callback(layer(GuiLayerIdMain), callback<4>, answer("main", true));

    gui_route_input(&gui, &event);
    EXPECT_EQ(g_calls, (Calls{"newest", "newer", "older"}));

    // Removing takes the one registration out; removing again does nothing.
    g_calls.clear();
    gui_layer_remove_input_callback(top, callback<2>);
    gui_layer_remove_input_callback(top, callback<2>);
    gui_route_input(&gui, &event);
    // With "newer" gone nobody on Top consumes, so the event now reaches Main.
    EXPECT_EQ(g_calls, (Calls{"newest", "older", "main"}));
}

TEST_F(RoutingTest, HiddenWidgetOnARootGetsNothing) {
    // Its verdict is true, so if the hidden widget were asked, the Main callback would be missing
    // from the log as well.
    Widget* hidden = add_widget(GuiLayerIdMain, GuiDisplayIdBack, "hidden", true);
    widget_set_visible(hidden, false);
    gui_layer_add_input_callback(layer(GuiLayerIdMain), callback<1>, answer("main", false));
    gui_route_input(&gui, &event);
    EXPECT_EQ(g_calls, (Calls{"main"}));
}

TEST_F(RoutingTest, CallbackMayRemoveRegistrationsWhileThePassRuns) {
    GuiLayer* main = layer(GuiLayerIdMain);
    // Registered first and therefore called last. It would consume the event, so "bottom" in the
    // log is a second proof that it did not run.
    gui_layer_add_input_callback(main, callback<1>, answer("removed", true));
    RemoveSelf remover{main, nullptr};
    gui_layer_add_input_callback(main, remove_self_and_other, &remover);
    gui_layer_add_input_callback(layer(GuiLayerIdBottom), callback<2>, answer("bottom", false));

    // The removed older callback is not called any more in this pass.
    gui_route_input(&gui, &event);
    EXPECT_EQ(g_calls, (Calls{"remover", "bottom"}));
    g_calls.clear();
    gui_route_input(&gui, &event);
    // Both registrations on Main are gone for good, which leaves the Bottom callback alone.
    EXPECT_EQ(g_calls, (Calls{"bottom"}));
}

// The function pointer alone is the key within a layer: "c" is refused although its context
// differs from that of "a". EXPECT_DEATH runs each statement in a child process, so the
// registrations made here stay as they are in the parent.
TEST_F(RoutingTest, OneFunctionOncePerLayerWhateverTheContext) {
    gui_layer_add_input_callback(layer(GuiLayerIdTop), callback<1>, answer("a", false));
    // The same function on another layer is fine.
    gui_layer_add_input_callback(layer(GuiLayerIdMain), callback<1>, answer("b", false));
    EXPECT_DEATH(gui_layer_add_input_callback(layer(GuiLayerIdTop), callback<1>, answer("c", false)),
                 "Gui: Callback already registered");
    // An empty pattern matches any output, so these lines check that the call stops the process,
    // not what it prints.
    EXPECT_DEATH(gui_layer_add_input_callback(layer(GuiLayerIdTop), nullptr, nullptr), "");
    EXPECT_DEATH(gui_layer_add_input_callback(nullptr, callback<2>, nullptr), "");
    EXPECT_DEATH(gui_layer_remove_input_callback(nullptr, callback<1>), "");
    EXPECT_DEATH(gui_get_layer(&gui, GuiLayerIdMax), "");
    EXPECT_DEATH(gui_get_layer(nullptr, GuiLayerIdTop), "");
    EXPECT_DEATH(gui_layer_get_root_widget(layer(GuiLayerIdTop), GuiDisplayIdMax), "");
    EXPECT_DEATH(gui_display_get_parameters(GuiDisplayIdMax), "");
    EXPECT_DEATH(gui_display_get_frame_buffer(&gui, GuiDisplayIdMax), "");
    EXPECT_DEATH(gui_lock(nullptr), "");
}

// The buffer size is width * height * bytes per pixel: 72 * 16 * 3 = 3456 for the front and 160 *
// 80 * 1 = 12800 for the back.
TEST(GuiDisplayParametersTest, TableOfBothDisplays) {
    const GuiDisplayParameters* front = gui_display_get_parameters(GuiDisplayIdFront);
    const GuiDisplayParameters* back = gui_display_get_parameters(GuiDisplayIdBack);
    EXPECT_EQ((std::array{front->width, front->height, front->bits_per_pixel, front->buffer_size}),
              (std::array<uint32_t, 4>{72, 16, 24, 3456}));
    EXPECT_EQ((std::array{back->width, back->height, back->bits_per_pixel, back->buffer_size}),
              (std::array<uint32_t, 4>{160, 80, 8, 12800}));
}

} // namespace
