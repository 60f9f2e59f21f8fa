// The power-on app. It has no event loop: the loader's stop signal, the
// first-boot key and the shutdown timer only set flags of its thread.
#include "power_on.h"

#include "gui_modules/anim_player.h"
#include "gui/gui.h"
#include "power_api/power_api.h"
#include "gui_modules/status_view.h"
#include "storage_api/storage_api.h"

#include "rova/rova.h"

#include <array>

// Runs start-up as a straight sequence on the app's thread: wait for the stop signal, greet if the
// done marker is missing, then tear down. Callbacks touch nothing but the thread's flags, so
// views, storage and power are handled by this thread alone. The state is one PowerOnApp on the
// entry function's stack, and each callback gets a pointer to it or to nothing, so all of them
// must be detached before that function returns.
#define TAG "PowerOn"

namespace {

// Separate bits, so one wait can cover several events: FlagKey | FlagShutdown is 6, and the result
// shows which of them arrived.
constexpr uint32_t FlagStop = 1;
constexpr uint32_t FlagKey = 2;
constexpr uint32_t FlagShutdown = 4;
constexpr uint32_t StartingDelayMs = 500;
// 15 * 60 * 1000 ms.
constexpr uint32_t ShutdownDelayMs = 900000;
constexpr const char* DoneMarker = "/data/done.txt";

struct DisplayAssets {
    GuiDisplayId display;
    const char* spinner;
    const char* greeting;
};
// The index is shared with status_views and anims in PowerOnApp: entry 0 is the front display,
// entry 1 the back one.
constexpr std::array<DisplayAssets, 2> assets = {{
    {GuiDisplayIdFront, "/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
     "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim"},
    {GuiDisplayIdBack, "/ext/apps_assets/shared/animations/spinner_back_16x16.anim",
     "/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim"},
}};

// The buttons and the switch positions; the encoder's keys do not count.
constexpr std::array<InputKey, 8> greeting_keys = {InputKeyOk,     InputKeyBack, InputKeyStart, InputKeyVexa,
                                                   InputKeyCustom, InputKeyOff,  InputKeyApps,  InputKeySettings};

// Zeroed at creation. A null view or player means there is none at present, which show_greeting
// and free_ui rely on.
struct PowerOnApp {
    Gui* gui;
    Power* power;
    Storage* storage;
    RovaThreadId thread_id;
    RovaTimer* shutdown_timer;
    std::array<StatusView*, 2> status_views;
    std::array<AnimPlayer*, 2> anims;
    bool input_added;
};

void set_flag(PowerOnApp* app, uint32_t flag) {
    rova_check(!(rova_thread_flags_set(app->thread_id, flag) & RovaFlagError));
}

bool signal_callback(uint32_t signal, void*, void* context) {
    if(signal != RovaSignalExit) return false;
    set_flag(static_cast<PowerOnApp*>(context), FlagStop);
    return true;
}

void shutdown_timer_callback(void* context) {
    set_flag(static_cast<PowerOnApp*>(context), FlagShutdown);
}

bool greeting_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort) return false;
    for(InputKey key : greeting_keys) {
        if(event->key == key) {
            set_flag(static_cast<PowerOnApp*>(context), FlagKey);
            return true;
        }
    }
    return false;
}

Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

void show_starting(PowerOnApp* app) {
    gui_lock(app->gui);
    for(size_t i = 0; i < assets.size(); ++i) {
        app->status_views[i] = status_view_alloc(main_root(app->gui, assets[i].display));
        status_view_set_icon(app->status_views[i], assets[i].spinner, true);
        status_view_set_primary_text(app->status_views[i], "Starting...");
    }
    gui_unlock(app->gui);
}

// Waits for FlagStop alone, so neither a key nor the shutdown timer ends this phase. A stop within
// 500 ms returns without creating any status view.
void wait_for_stop(PowerOnApp* app) {
    uint32_t flags = rova_thread_flags_wait(FlagStop, RovaFlagWaitAny, StartingDelayMs);
    // The timeout is an expected outcome, so it is handled before the error check below, which is
    // left for real failures.
    if(flags == RovaFlagErrorTimeout) {
        show_starting(app);
        flags = rova_thread_flags_wait(FlagStop, RovaFlagWaitAny, RovaWaitForever);
    }
    rova_check(!(flags & RovaFlagError));
}

void show_greeting(PowerOnApp* app) {
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), greeting_input, app);
    app->input_added = true;
    for(size_t i = 0; i < assets.size(); ++i) {
        app->anims[i] = anim_player_alloc(main_root(app->gui, assets[i].display));
        // On failure the player stays allocated for free_ui and this display keeps its status
        // view, while the other display is still set up.
        if(!anim_player_set_source(app->anims[i], assets[i].greeting)) continue;
        anim_player_set_section(app->anims[i], AnimFilePlayFlagLoop, "loop");
        // The greeting covers the whole Main layer of its display: a
        // "Starting..." view under it would go on playing its spinner,
        // reading, decoding and drawing frames nobody sees.
        if(app->status_views[i]) status_view_free(app->status_views[i]);
        // Keeps free_ui from freeing the same view again.
        app->status_views[i] = nullptr;
    }
    gui_unlock(app->gui);
}

// Only the file's existence matters; nothing is written to it. A failure is just logged, and the
// app still ends.
void mark_first_boot_done(PowerOnApp* app) {
    File* file = storage_file_alloc(app->storage);
    if(!storage_file_open(file, DoneMarker, FSAM_WRITE, FSOM_CREATE_ALWAYS)) ROVA_LOG_W(TAG, "Failed to create file");
    storage_file_close(file);
    storage_file_free(file);
}

void run_greeting(PowerOnApp* app) {
    show_greeting(app);
    ROVA_LOG_I(TAG, "First boot: greeting until a button is pressed");
    while(true) {
        const uint32_t flags = rova_thread_flags_wait(FlagKey | FlagShutdown, RovaFlagWaitAny, RovaWaitForever);
        rova_check(!(flags & RovaFlagError));
        // The key is tested first, so if both flags arrive together the greeting is dismissed and
        // the power stays on. The timer fires once, so after a refusal it does not ask again.
        if(flags & FlagKey) {
            rova_timer_stop(app->shutdown_timer);
            mark_first_boot_done(app);
            return;
        }
        // Refused on USB power: the greeting then waits for a key.
        if(!power_off(app->power)) ROVA_LOG_I(TAG, "Power off refused");
    }
}

void free_ui(PowerOnApp* app) {
    gui_lock(app->gui);
    for(StatusView*& view : app->status_views) {
        if(view) status_view_free(view);
        view = nullptr;
    }
    for(AnimPlayer*& player : app->anims) {
        if(player) anim_player_free(player);
        player = nullptr;
    }
    // The callback holds a pointer to the app, so it must go before the app does; it was added
    // only if the greeting ran.
    if(app->input_added) gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), greeting_input);
    gui_unlock(app->gui);
}

} // namespace

int32_t power_on_app(void*) {
    PowerOnApp app{};
    // Must precede the signal handler, which sets flags through this id.
    app.thread_id = rova_thread_get_current_id();
    // First of all: the desktop's stop request comes as soon as the switch
    // position is known, and one that finds no handler is not repeated.
    RovaThread* thread = rova_thread_get_current();
    rova_thread_set_signal_callback(thread, signal_callback, &app);
    app.gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    app.power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    app.storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    app.shutdown_timer = rova_timer_alloc(shutdown_timer_callback, RovaTimerTypeOnce, &app);
    // Counts from here, not from the greeting: if the stop comes after 20 s, 880 s remain for a
    // key.
    rova_timer_start(app.shutdown_timer, ShutdownDelayMs);

    wait_for_stop(&app);
    if(!storage_file_exists(app.storage, DoneMarker)) run_greeting(&app);

    // Detached first, so that no signal reaches the app's state during teardown.
    rova_thread_set_signal_callback(thread, nullptr, nullptr);
    rova_timer_free(app.shutdown_timer);
    free_ui(&app);
    rova_record_close(RECORD_STORAGE);
    rova_record_close(RECORD_POWER);
    rova_record_close(RECORD_GUI);
    return 0;
}
