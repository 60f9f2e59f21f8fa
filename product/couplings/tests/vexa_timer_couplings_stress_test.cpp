// The timer service and its couplings under load, against an app that waits
// on the timer as the timer app does: its thread makes blocking timer calls,
// answers the app API queue, takes the events its timer subscriber posts
// (with a bounded wait) and ends and comes back now and then. Other threads
// send timer commands, snapshots, Matter reports and key presses at once,
// for a few seconds. Nothing may hang: every thread ends, and the timer
// still answers afterwards.
//
// The desktop, the status lights and the Matter service are stand-ins here
// (the functions the couplings call); the timer service, its couplings and
// the app's API queue are the firmware's own.
#include "vexa_timer/testing/vexa_timer_test_support.h"
#include "couplings/vexa_timer_couplings.h"

#include "desktop/desktop.h"
#include "status_lights/status_lights.h"
#include "vexa/vexa_api.h"
#include "vexa/vexa_app.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace vexa_timer_test;

namespace {

constexpr const char* card_id = "0123abcd-0000-4000-8000-00000000abcd";
constexpr auto run_time = std::chrono::seconds(3);
constexpr auto end_limit = std::chrono::seconds(20);

std::atomic<bool> stopping{false};
std::atomic<uint32_t> desktop_requests{0};
std::atomic<uint32_t> shows_answered{0};
std::atomic<uint32_t> lights_runs{0};
std::atomic<uint32_t> keys_dropped{0};
std::atomic<bool> app_wanted{false};
RovaState* matter_switch = nullptr;

} // namespace

// The app as the couplings see it: its API queue.
struct VexaApp {
    RovaMessageQueue* api_queue;
    RovaMessageQueue* event_queue;
};

extern "C" {

VexaStatus vexa_post_config(VexaApp* app, const VexaAppConfig* config) {
    return vexa_api_post(app->api_queue, VexaApiMessageTypeSetConfig, config, nullptr);
}
VexaStatus vexa_post_show_timer(VexaApp* app, VexaApiTicket** ticket) {
    return vexa_api_post(app->api_queue, VexaApiMessageTypeShowTimer, nullptr, ticket);
}
VexaStatus vexa_post_request_exit(VexaApp* app) {
    return vexa_api_post(app->api_queue, VexaApiMessageTypeRequestExit, nullptr, nullptr);
}
bool vexa_ticket_is_answered(const VexaApiTicket* ticket, VexaStatus* status) {
    return vexa_api_ticket_is_answered(ticket, status);
}
void vexa_ticket_release(VexaApiTicket* ticket) {
    vexa_api_ticket_release(ticket);
}

// Timer thread: only asks; the test's desktop thread starts the app.
bool desktop_replace_current_app(Desktop*, const char*, const char*) {
    desktop_requests++;
    app_wanted = true;
    return true;
}

// A launch given up on takes its request back.
bool desktop_withdraw_request(Desktop*, const char*, const char*) {
    return true;
}

StatusLightsStatus status_lights_run_preset(StatusLights*, StatusLightsPreset, Color) {
    lights_runs++;
    return StatusLightsStatusOk;
}

MatterStatus matter_set_switch_state(Matter*, MatterSwitchState) {
    return MatterStatusOk;
}

RovaState* matter_get_switch_state(Matter*) {
    return matter_switch;
}

} // extern "C"

namespace {

// Timer thread: as the timer scene's subscriber, a bounded post.
void app_timer_event(const void*, void* context) {
    auto* app = static_cast<VexaApp*>(context);
    const uint32_t event = 131;
    rova_message_queue_put(app->event_queue, &event, 100);
}

// One run of the app: up until told to end (or it ends by itself).
void run_app(std::mt19937& random) {
    VexaApp app{vexa_api_queue_alloc(), rova_message_queue_alloc(8, sizeof(uint32_t))};
    RovaPubSubSubscription* sub = rova_pubsub_subscribe(vexa_timer_get_pubsub(timer()), app_timer_event, &app);
    rova_record_create(RECORD_VEXA_APP, &app);
    const int turns = 50 + int(random() % 200);
    for(int turn = 0; turn < turns && !stopping; turn++) {
        VexaApiMessage message;
        while(rova_message_queue_get(app.api_queue, &message, 0) == RovaStatusOk) {
            if(message.type == VexaApiMessageTypeShowTimer) shows_answered++;
            vexa_api_answer(&message, VexaStatusOk);
        }
        uint32_t event;
        while(rova_message_queue_get(app.event_queue, &event, 0) == RovaStatusOk) {
        }
        // The scenes' blocking getters.
        VexaTimerRunInfo info;
        vexa_timer_get_run_info(timer(), &info);
        VexaTimerPreset preset;
        vexa_timer_get_preset(timer(), VexaTimerProfileIdVexa, &preset);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The app's own exit path: the pending requests answered Aborted, the
    // queue closed, the record withdrawn once the timer let go of it.
    vexa_api_abort_pending_messages(app.api_queue);
    rova_record_destroy(RECORD_VEXA_APP);
    rova_pubsub_unsubscribe(vexa_timer_get_pubsub(timer()), sub);
    rova_message_queue_free(app.event_queue);
    rova_message_queue_free(app.api_queue);
}

VexaTimerSnapshot simple_snapshot(uint32_t left_ms, bool paused) {
    VexaTimerSnapshot snapshot = {};
    snapshot.type = VexaTimerSnapshotTypeSimple;
    strcpy(snapshot.simple.common.card_id, card_id);
    snapshot.simple.common.is_paused = paused;
    snapshot.simple.time_left_ms = left_ms;
    strcpy(snapshot.app_config.theme_name, "vexa");
    snapshot.app_config.is_smart_home_enabled = true;
    snapshot.timestamp_ms = rtc_now_ms();
    return snapshot;
}

void command(std::mt19937& random) {
    switch(random() % 10) {
    case 0:
        vexa_timer_start(timer(), VexaTimerProfileId(random() % 2));
        break;
    case 1:
        vexa_timer_stop(timer());
        break;
    case 2:
        vexa_timer_toggle(timer());
        break;
    case 3:
        vexa_timer_skip(timer());
        break;
    case 4:
        vexa_timer_add_time(timer(), random() % 2 ? 5 : -5);
        break;
    case 5:
        vexa_timer_finalize(timer());
        break;
    case 6: {
        const VexaTimerSnapshot snapshot = simple_snapshot(1000 * (1 + random() % 600), random() % 2);
        vexa_timer_set_snapshot(timer(), &snapshot);
        break;
    }
    case 7: {
        VexaTimerSnapshot snapshot = {};
        snapshot.type = VexaTimerSnapshotTypeNotStarted;
        snapshot.timestamp_ms = rtc_now_ms();
        vexa_timer_offer_snapshot(timer(), &snapshot);
        break;
    }
    case 8: {
        // The Matter service's thread reporting the switch.
        const MatterSwitchState state = random() % 2 ? MatterSwitchStateOn : MatterSwitchStateOff;
        rova_state_set(matter_switch, &state);
        break;
    }
    default: {
        VexaTimerSnapshot snapshot;
        vexa_timer_get_snapshot(timer(), &snapshot);
        break;
    }
    }
}

TEST(VexaTimerCouplingsStress, CommandsSnapshotsAndKeysFromManyThreadsEndWithoutAHang) {
    vexa_timer_couplings_register();
    service().reset();
    const MatterSwitchState off = MatterSwitchStateOff;
    matter_switch = rova_state_alloc(sizeof(MatterSwitchState));
    rova_state_set(matter_switch, &off);
    static int dummy;
    rova_record_create(RECORD_DESKTOP, &dummy);
    rova_record_create(RECORD_STATUS_LIGHTS, &dummy);
    rova_record_create(RECORD_MATTER, &dummy);

    // The manual clock moves on its own: loop timers and bounded waits run
    // out as on the device, only faster.
    std::atomic<bool> clock_on{true};
    std::thread clock([&] {
        while(clock_on) {
            vPortHostAdvanceClock(5);
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    });

    std::vector<std::unique_ptr<Worker>> workers;
    for(unsigned seed = 1; seed <= 3; seed++) {
        workers.push_back(std::make_unique<Worker>([seed] {
            std::mt19937 random(seed);
            while(!stopping) {
                command(random);
                std::this_thread::sleep_for(std::chrono::microseconds(100 + random() % 400));
            }
        }));
    }
    // The desktop: starts the app when asked, one instance at a time.
    workers.push_back(std::make_unique<Worker>([] {
        std::mt19937 random(7);
        while(!stopping) {
            if(app_wanted.exchange(false)) run_app(random);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }));
    // Keys: the "Gui" thread posting into the app's event queue, never
    // waiting (the app thread may wait for the GUI lock it holds).
    workers.push_back(std::make_unique<Worker>([] {
        while(!stopping) {
            auto* app = static_cast<VexaApp*>(rova_record_open_ex(RECORD_VEXA_APP, 0));
            if(app) {
                const uint32_t key = 139;
                if(rova_message_queue_put(app->event_queue, &key, 0) != RovaStatusOk) keys_dropped++;
                rova_record_close(RECORD_VEXA_APP);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }));

    std::this_thread::sleep_for(run_time);
    stopping = true;
    const auto limit = std::chrono::steady_clock::now() + end_limit;
    for(auto& worker : workers) {
        while(!worker->finished()) {
            if(std::chrono::steady_clock::now() > limit) {
                fprintf(stderr, "a thread did not end: a wait closed a cycle\n");
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    workers.clear();
    // The timer answers still.
    EXPECT_NO_FATAL_FAILURE(service().sync());
    clock_on = false;
    clock.join();

    EXPECT_GT(desktop_requests.load(), 0u);
    EXPECT_GT(shows_answered.load(), 0u) << "the launcher never reached an app";
    EXPECT_GT(lights_runs.load(), 0u);
}

} // namespace

extern "C" bool rova_test_main_manual_clock() {
    return true;
}
