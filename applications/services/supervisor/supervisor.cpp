// The supervisor's thread: every source only posts an event, and the
// warnings, the countdown and the actions that follow run here.
#include "supervisor_internal.h"

#include "log_storage/log_storage.h"
#include "low_power/low_power.h"
#include "matter/matter.h"
#include "power_api/power_api.h"
#include "rova_hal/rova_hal_nvm.h"
#include "storage_api/storage_api.h"

#include <cstdio>

namespace {

// Collects trouble from the power, intercom and matter services and from the partition check at
// start, and shows the most important warning on both displays. Callbacks on other threads turn
// what they hear into SupervisorEvents on one queue; the event loop takes them out and handle()
// acts on them, so the set of warnings changes on one thread only. That set is a bit mask:
// update_warning edits it, picks the topmost type and redraws the views from the
// supervisor_warnings table. The GUI thread reads displayed_warning to decide what a key press
// does, and an OK press comes back as another event that runs the warning's action. The views and
// service records must be in place before the first warning is raised.
constexpr const char* Tag = "Supervisor";
// Events pile up here while the supervisor thread is busy, for instance during a format. Once
// eight are waiting, a source blocks for up to PostTimeoutMs and then drops its event.
constexpr uint32_t QueueLength = 8;
constexpr uint32_t BatteryCriticalPeriodMs = 1000;
// Counted in timer ticks of BatteryCriticalPeriodMs, so 30 ticks of 1000 ms give the 30 seconds
// that the warning's first text announces. Change the period, this count and that text together.
constexpr size_t BatteryCriticalSeconds = 30;
constexpr uint32_t RebootDelayMs = 100;
constexpr uint32_t BackRightPadding = 12;
// Sources wait this long for room at most: the supervisor itself calls the
// power service and takes the GUI lock, so an unbounded wait there could
// close a cycle.
constexpr uint32_t PostTimeoutMs = 1000;
constexpr const char* IntercomFailureLog = "/ext/intercom_failure_log.txt";

// These images lie on /ext, so only warnings that can appear with /ext mounted may use them. The
// two storage warnings raised when /ext is missing take images built into the program instead.
constexpr const char* ErrorFront = "/ext/apps_assets/shared/images/error_front_8x8.image";
constexpr const char* ErrorBack = "/ext/apps_assets/shared/images/error_back_11x11.image";

// Declared ahead because the warning table below stores the addresses of both actions.
void make_filesystem(Supervisor* supervisor, const char* context);
void format_partition(Supervisor* supervisor, const char* context);

} // namespace

// clang-format off
const std::array<SupervisorWarning, SupervisorWarningTypeCount> supervisor_warnings = {{
    // SupervisorWarningTypeBatteryNotReady
    {{{{"Battery issue,\ncontact support", nullptr, "/ext/apps_assets/shared/images/missing_battery_front_8x8.image", nullptr, false},
       {"Battery issue", "Please contact support", ErrorBack, nullptr, false}}}, nullptr, nullptr, true},
    // SupervisorWarningTypeBatteryCritical
    {{{{"Connect charger", "Power off in 00:30", "/ext/apps_assets/shared/images/low_battery_front_8x8.image", nullptr, false},
       {"Connect charger", "Power off in 00:30", ErrorBack, nullptr, false}}}, nullptr, nullptr, false},
    // SupervisorWarningTypeRebooting
    {{{{"Restarting device", nullptr, "/ext/apps_assets/shared/animations/spinner_front_8x8.anim", nullptr, true},
       {"Restarting device", nullptr, "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", nullptr, true}}}, nullptr, nullptr, true},
    // SupervisorWarningTypeStorageNoPartitions
    {{{{"Storage error\nOK = reset device", nullptr, nullptr, &supervisor_error_front_image, false},
       {"Storage error,\npress OK to reset device", nullptr, nullptr, &supervisor_error_back_image, false}}}, make_filesystem, "/", true},
    // SupervisorWarningTypeStorageNoBackup
    {{{{"Storage error\nOK = reset device", nullptr, ErrorFront, nullptr, false},
       {"Storage error,\npress OK to reset device", nullptr, ErrorBack, nullptr, false}}}, format_partition, "/bkp", true},
    // SupervisorWarningTypeStorageNoExternal
    {{{{"Storage error\nOK = reset device", nullptr, nullptr, &supervisor_error_front_image, false},
       {"Storage error,\npress OK to reset device", nullptr, nullptr, &supervisor_error_back_image, false}}}, format_partition, "/ext", true},
    // SupervisorWarningTypeIntercomError
    {{{{"System error,\nrestart device", nullptr, ErrorFront, nullptr, false},
       {"System error", "To restart device, hold\nBACK + START buttons", ErrorBack, nullptr, false}}}, nullptr, nullptr, true},
}};
// clang-format on

struct Supervisor {
    RovaEventLoop* event_loop = nullptr;
    RovaEventLoopTimer* battery_critical_timer = nullptr;
    RovaMessageQueue* message_queue = nullptr;
    Power* power = nullptr;
    Storage* storage = nullptr;
    Intercom* intercom = nullptr;
    Matter* matter = nullptr;
    Gui* gui = nullptr;
    LowPower* low_power = nullptr;
    // Indexed by GuiDisplayId, in the same order as ui_presets in the warning table: front first,
    // then back.
    std::array<StatusView*, 2> status_views{};
    // Bit n stands for warning type n. The low power lock is held exactly while this mask is not
    // zero, which update_warning keeps true by locking and unlocking at the change from and to
    // zero.
    std::atomic<uint32_t> active_warnings{0};
    // Written here, read by the GUI thread's input callback.
    std::atomic<SupervisorWarningType> displayed_warning{SupervisorWarningTypeNone};
    // Ticks counted since the last critical battery event. Ticks that arrive while another warning
    // is on top are not counted.
    size_t battery_critical_counter = 0;
};

namespace {

// Stays null until the supervisor is fully set up, so whoever gets a pointer from it sees finished
// views and subscriptions.
std::atomic<Supervisor*> started{nullptr};

// Called by sources on their own threads. When the queue stays full for PostTimeoutMs the event is
// lost and only logged, so the matching warning is neither raised nor cleared.
void post(Supervisor* supervisor, SupervisorEventType type, IntercomStatus status = IntercomStatusOk) {
    SupervisorEvent event{type, status};
    if(rova_message_queue_put(supervisor->message_queue, &event, PostTimeoutMs) != RovaStatusOk)
        ROVA_LOG_E(Tag, "Event %d dropped", int(type));
}

// ---- The views (GUI lock held)

void show_preset(StatusView* view, const SupervisorUiPreset& preset) {
    widget_set_visible(status_view_get_base(view), true);
    status_view_set_primary_text(view, preset.primary_text);
    status_view_set_auxiliary_text(view, preset.auxiliary_text);
    // A path wins over a built-in image; with neither, the view gets a null icon. Both kinds
    // travel through the same untyped pointer.
    const void* icon = preset.icon_path ? static_cast<const void*>(preset.icon_path) : preset.icon_image;
    status_view_set_icon(view, icon, preset.is_icon_animated);
}

void hide(StatusView* view) {
    widget_set_visible(status_view_get_base(view), false);
    status_view_set_primary_text(view, nullptr);
    status_view_set_auxiliary_text(view, nullptr);
    status_view_set_icon(view, nullptr, false);
}

// Raises or clears one warning and redraws both displays. For example, adding type 1 to an empty
// mask gives binary 10 and takes the low power lock; adding type 2 gives 110 without a second
// lock; clearing type 1 leaves 100, and clearing type 2 reaches zero and unlocks. The separate
// load and store of the mask lose no update because callers run on the supervisor's thread only.
// Call it without the GUI lock, which it takes itself.
void update_warning(Supervisor* supervisor, SupervisorWarningType type, bool add) {
    rova_check(type < SupervisorWarningTypeCount);
    uint32_t bit = 1u << type;
    uint32_t active = supervisor->active_warnings.load();
    if(add) {
        // Both displays stay awake while any warning shows.
        if(active == 0) low_power_lock(supervisor->low_power);
        // Adding a type that is already set changes nothing in the mask and takes no second lock,
        // so repeated events need no check by the caller.
        active |= bit;
    } else {
        // Clearing a warning that was never raised must stop here. A battery-present event with no
        // earlier warning would otherwise release a low power lock that nobody took.
        if(!(active & bit)) return;
        active &= ~bit;
        if(active == 0) low_power_unlock(supervisor->low_power);
    }
    supervisor->active_warnings.store(active);
    SupervisorWarningType topmost = supervisor_topmost_warning(active);
    gui_lock(supervisor->gui);
    for(size_t display = 0; display < supervisor->status_views.size(); display++) {
        if(topmost == SupervisorWarningTypeNone) {
            hide(supervisor->status_views[display]);
        } else {
            show_preset(supervisor->status_views[display], supervisor_warnings[topmost].ui_presets[display]);
        }
    }
    gui_unlock(supervisor->gui);
    // Stored after the redraw, so the input callback obeys a new warning only once both views have
    // been given it.
    supervisor->displayed_warning.store(topmost);
}

// Replaces the second line alone, leaving the preset's main text and icon as they are. The
// countdown uses it on each counted tick.
void set_auxiliary_text(Supervisor* supervisor, const char* text) {
    gui_lock(supervisor->gui);
    for(StatusView* view : supervisor->status_views)
        status_view_set_auxiliary_text(view, text);
    gui_unlock(supervisor->gui);
}

// ---- OK actions

void reset_device(Supervisor* supervisor) {
    rova_hal_nvm_reset();
    ROVA_LOG_I(Tag, "Rebooting...");
    // Leaves a moment between the log line and the restart.
    rova_delay_ms(RebootDelayMs);
    power_reboot(supervisor->power, PowerRebootNormal);
}

// Covers the warning during the slow storage work. displayed_warning is left alone, so input is
// still treated as it was for the storage warning, and there is no way back to that warning's text
// because a reboot follows.
void show_resetting(Supervisor* supervisor) {
    gui_lock(supervisor->gui);
    for(StatusView* view : supervisor->status_views) {
        status_view_set_primary_text(view, "Resetting device...\nPlease wait");
        status_view_set_auxiliary_text(view, nullptr);
        status_view_set_icon(view, nullptr, false);
    }
    gui_unlock(supervisor->gui);
}

// OK action for a device with neither partition; context is the path from the warning table, "/".
// It blocks the supervisor's thread until the storage call returns, and events wait in the queue
// meanwhile.
void make_filesystem(Supervisor* supervisor, const char* context) {
    show_resetting(supervisor);
    ROVA_LOG_I(Tag, "Creating filesystem...");
    FS_Error error = storage_sd_make_filesystem(supervisor->storage, context);
    if(error != FSE_OK) {
        ROVA_LOG_E(Tag, "Failed to create filesystem: %s", storage_error_get_desc(error));
    } else {
        ROVA_LOG_I(Tag, "Filesystem was successfully created");
    }
    // Reached after a failure too: the device restarts either way, and check_partitions raises the
    // storage warning again at the next start if a partition is still missing.
    reset_device(supervisor);
}

// Works like make_filesystem but for the one partition named by context, "/bkp" or "/ext", so the
// other partition keeps its content.
void format_partition(Supervisor* supervisor, const char* context) {
    show_resetting(supervisor);
    ROVA_LOG_I(Tag, "Formatting %s partition...", context);
    FS_Error error = storage_sd_format(supervisor->storage, context);
    if(error != FSE_OK) {
        ROVA_LOG_E(Tag, "Failed to format %s partition: %s", context, storage_error_get_desc(error));
    } else {
        ROVA_LOG_I(Tag, "Partition %s formatted successfully", context);
    }
    reset_device(supervisor);
}

// ---- Events

void on_link_error(Supervisor* supervisor, IntercomStatus status) {
    ROVA_LOG_E(Tag, "Intercom error received: 0x%X", unsigned(status));
    auto* log_storage = static_cast<LogStorage*>(rova_record_open(RECORD_LOG_STORAGE));
    // The dump is requested before the reboot decision, so it happens whether the device restarts
    // or only shows the warning.
    log_storage_dump(log_storage, IntercomFailureLog);
    rova_record_close(RECORD_LOG_STORAGE);
    // The decision depends on the status, the time since start and the debug flag in non-volatile
    // memory. When it is no, the warning below asks the user to restart by hand.
    if(supervisor_link_error_reboots(status, rova_get_tick(), rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug))) {
        ROVA_LOG_I(Tag, "Rebooting...");
        rova_delay_ms(RebootDelayMs);
        power_reboot(supervisor->power, PowerRebootNormal);
    }
    // No handled event clears this type, so once raised it stays in the mask until the device
    // restarts.
    update_warning(supervisor, SupervisorWarningTypeIntercomError, true);
}

void on_tick_to_die(Supervisor* supervisor) {
    if(supervisor_topmost_warning(supervisor->active_warnings.load()) != SupervisorWarningTypeBatteryCritical)
        return; // the countdown pauses while another warning shows
    // Counted before the text is made, so the first tick already shows one second gone. The
    // thirtieth tick makes the counter 30, updates the text a last time and goes on to the power
    // off.
    supervisor->battery_critical_counter++;
    char text[64];
    supervisor_format_countdown(text, sizeof(text), supervisor->battery_critical_counter);
    set_auxiliary_text(supervisor, text);
    if(supervisor->battery_critical_counter < BatteryCriticalSeconds) return;
    ROVA_LOG_I(Tag, "Battery critical timeout reached");
    if(!power_off(supervisor->power)) {
        ROVA_LOG_E(Tag, "Power off failed");
        // Without this each later tick would try again, as the counter stays past the limit. A new
        // critical battery event starts the timer and the count afresh.
        rova_event_loop_timer_stop(supervisor->battery_critical_timer);
    }
}

// Runs on the supervisor's thread, for queued events and for timer ticks alike. Its actions may
// block, and nothing else is handled until they return.
void handle(Supervisor* supervisor, const SupervisorEvent& event) {
    switch(event.type) {
    case SupervisorEventTypeBatteryCriticalStart:
        ROVA_LOG_I(Tag, "Battery critical warning received");
        update_warning(supervisor, SupervisorWarningTypeBatteryCritical, true);
        rova_event_loop_timer_start(supervisor->battery_critical_timer, BatteryCriticalPeriodMs);
        // Resetting after the timer start loses no tick, because ticks are handled on this same
        // thread. A repeated start event gives the user the full 30 seconds again.
        supervisor->battery_critical_counter = 0;
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        ROVA_LOG_I(Tag, "Clearing battery critical warning");
        // The timer has to stop along with the warning; clearing the warning alone would only
        // pause the countdown, and it would go on from the old count if the warning came back by
        // another way.
        rova_event_loop_timer_stop(supervisor->battery_critical_timer);
        update_warning(supervisor, SupervisorWarningTypeBatteryCritical, false);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        ROVA_LOG_I(Tag, "Battery not present warning received");
        update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, true);
        break;
    case SupervisorEventTypeBatteryPresent:
        ROVA_LOG_I(Tag, "Battery present event received");
        update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, false);
        break;
    case SupervisorEventTypeTickToDie:
        on_tick_to_die(supervisor);
        break;
    case SupervisorEventTypeIntercomStatusChanged:
        // Ok and Unknown are not failures and are ignored, so a link that recovers does not take
        // down an error already shown.
        if(event.intercom_status != IntercomStatusOk && event.intercom_status != IntercomStatusUnknown)
            on_link_error(supervisor, event.intercom_status);
        break;
    case SupervisorEventTypeOkPressed: {
        ROVA_LOG_I(Tag, "OK pressed event received");
        // The event does not say which warning was pressed; the one displayed now is used. If
        // another came to the top while the press was queued, that one's action runs, or none if
        // it has no callback.
        SupervisorWarningType shown = supervisor->displayed_warning.load();
        if(shown < SupervisorWarningTypeCount && supervisor_warnings[shown].ok_callback)
            supervisor_warnings[shown].ok_callback(supervisor, supervisor_warnings[shown].context);
        break;
    }
    case SupervisorEventTypeWillReboot:
        ROVA_LOG_I(Tag, "Will Reboot event received");
        // Only announces the restart. The reboot itself is left to the sender of the event.
        update_warning(supervisor, SupervisorWarningTypeRebooting, true);
        break;
    default:
        break;
    }
}

void on_queue(RovaEventLoopObject, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    // Takes one event per call with no wait, so an empty queue returns to the loop at once.
    if(rova_message_queue_get(supervisor->message_queue, &event, 0) == RovaStatusOk) handle(supervisor, event);
}

// The timer belongs to the supervisor's own event loop, so the tick goes straight to handle() and
// cannot be dropped by a full queue.
void on_battery_timer(void* context) {
    handle(static_cast<Supervisor*>(context), {SupervisorEventTypeTickToDie, IntercomStatusOk});
}

// ---- Sources (other threads)

void on_power_event(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventBatteryCriticalStart:
        post(supervisor, SupervisorEventTypeBatteryCriticalStart);
        break;
    case PowerEventBatteryCriticalStop:
        post(supervisor, SupervisorEventTypeBatteryCriticalStop);
        break;
    case PowerEventBatteryNotPresent:
        post(supervisor, SupervisorEventTypeBatteryNotPresent);
        break;
    case PowerEventBatteryPresent:
        post(supervisor, SupervisorEventTypeBatteryPresent);
        break;
    default:
        break;
    }
}

// The state's value is a single byte holding the status. Each change is posted, and handle() sorts
// out the harmless ones.
void on_link_state(const void* value, void* context) {
    post(static_cast<Supervisor*>(context), SupervisorEventTypeIntercomStatusChanged,
         IntercomStatus(*static_cast<const uint8_t*>(value)));
}

void on_matter_event(const void* message, void* context) {
    if(static_cast<const MatterEvent*>(message)->type == MatterEventTypeWillReboot)
        post(static_cast<Supervisor*>(context), SupervisorEventTypeWillReboot);
}

// "Gui" thread, before every other layer.
bool on_input(const InputEvent* event, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorWarningType shown = supervisor->displayed_warning.load();
    // Lets input through when no warning shows. This and the same test in handle() rely on
    // SupervisorWarningTypeNone not being below the count, since the value is used as a table
    // index next.
    if(shown >= SupervisorWarningTypeCount) return false;
    const SupervisorWarning& warning = supervisor_warnings[shown];
    // Either key confirms, but only on the press itself, so one push posts one event and its
    // release falls through to do_lock_input.
    bool ok_key = event->key == InputKeyOk || event->key == InputKeyStart;
    if(warning.ok_callback && ok_key && event->type == InputTypePress) {
        // Not waited for: the supervisor takes the GUI lock this thread holds.
        SupervisorEvent ok{SupervisorEventTypeOkPressed, IntercomStatusOk};
        if(rova_message_queue_put(supervisor->message_queue, &ok, 0) != RovaStatusOk)
            ROVA_LOG_E(Tag, "Event %d dropped", int(ok.type));
        return true;
    }
    // Of the table's warnings only the critical battery one leaves this false, so the device can
    // still be used during the countdown.
    return warning.do_lock_input;
}

// ---- Start

void make_views(Supervisor* supervisor) {
    gui_lock(supervisor->gui);
    GuiLayer* layer = gui_get_layer(supervisor->gui, GuiLayerIdSystem);
    // Input may arrive as soon as the lock is released, before any warning is raised;
    // displayed_warning is still None then and the callback passes it on.
    gui_layer_add_input_callback(layer, on_input, supervisor);
    for(size_t display = 0; display < supervisor->status_views.size(); display++) {
        StatusView* view = status_view_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(display)));
        Widget* base = status_view_get_base(view);
        // The views start hidden; show_preset makes them visible when the first warning comes.
        widget_set_visible(base, false);
        widget_set_background_color(base, Color{0, 0, 0, 0xFF});
        if(display == GuiDisplayIdBack) widget_set_padding(base, 0, BackRightPadding, 0, 0);
        supervisor->status_views[display] = view;
    }
    gui_unlock(supervisor->gui);
}

// Raises at most one storage warning. Both partitions missing is tested first, because that case
// needs the whole device repartitioned, while a single missing partition is only formatted.
void check_partitions(Supervisor* supervisor) {
    bool backup = storage_sd_status(supervisor->storage, "/bkp") == FSE_OK;
    bool external = storage_sd_status(supervisor->storage, "/ext") == FSE_OK;
    if(!backup && !external) {
        ROVA_LOG_E(Tag, "No partitions found");
        update_warning(supervisor, SupervisorWarningTypeStorageNoPartitions, true);
    } else if(!backup) {
        ROVA_LOG_E(Tag, "Backup partition not found");
        update_warning(supervisor, SupervisorWarningTypeStorageNoBackup, true);
    } else if(!external) {
        ROVA_LOG_E(Tag, "External partition not found");
        update_warning(supervisor, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        ROVA_LOG_I(Tag, "All partitions are OK");
    }
}

// Builds everything in the order the parts need each other: loop and queue, then the records, the
// views, the subscriptions and finally the first checks, whose warnings already use the GUI and
// the low power lock. The records are kept open for the whole run.
Supervisor* supervisor_alloc() {
    // One supervisor per device, for the whole run.
    static Supervisor instance;
    Supervisor* supervisor = &instance;
    supervisor->event_loop = rova_event_loop_alloc();
    supervisor->message_queue = rova_message_queue_alloc(QueueLength, sizeof(SupervisorEvent));
    supervisor->battery_critical_timer = rova_event_loop_timer_alloc(supervisor->event_loop, on_battery_timer,
                                                                     RovaEventLoopTimerTypePeriodic, supervisor);
    rova_event_loop_subscribe_message_queue(supervisor->event_loop, supervisor->message_queue, RovaEventLoopEventIn,
                                            on_queue, supervisor);
    supervisor->power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    supervisor->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    supervisor->matter = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
    supervisor->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    supervisor->low_power = static_cast<LowPower*>(rova_record_open(RECORD_LOW_POWER));
    make_views(supervisor);
    // Subscribing comes before the battery is queried, so a change in between waits in the queue
    // and is applied once the loop runs. In the other order it could be missed.
    rova_pubsub_subscribe(power_get_pubsub(supervisor->power), on_power_event, supervisor);
    rova_state_subscribe(intercom_get_state(supervisor->intercom), on_link_state, supervisor);
    rova_pubsub_subscribe(matter_get_pubsub(supervisor->matter), on_matter_event, supervisor);
    // Called directly and not posted, since this already is the supervisor's thread and its loop
    // is not running yet.
    if(!power_is_battery_ready(supervisor->power))
        update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, true);
    check_partitions(supervisor);
    return supervisor;
}

} // namespace

int32_t supervisor_start(void*) {
    Supervisor* supervisor = supervisor_alloc();
    // Published only after the set-up is complete, which is what supervisor_wait_started waits
    // for.
    started.store(supervisor);
    rova_event_loop_run(supervisor->event_loop);
    rova_crash("Service threads MUST NOT return");
}

SupervisorWarningType supervisor_displayed_warning(Supervisor* supervisor) {
    rova_check(supervisor);
    return supervisor->displayed_warning.load();
}

// Polls every 10 ms and returns null if the supervisor is not up in time. The wait is rounded up
// to whole steps: 25 gives three delays, 30 ms, and 0 just returns the present state.
Supervisor* supervisor_wait_started(uint32_t timeout_ms) {
    for(uint32_t waited = 0; !started.load() && waited < timeout_ms; waited += 10)
        rova_delay_ms(10);
    return started.load();
}
