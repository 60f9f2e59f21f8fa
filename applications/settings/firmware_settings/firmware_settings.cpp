// The firmware settings app: checking for a new firmware, installing one
// found, automatic updates and (in developer mode) their channel, and the
// build's version.
#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "gui_modules/var_item_list.h"
#include "power_api/power_api.h"
#include "rova/core/lock.h"
#include "rova_hal/rova_hal_nvm.h"
#include "timer/coarse_timer.h"
#include "updater/updater.h"
#include "version/version.h"
#include "web_server/web_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

// A menu leads to the check, the update settings and the version text; a check ends in an outcome
// shown briefly or in the install dialog, which may lead on to a wait for charge. Callbacks from
// the GUI, the timers and the updater's state post events, and the scenes' handlers act on them.
// What must pass between scenes, the outcome's texts and the update's version, URL and hash, lives
// in FirmwareSettings and not in scene data. The app opens in the dialog when an update is already
// known. Called with an argument, the entry function just fills the menu descriptor.
#define TAG "FirmwareSettings"

extern "C" int32_t firmware_settings_entry(void* arg);

namespace {

// Bounds the retrying, not a single check: the timer is looked at when a failure arrives. A
// failure after 9.5 s still starts the 1 s pause, and the check asked for at 10.5 s shows the
// error if it fails too.
constexpr uint32_t CheckTimeoutMs = 10000;
// A failed check is asked again after this pause, until CheckTimeoutMs.
constexpr uint32_t CheckRetryDelayMs = 1000;
constexpr uint32_t CheckResultShowMs = 3000;
constexpr const char* MicrochipFront = "/ext/apps_assets/firmware_settings/images/microchip_front_8x8.image";
constexpr const char* MicrochipBack = "/ext/apps_assets/firmware_settings/images/microchip_back_11x11.image";
constexpr const char* DownloadFront = "/ext/apps_assets/firmware_settings/images/download_front_8x8.image";

// The values index firmware_settings_internal_scenes, so both must keep the same order. The menu's
// event codes are a separate set.
enum SceneId : uint32_t {
    SceneIdMain = 0,
    SceneIdSettings = 1,
    SceneIdVersionInfo = 2,
    SceneIdCheck = 3,
    SceneIdCheckResult = 4,
    SceneIdDialog = 5,
    SceneIdLowBattery = 6,
    SceneIdCount = 7,
};

// The check scene's events: a check's result plus CheckEventBase, apart from
// the menu's indexes that a result posted just before Back would reach.
constexpr uint32_t CheckEventBase = 0x100;
enum CheckEvent : uint32_t {
    CheckEventAvailable = CheckEventBase + UpdaterCheckResultAvailable,
    CheckEventNotAvailable = CheckEventBase + UpdaterCheckResultNotAvailable,
    CheckEventFailure = CheckEventBase + UpdaterCheckResultFailure,
    // Placed past the results, so that a retry can't be taken for one.
    CheckEventRetry = CheckEventBase + UpdaterCheckResultsCount,
};

// Shared by several scenes; the meaning depends on the scene that receives them. In the dialog
// they are the option numbers, 0 for Install and 1 for Cancel.
constexpr uint32_t EventFirst = 0;
constexpr uint32_t EventSecond = 1;

// Filled by show_check_result and read when the result scene is entered. The texts are owned
// strings because one of them is put together at run time.
struct CheckResultPreset {
    const char* front_image_path;
    std::string front_text;
    const char* back_image_path;
    std::string back_primary_text;
    std::string back_detail_text;
};

struct FirmwareSettings {
    SettingsApp shell;
    Updater* updater;
    Power* power;
    // Its strings are allocated and freed by the entry function; dialog_enter refills them.
    UpdateCheckInfo update_info;
    CheckResultPreset check_result_preset;
};

FirmwareSettings* of(void* context) {
    rova_check(context);
    return static_cast<FirmwareSettings*>(context);
}

// The cast is unchecked: T must be the type whose size stands at that id in the scene table.
template <typename T> T* data(FirmwareSettings* app, SceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

bool custom(const SceneManagerEvent* event, uint32_t code) {
    return event->type == SceneManagerEventTypeCustom && event->event == code;
}

SceneManager* scenes(FirmwareSettings* app) {
    return app->shell.scene_manager;
}

UpdaterCheckState check_state(Updater* updater) {
    UpdaterCheckState state{};
    rova_state_get(updater_get_check_state(updater), &state);
    return state;
}

// The menu item's number becomes the event's code, which main_event switches on.
void post_index(uint32_t index, void* context) {
    settings_app_post_event(&of(context)->shell, index);
}

void post_option(uint8_t option, void* context) {
    settings_app_post_event(&of(context)->shell, option);
}

// 0: the menu.
struct MainScene {
    SettingsMenuPair menu;
};

void main_enter(void* context) {
    FirmwareSettings* app = of(context);
    // The numbers are event codes, not positions: the second row posts 2 and the third posts 1.
    const SettingsMenuItem items[] = {
        {"Check for update", 0, nullptr}, {"Version info", 2, nullptr}, {"Settings", 1, nullptr}};
    settings_menu_pair_alloc(&app->shell, &data<MainScene>(app, SceneIdMain)->menu, items, 3, post_index, app, false);
}

void main_exit(void* context) {
    FirmwareSettings* app = of(context);
    settings_menu_pair_free(&app->shell, &data<MainScene>(app, SceneIdMain)->menu);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = of(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case 0:
        scene_manager_next_scene(scenes(app), SceneIdCheck);
        return true;
    case 1:
        // Pushed here and popped by pop_on_back when Back leaves the scene; the two must stay
        // paired. The check scene adds no location, so its handler pops none.
        settings_app_push_location(&app->shell, "SETTINGS");
        scene_manager_next_scene(scenes(app), SceneIdSettings);
        return true;
    case 2:
        settings_app_push_location(&app->shell, "VERSION INFO");
        scene_manager_next_scene(scenes(app), SceneIdVersionInfo);
        return true;
    default:
        return false;
    }
}

// 3: checking. Only a check that ends after this scene asked for it counts:
// the state reports its last result at once, which may be hours old.
struct CheckScene {
    SettingsStatusPair status;
    RovaStateSub* check_subscription;
    CoarseTimer timeout_timer;
    RovaEventLoopTimer* retry_timer;
    // True from a request until the first check that ends after it, so one request yields at most
    // one event.
    std::atomic<bool> awaiting_result;
    FirmwareSettings* app;
};

// The thread that changes the check state, with the state locked: only posts.
void check_state_changed(const void* value, void* context) {
    auto* scene = static_cast<CheckScene*>(context);
    const auto* state = static_cast<const UpdaterCheckState*>(value);
    if(state->event != UpdaterCheckEventStop) return;
    rova_check(state->result == UpdaterCheckResultAvailable || state->result == UpdaterCheckResultNotAvailable ||
               state->result == UpdaterCheckResultFailure);
    // Testing and clearing in one step lets a single report through per request. On entry the flag
    // is false, so an old result reported at subscription is dropped; after check_request the next
    // stop posts, say, CheckEventBase plus the failure code.
    if(!scene->awaiting_result.exchange(false)) return;
    settings_app_post_event(&scene->app->shell, CheckEventBase + state->result);
}

void check_request(CheckScene* scene) {
    // Set before the call, because the check may end on another thread before
    // updater_check_for_update returns.
    scene->awaiting_result.store(true);
    updater_check_for_update(scene->app->updater);
}

// The app thread.
void check_retry_due(void* context) {
    auto* scene = static_cast<CheckScene*>(context);
    settings_app_post_event(&scene->app->shell, CheckEventRetry);
}

void check_enter(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<CheckScene>(app, SceneIdCheck);
    scene->app = app;
    // Must be false before the subscription below, which reports the last result at once;
    // check_request sets it at the end.
    scene->awaiting_result.store(false);
    const SettingsStatusLook look = {SETTINGS_SPINNER_FRONT,   true,   "Checking...", SETTINGS_SPINNER_BACK, true,
                                     "Checking for update...", nullptr};
    settings_status_pair_alloc(&app->shell, &scene->status, &look);
    scene->check_subscription = rova_state_subscribe(updater_get_check_state(app->updater), check_state_changed, scene);
    scene->timeout_timer = coarse_timer_create(CheckTimeoutMs);
    scene->retry_timer =
        rova_event_loop_timer_alloc(app->shell.event_loop, check_retry_due, RovaEventLoopTimerTypeOnce, scene);
    check_request(scene);
}

void check_exit(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<CheckScene>(app, SceneIdCheck);
    // Done first, so that the thread changing the check state can't reach the scene while the rest
    // is taken down.
    rova_state_unsubscribe(scene->check_subscription);
    scene->check_subscription = nullptr;
    rova_event_loop_timer_free(scene->retry_timer);
    scene->retry_timer = nullptr;
    scene->awaiting_result.store(false);
    settings_status_pair_free(&app->shell, &scene->status);
}

// Fills the preset before switching, as check_result_enter reads it. Replacing the checking scene,
// rather than stacking on it, makes the later step back land in the menu.
void show_check_result(FirmwareSettings* app, bool up_to_date) {
    CheckResultPreset& preset = app->check_result_preset;
    if(up_to_date) {
        preset = {SETTINGS_CHECKMARK_FRONT, "Up to date", SETTINGS_CHECKMARK_BACK, "Firmware is up to date",
                  std::string("Current version ") + updater_get_active_version()};
    } else {
        preset = {SETTINGS_ERROR_FRONT, "Unable to check", SETTINGS_ERROR_BACK, "Unable to check\nfor update", ""};
    }
    scene_manager_replace_current_scene(scenes(app), SceneIdCheckResult);
}

bool check_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<CheckScene>(app, SceneIdCheck);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case CheckEventAvailable:
        scene_manager_replace_current_scene(scenes(app), SceneIdDialog);
        break;
    case CheckEventNotAvailable:
        show_check_result(app, true);
        break;
    case CheckEventFailure:
        // A failure before the 10 s are over isn't shown: the one-shot timer leads to
        // CheckEventRetry, and that to a new request, with the spinner still on the screen.
        if(coarse_timer_is_expired(scene->timeout_timer)) {
            show_check_result(app, false);
        } else {
            rova_event_loop_timer_start(scene->retry_timer, CheckRetryDelayMs);
        }
        break;
    case CheckEventRetry:
        check_request(scene);
        break;
    default:
        return false;
    }
    return true;
}

// 4: the check's outcome, for a moment.
struct CheckResultScene {
    SettingsStatusPair status;
    RovaEventLoopTimer* timeout_timer;
    FirmwareSettings* app;
};

void check_result_timeout(void* context) {
    auto* scene = static_cast<CheckResultScene*>(context);
    // Posts instead of leaving the scene here, so that check_result_exit doesn't free the timer
    // inside its own callback.
    settings_app_post_event(&scene->app->shell, EventFirst);
}

void check_result_enter(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<CheckResultScene>(app, SceneIdCheckResult);
    scene->app = app;
    const CheckResultPreset& preset = app->check_result_preset;
    // The look points into the app's preset, which stays unchanged while this scene is shown.
    const SettingsStatusLook look = {preset.front_image_path,        false, preset.front_text.c_str(),
                                     preset.back_image_path,         false, preset.back_primary_text.c_str(),
                                     preset.back_detail_text.c_str()};
    settings_status_pair_alloc(&app->shell, &scene->status, &look);
    scene->timeout_timer =
        rova_event_loop_timer_alloc(app->shell.event_loop, check_result_timeout, RovaEventLoopTimerTypeOnce, scene);
    rova_event_loop_timer_start(scene->timeout_timer, CheckResultShowMs);
}

void check_result_exit(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<CheckResultScene>(app, SceneIdCheckResult);
    rova_event_loop_timer_free(scene->timeout_timer);
    scene->timeout_timer = nullptr;
    settings_status_pair_free(&app->shell, &scene->status);
}

bool check_result_event(const SceneManagerEvent* event, void* context) {
    if(!custom(event, EventFirst)) return false;
    scene_manager_previous_scene(scenes(of(context)));
    return true;
}

// 5: an update to install.
struct DialogScene {
    SettingsDialogPair dialog;
};

void dialog_enter(void* context) {
    FirmwareSettings* app = of(context);
    // Reads the version, URL and hash in one go, so that the version shown and the firmware
    // installed come from the same check.
    updater_get_check_info(app->updater, &app->update_info);
    const SettingsDialogLook look = {DownloadFront,
                                     "Update available",
                                     "Update available",
                                     rova_string_get_cstr(app->update_info.version),
                                     {"Install", "Cancel"},
                                     {settings_color(0x22C55E), settings_color(0xFFFFFF)},
                                     -1};
    settings_dialog_pair_alloc(&app->shell, &data<DialogScene>(app, SceneIdDialog)->dialog, &look, post_option, app);
}

void dialog_exit(void* context) {
    FirmwareSettings* app = of(context);
    settings_dialog_pair_free(&app->shell, &data<DialogScene>(app, SceneIdDialog)->dialog);
}

bool dialog_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = of(context);
    if(custom(event, EventFirst)) {
        // Opening the session decides the way on, and the install is asked for once it has opened.
        // A low battery stacks its scene on the dialog, which stays below for another try.
        switch(updater_session_start(app->updater)) {
        case UpdaterStatusOk:
            // The update screens show the progress from here.
            updater_install_from_url(app->updater, rova_string_get_cstr(app->update_info.url),
                                     rova_string_get_cstr(app->update_info.sha256));
            break;
        case UpdaterStatusBatteryLow:
            scene_manager_next_scene(scenes(app), SceneIdLowBattery);
            break;
        default: // another session is open
            break;
        }
        return true;
    }
    if(custom(event, EventSecond)) {
        // When the app opened straight in the dialog there is no menu below to return to, so the
        // menu takes the dialog's place. After a check started from the menu the search succeeds.
        if(!scene_manager_search_and_switch_to_previous_scene(scenes(app), SceneIdMain))
            scene_manager_replace_current_scene(scenes(app), SceneIdMain);
        return true;
    }
    return false;
}

// 6: too little charge to install.
constexpr SettingsChargeWaitLook LowBatteryLook = {
    {{"/ext/apps_assets/shared/images/charging_battery_front_8x8.image", false, "Charging to 40%\nto start update",
      SETTINGS_ERROR_BACK, false, "Battery charging...", "You can start update at 40%"},
     {"/ext/apps_assets/shared/images/low_battery_front_8x8.image", false, "Charge device up\nto 40% to update",
      SETTINGS_ERROR_BACK, false, "Charge your Ovrelta", "40% needed to start update"}},
    EventFirst,
    EventSecond,
};

struct LowBatteryScene {
    SettingsChargeWait wait;
};

void low_battery_enter(void* context) {
    FirmwareSettings* app = of(context);
    settings_charge_wait_show(&app->shell, &data<LowBatteryScene>(app, SceneIdLowBattery)->wait, &LowBatteryLook,
                              app->power, app->updater);
}

void low_battery_exit(void* context) {
    FirmwareSettings* app = of(context);
    settings_charge_wait_hide(&data<LowBatteryScene>(app, SceneIdLowBattery)->wait);
}

bool low_battery_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = of(context);
    // The wait gets the whole event, including the two codes given to it in LowBatteryLook, so
    // this scene has no switch of its own.
    return settings_charge_wait_event(&data<LowBatteryScene>(app, SceneIdLowBattery)->wait, event);
}

// 1: automatic updates and, in developer mode, the channel.
struct Channel {
    const char* label;
    const char* id;
};
constexpr Channel Channels[] = {{"Dev", "development"}, {"RC", "release-candidate"}, {"Rel", "release"}};
// In the order of Channels, so the selector's value indexes both arrays. A new channel also
// changes the literal 3 in channel_changed and settings_enter.
const char* ChannelLabels[] = {Channels[0].label, Channels[1].label, Channels[2].label};

struct SettingsScene {
    VarItemList* lists[2]; // front, back
    // Guards updater_settings, which the "Gui" thread changes and the event handler copies.
    RovaMutex* updater_settings_mutex;
    UpdaterSettings updater_settings; // the working copy, under the mutex
    FirmwareSettings* app;
};

// The "Gui" thread: at each change while an item is edited, and once more
// when Back ends the editing.
void autoupdate_changed(VarItem* item, void* context) {
    auto* scene = static_cast<SettingsScene*>(context);
    {
        RovaMutexLock lock(scene->updater_settings_mutex);
        scene->updater_settings.autoupdate_enabled = var_item_get_value(item) != 0;
    }
    settings_app_post_event(&scene->app->shell, EventFirst);
}

void channel_changed(VarItem* item, void* context) {
    auto* scene = static_cast<SettingsScene*>(context);
    const int32_t index = var_item_get_value(item);
    // The index is used on Channels next, so a value outside 0 to 2 stops here.
    rova_check(index >= 0 && index < 3);
    {
        RovaMutexLock lock(scene->updater_settings_mutex);
        snprintf(scene->updater_settings.check_channel_id, sizeof(scene->updater_settings.check_channel_id), "%s",
                 Channels[index].id);
    }
    settings_app_post_event(&scene->app->shell, EventFirst);
}

void settings_enter(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<SettingsScene>(app, SceneIdSettings);
    scene->app = app;
    scene->updater_settings_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    updater_get_settings(app->updater, &scene->updater_settings);
    const bool debug = rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
    // Stays 0 if the stored id matches no row, so the selector then shows Dev. The id "release"
    // gives 2, which shows Rel.
    uint32_t channel = 0;
    if(debug) {
        for(uint32_t i = 0; i < 3; i++)
            if(strncmp(scene->updater_settings.check_channel_id, Channels[i].id, UPDATER_CHANNEL_ID_SIZE) == 0)
                channel = i;
    }
    gui_lock(app->shell.gui);
    Widget* windows[] = {app->shell.front_scene_window, app->shell.back_scene_window};
    for(int side = 0; side < 2; side++) {
        // The front list alone gets the callbacks, so a step made on both sides isn't handled
        // twice.
        const bool front = side == 0;
        scene->lists[side] = var_item_list_alloc(windows[side]);
        VarItem* item = var_item_list_add_switch(scene->lists[side], "Auto-update",
                                                 front ? autoupdate_changed : nullptr, front ? scene : nullptr);
        var_item_set_value(item, scene->updater_settings.autoupdate_enabled ? 1 : 0);
        if(debug) {
            item = var_item_list_add_selector(scene->lists[side], "Channel", nullptr, ChannelLabels, 3,
                                              front ? channel_changed : nullptr, front ? scene : nullptr);
            var_item_set_value(item, static_cast<int32_t>(channel));
        }
        widget_set_scrollbar_enabled(var_item_list_get_base(scene->lists[side]), true);
    }
    gui_unlock(app->shell.gui);
}

void settings_exit(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<SettingsScene>(app, SceneIdSettings);
    // The lists go before the mutex, because the front rows' callbacks lock it.
    gui_lock(app->shell.gui);
    for(VarItemList*& list : scene->lists) {
        var_item_list_free(list);
        list = nullptr;
    }
    gui_unlock(app->shell.gui);
    rova_mutex_free(scene->updater_settings_mutex);
    scene->updater_settings_mutex = nullptr;
}

bool pop_on_back(const SceneManagerEvent* event, void* context) {
    // Undoes the location that main_event pushed for the settings or version scene. The handler
    // returns false for Back as well and doesn't switch scenes itself.
    if(event->type == SceneManagerEventTypeBack) settings_app_pop_location(&of(context)->shell);
    return false;
}

bool settings_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = of(context);
    if(custom(event, EventFirst)) {
        auto* scene = data<SettingsScene>(app, SceneIdSettings);
        // Copied under the lock and saved outside it, so the "Gui" thread needn't wait for the
        // save. If the save fails, the working copy keeps the change and the next event tries
        // again with it.
        UpdaterSettings copy;
        {
            RovaMutexLock lock(scene->updater_settings_mutex);
            copy = scene->updater_settings;
        }
        if(!updater_set_settings(app->updater, &copy)) ROVA_LOG_E(TAG, "Failed to save the update settings");
        return true;
    }
    return pop_on_back(event, context);
}

// 2: the build's version.
struct VersionInfoScene {
    Label* front_label;
    Label* back_label;
};

// The headings use the label's inline colour codes: "#888888 Version:#" paints the word between
// the code and the closing # grey. snprintf cuts the text at 511 characters plus the terminator.
std::string version_text() {
    const Version* version = version_get();
    char text[512];
    snprintf(text, sizeof(text),
             "#888888 Version:# %s\n#888888 Branch:#\n%s\n#888888 Commit hash:#\n%s\n"
             "#888888 API version:# %u.%u.%u\n#888888 Build date:#\n%s",
             version_get_version(version), version_get_gitbranch(version), version_get_githash(version),
             WEB_SERVER_API_VERSION_MAJOR, WEB_SERVER_API_VERSION_MINOR, WEB_SERVER_API_VERSION_PATCH,
             version_get_builddate(version));
    return text;
}

Label* version_label_alloc(Widget* parent, const char* font, const std::string& text) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text_color(label, settings_color(0xFFFFFF));
    // Without this the #888888 codes would be shown as text.
    label_set_inline_text_color_formatting(label, true);
    label_set_text(label, text.c_str());
    widget_set_width(label_get_base(label), LV_PCT(100));
    return label;
}

void version_info_enter(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<VersionInfoScene>(app, SceneIdVersionInfo);
    const std::string text = version_text();
    gui_lock(app->shell.gui);
    scene->front_label = version_label_alloc(app->shell.front_scene_window, SETTINGS_FONT_REGULAR_5, text);
    widget_set_padding(label_get_base(scene->front_label), 0, 2, 0, 0);
    label_set_line_spacing(scene->front_label, -2);
    scene->back_label = version_label_alloc(app->shell.back_scene_window, SETTINGS_FONT_REGULAR_7, text);
    widget_set_padding(label_get_base(scene->back_label), 2, 4, 0, 0);
    // The labels sit straight in the shell's windows, so the windows themselves scroll. They
    // outlive this scene, which is why version_info_exit turns the bars off again.
    widget_set_scrollbar_enabled(app->shell.front_scene_window, true);
    widget_set_scrollbar_enabled(app->shell.back_scene_window, true);
    gui_unlock(app->shell.gui);
}

void version_info_exit(void* context) {
    FirmwareSettings* app = of(context);
    auto* scene = data<VersionInfoScene>(app, SceneIdVersionInfo);
    gui_lock(app->shell.gui);
    widget_set_scrollbar_enabled(app->shell.front_scene_window, false);
    widget_set_scrollbar_enabled(app->shell.back_scene_window, false);
    label_free(scene->front_label);
    label_free(scene->back_label);
    scene->front_label = nullptr;
    scene->back_label = nullptr;
    gui_unlock(app->shell.gui);
}

// The position of a row is its SceneId, and the size in it must be that of the struct its handlers
// ask data() for. A row left out would still compile, filled with zeros, because the array's size
// is fixed.
const Scene firmware_settings_internal_scenes[SceneIdCount] = {
    {main_enter, main_exit, main_event, sizeof(MainScene)},
    {settings_enter, settings_exit, settings_event, sizeof(SettingsScene)},
    {version_info_enter, version_info_exit, pop_on_back, sizeof(VersionInfoScene)},
    {check_enter, check_exit, check_event, sizeof(CheckScene)},
    {check_result_enter, check_result_exit, check_result_event, sizeof(CheckResultScene)},
    {dialog_enter, dialog_exit, dialog_event, sizeof(DialogScene)},
    {low_battery_enter, low_battery_exit, low_battery_event, sizeof(LowBatteryScene)},
};

// No handler here calls settings_app_back_to_menu; leaving the last scene ends the app instead,
// through leave_when_last_scene_left.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "firmware_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = firmware_settings_internal_scenes,
    .scene_count = SceneIdCount,
    .nav_header_text = nullptr,
    .nav_location = "FIRMWARE",
    .handle_event = nullptr,
    .about_to_exit_event = 0,
    .leave_when_last_scene_left = true,
};

} // namespace

// Serves two kinds of call: with a descriptor it fills in the menu entry and returns, and with
// null it runs the app to its end.
int32_t firmware_settings_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        rova_string_set_str(descriptor->front_title, "Firmware");
        rova_string_set_str(descriptor->back_title, "Firmware");
        rova_string_set_str(descriptor->front_icon, MicrochipFront);
        rova_string_set_str(descriptor->back_icon, MicrochipBack);
        auto* updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
        // Reads the result the updater already holds and starts no check. Anything but an
        // available update clears the extra text, so an old "New" doesn't stay.
        if(check_state(updater).result == UpdaterCheckResultAvailable) {
            rova_string_set_str(descriptor->menu_extra, "New");
        } else {
            rova_string_reset(descriptor->menu_extra);
        }
        rova_record_close(RECORD_UPDATER);
        descriptor->display_in_menu = true;
        return 0;
    }
    auto* app = new FirmwareSettings{};
    settings_app_init(&app->shell, &config, app);
    // Opened before the first scene, since dialog_enter may run at once and needs the updater and
    // the strings.
    app->updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    app->power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    // The updater fills only the strings given.
    app->update_info = UpdateCheckInfo{rova_string_alloc(), rova_string_alloc(), nullptr, rova_string_alloc(), nullptr};
    const bool available = check_state(app->updater).result == UpdaterCheckResultAvailable;
    // A known update goes straight to the dialog, with no menu below it, which is the case that
    // Cancel in dialog_event provides for.
    scene_manager_next_scene(scenes(app), available ? SceneIdDialog : SceneIdMain);
    settings_app_run(&app->shell);
    // Scene exits still use the updater's subscription and the shell, and the dialog's look points
    // to the version string, so the strings, records and shell are released after them.
    settings_app_exit_scenes(&app->shell);
    rova_string_free(app->update_info.version);
    rova_string_free(app->update_info.url);
    rova_string_free(app->update_info.sha256);
    rova_record_close(RECORD_POWER);
    rova_record_close(RECORD_UPDATER);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
