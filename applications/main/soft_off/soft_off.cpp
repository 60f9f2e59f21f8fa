// The soft-off app. It has no event loop: it waits on its own thread's flags,
// set by the loader's stop signal (loader thread) and by the animation's
// frame callback ("Gui" thread).
#include "soft_off.h"

#include "gui_modules/anim_player.h"
#include "gui/gui.h"
#include "loader/loader.h"
#include "low_power/low_power.h"

#include "rova/rova.h"

#define TAG "SoftOff"

namespace {

constexpr uint32_t FlagStop = 1;
constexpr uint32_t FlagAnimationDone = 2;
constexpr uint32_t LowestPriority = 0;
constexpr const char* TurnOffAnimation = "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim";

bool signal_callback(uint32_t signal, void*, void* context) {
    if(signal != RovaSignalExit) return false;
    const auto thread = static_cast<RovaThreadId>(context);
    rova_check(!(rova_thread_flags_set(thread, FlagStop) & RovaFlagError));
    return true;
}

void frame_callback(AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
    if((info->flags & AnimFileFrameFlagFinished) && !(info->flags & AnimFileFrameFlagError))
        rova_thread_flags_set(static_cast<RovaThreadId>(context), FlagAnimationDone);
}

AnimPlayer* start_animation(Gui* gui, RovaThreadId thread) {
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    AnimPlayer* player = anim_player_alloc(root);
    anim_player_set_frame_callback(player, frame_callback, thread);
    // A file that cannot be opened shows the load-error image and never
    // finishes: the displays then stay awake.
    if(anim_player_set_source(player, TurnOffAnimation))
        anim_player_set_section(player, AnimFilePlayFlagNone, "default");
    gui_unlock(gui);
    return player;
}

} // namespace

int32_t soft_off_app(void*) {
    // First of all: a switch that leaves Off at once sends the stop request
    // before anything else is done, and one that finds no handler is not
    // repeated.
    RovaThread* thread = rova_thread_get_current();
    const RovaThreadId thread_id = rova_thread_get_current_id();
    rova_thread_set_signal_callback(thread, signal_callback, thread_id);

    Loader* loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    loader_set_priority(loader, LowestPriority);
    rova_record_close(RECORD_LOADER);

    Gui* gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    LowPower* low_power = static_cast<LowPower*>(rova_record_open(RECORD_LOW_POWER));

    AnimPlayer* player = start_animation(gui, thread_id);
    bool unlocked = false;
    while(true) {
        const uint32_t flags = rova_thread_flags_wait(FlagStop | FlagAnimationDone, RovaFlagWaitAny, RovaWaitForever);
        rova_check(!(flags & RovaFlagError));
        if(flags & FlagStop) break;
        if((flags & FlagAnimationDone) && !unlocked) {
            ROVA_LOG_I(TAG, "Displays off");
            low_power_unlock(low_power);
            unlocked = true;
        }
    }

    gui_lock(gui);
    anim_player_free(player);
    gui_unlock(gui);
    rova_thread_set_signal_callback(thread, nullptr, nullptr);
    // The next app needs the displays awake.
    if(unlocked) low_power_lock(low_power);
    rova_record_close(RECORD_LOW_POWER);
    rova_record_close(RECORD_GUI);
    return 0;
}
