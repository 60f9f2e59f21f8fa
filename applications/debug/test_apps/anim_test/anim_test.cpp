// The animation test: a train (a 203-pixel-wide animation in a player of
// 72 x 15 pixels) over its tracks on the front display. Up and Down move the
// train by the step, Ok switches the step between 0.1 and 1 pixel, Short
// Back ends the test.
#include "test_apps/test_app.h"

#include "gui_modules/anim_player.h"

#define TAG "AnimTest"

extern "C" int32_t anim_test_app(void* args);

namespace {

constexpr const char* TracksAnimation = "/assets/animations/tracks_72x16.anim";
constexpr const char* TrainAnimation = "/assets/animations/train_203x15.anim";

struct AnimTest {
    TestApp app;
    AnimPlayer* tracks;
    AnimPlayer* train;
    int32_t position; // tenths of a pixel
    int32_t step;     // 1 or 10
};

bool filter(const InputEvent* event, void*) {
    if(event->type != InputTypeShort) return false;
    return event->key == InputKeyUp || event->key == InputKeyDown || event->key == InputKeyOk ||
           event->key == InputKeyBack;
}

// Under the GUI lock.
void place_train(AnimTest* test) {
    anim_player_set_offset(test->train, float(test->position / 10), 0);
}

void handle(const InputEvent* event, void* context) {
    auto* test = static_cast<AnimTest*>(context);
    switch(event->key) {
    case InputKeyUp:
        test->position += test->step;
        break;
    case InputKeyDown:
        test->position -= test->step;
        break;
    case InputKeyOk:
        test->step = test->step == 1 ? 10 : 1;
        break;
    default:
        test_app_stop(&test->app);
        return;
    }
    gui_lock(test->app.gui);
    place_train(test);
    gui_unlock(test->app.gui);
}

AnimPlayer* player(Widget* parent, const char* path) {
    AnimPlayer* player = anim_player_alloc(parent);
    // A missing file shows the player's load-error image.
    if(anim_player_set_source(player, path)) anim_player_start(player);
    return player;
}

} // namespace

int32_t anim_test_app(void*) {
    auto* test = new AnimTest{};
    test->position = -2030;
    test->step = 1;
    test_app_init(&test->app, TAG, filter, handle, test);
    gui_lock(test->app.gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(test->app.gui, GuiLayerIdMain), GuiDisplayIdFront);
    test->tracks = player(root, TracksAnimation);
    test->train = player(root, TrainAnimation);
    widget_set_max_size(anim_player_get_base(test->train), 72, 15);
    place_train(test);
    gui_unlock(test->app.gui);
    test_app_run(&test->app);
    gui_lock(test->app.gui);
    anim_player_free(test->train);
    anim_player_free(test->tracks);
    gui_unlock(test->app.gui);
    test_app_deinit(&test->app);
    delete test;
    return 0;
}
