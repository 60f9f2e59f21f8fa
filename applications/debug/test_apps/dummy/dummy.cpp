// The dummy app: its argument, or "Hello There", on both displays; Start
// plays the test sound; Back ends it only when it was started without an
// argument.
#include "test_apps/test_app.h"

#include "audio/audio.h"
#include "gui_modules/label.h"

#include <string>

// Shows one text in two labels and then waits in the shared run loop, where the filter decides
// which keys reach the handler. The labels are made and freed under the GUI lock, between the init
// and deinit of the test app.
extern "C" int32_t dummy_app(void* args);

namespace {

constexpr const char* TestSound = "/ext/audio/test.snd";
constexpr const char* Font = "/ext/apps_assets/shared/fonts/vexa_regular_7.font";

struct Dummy {
    TestApp app;
    bool has_argument;
    Label* labels[2];
};

bool filter(const InputEvent* event, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    // With an argument, Back is refused here and so never reaches test_app_stop in the handler.
    return test_app_is_short(event, InputKeyStart) || (!dummy->has_argument && test_app_is_short(event, InputKeyBack));
}

void handle(const InputEvent* event, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    if(event->key == InputKeyBack) {
        test_app_stop(&dummy->app);
        return;
    }
    // Start is the only other key the filter lets through. The audio record is opened and closed
    // again for each press.
    Audio* audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    audio_enable(audio);
    audio_play_file(audio, TestSound);
    audio_disable(audio);
    rova_record_close(RECORD_AUDIO);
}

} // namespace

int32_t dummy_app(void* args) {
    auto* dummy = new Dummy{};
    // The argument is read as a C string. An empty one still counts as an argument, since only the
    // pointer is tested.
    const char* text = args ? static_cast<const char*>(args) : "Hello There";
    // Set before test_app_init receives the struct, because the filter reads it.
    dummy->has_argument = args != nullptr;
    test_app_init(&dummy->app, "Dummy", filter, handle, dummy);
    gui_lock(dummy->app.gui);
    GuiLayer* main = gui_get_layer(dummy->app.gui, GuiLayerIdMain);
    const GuiDisplayId displays[2] = {GuiDisplayIdFront, GuiDisplayIdBack};
    for(int i = 0; i < 2; ++i) {
        dummy->labels[i] = label_alloc(gui_layer_get_root_widget(main, displays[i]));
        label_set_font(dummy->labels[i], Font);
        label_set_text(dummy->labels[i], text);
        widget_set_size_content(label_get_base(dummy->labels[i]));
        widget_set_align(label_get_base(dummy->labels[i]), AlignCenter);
    }
    gui_unlock(dummy->app.gui);
    test_app_run(&dummy->app);
    gui_lock(dummy->app.gui);
    for(Label* label : dummy->labels)
        label_free(label);
    gui_unlock(dummy->app.gui);
    test_app_deinit(&dummy->app);
    delete dummy;
    return 0;
}
