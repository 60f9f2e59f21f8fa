// The GUI test: a list with a row of every kind on the front display, each
// change logged. Short Back ends it; the other keys drive the list.
#include "test_apps/test_app.h"

#include "gui_modules/var_item_list.h"

#include <cinttypes>

// Builds a list whose rows each carry a callback, then leaves the changes to the list and only
// logs the value each callback reads from its item. There is no state beyond the list and the test
// app, so the callbacks get a null context. The list is built and freed under the GUI lock, on
// either side of the run loop.
#define TAG "GuiTest"

extern "C" int32_t gui_test_app(void* args);

namespace {

// A selector's value is an index into its texts, so the order here decides what the log names:
// value 2 is "Hopping".
const char* ModeTexts[] = {"Rx", "Tx", "Hopping"};
const char* ChannelTexts[] = {"2402", "2440", "2480"};

void mode_changed(VarItem* item, void*) {
    ROVA_LOG_I(TAG, "Mode set: %s", ModeTexts[var_item_get_value(item)]);
}
void channel_changed(VarItem* item, void*) {
    ROVA_LOG_I(TAG, "Channel set: %s", ChannelTexts[var_item_get_value(item)]);
}
void power_changed(VarItem* item, void*) {
    ROVA_LOG_I(TAG, "Power set: %" PRId32, var_item_get_value(item));
}
void data_rate_changed(VarItem* item, void*) {
    ROVA_LOG_I(TAG, "Data rate set: %" PRId32 " %s", var_item_get_value(item), "Mbps");
}
void time_changed(VarItem* item, void*) {
    const int32_t minutes = var_item_get_value(item);
    // The value is in minutes: 65 logs as 1:05, the %02 keeping the zero.
    ROVA_LOG_I(TAG, "Time set: %" PRId32 ":%02" PRId32, minutes / 60, minutes % 60);
}
void value_changed(VarItem* item, void*) {
    ROVA_LOG_I(TAG, "Value set: %" PRId32, var_item_get_value(item));
}
void switch_changed(VarItem* item, void*) {
    ROVA_LOG_I(TAG, "Switch set: %s", var_item_get_value(item) ? "ON" : "OFF");
}

bool filter(const InputEvent* event, void*) {
    return test_app_is_short(event, InputKeyBack);
}

// The event needs no look, since the filter passes nothing but a Short Back. The context is the
// TestApp itself, not a struct around it.
void handle(const InputEvent*, void* context) {
    test_app_stop(static_cast<TestApp*>(context));
}

} // namespace

int32_t gui_test_app(void*) {
    // Lives on the stack, which holds because the run loop returns and deinit is done before this
    // function ends.
    TestApp app;
    test_app_init(&app, TAG, filter, handle, &app);
    gui_lock(app.gui);
    VarItemList* list =
        var_item_list_alloc(gui_layer_get_root_widget(gui_get_layer(app.gui, GuiLayerIdMain), GuiDisplayIdFront));
    // The 3 must match the length of the text array: the callback uses the value as an index
    // without a check.
    var_item_list_add_selector(list, "Mode", nullptr, ModeTexts, 3, mode_changed, nullptr);
    var_item_list_add_selector(list, "Channel", nullptr, ChannelTexts, 3, channel_changed, nullptr);
    var_item_list_add_spinbox(list, "Power", nullptr, 0, 6, 2, power_changed, nullptr);
    var_item_list_add_spinbox(list, "Data Rate", "Mbps", 1, 2, 1, data_rate_changed, nullptr);
    VarItem* time = var_item_list_add_timebox(list, "Time", 0, 180, 5, time_changed, nullptr);
    var_item_set_flags(time, VarItemFlagMinIsInf);
    VarItem* value = var_item_list_add_spinbox(list, "Value", nullptr, 0, 11, 1, value_changed, nullptr);
    var_item_set_flags(value, VarItemFlagMaxIsInf);
    var_item_list_add_switch(list, "Switch", switch_changed, nullptr);
    widget_set_scrollbar_enabled(var_item_list_get_base(list), true);
    gui_unlock(app.gui);
    test_app_run(&app);
    gui_lock(app.gui);
    // Freed only after the run loop has ended; the rows are not freed one by one.
    var_item_list_free(list);
    gui_unlock(app.gui);
    test_app_deinit(&app);
    return 0;
}
