// The light sensor test: both raw channel counts, the instant and mean lux
// and the light level on the back display, redrawn every 16 ms. Short Back
// ends it.
#include "test_apps/test_app.h"

#include "gui_modules/flex_layout.h"
#include "gui_modules/label.h"
#include "light_sensor/light_sensor.h"

// Shows live light sensor values in a column of five labels on the back display. The entry
// function builds the widgets, then the shared frame calls redraw at once and on a timer until
// handle stops the loop. One LightSensorTest serves as context for the filter, the handler and the
// timer, so it must outlive the loop. Teardown runs in the reverse order of setup.
#define TAG "LightSensorTest"

extern "C" int32_t light_sensor_test_app(void* args);

namespace {

constexpr uint32_t RedrawMs = 16;

struct LightSensorTest {
    TestApp app;
    LightSensor* sensor;
    FlexLayout* column;
    Label* labels[5];
};

void redraw(void* context) {
    auto* test = static_cast<LightSensorTest*>(context);
    // Both start at zero, so a read that writes nothing shows 0 instead of an undefined value.
    uint16_t raw600 = 0;
    uint16_t raw840 = 0;
    light_sensor_get_raw_data(test->sensor, LightSensorLightWavelength600nm, &raw600);
    light_sensor_get_raw_data(test->sensor, LightSensorLightWavelength840nm, &raw840);
    // The service's state holds its last reading.
    LightSensorState state;
    rova_state_get(light_sensor_get_state(test->sensor), &state);
    // The sensor is read before the lock is taken, so the GUI is held only while the texts change.
    gui_lock(test->app.gui);
    label_set_text_fmt(test->labels[0], "600nm: %d", raw600);
    label_set_text_fmt(test->labels[1], "840nm: %d", raw840);
    label_set_text_fmt(test->labels[2], "Lux instant: %.2f", double(state.lux.instant));
    label_set_text_fmt(test->labels[3], "Lux mean: %.2f", double(state.lux.mean));
    label_set_text_fmt(test->labels[4], "Light level: %hhu", state.level.val);
    gui_unlock(test->app.gui);
}

bool filter(const InputEvent* event, void*) {
    return test_app_is_short(event, InputKeyBack);
}

// The event needs no look here, as filter lets through only a Short Back.
void handle(const InputEvent*, void* context) {
    test_app_stop(&static_cast<LightSensorTest*>(context)->app);
}

} // namespace

int32_t light_sensor_test_app(void*) {
    auto* test = new LightSensorTest{};
    test_app_init(&test->app, TAG, filter, handle, test);
    test->sensor = static_cast<LightSensor*>(rova_record_open(RECORD_LIGHT_SENSOR));
    gui_lock(test->app.gui);
    test->column =
        flex_layout_alloc(gui_layer_get_root_widget(gui_get_layer(test->app.gui, GuiLayerIdMain), GuiDisplayIdBack),
                          FlexLayoutTypeColumn);
    for(size_t i = 0; i < 5; ++i) {
        test->labels[i] = label_alloc(flex_layout_get_base(test->column));
        widget_set_size_content(label_get_base(test->labels[i]));
    }
    flex_layout_set_child_widget_grow(test->column, label_get_base(test->labels[2]), 2);
    gui_unlock(test->app.gui);
    test_app_run_redrawing(&test->app, redraw, test, RedrawMs);
    gui_lock(test->app.gui);
    // The labels were allocated under the column and are not freed singly. This must precede
    // test_app_deinit, which closes the GUI record.
    flex_layout_free(test->column);
    gui_unlock(test->app.gui);
    rova_record_close(RECORD_LIGHT_SENSOR);
    test_app_deinit(&test->app);
    delete test;
    return 0;
}
