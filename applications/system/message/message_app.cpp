// The message app: two status views and a loop that a Short Back ends.
#include "message_app.h"

#include "gui/gui.h"
#include "gui_modules/status_view.h"

#include "rova/rova.h"

// Shows one text on both displays and then waits in an event loop. The entry function builds the
// two views under the GUI lock; the input callback, running on the "Gui" thread, stops the loop,
// and the entry function then takes everything down again.
#define TAG "Message"

namespace {

constexpr const char* DefaultText = "Hello There";
constexpr const char* FrontIcon = "/ext/apps_assets/shared/images/info_front_8x8.image";
constexpr const char* BackIcon = "/ext/apps_assets/shared/images/info_back_11x11.image";

struct MessageApp {
    RovaEventLoop* event_loop;
    Gui* gui;
    StatusView* front_status;
    StatusView* back_status;
};

// "Gui" thread: stopping a loop is allowed from any thread.
bool input_callback(const InputEvent* event, void* context) {
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    rova_event_loop_stop(static_cast<MessageApp*>(context)->event_loop);
    return true;
}

// Must be called with the GUI lock held, as it adds a view to the display's root widget. The
// caller frees the view.
StatusView* status_view(Gui* gui, GuiDisplayId display, const char* icon, const char* text) {
    StatusView* view = status_view_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
    status_view_set_icon(view, icon, false);
    status_view_set_primary_text(view, text);
    return view;
}

} // namespace

int32_t message_app(void* args) {
    const char* text = static_cast<const char*>(args);
    // The null test comes first, so the empty test never reads through a null pointer.
    if(!text || !*text) text = DefaultText;
    MessageApp app{};
    app.event_loop = rova_event_loop_alloc();
    app.gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));

    gui_lock(app.gui);
    gui_layer_add_input_callback(gui_get_layer(app.gui, GuiLayerIdMain), input_callback, &app);
    app.front_status = status_view(app.gui, GuiDisplayIdFront, FrontIcon, text);
    app.back_status = status_view(app.gui, GuiDisplayIdBack, BackIcon, text);
    gui_unlock(app.gui);

    rova_event_loop_run(app.event_loop);

    gui_lock(app.gui);
    // The callback holds a pointer to app, which lives on this stack, so it is removed before the
    // loop is freed and the function returns.
    gui_layer_remove_input_callback(gui_get_layer(app.gui, GuiLayerIdMain), input_callback);
    status_view_free(app.front_status);
    status_view_free(app.back_status);
    gui_unlock(app.gui);
    rova_record_close(RECORD_GUI);
    rova_event_loop_free(app.event_loop);
    return 0;
}
