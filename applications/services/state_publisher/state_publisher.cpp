// The state publisher service: the sources' observers, the transports with
// their pending updates and rate limits, the heartbeat, the fetch thread
// and the complete snapshot.
#include "state_publisher_internal.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#define TAG "StPubSrv"

namespace {

constexpr uint32_t NoWakeUp = 0xFFFFFFFFu;
constexpr uint32_t HeartbeatMs = 991;
constexpr size_t SequentialMax = 128;
// Index 0 stays empty; the back panel's frames have a slot of their own
// after the kinds, so that neither panel's picture replaces the other's.
constexpr size_t BackFrameSlot = 16;
constexpr size_t KindCount = 17;
constexpr uint32_t ControlPutTimeoutMs = 3000;

typedef uint32_t FetchBit;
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

struct SharedUpdate {
    OVL_State_StateUpdate* data;
    std::atomic<int> cpt;
};

SharedUpdate* shared_update_alloc(OVL_State_StateUpdate* update) {
    return new SharedUpdate{update, {1}};
}

void shared_update_acquire(SharedUpdate* shared) {
    shared->cpt.fetch_add(1);
}

void shared_update_release(SharedUpdate* shared) {
    if(shared == nullptr) return;
    if(shared->cpt.fetch_sub(1) == 1) {
        state_update_free(shared->data);
        delete shared;
    }
}

// Ticks as milliseconds, for windows only: differences in 32 bits.
uint32_t now_ms() {
    return uint32_t(uint64_t(rova_get_tick()) * 1000u / rova_kernel_get_tick_frequency());
}

struct RateLimiter {
    RateLimiterLimit limit{};
    bool has_window = false;
    uint32_t last_tick_ms = 0;
    uint32_t sent_since_last_tick = 0;
    bool paused = false;
};

struct Transport {
    bool valid = false;
    StreamFlag flags = 0;
    uint32_t frame_interval_ms = 0;
    RateLimiter limiter;
    std::vector<SharedUpdate*> seq_updates;
    std::array<SharedUpdate*, KindCount> state_updates{};
    StatePublisherPublishCb cb = nullptr;
    void* cb_context = nullptr;
};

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

size_t pending_slot(const OVL_State_StateUpdate& update) {
    const size_t kind = state_update_kind(update);
    rova_check(kind > 0 && kind < BackFrameSlot);
    if(kind == OVL_State_StateUpdate_frame_tag && update.state.frame.screen == OVL_Frame_Screen_BACK) {
        return BackFrameSlot;
    }
    return kind;
}

void release_pending(Transport& t) {
    for(SharedUpdate* u : t.seq_updates)
        shared_update_release(u);
    t.seq_updates.clear();
    for(SharedUpdate*& u : t.state_updates) {
        shared_update_release(u);
        u = nullptr;
    }
}

} // namespace

struct SharedByteArray {
    std::vector<uint8_t> data;
    mutable std::atomic<int> cpt{1};
};

const uint8_t* shared_byte_array_data(const SharedByteArray_t* array) {
    return array->data.data();
}

size_t shared_byte_array_size(const SharedByteArray_t* array) {
    return array->data.size();
}

void shared_byte_array_acquire(const SharedByteArray_t* array) {
    array->cpt.fetch_add(1);
}

void shared_byte_array_release(const SharedByteArray_t* array) {
    if(array->cpt.fetch_sub(1) == 1) delete array;
}

struct StatePublisher {
    RovaEventLoop* event_loop;
    RovaMessageQueue* control_queue;
    RovaMessageQueue* publish_queue;
    RovaEventFlag* fetch_flags;
    RovaThreadId main_thread_id;
    RovaThread* fetch_thread;
    ScreenStreamer* screen_streamer_front;
    ScreenStreamer* screen_streamer_back;
    RovaEventLoopTimer* heartbeat_timer;
    RovaEventLoopTimer* rate_limiter_timer;
    StateSources sources;
    Gui* gui;
    RovaMutex* transports_mutex;
    std::array<Transport, STATE_PUBLISHER_TRANSPORTS_MAX> transports;
};

namespace {

void lock(StatePublisher* p) {
    rova_check(rova_mutex_acquire(p->transports_mutex, RovaWaitForever) == RovaStatusOk);
}

void unlock(StatePublisher* p) {
    rova_check(rova_mutex_release(p->transports_mutex) == RovaStatusOk);
}

void schedule_state_update(StatePublisher* p, OVL_State_StateUpdate* update, StreamFlag flags) {
    if(update == nullptr) return;
    const PublishMessage message{update, flags, false};
    if(rova_message_queue_put(p->publish_queue, &message, 0) != RovaStatusOk) {
        ROVA_LOG_E(TAG, "Queue full, update dropped");
        state_update_free(update);
    }
}

void store_state_update(StatePublisher* p, OVL_State_StateUpdate* update, StreamFlag flags) {
    if(update == nullptr) return;
    const size_t kind = pending_slot(*update);
    SharedUpdate* shared = shared_update_alloc(update);
    lock(p);
    for(Transport& t : p->transports) {
        if(!t.valid || (t.flags & flags) == 0) continue;
        shared_update_acquire(shared);
        if(kind == OVL_State_StateUpdate_input_tag) {
            if(t.seq_updates.size() >= SequentialMax) {
                ROVA_LOG_W(TAG, "Sequential updates full, dropping");
                for(SharedUpdate* u : t.seq_updates)
                    shared_update_release(u);
                t.seq_updates.clear();
            }
            t.seq_updates.push_back(shared);
        } else {
            shared_update_release(t.state_updates[kind]);
            t.state_updates[kind] = shared;
        }
    }
    unlock(p);
    shared_update_release(shared);
}

// The send to one transport, under the lock: true when a message counts
// against its window.
bool send_to_transport(Transport& t, bool heartbeat) {
    std::vector<SharedUpdate*> seq;
    seq.swap(t.seq_updates);
    std::array<SharedUpdate*, KindCount> latest = t.state_updates;
    t.state_updates.fill(nullptr);
    std::vector<OVL_State_StateUpdate> updates;
    for(SharedUpdate* u : seq)
        updates.push_back(*u->data);
    for(SharedUpdate* u : latest) {
        if(u != nullptr) updates.push_back(*u->data);
    }
    if(updates.empty() && !heartbeat) return false;

    OVL_State_State state = OVL_State_State_init_zero;
    state.timestamp = uint64_t(time_get_timestamp_ms());
    state.updates_count = pb_size_t(updates.size());
    state.updates = updates.empty() ? nullptr : updates.data();
    auto* array = new SharedByteArray();
    if(state_encode(state, array->data)) {
        t.cb(array, t.cb_context);
        for(SharedUpdate* u : seq)
            shared_update_release(u);
        for(SharedUpdate* u : latest)
            shared_update_release(u);
    } else {
        ROVA_LOG_E(TAG, "cannot encode");
        // Kept for the next pass: the input events ahead of any newer ones,
        // each other kind unless a newer one came in meanwhile
        seq.insert(seq.end(), t.seq_updates.begin(), t.seq_updates.end());
        t.seq_updates.swap(seq);
        for(size_t kind = 0; kind < KindCount; kind++) {
            if(t.state_updates[kind] == nullptr) {
                t.state_updates[kind] = latest[kind];
            } else {
                shared_update_release(latest[kind]);
            }
        }
    }
    shared_byte_array_release(array);
    return true;
}

uint32_t rate_limiter_send_if_allowed(RateLimiter& limiter, uint32_t now, Transport& t, bool heartbeat) {
    if(limiter.paused) return NoWakeUp;
    if(!limiter.has_window || now - limiter.last_tick_ms >= limiter.limit.period_ms) {
        limiter.has_window = true;
        limiter.last_tick_ms = now;
        limiter.sent_since_last_tick = 0;
    } else if(limiter.sent_since_last_tick >= limiter.limit.max_packet_count) {
        return limiter.last_tick_ms + limiter.limit.period_ms - now;
    }
    if(send_to_transport(t, heartbeat)) limiter.sent_since_last_tick++;
    return NoWakeUp;
}

uint32_t send_out(StatePublisher* p, StreamFlag flags, bool heartbeat) {
    const uint32_t now = now_ms();
    uint32_t sleep = NoWakeUp;
    lock(p);
    for(Transport& t : p->transports) {
        if(!t.valid || (t.flags & flags) == 0) continue;
        const uint32_t s = rate_limiter_send_if_allowed(t.limiter, now, t, heartbeat);
        if(s < sleep) sleep = s;
    }
    unlock(p);
    return sleep;
}

void restart_rate_limiter_timer(StatePublisher* p, uint32_t sleep) {
    if(sleep == NoWakeUp) {
        rova_event_loop_timer_stop(p->rate_limiter_timer);
    } else {
        rova_event_loop_timer_start(p->rate_limiter_timer, rova_ms_to_ticks(sleep));
    }
}

// Under the lock.
void update_streamer_outputs(StatePublisher* p) {
    for(uint8_t cls = 0; cls < StatePublisherTransportClassMax; cls++) {
        const StreamFlag bit = StreamFlag(1u << cls);
        uint32_t interval = NoWakeUp;
        bool any = false;
        for(const Transport& t : p->transports) {
            if(!t.valid || (t.flags & bit) == 0) continue;
            any = true;
            if(t.frame_interval_ms < interval) interval = t.frame_interval_ms;
        }
        for(ScreenStreamer* streamer : {p->screen_streamer_front, p->screen_streamer_back}) {
            if(any) {
                screen_streamer_enable_output(streamer, cls, interval);
            } else {
                screen_streamer_disable_output(streamer, cls);
            }
        }
    }
}

void handle_control_message(StatePublisher* p, const ControlMessage& message) {
    rova_check(message.type < MessageTypesCount);
    (void)send_out(p, StreamFlagAll, false);
}

void send_control_message(StatePublisher* p, const ControlMessage& message) {
    if(rova_thread_get_current_id() == p->main_thread_id) {
        handle_control_message(p, message);
        return;
    }
    if(rova_message_queue_put(p->control_queue, &message, rova_ms_to_ticks(ControlPutTimeoutMs)) != RovaStatusOk) {
        ROVA_LOG_E(TAG, "Failed to put an item into message queue.");
    }
}

void on_publish_queue(RovaEventLoopObject, void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    PublishMessage message;
    StreamFlag flags = 0;
    bool heartbeat = false;
    while(rova_message_queue_get(p->publish_queue, &message, 0) == RovaStatusOk) {
        store_state_update(p, message.data, message.stream_flags);
        flags |= message.stream_flags;
        heartbeat = heartbeat || message.heartbeat;
    }
    restart_rate_limiter_timer(p, send_out(p, heartbeat ? StreamFlag(StreamFlagAll) : flags, heartbeat));
}

void on_control_queue(RovaEventLoopObject, void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    ControlMessage message;
    rova_check(rova_message_queue_get(p->control_queue, &message, 0) == RovaStatusOk);
    handle_control_message(p, message);
}

void on_heartbeat(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    const PublishMessage message{nullptr, 0, true};
    if(rova_message_queue_put(p->publish_queue, &message, 0) != RovaStatusOk) {
        ROVA_LOG_E(TAG, "Queue full, heartbeat dropped");
    }
}

void on_rate_limiter(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    restart_rate_limiter_timer(p, send_out(p, StreamFlagAll, false));
}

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
            if((bits & bit) != 0) store_state_update(p, fetch(s), StreamFlagAll);
        }
        if((bits & FetchAll) != 0) {
            // The fetched kinds go out on this wake-up's send-out, to every
            // transport whose window allows
            const PublishMessage message{nullptr, StreamFlagAll, false};
            if(rova_message_queue_put(p->publish_queue, &message, 0) != RovaStatusOk) {
                ROVA_LOG_E(TAG, "Queue full, update postponed");
            }
        }
    }
    return 0;
}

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
    if(event->type != DeviceNameEventTypeNameChanged) return;
    schedule_state_update(static_cast<StatePublisher*>(context), collect_device_name(event->name_changed.name),
                          StreamFlagAll);
}

void on_input(const void* message, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context),
                          collect_input(*static_cast<const InputEvent*>(message)), StreamFlagAll);
}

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

void on_frame(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t stream_flags, void* context) {
    schedule_state_update(static_cast<StatePublisher*>(context), collect_frame(display, *frame), stream_flags);
}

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
    for(ScreenStreamer* streamer : {p->screen_streamer_front, p->screen_streamer_back}) {
        OVL_State_StateUpdate* frame = nullptr;
        screen_streamer_get_single_frame(streamer, on_single_frame, &frame);
        all.push_back(frame);
    }
    return all;
}

StatePublisher* state_publisher_alloc() {
    auto* p = new StatePublisher{};
    p->event_loop = rova_event_loop_alloc();
    p->control_queue = rova_message_queue_alloc(64, sizeof(ControlMessage));
    p->publish_queue = rova_message_queue_alloc(16, sizeof(PublishMessage));
    p->main_thread_id = rova_thread_get_current_id();
    rova_event_loop_subscribe_message_queue(p->event_loop, p->control_queue, RovaEventLoopEventIn, on_control_queue, p);
    rova_event_loop_subscribe_message_queue(p->event_loop, p->publish_queue, RovaEventLoopEventIn, on_publish_queue, p);
    p->heartbeat_timer = rova_event_loop_timer_alloc(p->event_loop, on_heartbeat, RovaEventLoopTimerTypePeriodic, p);
    p->rate_limiter_timer = rova_event_loop_timer_alloc(p->event_loop, on_rate_limiter, RovaEventLoopTimerTypeOnce, p);

    p->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    p->screen_streamer_front = screen_streamer_alloc(GuiDisplayIdFront, p->gui, on_frame, p);
    p->screen_streamer_back = screen_streamer_alloc(GuiDisplayIdBack, p->gui, on_frame, p);
    p->transports_mutex = rova_mutex_alloc(RovaMutexTypeRecursive);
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
    screen_streamer_start(p->screen_streamer_back);
    rova_event_loop_timer_start(p->heartbeat_timer, rova_ms_to_ticks(HeartbeatMs));
    rova_record_create(RECORD_STATE_PUBLISHER, p);
    return p;
}

Transport& transport_at(StatePublisher* p, StatePublisherTransportHandle handle) {
    rova_check(handle < STATE_PUBLISHER_TRANSPORTS_MAX);
    Transport& t = p->transports[handle];
    rova_check(t.valid);
    return t;
}

} // namespace

StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
                                                            StatePublisherTransportClass transport_class,
                                                            uint32_t frame_interval_ms, RateLimiterLimit rate_limit,
                                                            StatePublisherPublishCb cb, void* context) {
    rova_check(publisher != nullptr && cb != nullptr && transport_class < StatePublisherTransportClassMax);
    lock(publisher);
    size_t handle = 0;
    while(handle < STATE_PUBLISHER_TRANSPORTS_MAX && publisher->transports[handle].valid)
        handle++;
    rova_check(handle < STATE_PUBLISHER_TRANSPORTS_MAX);
    Transport& t = publisher->transports[handle];
    // A slot starts empty: nothing meant for its former user
    release_pending(t);
    t.valid = true;
    t.flags = StreamFlag(1u << transport_class);
    t.frame_interval_ms = frame_interval_ms;
    t.cb = cb;
    t.cb_context = context;
    t.limiter = RateLimiter{};
    t.limiter.limit = rate_limit;
    update_streamer_outputs(publisher);
    unlock(publisher);
    return handle;
}

void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    lock(publisher);
    Transport& t = transport_at(publisher, handle);
    t.valid = false;
    release_pending(t);
    update_streamer_outputs(publisher);
    unlock(publisher);
}

void state_publisher_set_rate_limit(StatePublisher* publisher, StatePublisherTransportHandle handle,
                                    RateLimiterLimit limit) {
    lock(publisher);
    transport_at(publisher, handle).limiter.limit = limit;
    unlock(publisher);
}

void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused) {
    lock(publisher);
    RateLimiter& limiter = transport_at(publisher, handle).limiter;
    const bool was_paused = limiter.paused;
    limiter.paused = paused;
    unlock(publisher);
    if(was_paused && !paused) send_control_message(publisher, ControlMessage{MessageTypeTransportResumed});
}

void state_publisher_send_complete_snapshot(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    std::vector<OVL_State_StateUpdate*> all = collect_all(publisher);
    std::vector<OVL_State_StateUpdate> updates;
    for(OVL_State_StateUpdate* u : all)
        updates.push_back(*u);
    OVL_State_State state = OVL_State_State_init_zero;
    state.timestamp = uint64_t(time_get_timestamp_ms());
    state.updates_count = pb_size_t(updates.size());
    state.updates = updates.data();
    auto* array = new SharedByteArray();
    if(state_encode(state, array->data)) {
        lock(publisher);
        Transport& t = transport_at(publisher, handle);
        t.cb(array, t.cb_context);
        // Superseded: the kinds the snapshot holds (a pending update of an
        // update's progress or check, which it does not hold, stays)
        for(OVL_State_StateUpdate* u : all) {
            SharedUpdate*& pending = t.state_updates[pending_slot(*u)];
            shared_update_release(pending);
            pending = nullptr;
        }
        unlock(publisher);
    } else {
        ROVA_LOG_E(TAG, "cannot encode");
    }
    shared_byte_array_release(array);
    for(OVL_State_StateUpdate* u : all)
        state_update_free(u);
}

bool state_publisher_serialize_error_message(uint8_t* out, size_t size, size_t* length,
                                             StatePublisherErrorSeverity severity, StatePublisherErrorCause cause) {
    OVL_State_State state = OVL_State_State_init_zero;
    state.timestamp = uint64_t(time_get_timestamp_ms());
    state.has_error = true;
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

int32_t state_publisher_srv(void*) {
    ROVA_LOG_I(TAG, "Service starting...");
    StatePublisher* publisher = state_publisher_alloc();
    rova_event_loop_run(publisher->event_loop);
    rova_crash("State publisher loop ended");
}
