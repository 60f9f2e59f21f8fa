// The update screens' session watcher and UI thread. The watcher, an update
// state subscriber on the publishing thread, only decides and starts: it
// never waits for a UI thread, so the updater is never held up by the
// screens. A UI thread still showing an earlier session's screens is asked
// to end, and the new session's thread starts when it has.
#include "update_ui_internal.h"

#include "input/input.h"

// Carries an update session from the updater's published state to screens on both displays. Each
// state change reaches update_ui_watcher_on_state, which stores the first scene in the shared
// startup record and either spawns a UI thread or leaves a pending mark for the one still running.
// The UI thread builds its windows, takes its scene and exit semaphore, then stays in an event
// loop fed by keys, state changes and the exit request. When the loop stops, the thread tears
// everything down, and on_thread_state starts the pending thread or marks the UI as gone.
#define TAG "UpdateUi"

namespace {

constexpr uint32_t ThreadStackSize = 2048;
constexpr uint32_t QueueLength = 8;
constexpr uint32_t InputPutTimeoutMs = 3000;
constexpr Color WindowBackground = {0x00, 0x00, 0x00, 0xFF};

void lock(UpdateUiStartup* startup) {
    rova_check(rova_mutex_acquire(startup->mutex, RovaWaitForever) == RovaStatusOk);
}

void unlock(UpdateUiStartup* startup) {
    rova_check(rova_mutex_release(startup->mutex) == RovaStatusOk);
}

// Hands each key to the UI thread through a queue, so the scenes handle it there. With 8 keys
// waiting it blocks for up to 3000 ms, then logs and drops the key, which the apps still do not
// get.
bool on_system_input(const InputEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    if(rova_message_queue_put(ui->input_queue, event, InputPutTimeoutMs) != RovaStatusOk) {
        ROVA_LOG_E(TAG, "Failed to put an item into input queue.");
    }
    // No app gets a key while the screens show
    return true;
}

void on_input(RovaEventLoopObject, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    InputEvent event{};
    rova_check(rova_message_queue_get(ui->input_queue, &event, 0) == RovaStatusOk);
    // Only a short press of Back has an effect; other input is taken from the queue and dropped.
    // If no scene handles Back, the screens close.
    if(event.key == InputKeyBack && event.type == InputTypeShort) {
        if(!scene_manager_handle_back_event(ui->scene_manager)) update_ui_internal_close(ui);
    }
}

void on_event(RovaEventLoopObject, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    uint32_t event = 0;
    // The loop calls this when an item waits and this thread is the queue's only reader, so a zero
    // timeout must succeed.
    rova_check(rova_message_queue_get(ui->event_queue, &event, 0) == RovaStatusOk);
    scene_manager_handle_custom_event(ui->scene_manager, event);
}

void on_exit_request(RovaEventLoopObject, void* context) {
    update_ui_internal_close(static_cast<UpdateUi*>(context));
}

// Needs the GUI lock, which ui_thread holds around both calls.
Widget* black_window(GuiLayer* layer, GuiDisplayId display) {
    Widget* window = widget_alloc(gui_layer_get_root_widget(layer, display));
    widget_set_size(window, LV_PCT(100), LV_PCT(100));
    widget_set_background_color(window, WindowBackground);
    return window;
}

int32_t ui_thread(void* context) {
    auto* startup = static_cast<UpdateUiStartup*>(context);
    ROVA_LOG_T(TAG, "UI thread is running...");
    auto* ui = new UpdateUi{};
    ui->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    ui->updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    ui->scene_manager = scene_manager_alloc(update_ui_scenes, UpdateUiSceneIdxsCount, ui);
    ui->event_loop = rova_event_loop_alloc();
    ui->input_queue = rova_message_queue_alloc(QueueLength, sizeof(InputEvent));
    ui->event_queue = rova_message_queue_alloc(QueueLength, sizeof(uint32_t));
    ui->failure_preset.front_text = rova_string_alloc();
    ui->failure_preset.back_primary_text = rova_string_alloc();
    ui->failure_preset.back_detail_text = rova_string_alloc();

    gui_lock(ui->gui);
    GuiLayer* layer = gui_get_layer(ui->gui, GuiLayerIdSystem);
    gui_layer_add_input_callback(layer, on_system_input, ui);
    ui->front_scene_window = black_window(layer, GuiDisplayIdFront);
    ui->back_scene_window = black_window(layer, GuiDisplayIdBack);
    gui_unlock(ui->gui);

    rova_event_loop_subscribe_message_queue(ui->event_loop, ui->input_queue, RovaEventLoopEventIn, on_input, ui);
    rova_event_loop_subscribe_message_queue(ui->event_loop, ui->event_queue, RovaEventLoopEventIn, on_event, ui);
    UpdateUiSceneIdx scene = UpdateUiSceneIdxDownload;
    RovaSemaphore* exit_request = nullptr;
    // If another session began since the spawn, the scene is already the newer one and the
    // semaphore is already released: the loop then ends this thread, and the pending one shows the
    // screens.
    update_ui_watcher_take_start(startup, &scene, &exit_request);
    rova_event_loop_subscribe_semaphore(ui->event_loop, exit_request, RovaEventLoopEventIn, on_exit_request, ui);

    // Entering the scene subscribes it to the update state; the change this queues is handled once
    // the loop runs.
    scene_manager_next_scene(ui->scene_manager, scene);
    rova_event_loop_run(ui->event_loop);

    rova_event_loop_unsubscribe(ui->event_loop, exit_request);
    rova_event_loop_unsubscribe(ui->event_loop, ui->event_queue);
    rova_event_loop_unsubscribe(ui->event_loop, ui->input_queue);
    // The scenes' data refers to widgets inside the two windows and to a timer on the event loop,
    // so the scene manager goes while those still exist.
    scene_manager_free(ui->scene_manager);
    gui_lock(ui->gui);
    // The callback uses both the input queue and ui, so it must be gone before either is freed.
    gui_layer_remove_input_callback(layer, on_system_input);
    widget_free(ui->front_scene_window);
    widget_free(ui->back_scene_window);
    gui_unlock(ui->gui);
    rova_string_free(ui->failure_preset.front_text);
    rova_string_free(ui->failure_preset.back_primary_text);
    rova_string_free(ui->failure_preset.back_detail_text);
    rova_message_queue_free(ui->input_queue);
    rova_message_queue_free(ui->event_queue);
    rova_event_loop_free(ui->event_loop);
    rova_record_close(RECORD_UPDATER);
    rova_record_close(RECORD_GUI);
    delete ui;
    ROVA_LOG_T(TAG, "UI thread is exiting...");
    return 0;
}

void spawn(UpdateUiStartup* startup);

// On the ended thread itself: frees it, and starts the screens of a session
// that began meanwhile.
void on_thread_state(RovaThread* thread, RovaThreadState state, void* context) {
    // Other states return before the mutex is touched, which spawn holds while it starts the
    // thread.
    if(state != RovaThreadStateStopped) return;
    auto* startup = static_cast<UpdateUiStartup*>(context);
    rova_thread_free(thread);
    lock(startup);
    rova_semaphore_free(startup->exit_thread_semaphore);
    startup->exit_thread_semaphore = nullptr;
    // However many sessions began meanwhile, one spawn follows, with the scene of the latest.
    if(startup->is_spawn_pending) {
        startup->is_spawn_pending = false;
        spawn(startup);
    } else {
        startup->is_ui_running = false;
    }
    unlock(startup);
}

// With the startup's mutex held.
void spawn(UpdateUiStartup* startup) {
    ROVA_LOG_T(TAG, "Spawning UI thread...");
    // The count starts at 0, so nothing asks the new thread to end yet. A maximum of 1 is enough,
    // since a single request ends the thread.
    startup->exit_thread_semaphore = rova_semaphore_alloc(1, 0);
    RovaThread* thread = rova_thread_alloc_ex("UpdateUi", ThreadStackSize, startup->ui_body, startup);
    rova_thread_set_state_callback(thread, on_thread_state);
    rova_thread_set_state_context(thread, startup);
    startup->is_ui_running = true;
    // The mutex is still held here, so the new thread's update_ui_watcher_take_start waits until
    // the caller has finished with the record.
    rova_thread_start(thread);
}

// On false the scene is left as it was and the caller does not mark the session, so a later
// download, verification or unpack in it can still bring up the screens.
bool scene_of_action(UpdaterUpdateAction action, UpdateUiSceneIdx* scene) {
    switch(action) {
    case UpdaterUpdateActionDownload:
        *scene = UpdateUiSceneIdxDownload;
        return true;
    case UpdaterUpdateActionShaVerification:
    case UpdaterUpdateActionUnpack:
        *scene = UpdateUiSceneIdxPrepare;
        return true;
    default:
        // Installing an unpacked bundle (a factory reset) shows nothing
        return false;
    }
}

} // namespace

// The session watcher, on the publishing thread.
void update_ui_watcher_on_state(const void* value, void* context) {
    const auto* state = static_cast<const UpdaterUpdateState*>(value);
    auto* startup = static_cast<UpdateUiStartup*>(context);
    // The end of a session only rearms the watcher; the scenes read the same state and close
    // themselves.
    if(state->event == UpdaterUpdateEventSessionStop) {
        startup->is_updater_session_active = false;
        return;
    }
    if(state->event != UpdaterUpdateEventActionBegin || startup->is_updater_session_active) return;
    UpdateUiSceneIdx scene = UpdateUiSceneIdxDownload;
    if(!scene_of_action(state->action, &scene)) return;
    ROVA_LOG_T(TAG, "Preparing to spawn UI thread...");
    startup->is_updater_session_active = true;
    lock(startup);
    startup->startup_scene_idx = scene;
    if(startup->is_ui_running) {
        // The earlier screens close first; their thread starts these
        startup->is_spawn_pending = true;
        (void)rova_semaphore_release(startup->exit_thread_semaphore);
    } else {
        spawn(startup);
    }
    unlock(startup);
}

// The record starts zeroed: no thread, no pending spawn, no active session. The updater stays
// null, as the watcher itself does not use it.
UpdateUiStartup* update_ui_watcher_alloc(RovaThreadCallback ui_body) {
    auto* startup = new UpdateUiStartup{};
    startup->ui_body = ui_body;
    startup->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    startup->startup_scene_idx = UpdateUiSceneIdxDownload;
    return startup;
}

void update_ui_watcher_take_start(UpdateUiStartup* startup, UpdateUiSceneIdx* scene, RovaSemaphore** exit_request) {
    lock(startup);
    *scene = startup->startup_scene_idx;
    *exit_request = startup->exit_thread_semaphore;
    unlock(startup);
}

void update_ui_internal_fire_event(UpdateUi* instance, uint32_t event) {
    rova_check(instance);
    // The scenes read the state anew at each event: a full queue already
    // holds a change that covers this one
    if(rova_message_queue_put(instance->event_queue, &event, 0) != RovaStatusOk) {
        ROVA_LOG_T(TAG, "Event queue full, change already pending");
    }
}

void update_ui_internal_close(UpdateUi* instance) {
    rova_check(instance);
    // Only stops the loop; the teardown follows in ui_thread once rova_event_loop_run returns.
    rova_event_loop_stop(instance->event_loop);
}

void update_ui_internal_state_changed(const void* value, void* context) {
    (void)value;
    update_ui_internal_fire_event(static_cast<UpdateUi*>(context), UPDATE_UI_EVENT_STATE_CHANGED);
}

void update_ui_startup(void) {
    UpdateUiStartup* startup = update_ui_watcher_alloc(ui_thread);
    // The record is left open because the subscription made below is never ended.
    startup->updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    rova_state_subscribe(updater_get_update_state(startup->updater), update_ui_watcher_on_state, startup);
}
