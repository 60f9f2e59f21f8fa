// One SNTP exchange on a short-lived thread of its own, and the RTC set
// from its answer.
#include "time_srv_internal.h"

#include "mongoose.h"
#include "network/mongoose_glue.h"
#include "network/network.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"

#include <cinttypes>
#include <cstdlib>
#include <memory>

// Asks a time server once and sets the RTC from the answer. time_update_start makes a detached
// thread, which copies the settings from the service, prepares the network for itself and polls a
// Mongoose manager until the connection closes. The event handler runs inside that poll, so it
// shares its context with the loop without a lock. The outcome goes to the caller's callback after
// the network is released.
#define TAG "TimeUpdate"

namespace {

constexpr uint32_t PollMs = 1000;
constexpr const char* RecordNetwork = "network";

typedef uint8_t TimeUpdateStatus;
enum {
    TimeTimeUpdateStatusNone = 0,
    TimeTimeUpdateStatusOk = 1,
    TimeTimeUpdateStatusError = 2,
    TimeTimeUpdateStatusTimeout = 3,
};

// Lives on the stack of run_exchange while the connection points to it, so the manager must be
// freed before that function returns.
struct TimeUpdateContext {
    TimeUpdateStatus update_status;
    bool is_update_in_progress;
};

struct ThreadContext {
    Time* instance;
    void (*callback)(Time* instance, bool is_success);
};

// Only the close event ends the polling loop; an answer or an error just records the status. A
// close with neither leaves the status at None, which the thread reports as a failure.
void sntp_event(mg_connection* c, int ev, void* ev_data) {
    auto* context = static_cast<TimeUpdateContext*>(c->fn_data);
    if(ev == MG_EV_CLOSE) {
        context->is_update_in_progress = false;
    } else if(ev == MG_EV_SNTP_TIME) {
        time_rtc_adjust(int64_t(*static_cast<uint64_t*>(ev_data)));
        context->update_status = TimeTimeUpdateStatusOk;
    } else if(ev == MG_EV_ERROR) {
        ROVA_LOG_E(TAG, "TIME error: %s", static_cast<const char*>(ev_data));
        context->update_status = TimeTimeUpdateStatusError;
    }
}

TimeUpdateStatus run_exchange(const char* server_address) {
    TimeUpdateContext context{TimeTimeUpdateStatusNone, true};
    mg_mgr mgr;
    mg_mgr_init(&mgr);
    mongoose_dns_init(&mgr);
    mg_connection* c = mg_sntp_connect(&mgr, server_address, sntp_event, &context);
    if(c == nullptr) {
        // A server address the framework cannot even start on.
        ROVA_LOG_E(TAG, "TIME error: %s", "no connection");
        context.update_status = TimeTimeUpdateStatusError;
        // Keeps the loop below from running, as it would use the null connection.
        context.is_update_in_progress = false;
    }
    const uint32_t start = rova_get_tick();
    bool is_deadline_active = true;
    while(context.is_update_in_progress) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32.
        if(is_deadline_active && rova_get_tick() - start > TimeUpdateDeadlineMs) {
            ROVA_LOG_W(TAG, "SNTP time update timeout");
            // Draining makes Mongoose close the connection itself, and that close event ends the
            // loop. Polling must therefore go on after the deadline, which is acted on only once.
            c->is_draining = 1;
            context.update_status = TimeTimeUpdateStatusTimeout;
            is_deadline_active = false;
        }
        mg_mgr_poll(&mgr, PollMs);
    }
    mongoose_dns_deinit(&mgr);
    mg_mgr_free(&mgr);
    return context.update_status;
}

int32_t time_update_thread(void* context) {
    // Takes ownership of what time_update_start allocated, so it is freed when the thread returns.
    std::unique_ptr<ThreadContext> thread_context(static_cast<ThreadContext*>(context));
    ROVA_LOG_D(TAG, "Thread started");
    // Safe: "TimeSrv" never waits for this thread.
    TimeSettingsV1 settings;
    time_get_settings(thread_context->instance, &settings);

    rova_record_open(RecordNetwork);
    network_init_current_thread();
    const TimeUpdateStatus status = run_exchange(settings.server_address);
    network_deinit_current_thread();
    rova_record_close(RecordNetwork);

    thread_context->callback(thread_context->instance, status == TimeTimeUpdateStatusOk);
    ROVA_LOG_D(TAG, "Stopping thread...");
    return 0;
}

// Nobody joins this thread, so it is freed here, once it has reported that it stopped.
void time_update_thread_state(RovaThread* thread, RovaThreadState state, void*) {
    if(state != RovaThreadStateStopped) return;
    ROVA_LOG_D(TAG, "Thread stopped");
    rova_thread_free(thread);
}

} // namespace

void time_rtc_adjust(int64_t server_ms) {
    // Read before the clock is set, or the logged adjustment would be lost.
    const int64_t old_ms = int64_t(rova_hal_rtc_get_timestamp_ms());
    const DateTimeMs exact = datetime_timestamp_ms_to_datetime(server_ms);
    // Only whole seconds go to the RTC; the milliseconds appear in the log line.
    const RovaHalRtcDateTime reading = datetime_to_rtc(&exact.dt);
    rova_hal_rtc_set_datetime(&reading);
    ROVA_LOG_I(TAG, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu", exact.dt.year, exact.dt.month,
               exact.dt.dayofmonth, exact.dt.hour, exact.dt.minute, exact.dt.second, exact.millis);
    const int64_t delta = server_ms - old_ms;
    // The sign is printed apart from the magnitude: -300 ms gives "-0.300", while a signed
    // division by 1000 would give 0 and lose the minus.
    const uint64_t magnitude = delta < 0 ? uint64_t(-delta) : uint64_t(delta);
    ROVA_LOG_I(TAG, "RTC time adjusted by %c%" PRIu64 ".%03" PRIu64 " seconds", delta < 0 ? '-' : '+', magnitude / 1000,
               magnitude % 1000);
}

void time_update_start(Time* instance, void (*done)(Time* instance, bool is_success)) {
    auto* context = new ThreadContext{instance, done};
    RovaThread* thread = rova_thread_alloc_ex("TimeUpdate", 2048, time_update_thread, context);
    // Registered before the start, so that even a very short run is seen to stop and gets freed.
    rova_thread_set_state_callback(thread, time_update_thread_state);
    ROVA_LOG_D(TAG, "Starting thread...");
    rova_thread_start(thread);
}
