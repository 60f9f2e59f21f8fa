// The BLE state stream: while a phone is connected, every encoded state
// message goes to "HM10 Tx" in 237-byte packets, and the stream's rate
// limit follows how fast the link acknowledges them (one message per 1000
// to 5000 ms).
#include "ble_remote_internal.h"

#include "rova/rova.h"
#include "state_publisher/state_publisher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstring>

namespace {

constexpr const char* Tag = "BleStream";
constexpr uint32_t LockMs = 100;
constexpr uint32_t TxDoneTimeoutMs = 250;
constexpr uint32_t FrameIntervalMs = 1000;
constexpr uint32_t PeriodMinMs = 1000;
constexpr uint32_t PeriodMaxMs = 5000;
constexpr uint32_t PeriodStepMs = 500;
constexpr uint8_t DeliveriesToSpeedUp = 10;
constexpr uint32_t PublisherPollMs = 50;

constexpr size_t PacketSize = 237;
constexpr size_t PayloadSize = 231;

#pragma pack(push, 1)
struct BleStreamingData {
    uint16_t num;
    uint16_t count;
    uint16_t size;
    uint8_t data[PayloadSize];
};
#pragma pack(pop)
static_assert(sizeof(BleStreamingData) == PacketSize);

enum BleStreamingEvent : uint32_t {
    BleStreamingEventFramePending = 1,
    BleStreamingEventIncreaseFramePeriod = 2,
    BleStreamingEventDecreaseFramePeriod = 4,
    BleStreamingEventFrameExit = 8,
};

constexpr StatePublisherTransportHandle NoTransport = StatePublisherTransportHandle(-1);

struct BleStreaming {
    RovaMutex* lock = nullptr;
    // Cleared before the lock is taken to stop, so a message being sent
    // ends at its next packet.
    std::atomic<bool> running{false};
    BleStreamingData packet{};
    RovaSemaphore* tx_done = nullptr;
    RovaThread* thread = nullptr;
    std::atomic<RovaEventLoop*> loop{nullptr};
    Ble* ble = nullptr;
    StatePublisher* publisher = nullptr;
    StatePublisherTransportHandle handle = NoTransport;
    const SharedByteArray_t* pending = nullptr;
    uint32_t period_ms = PeriodMinMs;
    uint8_t counter = 0;
};

BleStreaming stream_instance;

void post(BleStreaming* s, uint32_t events) {
    if(RovaEventLoop* loop = s->loop.load()) rova_event_loop_set_custom_event(loop, events);
}

// The publisher's thread, under its transport lock: take a reference only.
void on_publish(const SharedByteArray_t* data, void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    if(rova_mutex_acquire(s->lock, LockMs) != RovaStatusOk) {
        post(s, BleStreamingEventIncreaseFramePeriod);
        return;
    }
    shared_byte_array_acquire(data);
    if(s->pending != nullptr) shared_byte_array_release(s->pending);
    s->pending = data;
    post(s, BleStreamingEventFramePending);
    rova_mutex_release(s->lock);
}

void on_tx_done(void* context) {
    rova_semaphore_release(static_cast<BleStreaming*>(context)->tx_done);
}

// True when every packet was acknowledged; a message whose first packet
// was, but a later one not, still counts as delivered.
bool send_message(BleStreaming* s, const uint8_t* data, size_t size) {
    if(size == 0) return false;
    const size_t count = (size + PayloadSize - 1) / PayloadSize;
    s->packet = BleStreamingData{};
    s->packet.count = uint16_t(count);
    size_t sent = 0;
    bool first_acknowledged = false;
    while(sent < size && s->running.load()) {
        const size_t chunk = std::min(size - sent, PayloadSize);
        s->packet.size = uint16_t(chunk);
        memcpy(s->packet.data, data + sent, chunk);
        const bool acknowledged =
            ble_uart_tx_data(s->ble, BleUartChannelHM10, reinterpret_cast<const uint8_t*>(&s->packet), PacketSize) &&
            rova_semaphore_acquire(s->tx_done, TxDoneTimeoutMs) == RovaStatusOk;
        if(!acknowledged) break;
        if(s->packet.num == 0) first_acknowledged = true;
        memset(s->packet.data, 0, sizeof(s->packet.data));
        s->packet.num++;
        sent += chunk;
    }
    return first_acknowledged;
}

void send_pending(BleStreaming* s) {
    if(rova_mutex_acquire(s->lock, LockMs) != RovaStatusOk) return;
    const SharedByteArray_t* message = s->pending;
    s->pending = nullptr;
    if(message != nullptr) {
        if(send_message(s, shared_byte_array_data(message), shared_byte_array_size(message))) {
            if(++s->counter >= DeliveriesToSpeedUp) {
                s->counter = 0;
                if(s->period_ms > PeriodMinMs) post(s, BleStreamingEventDecreaseFramePeriod);
            }
        } else {
            s->counter = 0;
            post(s, BleStreamingEventIncreaseFramePeriod);
        }
        shared_byte_array_release(message);
    }
    rova_mutex_release(s->lock);
}

void change_period(BleStreaming* s, bool slower) {
    const uint32_t period = slower ? s->period_ms + PeriodStepMs : s->period_ms - PeriodStepMs;
    if(period < PeriodMinMs || period > PeriodMaxMs) return;
    s->period_ms = period;
    s->counter = 0;
    if(s->publisher == nullptr || s->handle == NoTransport) {
        ROVA_LOG_W(Tag, "No state_publisher");
        return;
    }
    state_publisher_set_rate_limit(s->publisher, s->handle, {s->period_ms, 1});
    ROVA_LOG_D(Tag, "New frame period: %" PRIu32, s->period_ms);
}

void on_events(uint32_t events, void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    if(events & BleStreamingEventFrameExit) {
        if(rova_mutex_acquire(s->lock, 0) == RovaStatusOk) {
            if(s->pending) shared_byte_array_release(s->pending);
            s->pending = nullptr;
            rova_mutex_release(s->lock);
        }
        rova_event_loop_stop(s->loop.load());
        return;
    }
    if(events & BleStreamingEventFramePending) send_pending(s);
    if(events & BleStreamingEventIncreaseFramePeriod) change_period(s, true);
    if(events & BleStreamingEventDecreaseFramePeriod) change_period(s, false);
}

int32_t stream_thread(void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    RovaEventLoop* loop = rova_event_loop_alloc();
    rova_event_loop_set_custom_event_callback(loop, on_events, s);
    s->loop.store(loop);
    // An acknowledgement left over from an earlier stream is not this one's.
    while(rova_semaphore_acquire(s->tx_done, 0) == RovaStatusOk) {
    }
    ble_uart_set_tx_done_callback(s->ble, BleUartChannelHM10, on_tx_done, s);
    // At boot a phone may connect before the publisher exists: the stream
    // waits for it, but only while it runs, so that a stop is never held up.
    while(s->running.load() && !rova_record_exists(RECORD_STATE_PUBLISHER))
        rova_delay_ms(PublisherPollMs);
    if(s->running.load()) {
        s->publisher = static_cast<StatePublisher*>(rova_record_open(RECORD_STATE_PUBLISHER));
        s->handle = state_publisher_add_transport(s->publisher, StatePublisherTransportClassBLE, FrameIntervalMs,
                                                  {s->period_ms, 1}, on_publish, s);
    }
    ROVA_LOG_D(Tag, "Stream start");
    // Until the exit event, which a stop posts once the loop exists.
    rova_event_loop_run(loop);
    if(s->handle != NoTransport) state_publisher_del_transport(s->publisher, s->handle);
    if(s->publisher != nullptr) rova_record_close(RECORD_STATE_PUBLISHER);
    s->publisher = nullptr;
    s->period_ms = PeriodMinMs;
    s->handle = NoTransport;
    ble_uart_set_tx_done_callback(s->ble, BleUartChannelHM10, nullptr, nullptr);
    s->loop.store(nullptr);
    if(s->pending) shared_byte_array_release(s->pending);
    s->pending = nullptr;
    rova_event_loop_free(loop);
    return 0;
}

void stream_start(BleStreaming* s, Ble* ble) {
    if(rova_mutex_acquire(s->lock, LockMs) != RovaStatusOk) return;
    if(!s->running.load()) {
        s->ble = ble;
        s->running.store(true);
        s->counter = 0;
        s->thread = rova_thread_alloc_ex("BleStream", 1024, stream_thread, s);
        rova_thread_start(s->thread);
    }
    rova_mutex_release(s->lock);
}

void stream_stop(BleStreaming* s) {
    if(!s->running.exchange(false)) return;
    // Start and stop both run on "BleSrv". The thread's waits are bounded
    // (a packet's acknowledgement, the lock) and a message being sent ends
    // at its next packet, so the join below ends soon.
    RovaThread* thread = s->thread;
    s->thread = nullptr;
    // The thread makes its loop before anything else.
    while(s->loop.load() == nullptr)
        rova_delay_ms(1);
    post(s, BleStreamingEventFrameExit);
    rova_thread_join(thread);
    rova_thread_free(thread);
    ROVA_LOG_D(Tag, "Stream stopped");
}

} // namespace

void ble_streaming_update(Ble* ble, BleServiceStatus status) {
    rova_check(status < BleServiceStatusCount);
    BleStreaming* s = &stream_instance;
    if(s->lock == nullptr) {
        // Only "BleSrv" calls here.
        s->lock = rova_mutex_alloc(RovaMutexTypeNormal);
        s->tx_done = rova_semaphore_alloc(1, 0);
    }
    if(status == BleServiceStatusConnected) {
        stream_start(s, ble);
    } else {
        stream_stop(s);
    }
}
