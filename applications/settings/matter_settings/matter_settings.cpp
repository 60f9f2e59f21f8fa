// The smart-home settings app: pairing codes for a Matter controller, the
// commissioning's outcome, forgetting every pairing.
#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "brightness_control/brightness_control.h"
#include "gui_modules/image.h"
#include "gui_modules/qr_code.h"
#include "matter/matter.h"
#include "rova_hal/rova_hal_rtc.h"
#include "status_lights/status_lights.h"
#include "wifi/wifi.h"

#include <atomic>
#include <cstring>

// Turns the Matter service's state and its commissioning events into scenes shown on both
// displays. With an argument the entry only fills in a menu descriptor; without one it builds the
// app, picks the first scenes and runs the shell's loop. Events from other threads reach
// handle_event through the shell's queue, where a commissioning status swaps the current scene and
// the rest opens the Wi-Fi app or goes to the scene manager. Each scene builds its views in enter
// and frees them in exit, so the records those use must stay open until the scenes are gone. An
// acknowledgement time in a record of its own outlives the app and decides whether a finished
// outcome is shown again.
#define TAG "MatterSettings"
#define RECORD_MATTER_STATUS_ACK "matter_settings_status_ack"

// The definition at the end carries no extern "C" of its own and takes its C linkage from this
// declaration.
extern "C" int32_t matter_settings_entry(void* arg);

namespace {

constexpr const char* InfoFront = "/ext/apps_assets/shared/images/info_front_8x8.image";
constexpr const char* MatterLogo = "/ext/apps_assets/matter_settings/images/matter_back_21x21.image";
constexpr const char* MatterText = "/ext/apps_assets/matter_settings/images/matter_text_back_42x8.image";

// These values are also the positions in matter_scenes, so a new scene needs its number and its
// table row in the same place.
enum SceneId : uint32_t {
    SceneIdMain = 0,
    SceneIdPairing = 1,
    SceneIdCommissionStart = 2,
    SceneIdCommissionDone = 3,
    SceneIdCommissionFail = 4,
    SceneIdWrecked = 5,
    SceneIdCount = 6,
};

// Started, Complete and Failed have to equal the service's commissioning status values, because
// matter_event posts the status untranslated and handle_event compares it with these. New events
// of the app's own must stay clear of the service's numbers.
enum MatterSettingsEvent : uint32_t {
    EventNone = 0,
    EventStarted = 1,
    EventComplete = 2,
    EventFailed = 3,
    EventNoWifi = 4,
    EventMenu = 5,
};

// Which outcome the user has seen, kept across runs until the restart.
struct MatterStatusAck {
    int64_t user_knowledge_timestamp; // RTC milliseconds
};

struct MatterSettings {
    SettingsApp shell;
    Matter* matter;
    RovaPubSubSubscription* matter_subscription;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    Wifi* wifi;
    MatterStatusAck* status_ack;
};

// Stops on a null context; the cast itself is unchecked, so callers must have been registered with
// the MatterSettings object.
MatterSettings* of(void* context) {
    rova_check(context);
    return static_cast<MatterSettings*>(context);
}

// T is not checked against the scene: it has to be the type whose sizeof stands in that scene's
// row of matter_scenes.
template <typename T> T* data(MatterSettings* app, SceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

// The Matter service's thread: only posts.
void matter_event(const void* message, void* context) {
    const auto* event = static_cast<const MatterEvent*>(message);
    if(event->type != MatterEventTypeCommissioning) return;
    // The status number itself becomes the event, so handle_event needs no access to the message
    // after the publish has returned.
    settings_app_post_event(&of(context)->shell, event->commissioning.status);
}

// Sets the mark half a second into the past, so a status recorded just before still counts as
// unseen. When "Connecting..." is replaced at 20000, the mark becomes 19500; a success stamped
// 19900 is still newer and would be shown on the next run if the app closed then. The cast comes
// before the subtraction, so a clock at 200 gives -300 instead of wrapping round.
void acknowledge_status(MatterSettings* app) {
    app->status_ack->user_knowledge_timestamp = static_cast<int64_t>(rova_hal_rtc_get_timestamp_ms()) - 500;
}

// Outcome scenes can stand without the menu beneath them, since handle_event replaces whatever
// scene is current, the menu included. Back then has nothing of this app to return to, and the
// desktop is asked for the settings menu instead.
bool exit_if_last(MatterSettings* app) {
    if(scene_manager_has_previous_scene(app->shell.scene_manager, SceneIdMain)) return false;
    settings_app_back_to_menu(&app->shell);
    return true;
}

// A failed query counts as not connected. On false the switch to the Wi-Fi app is already queued,
// so the caller only has to return.
bool wifi_connected(MatterSettings* app) {
    WifiInfo info{};
    if(wifi_get_info(app->wifi, &info) == WifiStatusOk && info.state == WifiStateConnected) return true;
    settings_app_post_event(&app->shell, EventNoWifi);
    return false;
}

// 0: the menu.
struct MatterScene {
    SettingsMenuPair menu;
    bool ui_initialized;
    // Carries the choice beside the event, which has room for a single number. Atomic because the
    // menu callback writes it and the app thread reads it.
    std::atomic<uint32_t> menu_idx;
    MatterSettings* app;
};

void menu_chosen(uint32_t index, void* context) {
    auto* scene = static_cast<MatterScene*>(context);
    // Stored before the post: once the app thread sees EventMenu, the index is already there.
    scene->menu_idx.store(index);
    settings_app_post_event(&scene->app->shell, EventMenu);
}

void main_enter(void* context) {
    MatterSettings* app = of(context);
    auto* scene = data<MatterScene>(app, SceneIdMain);
    // Cleared before anything can fail, because main_exit frees the menus only when this is set
    // and the early return below leaves them unbuilt.
    scene->ui_initialized = false;
    scene->app = app;
    MatterCommissionedFabrics fabrics{};
    if(matter_get_commissioned_fabrics(app->matter, &fabrics) != MatterStatusOk) {
        scene_manager_next_scene(app->shell.scene_manager, SceneIdWrecked);
        return;
    }
    settings_app_set_nav_bar_visible(&app->shell, true);
    const SettingsMenuItem items[] = {{"Pair device", 0, nullptr}, {"Forget all pairings", 1, nullptr}};
    // With no fabrics the count of 1 cuts off "Forget all pairings", as there is nothing to
    // forget. The final true makes the back menu carry the callback, so a key press seen by both
    // menus acts once.
    settings_menu_pair_alloc(&app->shell, &scene->menu, items, fabrics.count > 0 ? 2 : 1, menu_chosen, scene, true);
    scene->ui_initialized = true;
}

void main_exit(void* context) {
    MatterSettings* app = of(context);
    auto* scene = data<MatterScene>(app, SceneIdMain);
    if(scene->ui_initialized) settings_menu_pair_free(&app->shell, &scene->menu);
    scene->ui_initialized = false;
}

bool main_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        exit_if_last(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != EventMenu) return false;
    // The cases are the index values given to the items in main_enter; any other value means the
    // two lists no longer agree and stops the program.
    switch(data<MatterScene>(app, SceneIdMain)->menu_idx.load()) {
    case 0:
        scene_manager_next_scene(app->shell.scene_manager, SceneIdPairing);
        break;
    case 1:
        matter_factory_reset(app->matter, MatterRebootAutomatically);
        break;
    default:
        rova_crash("Unexpected menu index");
    }
    return true;
}

// 1: the pairing codes.
struct MatterScenePairing {
    bool ui_initialized;
    StatusView* front_prompt;
    Widget* back_codes; // MatterCodeView
};

// Builds the white card for the back display; the caller holds the GUI lock. The QR code sits top
// right, the marks top left, and the three text lines are stacked upwards from the bottom left
// corner.
Widget* code_view_alloc(Widget* parent, const char* qr, const char* manual) {
    rova_check(parent && qr && manual);
    Widget* card = widget_alloc(parent);
    widget_set_size(card, LV_PCT(100), LV_PCT(100));
    widget_set_padding(card, 3, 3, 7, 5);
    widget_set_background_color(card, settings_color(0xFFFFFF));
    lv_obj_set_style_radius(&card->base, 4, 0);
    QRCode* code = qr_code_alloc(card);
    qr_code_set_size(code, 66);
    qr_code_set_data(code, qr);
    widget_set_align(qr_code_get_base(code), AlignTopRight);
    Image* logo = image_alloc(card);
    image_set_source(logo, MatterLogo);
    // Both marks are drawn light; the card is white.
    image_set_recolor(logo, settings_color(0x000000));
    widget_set_align(image_get_base(logo), AlignTopLeft);
    Image* word = image_alloc(card);
    image_set_source(word, MatterText);
    image_set_recolor(word, settings_color(0x000000));
    lv_obj_align_to(&image_get_base(word)->base, &image_get_base(logo)->base, LV_ALIGN_OUT_RIGHT_MID, 8, 0);
    widget_set_padding(image_get_base(word), 0, 0, 1, 0);
    // The lowest line comes first because lv_obj_align_to places an object once, against where its
    // reference is at that moment. The title is then set 3 pixels above this label and the state 6
    // pixels above the title; moving an anchor later would not move the others.
    Label* manual_label = settings_label_alloc(card, SETTINGS_FONT_REGULAR_7, settings_color(0x666666), manual);
    widget_set_align(label_get_base(manual_label), AlignBottomLeft);
    Label* title = settings_label_alloc(card, SETTINGS_FONT_REGULAR_7, settings_color(0x666666), "Manual code:");
    lv_obj_align_to(&label_get_base(title)->base, &label_get_base(manual_label)->base, LV_ALIGN_OUT_TOP_LEFT, 0, -3);
    Label* state = settings_label_alloc(card, SETTINGS_FONT_REGULAR_7, settings_color(0x000000), "Ready to pair");
    lv_obj_align_to(&label_get_base(state)->base, &label_get_base(title)->base, LV_ALIGN_OUT_TOP_LEFT, 0, -6);
    return card;
}

// Each early return leaves ui_initialized false, so pairing_exit has nothing to undo. Wi-Fi is
// checked first, and commissioning is not enabled without it.
void pairing_enter(void* context) {
    MatterSettings* app = of(context);
    auto* scene = data<MatterScenePairing>(app, SceneIdPairing);
    scene->ui_initialized = false;
    if(!wifi_connected(app)) return;
    MatterCommissioningInfo info{};
    if(matter_enable_commissioning(app->matter, &info) != MatterStatusOk) {
        // Replaces the pairing scene rather than stacking on it, so Back from the error does not
        // come here and try again.
        scene_manager_replace_current_scene(app->shell.scene_manager, SceneIdWrecked);
        return;
    }
    // Ends both codes inside their arrays before they are used as C strings. A code that filled
    // its array completely would lose its last character.
    info.qr_code[sizeof(info.qr_code) - 1] = '\0';
    info.manual_code[sizeof(info.manual_code) - 1] = '\0';
    // One lock spans both displays: status_view_alloc, code_view_alloc and the back root are used
    // directly here, unlike the settings_ pair functions, which take the lock themselves.
    gui_lock(app->shell.gui);
    scene->front_prompt = status_view_alloc(app->shell.front_scene_window);
    status_view_set_icon(scene->front_prompt, InfoFront, false);
    status_view_set_primary_text(scene->front_prompt, "Look at back\nscreen");
    scene->back_codes = code_view_alloc(settings_app_back_system_root(&app->shell), info.qr_code, info.manual_code);
    gui_unlock(app->shell.gui);
    // The override holds the status lights at 100 for as long as the codes are shown; pairing_exit
    // has to lift it again.
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, Color{0xFF, 0xFF, 0xFF, 0xFF});
    scene->ui_initialized = true;
}

// Also runs when commissioning starts and handle_event replaces this scene, so the blinking and
// the codes end there too. The lights are switched off before the brightness override is lifted,
// the reverse of pairing_enter.
void pairing_exit(void* context) {
    MatterSettings* app = of(context);
    auto* scene = data<MatterScenePairing>(app, SceneIdPairing);
    if(!scene->ui_initialized) return;
    gui_lock(app->shell.gui);
    status_view_free(scene->front_prompt);
    widget_free(scene->back_codes);
    gui_unlock(app->shell.gui);
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{});
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
    scene->ui_initialized = false;
}

// Returns false even after asking for the settings menu, so the scene manager still handles the
// Back itself.
bool back_exits_if_last(const SceneManagerEvent* event, void* context) {
    if(event->type != SceneManagerEventTypeBack) return false;
    exit_if_last(of(context));
    return false;
}

// 2..5: outcomes.
struct SceneStatus {
    SettingsStatusPair status;
};

// The look is usually a temporary of the caller and is valid only until this returns.
void status_enter(MatterSettings* app, SceneId id, const SettingsStatusLook& look) {
    settings_status_pair_alloc(&app->shell, &data<SceneStatus>(app, id)->status, &look);
}

// With acknowledge set, leaving the scene by whatever route, the app's closing included, moves the
// seen mark forward.
void status_exit(MatterSettings* app, SceneId id, bool acknowledge) {
    settings_status_pair_free(&app->shell, &data<SceneStatus>(app, id)->status);
    if(acknowledge) acknowledge_status(app);
}

void start_enter(void* context) {
    status_enter(of(context), SceneIdCommissionStart,
                 {SETTINGS_SPINNER_FRONT, true, "Connecting...", SETTINGS_SPINNER_BACK, true, "Connecting...",
                  "Might take a few minutes"});
}
void start_exit(void* context) {
    status_exit(of(context), SceneIdCommissionStart, true);
}
// Reports Back as handled, unlike the other scenes, so the key does not leave the screen while
// commissioning runs.
bool start_event(const SceneManagerEvent* event, void*) {
    return event->type == SceneManagerEventTypeBack;
}
void done_enter(void* context) {
    status_enter(of(context), SceneIdCommissionDone,
                 {SETTINGS_CHECKMARK_FRONT, false, "Connected", SETTINGS_CHECKMARK_BACK, false, "Connected", nullptr});
}
void done_exit(void* context) {
    status_exit(of(context), SceneIdCommissionDone, true);
}
void fail_enter(void* context) {
    status_enter(
        of(context), SceneIdCommissionFail,
        {SETTINGS_ERROR_FRONT, false, "Cannot connect", SETTINGS_ERROR_BACK, false, "Cannot connect", nullptr});
}
void fail_exit(void* context) {
    status_exit(of(context), SceneIdCommissionFail, true);
}
void wrecked_enter(void* context) {
    MatterSettings* app = of(context);
    // Needed here because set_initial_scenes can open this scene first, without main_enter having
    // shown the bar.
    settings_app_set_nav_bar_visible(&app->shell, true);
    status_enter(app, SceneIdWrecked,
                 {SETTINGS_ERROR_FRONT, false, "Contact support", SETTINGS_ERROR_BACK, false,
                  "Smart home integration is\nbroken on this Ovrelta.\nContact support.", nullptr});
}
void wrecked_exit(void* context) {
    // No commissioning outcome was shown here, so the seen mark stays where it is and a later run
    // can still present one.
    status_exit(of(context), SceneIdWrecked, false);
}

// Indexed by SceneId, so the rows must keep the enum's order. The last column is the size of the
// scene's data, which data() casts to the matching type.
const Scene matter_scenes[SceneIdCount] = {
    {main_enter, main_exit, main_event, sizeof(MatterScene)},
    {pairing_enter, pairing_exit, back_exits_if_last, sizeof(MatterScenePairing)},
    {start_enter, start_exit, start_event, sizeof(SceneStatus)},
    {done_enter, done_exit, back_exits_if_last, sizeof(SceneStatus)},
    {fail_enter, fail_exit, back_exits_if_last, sizeof(SceneStatus)},
    {wrecked_enter, wrecked_exit, back_exits_if_last, sizeof(SceneStatus)},
};

// The app thread, before the scenes: outcomes replace the current scene.
void handle_event(const void* message, void* context) {
    MatterSettings* app = of(context);
    uint32_t event;
    // Copies the number out, since the message is an untyped pointer; its size is the event_size
    // given in config.
    memcpy(&event, message, sizeof(event));
    SceneManager* scenes = app->shell.scene_manager;
    switch(event) {
    case EventStarted:
        // From the pairing scene the menu stays beneath: menu and pairing become menu and
        // connecting, then menu and connected. If the menu itself was current, it is the one
        // replaced.
        scene_manager_replace_current_scene(scenes, SceneIdCommissionStart);
        break;
    case EventComplete:
        scene_manager_replace_current_scene(scenes, SceneIdCommissionDone);
        break;
    case EventFailed:
        scene_manager_replace_current_scene(scenes, SceneIdCommissionFail);
        break;
    case EventNoWifi:
        settings_app_open(&app->shell, SETTINGS_APP_WIFI_ID);
        break;
    default:
        scene_manager_handle_custom_event(scenes, event);
        break;
    }
}

// The event size has to stay that of a uint32_t, which settings_app_post_event and handle_event
// both rely on. Leaving after the last scene is switched off here because the scenes' Back
// handlers do it through exit_if_last.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "matter_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = matter_scenes,
    .scene_count = SceneIdCount,
    .nav_header_text = "SETTINGS",
    .nav_location = "SMART HOME",
    .handle_event = handle_event,
    .about_to_exit_event = EventNone,
    .leave_when_last_scene_left = false,
};

// Chooses what the user sees first: the error alone if the fabrics cannot be read, otherwise the
// menu, with at most one commissioning scene on top so that Back leads to the menu.
void set_initial_scenes(MatterSettings* app) {
    MatterCommissionedFabrics fabrics{};
    SceneManager* scenes = app->shell.scene_manager;
    if(matter_get_commissioned_fabrics(app->matter, &fabrics) != MatterStatusOk) {
        scene_manager_next_scene(scenes, SceneIdWrecked);
        return;
    }
    uint32_t ids[2] = {SceneIdMain, SceneIdMain};
    size_t count = 1;
    // A commissioning still under way is shown whatever the seen mark says; the mark only filters
    // finished outcomes.
    if(fabrics.last_status == MatterCommissioningStatusStarted) {
        ids[count++] = SceneIdCommissionStart;
    } else if(app->status_ack->user_knowledge_timestamp < static_cast<int64_t>(fabrics.last_status_at)) {
        // With a mark of 0 and a success stamped 5000, the scenes are menu and connected. Leaving
        // that at 20000 sets the mark to 19500, and the next run opens the menu alone. At most one
        // of the two conditions holds, so ids needs no third place.
        if(fabrics.last_status == MatterCommissioningStatusComplete) ids[count++] = SceneIdCommissionDone;
        if(fabrics.last_status == MatterCommissioningStatusFailed) ids[count++] = SceneIdCommissionFail;
    }
    scene_manager_next_scenes(scenes, ids, count);
}

} // namespace

int32_t matter_settings_entry(void* arg) {
    // A descriptor means the caller only wants the menu entry: its strings are filled in and the
    // app is not started.
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        rova_string_set_str(descriptor->front_title, "Smart home");
        rova_string_set_str(descriptor->back_title, "Smart home");
        rova_string_set_str(descriptor->front_icon, "/ext/apps_assets/matter_settings/images/house_front_8x8.image");
        rova_string_set_str(descriptor->back_icon, "/ext/apps_assets/matter_settings/images/house_back_11x11.image");
        rova_string_reset(descriptor->menu_extra);
        descriptor->display_in_menu = true;
        return 0;
    }
    auto* app = new MatterSettings{};
    // Has to come before the subscription, as matter_event may post to the shell's queue from
    // another thread as soon as it is subscribed.
    settings_app_init(&app->shell, &config, app);
    app->matter = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
    app->matter_subscription = rova_pubsub_subscribe(matter_get_pubsub(app->matter), matter_event, app);
    app->status_lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
    app->brightness_control = static_cast<BrightnessControl*>(rova_record_open(RECORD_BRIGHTNESS_CONTROL));
    app->wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    // Only app threads create it, one at a time, and it is never destroyed.
    if(!rova_record_exists(RECORD_MATTER_STATUS_ACK))
        rova_record_create(RECORD_MATTER_STATUS_ACK, new MatterStatusAck{});
    // A freshly created record holds 0, so any finished outcome with a later stamp counts as
    // unseen.
    app->status_ack = static_cast<MatterStatusAck*>(rova_record_open(RECORD_MATTER_STATUS_ACK));
    set_initial_scenes(app);
    settings_app_run(&app->shell);
    // Exits the current scene while the records are still open: pairing_exit uses the lights and
    // the brightness control, and the outcome scenes write to status_ack.
    settings_app_exit_scenes(&app->shell);
    rova_record_close(RECORD_MATTER_STATUS_ACK);
    rova_record_close(RECORD_WIFI);
    rova_record_close(RECORD_BRIGHTNESS_CONTROL);
    rova_record_close(RECORD_STATUS_LIGHTS);
    // Unsubscribing needs the Matter record still open, and it comes before settings_app_deinit
    // because matter_event posts to the queue freed there.
    rova_pubsub_unsubscribe(matter_get_pubsub(app->matter), app->matter_subscription);
    rova_record_close(RECORD_MATTER);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
