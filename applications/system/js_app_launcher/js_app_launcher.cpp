// The JS app launcher: shows one installed JS app with Start and Setup,
// runs its script on a thread of its own, and shows why a run failed. Back
// on the first screen returns to the apps menu; the loader's stop ends a
// running script, and so does Back while it runs.
#include "apps_menu/apps_menu.h"
#include "gui/gui.h"
#include "gui/scene_manager.h"
#include "gui_modules/dialog.h"
#include "gui_modules/flex_layout.h"
#include "gui_modules/label.h"
#include "gui_modules/menu.h"
#include "gui_modules/nav_bar.h"
#include "gui_modules/status_view.h"
#include "js_app/js_app.h"
#include "js_runner/js_runner.h"
#include "rova/rova.h"

#include <cctype>
#include <cinttypes>
#include <new>
#include <string>

// Runs one event loop that drains two queues into a scene manager: Back keys put there by the GUI
// input callback, and custom events put there by the dialog and by the script thread's state
// callback. Each scene builds its widgets or its thread on entry, releases them on exit and keeps
// its pointers in a data block sized by the scene table. Widgets are changed with the GUI lock
// held, but scene switches run with it released, because the enter and exit handlers take it
// themselves. A failed run stores its error in the launcher before the error scene opens and reads
// it.
#define TAG "JsAppLauncher"

extern "C" int32_t js_app_launcher_app(void* arg);

namespace {

constexpr const char* NavHeaderImage = "/ext/apps_assets/shared/images/apps_menu_back_12x12.image";
constexpr const char* StartIcon = "/ext/apps_assets/shared/images/start_11x11.image";
constexpr const char* SetupIcon = "/ext/apps_assets/shared/images/setup_11x11.image";
constexpr const char* ErrorFrontIcon = "/ext/apps_assets/shared/images/error_front_8x8.image";
constexpr const char* ErrorBackIcon = "/ext/apps_assets/shared/images/error_back_11x11.image";
constexpr uint32_t ScriptStackSize = 3072;
constexpr uint32_t AbortRetryMs = 10;

// The values index js_app_launcher_error_descs, so a new error needs its row at the same position
// and must stand before Max, which sizes that table and bounds the check in error_desc.
enum JsAppLauncherError : uint8_t {
    JsAppLauncherErrorNone = 0,
    JsAppLauncherErrorLoadFailed = 1,
    JsAppLauncherErrorSyntaxError = 2,
    JsAppLauncherErrorProgramCrashed = 3,
    JsAppLauncherErrorMax = 4,
};

struct JsAppLauncherErrorDesc {
    // The main message has one wording for each display; the front one is broken by hand into two
    // lines.
    struct {
        const char* front;
        const char* back;
    } primary;
    // The second message has no front wording, as error_enter shows it on the back display only.
    struct {
        const char* back;
    } auxiliary;
};

// Row 0 stands for "no error" and holds null pointers; error_desc refuses that index, so the nulls
// never reach a status view.
constexpr JsAppLauncherErrorDesc js_app_launcher_error_descs[JsAppLauncherErrorMax] = {
    {{nullptr, nullptr}, {nullptr}},
    {{"App loading failed,\nreinstall it.", "App loading failed"}, {"Try to restart or reinstall it"}},
    {{"Syntax error,\ncheck script.", "Syntax error"}, {"Check the app script file"}},
    {{"App crashed,\nsee device logs.", "App crashed"}, {"See device logs"}},
};

// Each value is the position of the scene's row in js_app_launcher_scenes. Changing the order here
// means changing it there too.
enum SceneId : uint32_t { SceneStart = 0, SceneRun = 1, SceneSetup = 2, SceneError = 3, SceneCount = 4 };

// The first two values equal the dialog's option indexes, since start_dialog_callback forwards the
// index unchanged: option 1 arrives as EventSetup. The script event is kept well apart from them
// at 128.
enum : uint32_t { EventStart = 0, EventSetup = 1, EventScriptStopped = 128 };

struct JsAppLauncher {
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue;
    RovaMessageQueue* event_queue;
    SceneManager* scene_manager;
    Gui* gui;
    Widget* front_window;
    Widget* back_window;
    // Parent of nav_bar and back_window; launcher_free releases this container and does not free
    // those two one by one.
    FlexLayout* back_container;
    NavBar* nav_bar;
    // Null when no app id was given or the registry returned nothing. The launcher then opens the
    // error scene instead of Start, so the Start and Run handlers may count on it being set.
    JsApp* js_app;
    // Has to be set before SceneError is entered, as error_enter looks up its texts from it.
    JsAppLauncherError error;
};

struct SceneStartData {
    Dialog* front_dialog;
    Menu* back_menu;
};

// Shared between two threads: run_enter fills it before the script thread starts, that thread then
// writes js_error, and the launcher thread reads js_error once the stopped event has arrived.
struct SceneRunData {
    RovaThread* js_thread;
    // Kept here and not on run_enter's stack, because the script thread still reads it after
    // run_enter has returned.
    JsAppInfo js_info;
    JsRunner* js_runner;
    JsRunnerError js_error;
};

struct SceneSetupData {
    Label* front_label;
    Label* back_label;
};

struct SceneErrorData {
    StatusView* front_status;
    StatusView* back_status;
};

JsAppLauncher* launcher_of(void* context) {
    return static_cast<JsAppLauncher*>(context);
}

// The cast is unchecked: T must be the type whose size stands in the table row of this id, or the
// fields would run past or misread the block.
template <typename T> T* data_of(JsAppLauncher* launcher, SceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(launcher->scene_manager, id));
}

// Any thread. The callers (the "Gui" thread with its lock held, the script
// thread's end) may be what the launcher thread waits for, so a full queue
// drops the event rather than wait.
void send_custom_event(JsAppLauncher* launcher, uint32_t event) {
    if(rova_message_queue_put(launcher->event_queue, &event, 0) != RovaStatusOk)
        ROVA_LOG_W(TAG, "Dropped event %" PRIu32, event);
}

JsAppLauncherError translate_runner_error(JsRunnerError error) {
    // Guards the range only. JsRunnerErrorNone would pass and come out as a load failure, so
    // run_event tests for it before calling.
    rova_check(error < JsRunnerErrorMax);
    return error == JsRunnerErrorParseException ? JsAppLauncherErrorSyntaxError : JsAppLauncherErrorLoadFailed;
}

const JsAppLauncherErrorDesc* error_desc(const JsAppLauncher* launcher) {
    // The index is checked before the table is read: None would give null texts, and Max or above
    // would read past the last row.
    rova_check(launcher->error != JsAppLauncherErrorNone && launcher->error < JsAppLauncherErrorMax);
    return &js_app_launcher_error_descs[launcher->error];
}

void set_navbar_text(const JsAppLauncher* launcher) {
    JsAppInfo info;
    // Without an app the nav bar simply gets no location; launcher_alloc calls this before it has
    // decided which scene to open.
    if(!launcher->js_app || !js_app_get_info(launcher->js_app, &info)) return;
    std::string name = info.manifest.name;
    // toupper is defined only for unsigned char values and EOF, hence the cast: where char is
    // signed, byte 0xC3 would otherwise go in as -61 instead of 195. "Clock" becomes "CLOCK".
    for(char& c : name)
        c = char(toupper(static_cast<unsigned char>(c)));
    nav_bar_push_location(launcher->nav_bar, name.c_str());
}

// ---- Start scene

void start_dialog_callback(uint8_t option_index, void* context) {
    // The dialog has two options, so the index is 0 or 1 and can be sent as EventStart or
    // EventSetup without a mapping.
    rova_check(option_index <= 1);
    send_custom_event(launcher_of(context), option_index);
}

void start_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneStartData>(launcher, SceneStart);
    JsAppInfo info;
    // Start is opened only with an app present, so failing to read its info here is treated as
    // fatal and not as an error to show.
    rova_check(js_app_get_info(launcher->js_app, &info));
    gui_lock(launcher->gui);
    scene->front_dialog = dialog_alloc(launcher->front_window);
    dialog_set_icon(scene->front_dialog, info.path.icon.front);
    dialog_set_text(scene->front_dialog, info.manifest.name);
    dialog_set_options(scene->front_dialog, "Start", "Setup");
    dialog_set_option_colors(scene->front_dialog, Color{0x5E, 0xC5, 0x22, 0xFF}, Color{0x16, 0x6D, 0xFF, 0xFF});
    dialog_set_callback(scene->front_dialog, start_dialog_callback, launcher);
    scene->back_menu = menu_alloc(launcher->back_window);
    // These items mirror the dialog's options on the back display. They are given no handler here;
    // the choice reaches the scene through start_dialog_callback.
    menu_add_item(scene->back_menu, "Start", nullptr, StartIcon, 0, nullptr, nullptr);
    menu_add_item(scene->back_menu, "Setup", nullptr, SetupIcon, 0, nullptr, nullptr);
    gui_unlock(launcher->gui);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    // Back is left unhandled. With Start as the first scene there is nothing to go back to, so
    // input_queue_ready opens the apps menu.
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == EventStart) scene_manager_next_scene(launcher->scene_manager, SceneRun);
    if(event->event == EventSetup) scene_manager_next_scene(launcher->scene_manager, SceneSetup);
    return true;
}

// Frees both widgets under the lock, since the "Gui" thread works with them, and clears the block
// so that no stale pointer is left for the next entry.
void start_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneStartData>(launcher, SceneStart);
    gui_lock(launcher->gui);
    dialog_free(scene->front_dialog);
    menu_free(scene->back_menu);
    gui_unlock(launcher->gui);
    *scene = {};
}

// ---- Run scene

void console_out(JsRunnerConsoleSeverity severity, const char* buf, size_t size, JsRunnerConsoleSeparator, void*) {
    // The precision of "%.*s" must be an int. It limits the read to size bytes, so buf needs no
    // terminating zero.
    const int length = int(size);
    switch(severity) {
    case JsRunnerConsoleSeverityInfo:
        ROVA_LOG_I(TAG, "%.*s", length, buf);
        break;
    case JsRunnerConsoleSeverityError:
        ROVA_LOG_E(TAG, "%.*s", length, buf);
        break;
    default:
        ROVA_LOG_D(TAG, "%.*s", length, buf);
        break;
    }
}

// Body of the script thread. The outcome travels through scene->js_error and not through the
// return value, which is 0 even for a failed run.
int32_t script_thread(void* context) {
    auto* scene = static_cast<SceneRunData*>(context);
    const JsAppManifestInfo& manifest = scene->js_info.manifest;
    // Blocks until the script ends. The result is stored before this thread can reach the stopped
    // state, so run_event finds it in place when the event arrives.
    scene->js_error = js_runner_run(scene->js_runner, manifest.id, scene->js_info.path.entry, manifest.heap_size,
                                    console_out, nullptr);
    if(scene->js_error != JsRunnerErrorNone) ROVA_LOG_E(TAG, "JsRunner error: %d", int(scene->js_error));
    ROVA_LOG_I(TAG, "Script ended");
    return 0;
}

// The context here is the launcher, set on its own in run_enter, while script_thread gets the
// scene data. Other state changes are ignored, so one run posts one event.
void script_thread_state(RovaThread*, RovaThreadState state, void* context) {
    if(state == RovaThreadStateStopped) send_custom_event(launcher_of(context), EventScriptStopped);
}

// Takes no GUI lock because it builds no widgets. Everything the script thread reads is filled in
// before rova_thread_start.
void run_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneRunData>(launcher, SceneRun);
    scene->js_runner = static_cast<JsRunner*>(rova_record_open(RECORD_JS_RUNNER));
    rova_check(js_app_get_info(launcher->js_app, &scene->js_info));
    scene->js_error = JsRunnerErrorNone;
    scene->js_thread = rova_thread_alloc_ex(scene->js_info.manifest.name, ScriptStackSize, script_thread, scene);
    // The callback and its context go in before the start; set later, they could miss the end of a
    // very short script, and the scene would wait for an event that never comes.
    rova_thread_set_state_callback(scene->js_thread, script_thread_state);
    rova_thread_set_state_context(scene->js_thread, launcher);
    rova_thread_start(scene->js_thread);
}

// The script registers with the runner only once its file is read: until
// then an abort finds nothing, so it is asked again until it lands or the
// thread has ended.
void abort_script(SceneRunData* scene) {
    // Blocks the launcher's loop, sleeping between tries. It returns once the abort is accepted,
    // which may be before the thread has ended, so run_exit still has to join. A thread that has
    // already stopped ends the loop at once.
    while(rova_thread_get_state(scene->js_thread) != RovaThreadStateStopped &&
          !js_runner_abort(scene->js_runner, scene->js_thread))
        rova_delay_ms(AbortRetryMs);
}

bool run_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneRunData>(launcher, SceneRun);
    if(event->type == SceneManagerEventTypeTick) return false;
    if(event->type == SceneManagerEventTypeCustom && event->event == EventScriptStopped) {
        if(scene->js_error != JsRunnerErrorNone) {
            // The error is stored before the switch, because error_enter reads it as soon as the
            // scene opens.
            launcher->error = translate_runner_error(scene->js_error);
            scene_manager_next_scene(launcher->scene_manager, SceneError);
        } else {
            // Run is entered from Start only, so the previous scene is Start.
            scene_manager_previous_scene(launcher->scene_manager);
        }
    }
    // Back ends the script; its thread's end then returns to Start.
    if(event->type == SceneManagerEventTypeBack && scene->js_thread) abort_script(scene);
    // Back counts as handled although the scene stays open until the thread stops. Otherwise the
    // same key press would go on to leave the scene.
    return true;
}

// Serves both a script that ended by itself, where the abort returns at once, and a launcher
// stopped in mid-run, where the join waits for the script to finish.
void run_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneRunData>(launcher, SceneRun);
    if(scene->js_thread) {
        abort_script(scene);
        rova_thread_join(scene->js_thread);
        rova_thread_free(scene->js_thread);
        scene->js_thread = nullptr;
    }
    // Closed only after the join, as the script thread uses the runner until its end.
    rova_record_close(RECORD_JS_RUNNER);
    scene->js_runner = nullptr;
}

// ---- Setup scene

Label* centred_label(Widget* parent, const char* text) {
    // Both callers hold the GUI lock, and the returned label is theirs to free.
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    widget_set_align(label_get_base(label), AlignCenter);
    return label;
}

void setup_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneSetupData>(launcher, SceneSetup);
    gui_lock(launcher->gui);
    // Adds a second location after the app's name; the pop in setup_exit takes off just this one.
    nav_bar_push_location(launcher->nav_bar, "SETUP");
    scene->front_label = centred_label(launcher->front_window, "Not implemented");
    scene->back_label = centred_label(launcher->back_window, "Not implemented");
    gui_unlock(launcher->gui);
}

// Claims nothing, Back included, so leaving the scene is left to the scene manager.
bool setup_event(const SceneManagerEvent*, void*) {
    return false;
}

void setup_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneSetupData>(launcher, SceneSetup);
    gui_lock(launcher->gui);
    nav_bar_pop_location(launcher->nav_bar);
    label_free(scene->front_label);
    label_free(scene->back_label);
    gui_unlock(launcher->gui);
    *scene = {};
}

// ---- Error scene

void error_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneErrorData>(launcher, SceneError);
    // Points into the constant table, so the texts stay valid for as long as the views show them.
    const JsAppLauncherErrorDesc* desc = error_desc(launcher);
    gui_lock(launcher->gui);
    // Gives the whole back display to the message; error_exit shows the bar again for the next
    // scene.
    nav_bar_set_visible(launcher->nav_bar, false);
    scene->front_status = status_view_alloc(launcher->front_window);
    status_view_set_icon(scene->front_status, ErrorFrontIcon, false);
    status_view_set_primary_text(scene->front_status, desc->primary.front);
    scene->back_status = status_view_alloc(launcher->back_window);
    status_view_set_icon(scene->back_status, ErrorBackIcon, false);
    status_view_set_primary_text(scene->back_status, desc->primary.back);
    status_view_set_auxiliary_text(scene->back_status, desc->auxiliary.back);
    gui_unlock(launcher->gui);
}

bool error_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    if(event->type != SceneManagerEventTypeBack) return false;
    // After a failed run the scenes behind this one are Run and then Start. Going back a single
    // step would run the script again, so Run is skipped. If the app never loaded, Start was not
    // opened, and Back leads to the apps menu instead.
    return scene_manager_search_and_switch_to_previous_scene(launcher->scene_manager, SceneStart);
}

void error_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = data_of<SceneErrorData>(launcher, SceneError);
    gui_lock(launcher->gui);
    status_view_free(scene->front_status);
    status_view_free(scene->back_status);
    nav_bar_set_visible(launcher->nav_bar, true);
    gui_unlock(launcher->gui);
    *scene = {};
}

// Each row gives enter, exit, event handler and data size, in the order of SceneId. The size must
// name the same type that the handlers ask data_of for.
const Scene js_app_launcher_scenes[SceneCount] = {
    {start_enter, start_exit, start_event, sizeof(SceneStartData)},
    {run_enter, run_exit, run_event, sizeof(SceneRunData)},
    {setup_enter, setup_exit, setup_event, sizeof(SceneSetupData)},
    {error_enter, error_exit, error_event, sizeof(SceneErrorData)},
};

// ---- Input and events

// "Gui" thread, lock held: only a Short Back is the launcher's.
bool gui_input_callback(const InputEvent* event, void* context) {
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    // Does not wait for room: the lock is held here, and the launcher thread, which empties the
    // queue, may itself be waiting for that lock. The key counts as taken even when it is dropped.
    if(rova_message_queue_put(launcher_of(context)->input_queue, event, 0) != RovaStatusOk)
        ROVA_LOG_W(TAG, "Dropped a Back key");
    return true;
}

void input_queue_ready(RovaEventLoopObject, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    InputEvent event;
    // Empties the queue in one call, so several presses are handled in order.
    while(rova_message_queue_get(launcher->input_queue, &event, 0) == RovaStatusOk) {
        if(scene_manager_handle_back_event(launcher->scene_manager)) continue;
        // Reached when no scene took the key. The loop is not ended here; the launcher runs on
        // until the loader stops it.
        if(!apps_menu_start(AppsMenuModeShowMenu)) ROVA_LOG_E(TAG, "Failed to exit to apps menu");
    }
}

void event_queue_ready(RovaEventLoopObject, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    uint32_t event;
    // Each event goes to the scene that is current at that moment. If Start is pressed twice, the
    // first 0 opens Run and the second reaches run_event, which takes it without acting on it.
    while(rova_message_queue_get(launcher->event_queue, &event, 0) == RovaStatusOk)
        scene_manager_handle_custom_event(launcher->scene_manager, event);
}

JsAppLauncher* launcher_alloc(const char* app_id) {
    // The braces zero every field, so error begins as None and the pointers as null.
    auto* launcher = new(std::nothrow) JsAppLauncher{};
    rova_check(launcher);
    launcher->event_loop = rova_event_loop_alloc();
    // The queues exist before the input callback is registered and before a scene can send an
    // event; either may be used straight away from another thread.
    launcher->input_queue = rova_message_queue_alloc(8, sizeof(InputEvent));
    launcher->event_queue = rova_message_queue_alloc(8, sizeof(uint32_t));
    launcher->scene_manager = scene_manager_alloc(js_app_launcher_scenes, SceneCount, launcher);
    launcher->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    launcher->js_app = app_id ? js_app_registry_get_app(app_id) : nullptr;

    gui_lock(launcher->gui);
    GuiLayer* main = gui_get_layer(launcher->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, gui_input_callback, launcher);
    launcher->front_window = widget_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    widget_set_size(launcher->front_window, LV_PCT(100), LV_PCT(100));
    launcher->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    launcher->nav_bar = nav_bar_alloc(flex_layout_get_base(launcher->back_container));
    Widget* nav = nav_bar_get_base(launcher->nav_bar);
    widget_set_height(nav, 14);
    widget_set_margin(nav, 1, 0, 0, 2);
    nav_bar_set_header_image(launcher->nav_bar, NavHeaderImage);
    flex_layout_set_child_widget_grow(launcher->back_container, nav, 0);
    launcher->back_window = widget_alloc(flex_layout_get_base(launcher->back_container));
    // With the bar at grow 0 and this window at 1, the window takes all the height the bar leaves.
    flex_layout_set_child_widget_grow(launcher->back_container, launcher->back_window, 1);
    set_navbar_text(launcher);
    // Released before the first scene is opened, since its enter handler takes the lock itself.
    gui_unlock(launcher->gui);

    rova_event_loop_subscribe_message_queue(launcher->event_loop, launcher->input_queue, RovaEventLoopEventIn,
                                            input_queue_ready, launcher);
    rova_event_loop_subscribe_message_queue(launcher->event_loop, launcher->event_queue, RovaEventLoopEventIn,
                                            event_queue_ready, launcher);
    if(launcher->js_app) {
        scene_manager_next_scene(launcher->scene_manager, SceneStart);
    } else {
        // No app means there is nothing to start, so the error scene becomes the first one and
        // Start is never opened.
        launcher->error = JsAppLauncherErrorLoadFailed;
        scene_manager_next_scene(launcher->scene_manager, SceneError);
    }
    return launcher;
}

void launcher_free(JsAppLauncher* launcher) {
    // The current scene's exit ends a running script and joins its thread.
    scene_manager_free(launcher->scene_manager);
    // Taking the callback off under the lock means it cannot be running when the queue it writes
    // to is freed below.
    gui_lock(launcher->gui);
    gui_layer_remove_input_callback(gui_get_layer(launcher->gui, GuiLayerIdMain), gui_input_callback);
    widget_free(launcher->front_window);
    flex_layout_free(launcher->back_container);
    gui_unlock(launcher->gui);
    rova_record_close(RECORD_GUI);
    // The queues are unsubscribed before they are freed, so the loop never holds a freed queue.
    // They also outlive the scenes, as the end of a script still posts to the event queue during
    // the join.
    rova_event_loop_unsubscribe(launcher->event_loop, launcher->input_queue);
    rova_event_loop_unsubscribe(launcher->event_loop, launcher->event_queue);
    rova_message_queue_free(launcher->input_queue);
    rova_message_queue_free(launcher->event_queue);
    rova_event_loop_free(launcher->event_loop);
    if(launcher->js_app) js_app_free(launcher->js_app);
    delete launcher;
}

} // namespace

// The argument is the app's id and may be null. The loop call blocks until the loader's stop, and
// all cleanup happens after it.
int32_t js_app_launcher_app(void* arg) {
    JsAppLauncher* launcher = launcher_alloc(static_cast<const char*>(arg));
    rova_event_loop_run(launcher->event_loop);
    launcher_free(launcher);
    return 0;
}
