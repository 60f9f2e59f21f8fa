// The input test: counts of Ok, Start and the encoder's steps, and the last
// switch position, on the back display. The app is pinned, so moving the
// switch is counted instead of leaving it; Short Back clears the counts, Long
// Back ends the app.
#include "test_apps/test_app.h"

#include "desktop/desktop.h"
#include "gui_modules/label.h"
#include "input/input.h"

#include <initializer_list>

// Each event that passes the filter changes one count or the switch position in a shared struct,
// and the counter label is then rewritten from it. The app function pins the app through the
// desktop record before it builds the labels, and unpins it after they are freed. Label work is
// done under the GUI lock, while the counts are changed outside it.
extern "C" int32_t input_test_app(void* args);

namespace {

struct InputTest {
    TestApp app;
    Label* front;
    Label* title;
    Label* counters;
    Label* footer;
    unsigned long ok;
    unsigned long start;
    // Signed, as Up adds one and Down takes one away: two Downs from zero show -2.
    long encoder;
    int switch_key; // -1: none seen
};

bool is_switch_key(InputKey key) {
    return key == InputKeyVexa || key == InputKeyCustom || key == InputKeyOff || key == InputKeyApps ||
           key == InputKeySettings;
}

bool filter(const InputEvent* event, void*) {
    // Every Short event passes, the switch keys among them, but Back is the only key whose Long
    // event does.
    return event->type == InputTypeShort || (event->type == InputTypeLong && event->key == InputKeyBack);
}

// Under the GUI lock.
void show_counters(InputTest* test) {
    // The sign is tested before the cast, because -1 stands for no position and must not be looked
    // up as a key.
    const char* position = test->switch_key < 0 ? "--" : input_get_key_name(InputKey(test->switch_key));
    label_set_text_fmt(test->counters, "OK: %lu   Start: %lu\nEncoder: %ld\nSwitch: %s", test->ok, test->start,
                       test->encoder, position);
}

void handle(const InputEvent* event, void* context) {
    auto* test = static_cast<InputTest*>(context);
    // The filter lets only Back through as a Long event, so the type alone is enough to end the
    // app.
    if(event->type == InputTypeLong) {
        test_app_stop(&test->app);
        return;
    }
    switch(event->key) {
    case InputKeyUp:
        test->encoder++;
        break;
    case InputKeyDown:
        test->encoder--;
        break;
    case InputKeyOk:
        test->ok++;
        break;
    case InputKeyStart:
        test->start++;
        break;
    // Clears the switch position as well, which goes back to showing "--".
    case InputKeyBack:
        test->ok = test->start = 0;
        test->encoder = 0;
        test->switch_key = -1;
        break;
    default:
        // A key that is not a switch position changes nothing, though the label is still rewritten
        // below.
        if(is_switch_key(event->key)) test->switch_key = event->key;
        break;
    }
    gui_lock(test->app.gui);
    show_counters(test);
    gui_unlock(test->app.gui);
}

// The caller holds the GUI lock. The label takes the size of its content, and the alignment then
// places that box within the parent.
Label* placed_label(Widget* parent, const char* text, Align align) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    widget_set_size_content(label_get_base(label));
    widget_set_align(label_get_base(label), align);
    return label;
}

} // namespace

int32_t input_test_app(void*) {
    auto* test = new InputTest{};
    // The zeroed struct would hold 0 here, which show_counters would take for a key.
    test->switch_key = -1;
    test_app_init(&test->app, "InputTest", filter, handle, test);
    Desktop* desktop = static_cast<Desktop*>(rova_record_open(RECORD_DESKTOP));
    desktop_pin_current_app(desktop, true);
    gui_lock(test->app.gui);
    GuiLayer* main = gui_get_layer(test->app.gui, GuiLayerIdMain);
    Widget* back = gui_layer_get_root_widget(main, GuiDisplayIdBack);
    test->front = placed_label(gui_layer_get_root_widget(main, GuiDisplayIdFront), "Look at back display", AlignCenter);
    label_set_font(test->front, TEST_APP_FRONT_FONT);
    test->title = placed_label(back, "Input Test", AlignTopMid);
    // Empty for now: show_counters fills it before the lock is released, so the first picture
    // already has its zeros.
    test->counters = placed_label(back, "", AlignLeftMid);
    label_set_line_spacing(test->counters, 2);
    test->footer = placed_label(back, "Hold 'Back' to exit", AlignBottomRight);
    // A gap before the status bar's column, which begins where this root ends.
    widget_set_padding(label_get_base(test->footer), 0, 2, 0, 0);
    show_counters(test);
    gui_unlock(test->app.gui);
    test_app_run(&test->app);
    gui_lock(test->app.gui);
    for(Label* label : {test->front, test->title, test->counters, test->footer})
        label_free(label);
    gui_unlock(test->app.gui);
    // Undoes the pin while the desktop record is still open; otherwise the pin would outlast the
    // test.
    desktop_pin_current_app(desktop, false);
    rova_record_close(RECORD_DESKTOP);
    test_app_deinit(&test->app);
    delete test;
    return 0;
}
