// The state publisher service: the sources' observers, the queues and
// timers that drive the transports' send-outs (state_transports.cpp), the
// heartbeat, the fetch thread, the front panel's streamer and the complete
// snapshot.
#include "state_publisher_internal.h"
#include "state_transports.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#define TAG "StPubSrv"

namespace {

constexpr uint32_t HeartbeatMs = 991;
// Longest time a thread other than the loop's waits for room in the control queue.
constexpr uint32_t ControlPutTimeoutMs = 3000;

typedef uint32_t FetchBit;
// One bit for each source that is read on the fetch thread. FetchAll is their union, 0x01 to 0x80
// giving 0xFF. The thread waits on FetchAll only, so a new bit has to be added there and to the
// table in fetch_thread.
enum : uint32_t {
    FetchPower = 0x01,
    FetchAudio = 0x02,
    FetchMatter = 0x04,
    FetchUpdateCheck = 0x08,
    FetchTimerSnapshot = 0x10,
    FetchTimerProfiles = 0x20,
    FetchAutoUpdate = 0x40,
    FetchBle = 0x80,
    FetchAll = 0xFF,
};

// Ticks as milliseconds, for windows only: differences in 32 bits.
uint32_t now_ms() {
    return uint32_t(uint64_t(rova_get_tick()) * 1000u / rova_kernel_get_tick_frequency());
}

// One entry of the publish queue. data may be null, for a heartbeat or a plain wake-up; otherwise
// the entry owns the update until the loop hands it to the transports. stream_flags has one bit
// for each transport class the update is meant for.
struct PublishMessage {
    OVL_State_StateUpdate* data;
    StreamFlag stream_flags;
    bool heartbeat;
};

typedef uint8_t MessageType;
enum : uint8_t {
    MessageTypeTransportResumed = 0,
    MessageTypesCount = 1,
};

struct ControlMessage {
    MessageType type;
};

// Declared ahead because the initializer of StatePublisher's transports member names it.
void on_streamer_outputs(StatePublisherTransportClass cls, bool any, uint32_t interval, void* context);

} // namespace

// Lives as long as the service. The sources are filled in before the fetch thread and the
// observers start and only read after that. The transports are used from the loop's thread, the
// fetch thread and callers of the public functions.
struct StatePublisher {
    RovaEventLoop* event_loop;
    RovaMessageQueue* control_queue;
    RovaMessageQueue* publish_queue;
    RovaEventFlag* fetch_flags;
    // The thread that runs the event loop. send_control_message compares against it to avoid
    // waiting for itself.
    RovaThreadId main_thread_id;
    RovaThread* fetch_thread;
    ScreenStreamer* screen_streamer_front;
    RovaEventLoopTimer* heartbeat_timer;
    RovaEventLoopTimer* rate_limiter_timer;
    StateSources sources;
    Gui* gui;
    StateTransports transports{on_streamer_outputs, this};
};

namespace {

// Called by the transports for a class: with any set, the front streamer serves it at the given
// interval, otherwise the class is turned off. The streamer has to exist by then, which holds
// because the publisher's record is created after it.
void on_streamer_outputs(StatePublisherTransportClass cls, bool any, uint32_t interval, void* context) {
    ScreenStreamer* streamer = static_cast<StatePublisher*>(context)->screen_streamer_front;
    if(any) {
        screen_streamer_enable_output(streamer, cls, interval);
    } else {
        screen_streamer_disable_output(streamer, cls);
    }
}

// Takes over the update whatever happens: it is queued, or freed if the queue is full. The put
// doesn't wait, so an observer doesn't hold up its source's thread. Null means there is nothing to
// report and is skipped.
void schedule_state_update(StatePublisher* p, OVL_State_StateUpdate* update, StreamFlag flags) {
    if(update == nullptr) return;
    const PublishMessage message{update, flags, false};
    if(rova_message_queue_put(p->publish_queue, &message, 0) != RovaStatusOk) {
        ROVA_LOG_E(TAG, "Queue full, update dropped");
        state_update_free(update);
    }
}

// Returns the milliseconds until a transport wants another try, or StateNoWakeUp.
uint32_t send_out(StatePublisher* p, StreamFlag flags, bool heartbeat) {
    return p->transports.send_out(flags, heartbeat, now_ms());
}

// Arms the one-shot timer for the next try, or stops it when nothing is waiting, so an old
// deadline doesn't fire.
void restart_rate_limiter_timer(StatePublisher* p, uint32_t sleep) {
    if(sleep == StateNoWakeUp) {
        rova_event_loop_timer_stop(p->rate_limiter_timer);
    } else {
        rova_event_loop_timer_start(p->rate_limiter_timer, rova_ms_to_ticks(sleep));
    }
}

void handle_control_message(StatePublisher* p, const ControlMessage& message) {
    rova_check(message.type < MessageTypesCount);
    (void)send_out(p, StreamFlagAll, false);
}

void send_control_message(StatePublisher* p, const ControlMessage& message) {
    // On the loop's own thread the message is handled directly. Waiting there for room in a full
    // queue would block the only thread that empties it.
    if(rova_thread_get_current_id() == p->main_thread_id) {
        handle_control_message(p, message);
        return;
    }
    // If no room appears in time, the message is logged and dropped, and the caller isn't told.
    if(rova_message_queue_put(p->control_queue, &message, rova_ms_to_ticks(ControlPutTimeoutMs)) != RovaStatusOk) {
        ROVA_LOG_E(TAG, "Failed to put an item into message queue.");
    }
}

// Empties the queue before sending, so a burst of updates costs one send-out. Each update is
// stored under its own flags, and the send-out covers their union: flags 1 and 2 lead to one call
// with 3. A heartbeat among them widens it to all classes.
void on_publish_queue(RovaEventLoopObject, void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    PublishMessage message;
    StreamFlag flags = 0;
    bool heartbeat = false;
    while(rova_message_queue_get(p->publish_queue, &message, 0) == RovaStatusOk) {
        // Storing hands the update over, so it isn't freed here. Heartbeats and wake-ups come
        // through with null data.
        p->transports.store(message.data, message.stream_flags);
        flags |= message.stream_flags;
        heartbeat = heartbeat || message.heartbeat;
    }
    restart_rate_limiter_timer(p, send_out(p, heartbeat ? StreamFlag(StreamFlagAll) : flags, heartbeat));
}

void on_control_queue(RovaEventLoopObject, void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    ControlMessage message;
    // Takes one message per call. The loop calls this when the queue has an entry, so an empty
    // queue here counts as an error.
    rova_check(rova_message_queue_get(p->control_queue, &message, 0) == RovaStatusOk);
    handle_control_message(p, message);
}

// Goes through the publish queue instead of sending directly, so a heartbeat is merged with the
// updates already waiting. If the queue is full it is dropped, and the periodic timer brings the
// next one.
void on_heartbeat(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    const PublishMessage message{nullptr, 0, true};
    if(rova_message_queue_put(p->publish_queue, &message, 0) != RovaStatusOk) {
        ROVA_LOG_E(TAG, "Queue full, heartbeat dropped");
    }
}

// Tries the stored updates again for all classes once the wait is over, then arms the timer for
// whatever is still held back.
void on_rate_limiter(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    restart_rate_limiter_timer(p, send_out(p, StreamFlagAll, false));
}

// Reads those sources whose events only say that something changed. The observers set a bit and
// return; the calls into the services are made here, away from the sources' threads. Events of one
// kind that arrive before the thread gets to them share a bit and lead to one read.
int32_t fetch_thread(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    const StateSources& s = p->sources;
    using Fetcher = OVL_State_StateUpdate* (*)(const StateSources&);
    constexpr std::pair<uint32_t, Fetcher> fetchers[] = {
        {FetchPower, collect_power},
        {FetchAudio, collect_audio},
        {FetchMatter, collect_matter},
        {FetchUpdateCheck, collect_update_check_now},
        {FetchTimerSnapshot, collect_vexa_timer},
        {FetchTimerProfiles, collect_vexa_timer_profiles},
        {FetchAutoUpdate, collect_autoupdate_now},
        {FetchBle, collect_ble},
    };
    while(true) {
        const uint32_t bits = rova_event_flag_wait(p->fetch_flags, FetchAll, RovaFlagWaitAny, RovaWaitForever);
        rova_check((bits & RovaFlagError) == 0);
        for(const auto& [bit, fetch] : fetchers) {
            // Stored straight from this thread, without passing through the queue. The BLE reader
            // can return null, so store is given null here too.
            if((bits & bit) != 0) p->transports.store(fetch(s), StreamFlagAll);
        }
        if((bits & FetchAll) != 0) {
            // The fetched kinds go out on this wake-up's send-out, to every
            // transport whose window allows
            const PublishMessage message{nullptr, StreamFlagAll, false};
            // Only the wake-up is lost when the queue is full. The fetched updates are already
            // stored and can leave with a later send-out.
            if(rova_message_queue_put(p->publish_queue, &message, 0) != RovaStatusOk) {
                ROVA_LOG_E(TAG, "Queue full, update postponed");
            }
        }
    }
    return 0;
}

// Sets a bit without waiting for the read, so observers can call it on their source's thread.
void fetch(StatePublisher* p, uint32_t bit) {
    rova_event_flag_set(p->fetch_flags, bit);
}

// The sources' observers: on the sources' threads, no wait.
void on_brightness(const void* value, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context),
                          collect_brightness(*static_cast<const BrightnessControlState*>(value)), StreamFlagAll);
}

void on_time_settings(const void* value, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context),
                          collect_time_settings(*static_cast<const TimeSettings*>(value)), StreamFlagAll);
}

void on_wifi(const void* value, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context),
                          collect_wifi_info(*static_cast<const WifiInfo*>(value)), StreamFlagAll);
}

void on_update_state(const void* value, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context),
                          collect_update_state(*static_cast<const UpdaterUpdateState*>(value)), StreamFlagAll);
}

void on_update_settings(const void* value, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context),
                          collect_autoupdate(*static_cast<const UpdaterSettings*>(value)), StreamFlagAll);
}

void on_device_name(const void* message, void* context) {
    const auto* event = static_cast<const DeviceNameEvent*>(message);
    // The name is read only after the type check, since other event types need not carry one.
    if(event->type != DeviceNameEventTypeNameChanged) return;
    schedule_state_update(static_cast<StatePublisher*>(context), collect_device_name(event->name_changed.name),
                          StreamFlagAll);
}

void on_input(const void* message, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context),
                          collect_input(*static_cast<const InputEvent*>(message)), StreamFlagAll);
}

// The event's content is ignored; the fetch thread asks the power service for its current values,
// so a late read still gives the newest state.
void on_power(const void*, void* context) {
    fetch(static_cast<StatePublisher*>(context), FetchPower);
}

void on_audio(const void* message, void* context) {
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        fetch(static_cast<StatePublisher*>(context), FetchAudio);
    }
}

void on_matter(const void*, void* context) {
    fetch(static_cast<StatePublisher*>(context), FetchMatter);
}

void on_update_check(const void*, void* context) {
    fetch(static_cast<StatePublisher*>(context), FetchUpdateCheck);
}

// The two event types lead to separate reads, so a new snapshot doesn't cause the profiles to be
// serialized again.
void on_timer(const void* message, void* context) {
    const auto* event = static_cast<const VexaTimerEvent*>(message);
    if(event->type == VexaTimerEventTypeSnapshotCreated)
        fetch(static_cast<StatePublisher*>(context), FetchTimerSnapshot);
    if(event->type == VexaTimerEventTypeProfileChanged)
        fetch(static_cast<StatePublisher*>(context), FetchTimerProfiles);
}

void on_ble(const void*, void* context) {
    fetch(static_cast<StatePublisher*>(context), FetchBle);
}

// Runs on the streamer thread. Only the classes that dispatch picked get the frame, unlike the
// other observers, which address all of them.
void on_frame(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t stream_flags, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context), collect_frame(display, *frame), stream_flags);
}

// screen_streamer_get_single_frame calls this before it returns, so the caller's pointer is set by
// then. The update passes to that caller.
void on_single_frame(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t, void* context) {
    *static_cast<OVL_State_StateUpdate**>(context) = collect_frame(display, *frame);
}

// The complete snapshot, in its order; the updates are the snapshot's.
std::vector<OVL_State_StateUpdate*> collect_all(StatePublisher* p) {
    const StateSources& s = p->sources;
    std::vector<OVL_State_StateUpdate*> all;
    BrightnessControlState brightness;
    rova_state_get(s.brightness, &brightness);
    all.push_back(collect_brightness(brightness));
    all.push_back(collect_power(s));
    all.push_back(collect_audio(s));
    all.push_back(collect_matter(s));
    all.push_back(collect_autoupdate_now(s));
    all.push_back(collect_vexa_timer(s));
    all.push_back(collect_vexa_timer_profiles(s));
    // Left out when the BLE state can't be read, so the list's length can vary by one.
    if(OVL_State_StateUpdate* ble = collect_ble(s)) all.push_back(ble);
    RovaString* name = rova_string_alloc();
    device_name_get(s.device_name, name);
    all.push_back(collect_device_name(rova_string_get_cstr(name)));
    rova_string_free(name);
    TimeSettings time_settings;
    rova_state_get(s.time_settings, &time_settings);
    all.push_back(collect_time_settings(time_settings));
    WifiInfo wifi;
    rova_state_get(s.wifi, &wifi);
    all.push_back(collect_wifi_info(wifi));
    OVL_State_StateUpdate* frame = nullptr;
    screen_streamer_get_single_frame(p->screen_streamer_front, on_single_frame, &frame);
    all.push_back(frame);
    return all;
}

// The order matters. Queues, timers, streamer and event flags exist before the observers
// subscribe, because an observer may run at once on another thread. Must be called on the thread
// that will run the event loop, since its id is remembered here.
StatePublisher* state_publisher_alloc() {
    auto* p = new StatePublisher{};
    p->event_loop = rova_event_loop_alloc();
    p->control_queue = rova_message_queue_alloc(64, sizeof(ControlMessage));
    // Sixteen entries have to last until the loop gets to run, including during the rest of this
    // start-up. Beyond that, updates are dropped.
    p->publish_queue = rova_message_queue_alloc(16, sizeof(PublishMessage));
    p->main_thread_id = rova_thread_get_current_id();
    rova_event_loop_subscribe_message_queue(p->event_loop, p->control_queue, RovaEventLoopEventIn, on_control_queue, p);
    rova_event_loop_subscribe_message_queue(p->event_loop, p->publish_queue, RovaEventLoopEventIn, on_publish_queue, p);
    p->heartbeat_timer = rova_event_loop_timer_alloc(p->event_loop, on_heartbeat, RovaEventLoopTimerTypePeriodic, p);
    p->rate_limiter_timer = rova_event_loop_timer_alloc(p->event_loop, on_rate_limiter, RovaEventLoopTimerTypeOnce, p);

    p->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    p->screen_streamer_front = screen_streamer_alloc(GuiDisplayIdFront, p->gui, on_frame, p);
    p->fetch_flags = rova_event_flag_alloc();

    StateSources& s = p->sources;
    s.power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    s.audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    s.matter = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
    s.updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    s.vexa_timer = static_cast<VexaTimer*>(rova_record_open(RECORD_VEXA_TIMER));
    s.ble = static_cast<Ble*>(rova_record_open(RECORD_BLE));
    s.device_name = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
    auto* brightness = static_cast<BrightnessControl*>(rova_record_open(RECORD_BRIGHTNESS_CONTROL));
    auto* time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    auto* wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    s.brightness = brightness_control_get_state(brightness);
    s.time_settings = time_get_settings_state(time);
    s.wifi = wifi_get_state(wifi);

    p->fetch_thread = rova_thread_alloc_ex("StatePublisherFetch", 16384, fetch_thread, p);
    // The thread reads sources through a reference, so the services it calls are filled in before
    // it starts.
    rova_thread_start(p->fetch_thread);

    rova_state_subscribe(s.brightness, on_brightness, p);
    rova_pubsub_subscribe(power_get_pubsub(s.power), on_power, p);
    rova_state_subscribe(s.time_settings, on_time_settings, p);
    rova_pubsub_subscribe(audio_get_pubsub(s.audio), on_audio, p);
    rova_pubsub_subscribe(device_name_get_pubsub(s.device_name), on_device_name, p);
    rova_state_subscribe(s.wifi, on_wifi, p);
    rova_pubsub_subscribe(matter_get_pubsub(s.matter), on_matter, p);
    rova_state_subscribe(updater_get_update_state(s.updater), on_update_state, p);
    rova_state_subscribe(updater_get_check_state(s.updater), on_update_check, p);
    rova_state_subscribe(updater_get_settings_state(s.updater), on_update_settings, p);
    rova_pubsub_subscribe(static_cast<RovaPubSub*>(rova_record_open(RECORD_INPUT_EVENTS)), on_input, p);
    rova_pubsub_subscribe(vexa_timer_get_pubsub(s.vexa_timer), on_timer, p);
    rova_pubsub_subscribe(ble_get_pubsub(s.ble), on_ble, p);

    screen_streamer_start(p->screen_streamer_front);
    rova_event_loop_timer_start(p->heartbeat_timer, rova_ms_to_ticks(HeartbeatMs));
    // Last on purpose: whoever finds the publisher through its record can add a transport at once,
    // and that needs the streamer and the queues.
    rova_record_create(RECORD_STATE_PUBLISHER, p);
    return p;
}

} // namespace

StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
                                                            StatePublisherTransportClass transport_class,
                                                            uint32_t frame_interval_ms, RateLimiterLimit rate_limit,
                                                            StatePublisherPublishCb cb, void* context) {
    rova_check(publisher != nullptr);
    return publisher->transports.add(transport_class, frame_interval_ms, rate_limit, cb, context);
}

void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    publisher->transports.remove(handle);
}

void state_publisher_set_rate_limit(StatePublisher* publisher, StatePublisherTransportHandle handle,
                                    RateLimiterLimit limit) {
    publisher->transports.set_rate_limit(handle, limit);
}

void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused) {
    // Only a true result from set_paused triggers a send-out; other calls cost no message. The
    // send-out runs on the loop's thread, through the queue if the caller is on another one.
    if(publisher->transports.set_paused(handle, paused)) {
        send_control_message(publisher, ControlMessage{MessageTypeTransportResumed});
    }
}

// Sends the full state to one transport, on the caller's thread. The call blocks while the
// services are read and a picture is grabbed.
void state_publisher_send_complete_snapshot(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    StateTransports::SnapshotMark mark;
    // The mark is taken before the sources are read, so a change that arrives during the reading
    // comes after the mark. Taken later, such a change could not be told from one the snapshot
    // already contains.
    publisher->transports.mark_snapshot(handle, mark);
    const std::vector<OVL_State_StateUpdate*> all = collect_all(publisher);
    publisher->transports.send_snapshot(handle, all, mark);
    // send_snapshot only borrows the updates; they are released here once it has returned.
    for(OVL_State_StateUpdate* u : all)
        state_update_free(u);
}

// Builds a state message that carries just a time and an error, without needing a publisher. It is
// encoded into a vector first and copied only if it fits, so on failure out is untouched and
// length is 0.
bool state_publisher_serialize_error_message(uint8_t* out, size_t size, size_t* length,
                                             StatePublisherErrorSeverity severity, StatePublisherErrorCause cause) {
    OVL_State_State state = OVL_State_State_init_zero;
    state.timestamp = uint64_t(time_get_timestamp_ms());
    state.has_error = true;
    // Severity and cause are cast by number, so both enums have to match those of the message.
    state.error.severity = OVL_Error_Severity(severity);
    state.error.cause = OVL_Error_Cause(cause);
    std::vector<uint8_t> bytes;
    *length = 0;
    if(!state_encode(state, bytes) || bytes.size() > size) {
        ROVA_LOG_E(TAG, "cannot encode");
        return false;
    }
    memcpy(out, bytes.data(), bytes.size());
    *length = bytes.size();
    return true;
}

// Allocation and loop share this thread, as the remembered thread id requires. The loop isn't
// expected to end; if it does, the service crashes instead of returning with observers still
// pointing at the publisher.
int32_t state_publisher_srv(void*) {
    ROVA_LOG_I(TAG, "Service starting...");
    StatePublisher* publisher = state_publisher_alloc();
    rova_event_loop_run(publisher->event_loop);
    rova_crash("State publisher loop ended");
}
