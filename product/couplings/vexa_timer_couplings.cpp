// The couplings of the timer service, on its thread: the status lights
// follow the timer, the Matter switch and the timer drive each other, and
// the timer app is brought up or closed when the timer changes from outside
// it.
//
// None of them waits on the app thread: the app makes blocking timer calls
// of its own, so showing it is a small state machine on the timer's loop
// that posts without waiting and polls the answer on a loop timer, with a
// bounded number of attempts. The services it reaches (status lights,
// Matter, the desktop) are opened without waiting and may be absent.
#include "couplings/vexa_timer_couplings.h"
#include "vexa_timer_decisions.h"

#include "desktop/desktop.h"
#include "status_lights/status_lights.h"
#include "vexa/vexa_app.h"
#include "vexa_timer/vexa_timer_couplings.h"

#include <array>

#define TAG "VexaTimer"

namespace {

// ---- status lights

// Timer thread, inside the publish: waits up to 5 s for the co-processor.
void status_lights_on_event(const void* message, void* context) {
    auto* timer = static_cast<VexaTimer*>(context);
    const auto* event = static_cast<const VexaTimerEvent*>(message);
    VexaTimerState state;
    if(!vexa_timer_status_lights_state(event, vexa_timer_get_state(timer), &state)) return;
    const VexaTimerStatusLightsPreset* lights_preset = vexa_timer_status_lights_preset(state);
    auto* lights = static_cast<StatusLights*>(rova_record_open_ex(RECORD_STATUS_LIGHTS, 0));
    if(lights == nullptr) return;
    // A failure (time-out, link down) is mended by the next state change.
    status_lights_run_preset(lights, lights_preset->preset, lights_preset->color);
    rova_record_close(RECORD_STATUS_LIGHTS);
}

// ---- Matter switch

constexpr uint32_t matter_attach_period_ms = 500;
constexpr uint32_t matter_attach_attempts = 120;
// The Matter thread waits no longer than this for room in the timer's queue.
constexpr uint32_t matter_report_timeout_ms = 1000;

void set_matter_switch(VexaTimer* timer, MatterSwitchState wanted) {
    auto* matter = static_cast<Matter*>(rova_record_open_ex(RECORD_MATTER, 0));
    if(matter == nullptr) return;
    if(matter_set_switch_state(matter, wanted) != MatterStatusOk) {
        ROVA_LOG_E(TAG, "Failed to set matter switch state");
    } else if(vexa_timer_get_matter_switch_state(timer) != MatterSwitchStateUnknown) {
        // Until the first report the device does not know the switch.
        vexa_timer_set_matter_switch_state(timer, wanted);
    }
    rova_record_close(RECORD_MATTER);
}

// Timer thread, inside the publish: the switch follows a smart-home timer.
void smart_home_on_event(const void* message, void* context) {
    auto* timer = static_cast<VexaTimer*>(context);
    const auto* event = static_cast<const VexaTimerEvent*>(message);
    if(!vexa_timer_is_smart_home_enabled(timer)) return;
    MatterSwitchState wanted;
    if(!vexa_timer_smart_home_wanted(event, vexa_timer_get_state(timer), vexa_timer_is_running(timer), &wanted)) return;
    if(wanted == vexa_timer_get_matter_switch_state(timer)) return;
    set_matter_switch(timer, wanted);
}

// Matter thread: only queues the report.
void matter_switch_changed(const void* value, void* context) {
    auto* timer = static_cast<VexaTimer*>(context);
    const auto state = *static_cast<const MatterSwitchState*>(value);
    rova_check(state <= MatterSwitchStateOn);
    if(!vexa_timer_offer_matter(timer, state, matter_report_timeout_ms))
        ROVA_LOG_W(TAG, "Timer busy, dropping a Matter switch report");
}

// ---- the timer app

// One attempt each 50 ms, 20 s in all: enough for the desktop's fade and the
// app's start, bounded so that a desktop that never starts the app (or an
// app that never answers) does not keep the timer busy for ever.
constexpr uint32_t app_step_ms = 50;
constexpr uint32_t app_max_attempts = 400;
// Asked again when the app asked for did not come up (another app took its
// place), at most this often.
constexpr uint32_t app_reask_attempts = 40;

struct AppLauncher {
    RovaEventLoopTimer* step_timer;
    bool pending;
    VexaAppConfig config;
    uint32_t attempts;
    uint32_t attempts_since_ask;
    bool asked_desktop;
    VexaApiTicket* ticket;
};

struct Hooks {
    VexaTimer* timer;
    RovaEventLoopTimer* matter_timer;
    uint32_t matter_attempts;
    bool matter_attached;
    AppLauncher launcher;
};

// The context the timer hands every coupling.
struct Couplings {
    Hooks* current;
};

// One timer per process; unit tests may make several in turn.
Hooks* hooks_of(void* context, VexaTimer* timer) {
    Hooks*& current = static_cast<Couplings*>(context)->current;
    if(current == nullptr || current->timer != timer) {
        current = new Hooks{};
        current->timer = timer;
    }
    return current;
}

// The desktop's request of a launch given up on is taken back: carried out
// later (once the first-boot greeting ends, say), it would start a timer
// app that waits to be told what to show by a launcher long gone.
void launcher_withdraw(AppLauncher& launcher) {
    if(!launcher.asked_desktop) return;
    auto* desktop = static_cast<Desktop*>(rova_record_open_ex(RECORD_DESKTOP, 0));
    if(desktop == nullptr) return;
    if(!desktop_withdraw_request(desktop, "vexa", "timer")) ROVA_LOG_W(TAG, "Desktop busy, timer app request kept");
    rova_record_close(RECORD_DESKTOP);
}

void launcher_finish(AppLauncher& launcher) {
    if(launcher.ticket) vexa_ticket_release(launcher.ticket);
    launcher.ticket = nullptr;
    launcher.pending = false;
    rova_event_loop_timer_stop(launcher.step_timer);
}

// The answer to the last ShowTimer: true when the launch is over (shown),
// false to try again.
bool launcher_poll(AppLauncher& launcher, bool* waiting) {
    VexaStatus status;
    *waiting = false;
    if(!launcher.ticket) return false;
    if(!vexa_ticket_is_answered(launcher.ticket, &status)) {
        *waiting = true;
        return false;
    }
    vexa_ticket_release(launcher.ticket);
    launcher.ticket = nullptr;
    return status == VexaStatusOk;
}

void launcher_try(AppLauncher& launcher) {
    auto* app = static_cast<VexaApp*>(rova_record_open_ex(RECORD_VEXA_APP, 0));
    if(app != nullptr) {
        if(vexa_post_config(app, &launcher.config) == VexaStatusOk) vexa_post_show_timer(app, &launcher.ticket);
        rova_record_close(RECORD_VEXA_APP);
        return;
    }
    if(launcher.asked_desktop && launcher.attempts_since_ask < app_reask_attempts) return;
    auto* desktop = static_cast<Desktop*>(rova_record_open_ex(RECORD_DESKTOP, 0));
    if(desktop == nullptr) return;
    // A refused request (the desktop's queue is full) is asked again at the
    // next step.
    if(desktop_replace_current_app(desktop, "vexa", "timer")) {
        launcher.asked_desktop = true;
        launcher.attempts_since_ask = 0;
    }
    rova_record_close(RECORD_DESKTOP);
}

void launcher_step(void* context) {
    auto* hooks = static_cast<Hooks*>(context);
    AppLauncher& launcher = hooks->launcher;
    if(!launcher.pending) return;
    bool waiting;
    if(launcher_poll(launcher, &waiting)) {
        ROVA_LOG_D(TAG, "Timer app shown");
        launcher_finish(launcher);
        return;
    }
    if(++launcher.attempts > app_max_attempts) {
        ROVA_LOG_E(TAG, "Failed to show the timer app");
        launcher_withdraw(launcher);
        launcher_finish(launcher);
        return;
    }
    launcher.attempts_since_ask++;
    if(!waiting) launcher_try(launcher);
}

void matter_attach(void* context) {
    auto* hooks = static_cast<Hooks*>(context);
    auto* matter = static_cast<Matter*>(rova_record_open_ex(RECORD_MATTER, 0));
    if(matter == nullptr) {
        if(++hooks->matter_attempts >= matter_attach_attempts) {
            ROVA_LOG_W(TAG, "No Matter service: the switch does not drive the timer");
            rova_event_loop_timer_stop(hooks->matter_timer);
        }
        return;
    }
    rova_event_loop_timer_stop(hooks->matter_timer);
    hooks->matter_attached = true;
    // Delivers the current state at once: the first report, only stored.
    // The record stays open: the service never ends.
    rova_state_subscribe(matter_get_switch_state(matter), matter_switch_changed, hooks->timer);
}

void couplings_init(VexaTimer* timer, void* context) {
    rova_check(timer);
    Hooks* hooks = hooks_of(context, timer);
    RovaEventLoop* loop = vexa_timer_get_event_loop(timer);
    rova_pubsub_subscribe(vexa_timer_get_pubsub(timer), status_lights_on_event, timer);
    rova_pubsub_subscribe(vexa_timer_get_pubsub(timer), smart_home_on_event, timer);
    hooks->launcher.step_timer =
        rova_event_loop_timer_alloc(loop, launcher_step, RovaEventLoopTimerTypePeriodic, hooks);
    // The Matter service starts after the timer's: looked for now and then.
    hooks->matter_timer = rova_event_loop_timer_alloc(loop, matter_attach, RovaEventLoopTimerTypePeriodic, hooks);
    rova_event_loop_timer_start(hooks->matter_timer, matter_attach_period_ms);
}

void couplings_start_app(VexaTimer* timer, const VexaAppConfig* app_config, void* context) {
    rova_check(timer && app_config);
    AppLauncher& launcher = hooks_of(context, timer)->launcher;
    // A newer request replaces the one under way (its config wins).
    if(launcher.ticket) vexa_ticket_release(launcher.ticket);
    launcher.ticket = nullptr;
    launcher.pending = true;
    launcher.config = *app_config;
    launcher.attempts = 0;
    launcher.attempts_since_ask = 0;
    launcher.asked_desktop = false;
    launcher_try(launcher);
    rova_event_loop_timer_start(launcher.step_timer, app_step_ms);
}

void couplings_exit_app(VexaTimer* timer, void* context) {
    rova_check(timer);
    // The app brought up for a timer that has ended since is not wanted.
    AppLauncher& launcher = hooks_of(context, timer)->launcher;
    if(launcher.pending) {
        launcher_withdraw(launcher);
        launcher_finish(launcher);
    }
    auto* app = static_cast<VexaApp*>(rova_record_open_ex(RECORD_VEXA_APP, 0));
    if(app == nullptr) return;
    if(vexa_post_request_exit(app) != VexaStatusOk) ROVA_LOG_W(TAG, "Timer app busy, exit request dropped");
    rova_record_close(RECORD_VEXA_APP);
}

void couplings_handle_switch_state(VexaTimer* timer, MatterSwitchState reported, void* context) {
    rova_check(timer && reported <= MatterSwitchStateOn);
    const VexaTimerSwitchDecision decision =
        vexa_timer_smart_home_decide(reported, vexa_timer_get_matter_switch_state(timer), vexa_timer_get_state(timer),
                                     vexa_timer_is_running(timer), vexa_timer_get_elapsed_s(timer) > 0);
    switch(decision.action) {
    case VexaTimerSwitchActionNone:
        break;
    case VexaTimerSwitchActionStore:
        vexa_timer_set_matter_switch_state(timer, decision.result);
        return;
    case VexaTimerSwitchActionStartWithApp:
        vexa_timer_smart_home_start_app(timer);
        break;
    case VexaTimerSwitchActionToggle:
        vexa_timer_do_toggle(timer);
        break;
    case VexaTimerSwitchActionSkip:
        vexa_timer_do_skip(timer);
        break;
    case VexaTimerSwitchActionToggleAndSkip:
        vexa_timer_do_toggle(timer);
        vexa_timer_do_skip(timer);
        break;
    case VexaTimerSwitchActionStopAndExit:
        vexa_timer_do_stop(timer);
        couplings_exit_app(timer, context);
        break;
    }
    const MatterSwitchState result = decision.result;
    if(result == MatterSwitchStateUnknown) return;
    vexa_timer_set_matter_switch_state(timer, result);
    if(result != reported) set_matter_switch(timer, result);
}

constexpr VexaTimerCouplings couplings = {
    couplings_init,
    couplings_start_app,
    couplings_exit_app,
    couplings_handle_switch_state,
};

} // namespace

void vexa_timer_couplings_register(void) {
    static Couplings state{};
    vexa_timer_set_couplings(&couplings, &state);
}
