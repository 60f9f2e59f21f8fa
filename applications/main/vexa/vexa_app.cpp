// The timer app: its object, its loop and queues, its API for the timer
// service, the presets and transitions, and what it offers its scenes.
#include "vexa_app_internal.h"

#include "vexa/vexa_api.h"

#include "input/input.h"
#include "rova/rova.h"

#include <array>
#include <cinttypes>
#include <cstring>

namespace {

// Runs the timer app on one thread: vexa_app builds the app, runs its event loop until something
// stops it, and tears it down. Requests from other threads, custom events and Back keys each come
// through a queue of their own, and the loop turns them into scene changes. The functions that
// send or post only queue a message, while vexa_set_app_config changes the app directly and
// belongs on the app's thread. Widgets are shared with the GUI thread and are touched under the
// GUI lock. The app's record is published only once the queues and widgets exist.
constexpr const char* TAG = "VexaApp";

// When these are full, Back keys are dropped, and so are events the app thread sends itself; other
// threads using vexa_send_custom_event wait for room.
constexpr uint32_t input_queue_size = 8;
constexpr uint32_t event_queue_size = 8;
// Bounds the wait for room in the queue, before the wait for the answer begins: a blocking call
// can take up to 1000 + 3000 = 4000 ms.
constexpr uint32_t api_put_timeout_ms = 1000;
// The timer service waits for the answer no longer than this: the app may
// itself be waiting on the timer service for a preset.
constexpr uint32_t api_answer_timeout_ms = 3000;

constexpr uint32_t priority_active = 101;
constexpr uint32_t priority_inactive = 9;
constexpr int32_t column_spacing = 2;
constexpr int32_t nav_bar_height = 20;

// Indexed by the app's preset_id, so the rows must keep the order of the preset ids. A missing row
// would still compile and leave null paths.
constexpr std::array<VexaAppGlobalPreset, VexaAppPresetIdMax> global_presets = {{
    {"/ext/apps_assets/vexa/images/header_vexa_41x16.image",
     "/ext/apps_assets/vexa/animations/start_logo_vexa_41x16.anim", VexaTimerProfileIdVexa},
    {"/ext/apps_assets/vexa/images/header_custom_41x16.image",
     "/ext/apps_assets/vexa/animations/start_logo_custom_41x16.anim", VexaTimerProfileIdCustom},
}};

constexpr Color black = {.b = 0, .g = 0, .r = 0, .a = 255};

// Builds a row that plays a mask file. The times are milliseconds in, then out: 134, 500 brings
// the mask in over 134 ms and out over 500 ms.
TransitionOverlayPreset mask(TransitionOverlayBlendMode blend, uint32_t in_ms, uint32_t out_ms,
                             TransitionOverlayEffect effect, const char* path) {
    TransitionOverlayPreset preset{TransitionOverlayTypeMask, blend, {in_ms, out_ms}, effect, {}};
    preset.mask.file_path = path;
    return preset;
}

// Indexed by VexaTransitionType.
const std::array<TransitionOverlayPreset, VexaTransitionTypeCount> transitions = {{
    {TransitionOverlayTypeColor,
     TransitionOverlayBlendModeNormal,
     {200, 200},
     TransitionOverlayEffectNone,
     {.color = black}},
    mask(TransitionOverlayBlendModeMultiply, 340, 340, TransitionOverlayEffectNone,
         "/ext/apps_assets/vexa/animations/transition_oval_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 250, 250, TransitionOverlayEffectNone,
         "/ext/apps_assets/vexa/animations/transition_skip_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/shared/animations/transition_select_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/vexa/animations/transition_select_red_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/vexa/animations/transition_select_green_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
         "/ext/apps_assets/vexa/animations/transition_done_vexa_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
         "/ext/apps_assets/vexa/animations/transition_done_rest_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 125, 125, TransitionOverlayEffectNone,
         "/ext/apps_assets/vexa/animations/transition_flash_72x16.anim"),
}};

VexaApp* checked(VexaApp* app) {
    rova_check(app);
    return app;
}

// Runs on the caller's thread. A blocking send must not come from the app thread, which would wait
// for an answer only it can give until the time runs out. A timeout while waiting for the answer
// does not withdraw the message: the app may still carry it out later.
VexaStatus send(VexaApp* app, VexaApiMessageType type, const VexaAppConfig* config, bool blocking) {
    return vexa_api_send(checked(app)->api_queue, type, config, blocking, api_put_timeout_ms, api_answer_timeout_ms);
}

void handle_api_message(VexaApp* app, const VexaApiMessage& message) {
    switch(message.type) {
    case VexaApiMessageTypeSetConfig:
        vexa_set_app_config(app, message.data);
        break;
    case VexaApiMessageTypeShowTimer:
        // With the timer scene already up there is nothing to do, and the caller still gets Ok.
        if(scene_manager_get_current_scene_id(app->scene_manager) != VexaAppSceneIdTimer) {
            // Set before the switch, so that it is in place when the new scene is entered.
            app->show_timer_requested = true;
            scene_manager_next_scene(app->scene_manager, VexaAppSceneIdShowTimer);
        }
        break;
    case VexaApiMessageTypeRequestExit:
        // Timer mode has no Start scene to go back to, so the request ends the app. In normal mode
        // it becomes a custom event that the loop passes to the scene manager afterwards.
        if(app->run_mode == VexaAppRunModeTimer) {
            vexa_exit(app);
        } else {
            vexa_send_custom_event(app, VexaCustomEventReturnToStart);
        }
        break;
    default:
        rova_crash("Invalid VexaApiMessageType value");
    }
    // Comes last because answering gives up this side's hold on the reply, and message.data points
    // into that reply. It also makes Ok mean that the message was handled, not just received.
    // Messages without a reply pass through with no effect.
    vexa_api_answer(&message, VexaStatusOk);
}

void api_queue_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<VexaApp*>(context);
    VexaApiMessage message;
    // Empties the queue without waiting, so one wake-up serves however many messages have
    // gathered.
    while(rova_message_queue_get(app->api_queue, &message, 0) == RovaStatusOk)
        handle_api_message(app, message);
}

void event_queue_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<VexaApp*>(context);
    uint32_t event;
    // An event that a scene sends while handling another lands in this queue and is handled in the
    // same pass.
    while(rova_message_queue_get(app->event_queue, &event, 0) == RovaStatusOk)
        scene_manager_handle_custom_event(app->scene_manager, event);
}

void input_queue_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<VexaApp*>(context);
    InputEvent event;
    while(rova_message_queue_get(app->input_queue, &event, 0) == RovaStatusOk) {
        // The event's content is not looked at: app_input queues nothing but Short Back, so each
        // entry means one step back.
        if(!scene_manager_handle_back_event(app->scene_manager)) {
            // Every scene consumes Back or has one below it.
            ROVA_LOG_W(TAG, "Back left the scene stack empty");
        }
    }
}

// Main layer, "Gui" thread: only Short Back is the app's; the scenes' own
// callbacks take the rest.
bool app_input(const InputEvent* event, void* context) {
    auto* app = static_cast<VexaApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    // The app thread may be waiting for the GUI lock that this thread
    // holds: a full queue drops the key rather than wait on it.
    if(rova_message_queue_put(app->input_queue, event, 0) != RovaStatusOk) ROVA_LOG_W(TAG, "Dropped a Back key");
    // A dropped Back still counts as taken, so it does not pass on to another receiver.
    return true;
}

// Looks for words anywhere in the text, so their order does not matter: "custom timer" gives timer
// mode with the custom preset, "custom" alone normal mode with it. No arguments leave the
// defaults.
void parse_args(VexaApp* app, const char* args) {
    app->run_mode = VexaAppRunModeNormal;
    app->preset_id = VexaAppPresetIdVexa;
    if(!args) return;
    if(strstr(args, "timer")) app->run_mode = VexaAppRunModeTimer;
    if(strstr(args, "custom")) app->preset_id = VexaAppPresetIdCustom;
}

// Needs the preset that parse_args chose, for the header image, and the input queue, since keys
// may arrive as soon as the lock is released.
void build_widgets(VexaApp* app) {
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), app_input, app);
    Widget* front = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdFront);
    Widget* back = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdBack);

    app->front_window = widget_alloc(front);
    widget_set_size(app->front_window, LV_PCT(100), LV_PCT(100));
    // Created after the front window, as its sibling, so that it is drawn over it.
    app->transition_overlay = transition_overlay_alloc(front);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    app->back_container = flex_layout_alloc(back, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, column_spacing);
    app->nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_container));
    Widget* nav = nav_bar_get_base(app->nav_bar);
    widget_set_height(nav, nav_bar_height);
    widget_set_padding(nav, 2, 2, 0, 0);
    // With a grow of 0 the bar keeps its height of 20, and the back window, with 1, takes what the
    // bar and the spacing of 2 leave.
    flex_layout_set_child_widget_grow(app->back_container, nav, 0);
    nav_bar_set_header_image(app->nav_bar, vexa_get_global_preset(app)->header_img_path);
    app->back_window = widget_alloc(flex_layout_get_base(app->back_container));
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);

    // A child of the display's root rather than of the column, so it lies over the bar and the
    // window without taking space from them. It stays hidden until it is needed.
    app->timer_card = mirror_card_alloc(back);
    Widget* card = mirror_card_get_base(app->timer_card);
    mirror_card_set_header_text(app->timer_card, "ACTIVE");
    mirror_card_set_footer_secondary_text(app->timer_card, "LEFT");
    widget_set_align(card, AlignCenter);
    widget_set_margin(card, 0, 0, 2, 2);
    widget_set_visible(card, false);
    gui_unlock(app->gui);
}

// The input callback goes first, so that no key reaches a queue about to be freed. The overlay
// goes before the front window it refers to. The bar and the back window are children of the
// container and go with it.
void free_widgets(VexaApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), app_input);
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    mirror_card_free(app->timer_card);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
}

// Opened while a timer runs (by the user, after a resume at boot or a start
// from outside while another app showed; or by a launch given up on): the
// timer scene comes up, over Start in normal mode, as the timer service
// would have asked.
void show_running_timer(VexaApp* app) {
    VexaTimerRunInfo info;
    vexa_timer_get_run_info(app->vexa_timer, &info);
    if(info.state == VexaTimerStateIdle) return;
    VexaTimerSnapshot snapshot;
    vexa_timer_get_snapshot(app->vexa_timer, &snapshot);
    // Takes the running timer's own settings before the scene comes up, so it does not start with
    // empty ones. The event this sends waits in the queue until the loop runs.
    vexa_set_app_config(app, &snapshot.app_config);
    app->show_timer_requested = true;
    scene_manager_next_scene(app->scene_manager, VexaAppSceneIdShowTimer);
}

// Where the switch stands; InputSwitchPositionMAX while nobody knows.
uint8_t switch_position() {
    // Opened with no wait, since the input service may not be there; the unknown position is then
    // reported.
    auto* input = static_cast<Input*>(rova_record_open_ex(RECORD_INPUT, 0));
    if(input == nullptr) return InputSwitchPositionMAX;
    uint8_t position = InputSwitchPositionMAX;
    rova_state_get(input_get_switch_pos(input), &position);
    rova_record_close(RECORD_INPUT);
    return position;
}

// The unknown position counts as no timer position, so at exit it leads to the timer being
// stopped.
bool is_timer_position(uint8_t position) {
    return position == InputSwitchPositionVexa || position == InputSwitchPositionStatus;
}

// Has to run on the thread that later runs the loop: the id stored here tells
// vexa_send_custom_event whether it may wait.
VexaApp* vexa_alloc(const char* args) {
    auto* app = new VexaApp{};
    app->thread_id = rova_thread_get_current_id();
    app->event_loop = rova_event_loop_alloc();
    app->input_queue = rova_message_queue_alloc(input_queue_size, sizeof(InputEvent));
    app->event_queue = rova_message_queue_alloc(event_queue_size, sizeof(uint32_t));
    app->api_queue = vexa_api_queue_alloc();
    app->scene_manager = scene_manager_alloc(vexa_scenes, VexaAppSceneIdCount, app);

    app->vexa_timer = static_cast<VexaTimer*>(rova_record_open(RECORD_VEXA_TIMER));
    app->front_display = static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
    app->audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    // Held only where the firmware has an updater.
    if(rova_record_exists("updater")) app->updater = rova_record_open("updater");
    app->loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    // Must exist before show_running_timer, which reads the running timer's theme into it.
    app->theme = vexa_theme_alloc_default();

    parse_args(app, args);
    // Kept for vexa_free, which compares it with the position at the end.
    app->started_at_position = switch_position();
    build_widgets(app);
    rova_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, RovaEventLoopEventIn, input_queue_ready,
                                            app);
    rova_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, RovaEventLoopEventIn, event_queue_ready,
                                            app);
    rova_event_loop_subscribe_message_queue(app->event_loop, app->api_queue, RovaEventLoopEventIn, api_queue_ready,
                                            app);
    audio_enable(app->audio);
    // From here on other threads can find the app and send to it. Their messages wait in the API
    // queue until the loop starts, so a blocking caller's time already runs.
    rova_record_create(RECORD_VEXA_APP, app);
    // In timer mode the app has no Start scene of its own. A running timer
    // is shown in either mode, whoever started the app: the launch that
    // asked for it may have been given up on by the time the app comes up.
    if(app->run_mode == VexaAppRunModeNormal) scene_manager_next_scene(app->scene_manager, VexaAppSceneIdStart);
    show_running_timer(app);
    return app;
}

// Works from the outside in: callers are turned away first, then the timer is settled, then
// scenes, widgets, services and queues go.
void vexa_free(VexaApp* app) {
    // Answers the waiting callers with Aborted and fills the queue, so a late sender finds no room
    // instead of waiting for an answer that will not come. A post then fails at once, a send after
    // its 1000 ms.
    vexa_api_abort_pending_messages(app->api_queue);
    rova_record_destroy(RECORD_VEXA_APP);
    audio_disable(app->audio);
    // Leaving the app stops the timer it showed, also when the switch went
    // from one timer position to the other; being replaced by another
    // instance of the app at the same position (the timer service's launch
    // racing the switch's at boot) is no leaving, and the timer runs on in
    // the new one.
    const uint8_t position = switch_position();
    const bool switch_moved_on = is_timer_position(app->started_at_position) && position != app->started_at_position;
    // Started and ended at the Vexa position without vexa_exit, the app counts as replaced and the
    // timer runs on. Moved from Vexa to Status, it does not, and the timer stops. An app started
    // away from both positions and ending at one of them counts as replaced too.
    const bool replaced = !app->exited_itself && is_timer_position(position) && !switch_moved_on;
    if(replaced) {
        ROVA_LOG_I(TAG, "Replaced by another instance, the timer runs on");
    } else {
        vexa_timer_stop(app->vexa_timer);
    }
    // The display service outlives the app, so a blanked display would otherwise stay dark.
    front_display_set_blanked(app->front_display, false);
    // The scenes work with the widgets, so they go while these still exist; the widgets in turn
    // need the GUI record for its lock.
    scene_manager_free(app->scene_manager);
    free_widgets(app);

    rova_record_close(RECORD_VEXA_TIMER);
    rova_record_close(RECORD_FRONT_DISPLAY);
    rova_record_close(RECORD_AUDIO);
    rova_record_close(RECORD_GUI);
    if(app->updater) rova_record_close("updater");
    rova_record_close(RECORD_LOADER);

    // Each queue leaves the loop before it is freed, so the loop holds no freed object.
    rova_event_loop_unsubscribe(app->event_loop, app->input_queue);
    rova_event_loop_unsubscribe(app->event_loop, app->event_queue);
    rova_event_loop_unsubscribe(app->event_loop, app->api_queue);
    rova_message_queue_free(app->input_queue);
    rova_message_queue_free(app->event_queue);
    rova_message_queue_free(app->api_queue);
    rova_event_loop_free(app->event_loop);
    vexa_theme_free(app->theme);
    delete app;
}

} // namespace

// Checked here because the queue code accepts a missing config and would send an empty one
// instead.
VexaStatus vexa_set_config(VexaApp* app, const VexaAppConfig* config) {
    rova_check(config);
    return send(app, VexaApiMessageTypeSetConfig, config, true);
}

VexaStatus vexa_show_timer(VexaApp* app) {
    return send(app, VexaApiMessageTypeShowTimer, nullptr, true);
}

// Ok means only that the request was queued, not that the app has ended. It can still wait up to
// 1000 ms for room.
VexaStatus vexa_request_exit(VexaApp* app) {
    return send(app, VexaApiMessageTypeRequestExit, nullptr, false);
}

// Does not wait at all: a full queue gives Timeout at once. Without a ticket the caller does not
// learn how the app answered.
VexaStatus vexa_post_config(VexaApp* app, const VexaAppConfig* config) {
    rova_check(config);
    return vexa_api_post(checked(app)->api_queue, VexaApiMessageTypeSetConfig, config, nullptr);
}

// On success the caller holds a share of the reply and must give it back with vexa_ticket_release,
// answered or not. On failure the ticket is not written.
VexaStatus vexa_post_show_timer(VexaApp* app, VexaApiTicket** ticket) {
    rova_check(ticket);
    return vexa_api_post(checked(app)->api_queue, VexaApiMessageTypeShowTimer, nullptr, ticket);
}

VexaStatus vexa_post_request_exit(VexaApp* app) {
    return vexa_api_post(checked(app)->api_queue, VexaApiMessageTypeRequestExit, nullptr, nullptr);
}

// Polls without waiting; status is written only when this returns true.
bool vexa_ticket_is_answered(const VexaApiTicket* ticket, VexaStatus* status) {
    return vexa_api_ticket_is_answered(ticket, status);
}

// May come before the answer: the reply is freed by whichever side lets go last. The ticket must
// not be used afterwards.
void vexa_ticket_release(VexaApiTicket* ticket) {
    vexa_api_ticket_release(ticket);
}

int32_t vexa_app(void* args) {
    VexaApp* app = vexa_alloc(static_cast<const char*>(args));
    rova_event_loop_run(app->event_loop);
    vexa_free(app);
    return 0;
}

// May be called from any thread, with different behaviour when the queue is full.
void vexa_send_custom_event(VexaApp* app, uint32_t event) {
    checked(app);
    // The app thread is the queue's only reader: it must not wait for room,
    // and a full queue (a burst of timer events) drops the event.
    if(rova_thread_get_current_id() == app->thread_id) {
        vexa_offer_custom_event(app, event, 0);
        return;
    }
    // Waits until the app thread reads. The caller must therefore not hold the GUI lock, which the
    // app thread may be waiting for; vexa_offer_custom_event with a short timeout suits such
    // callers.
    if(rova_message_queue_put(app->event_queue, &event, RovaWaitForever) != RovaStatusOk)
        rova_crash("Custom event queue put failed");
}

// Shows the overlay with its preset but does not run it; vexa_start_transition does that, so this
// has to come first.
void vexa_prepare_transition(VexaApp* app, VexaTransitionType type) {
    checked(app);
    rova_check(type < VexaTransitionTypeCount);
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, &transitions[type]);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void vexa_start_transition(VexaApp* app) {
    gui_lock(checked(app)->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void vexa_set_priority(VexaApp* app, bool is_active) {
    loader_set_priority(checked(app)->loader, is_active ? priority_active : priority_inactive);
}

void vexa_set_front_display_blanking(VexaApp* app, bool is_blanked) {
    checked(app);
    // With the setting off, a request to blank turns into unblanking.
    front_display_set_blanked(app->front_display, app->config.is_show_work_only_enabled && is_blanked);
}

void vexa_push_location(VexaApp* app, const char* name) {
    checked(app);
    rova_check(name);
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, name);
    gui_unlock(app->gui);
}

void vexa_pop_location(VexaApp* app) {
    gui_lock(checked(app)->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

// In timer mode the app is started without a Start scene, so callers have to heed the result.
bool vexa_return_to_start_scene(VexaApp* app) {
    return scene_manager_search_and_switch_to_previous_scene(checked(app)->scene_manager, VexaAppSceneIdStart);
}

void vexa_exit(VexaApp* app) {
    // Tells vexa_free that the app was not replaced, so the timer is stopped. Stopping the loop
    // only lets vexa_app go on to the teardown; nothing is freed here.
    checked(app)->exited_itself = true;
    rova_event_loop_stop(app->event_loop);
}

// Gives the caller the choice of how long to wait, and reports a dropped event as false rather
// than stopping the system.
bool vexa_offer_custom_event(VexaApp* app, uint32_t event, uint32_t timeout_ms) {
    checked(app);
    if(rova_message_queue_put(app->event_queue, &event, timeout_ms) == RovaStatusOk) return true;
    ROVA_LOG_W(TAG, "Event queue full, dropped event %" PRIu32, event);
    return false;
}

// Copies the config before anything else, since the caller's copy may live only as long as the
// message. If the theme cannot be read, the default is used while the config keeps the name asked
// for. The event goes last, so that whoever handles it finds both config and theme in place.
void vexa_set_app_config(VexaApp* app, const VexaAppConfig* config) {
    checked(app);
    rova_check(config);
    app->config = *config;
    if(!vexa_theme_read(app->theme, app->config.theme_name)) {
        ROVA_LOG_W(TAG, "Setting default theme");
        vexa_theme_set_default(app->theme);
    }
    vexa_send_custom_event(app, VexaCustomEventAppConfigChanged);
}

// Points into a constant table, so the result stays valid even after the app is freed.
const VexaAppGlobalPreset* vexa_get_global_preset(const VexaApp* app) {
    rova_check(app);
    return &global_presets[app->preset_id];
}

VexaTimerProfileId vexa_get_profile_id(const VexaApp* app) {
    return vexa_get_global_preset(app)->timer_profile_id;
}

// Goes by the profile of the app's preset, so the two presets read and write separate timer
// settings.
void vexa_get_timer_preset(VexaApp* app, VexaTimerPreset* preset) {
    vexa_timer_get_preset(checked(app)->vexa_timer, vexa_get_profile_id(app), preset);
}

void vexa_set_timer_preset(VexaApp* app, const VexaTimerPreset* preset) {
    vexa_timer_set_preset(checked(app)->vexa_timer, vexa_get_profile_id(app), preset);
}
