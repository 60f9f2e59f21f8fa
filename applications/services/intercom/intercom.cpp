// The intercom service: frames each way by DMA, a few queued for
// transmission so that the line runs back to back, with a watchdog on the
// transmit side. Every link error is final for the boot: the
// service publishes it and suspends, and the supervisor decides what follows.
#include "intercom/intercom.h"

#include "intercom_protocol/intercom_frame.h"
#include "rova_hal/rova_hal_power.h"
#include "rova_hal/rova_hal_serial.h"
#include "rova_hal/rova_hal_serial_control.h"
#include "version/version.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

constexpr const char* Tag = "Intercom";
constexpr const char* TagSync = "IntercomSync";
constexpr const char* TagMeta = "IntercomMeta";
constexpr const char* TagChannel = "IntercomChannel";

constexpr uint32_t BaudRate = 11250000;
constexpr uint32_t SyncBudgetMs = 2000;
constexpr int32_t PresenceThreshold = 9;
constexpr uint32_t TxWatchdogMs = 1000;
// Frames queued for transmission: the DMA runs them back to back, so the
// line does not idle while a sender builds the next one, and a sender
// returns once its frame is queued.
constexpr uint32_t TxSlots = 4;
constexpr uint32_t HeartbeatPeriodMs = 5000;
constexpr uint32_t RxThreadStack = 2048;
constexpr uint32_t HeartbeatThreadStack = 768;
// Polls of the handshake echo before the wait sleeps a tick: the echo of one
// character normally comes back within microseconds.
constexpr uint32_t HandshakeSpins = 64;

constexpr uint32_t ChannelReadyBit = 1;

enum IntercomEvent : uint32_t {
    IntercomEventStateChanged = 1,
    IntercomEventTxPending = 4,
};

enum IntercomRxFlag : uint32_t {
    IntercomRxFlagFrame = 1,
    IntercomRxFlagStop = 2,
};

constexpr std::array<const char*, IntercomChannelIdMax> channel_names = {
    "Input",        // IntercomChannelIdInput
    "Wifi",         // IntercomChannelIdWifiControl
    "WifiData",     // IntercomChannelIdWifiData
    "StatusLights", // IntercomChannelIdStatusLights
    "Cli",          // IntercomChannelIdCli
    "Ble",          // IntercomChannelIdBle
    "CryptoBackup", // IntercomChannelIdCryptoBackup
    "TlsCrypto",    // IntercomChannelIdTlsCrypto
    "Matter",       // IntercomChannelIdMatter
    "SlInfo",       // IntercomChannelIdSlInfo
    "Debug",        // IntercomChannelIdDebug
};

} // namespace

struct IntercomChannel {
    Intercom* owner = nullptr;
    RovaEventFlag* flags = nullptr;
    // Written by the opener while the receive thread may read them.
    std::atomic<IntercomRxCallback> rx_callback{nullptr};
    std::atomic<void*> rx_callback_context{nullptr};
    IntercomChannelId id = IntercomChannelIdInput;
};

struct Intercom {
    RovaEventLoop* event_loop = nullptr;
    // Counts the free transmit slots.
    RovaSemaphore* tx_semaphore = nullptr;
    // Held while a sender builds and queues its frame, so that the line
    // carries frames in the order their slots were taken.
    RovaMutex* tx_mutex = nullptr;
    RovaEventLoopTimer* tx_timer = nullptr;
    RovaHalSerialHandle* serial = nullptr;
    RovaState* state = nullptr;
    std::array<IntercomChannel, IntercomChannelIdMax> channels;
    std::array<IntercomFrame, TxSlots> tx_frames{};
    uint32_t tx_next = 0; // the slot the next sender builds in, under tx_mutex
    // Frames queued and not finished; the tick the one on the line started.
    // Written by senders and the transmit-complete interrupt, read by the
    // watchdog on the service loop.
    std::atomic<uint32_t> tx_in_flight{0};
    std::atomic<uint32_t> tx_started_tick{0};
    // The watchdog's timer runs (or its start is asked for): set by the
    // sender that finds it resting, cleared by the service loop once the
    // line is idle when the timer fires. A stream of frames thus wakes the
    // loop once a period, not at every frame's start and end.
    std::atomic<bool> tx_watchdog_armed{false};
    // Set with an error state: the link takes no frame for the rest of the
    // boot, and senders wait out their time as on a line that never frees.
    std::atomic<bool> tx_closed{false};
    IntercomFrame rx_frame{};
    // While the flasher has the co-processor in its bootloader, silence and
    // garbage on the link are expected, not link errors.
    std::atomic<bool> supervision_held{false};
};

namespace {

void intercom_set_state(Intercom* intercom, IntercomStatus status) {
    if(status != IntercomStatusOk && status != IntercomStatusUnknown) intercom->tx_closed.store(true);
    uint8_t value = status;
    rova_state_set(intercom->state, &value);
}

IntercomStatus intercom_read_state(Intercom* intercom) {
    uint8_t value = 0;
    rova_state_get(intercom->state, &value);
    return IntercomStatus(value);
}

[[noreturn]] void intercom_suspend_current() {
    rova_thread_suspend(rova_thread_get_current_id());
    rova_crash("Suspended intercom thread resumed");
}

uint32_t ticks_left(uint32_t start, uint32_t timeout) {
    if(timeout == RovaWaitForever) return RovaWaitForever;
    uint32_t elapsed = rova_get_tick() - start;
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

// Queues one frame for the DMA: waits up to `timeout_ticks` for a free slot
// (the oldest frame finishing), then for the other senders' building, which
// takes microseconds. Returns the payload bytes taken, 0 on timeout.
size_t intercom_send_frame(Intercom* intercom, uint8_t channel_id, const void* data, size_t size,
                           uint32_t timeout_ticks) {
    const uint32_t start = rova_get_tick();
    for(;;) {
        if(rova_semaphore_acquire(intercom->tx_semaphore, ticks_left(start, timeout_ticks)) != RovaStatusOk) return 0;
        if(!intercom->tx_closed.load()) break;
        // A slot of a failed link is kept, never used.
    }
    rova_check(rova_mutex_acquire(intercom->tx_mutex, RovaWaitForever) == RovaStatusOk);
    // Slots free in the order they were queued, so the next one is free.
    IntercomFrame& frame = intercom->tx_frames[intercom->tx_next];
    intercom->tx_next = (intercom->tx_next + 1) % TxSlots;
    size_t taken = intercom_frame_build(frame, channel_id, data, size);
    // An idle line starts with this frame; the tick is set before the count
    // so that the watchdog never pairs this frame with an older start.
    if(intercom->tx_in_flight.load() == 0) intercom->tx_started_tick.store(rova_get_tick());
    intercom->tx_in_flight.fetch_add(1);
    rova_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&frame), IntercomFrameSize);
    rova_check(rova_mutex_release(intercom->tx_mutex) == RovaStatusOk);
    // Only a resting watchdog needs a word to the service loop; the count
    // is raised first, so a loop putting it to rest sees this frame.
    if(!intercom->tx_watchdog_armed.exchange(true))
        rova_event_loop_set_custom_event(intercom->event_loop, IntercomEventTxPending);
    return taken;
}

size_t intercom_send_meta(Intercom* intercom, IntercomMetaFrameType type, uint8_t argument) {
    const uint8_t meta[IntercomMetaFrameDataSize] = {type, argument};
    return intercom_send_frame(intercom, IntercomMetaChannel, meta, sizeof(meta), RovaWaitForever);
}

// ---- Start-up ----

bool intercom_wait_presence(Intercom* intercom, uint32_t start, uint32_t budget) {
    // The peer holds our CTS low while it is there; a sum filters a line
    // that still bounces from the reset.
    int32_t sum = 0;
    while(ticks_left(start, budget) > 0) {
        bool cts_high = rova_hal_serial_get_pin_state(intercom->serial, RovaHalSerialPinCts);
        sum += cts_high ? -1 : 1;
        if(sum > PresenceThreshold) return true;
        if(sum < 0) sum = 0;
        rova_delay_ms(1);
    }
    ROVA_LOG_E(TagSync, "No presence signal from the other side");
    return false;
}

bool intercom_await_echo(Intercom* intercom, uint8_t expected, uint32_t start, uint32_t budget) {
    uint32_t spins = 0;
    while(ticks_left(start, budget) > 0) {
        if(rova_hal_serial_rx_available(intercom->serial)) {
            // Anything else is what the peer sent before it saw us.
            if(rova_hal_serial_rx(intercom->serial) == expected) return true;
            continue;
        }
        if(++spins < HandshakeSpins) {
            rova_thread_yield();
        } else {
            rova_delay_tick(1);
        }
    }
    return false;
}

bool intercom_handshake(Intercom* intercom, uint32_t start, uint32_t budget) {
    for(const char* c = intercom_get_version_string(); *c; c++) {
        uint8_t byte = uint8_t(*c);
        uint32_t left = ticks_left(start, budget);
        bool sent = left > 0 && rova_hal_serial_tx(intercom->serial, &byte, 1, left) == 1 &&
                    rova_hal_serial_tx_wait_complete(intercom->serial, ticks_left(start, budget));
        if(!sent || !intercom_await_echo(intercom, byte, start, budget)) {
            ROVA_LOG_E(TagSync, "Handshake failure, possible version mismatch");
            return false;
        }
    }
    return true;
}

void intercom_start_up(Intercom* intercom) {
    rova_hal_power_reset_917(false);
    uint32_t start = rova_get_tick();
    uint32_t budget = rova_ms_to_ticks(SyncBudgetMs);
    bool synced = intercom_wait_presence(intercom, start, budget) && intercom_handshake(intercom, start, budget);
    intercom_set_state(intercom, synced ? IntercomStatusOk : IntercomStatusErrorSync);
}

// ---- Receiving ----

void intercom_rx_isr(RovaHalSerialHandle*, RovaHalSerialRxEvent events, void* context) {
    if(events & RovaHalSerialRxEventData) rova_thread_flags_set(context, IntercomRxFlagFrame);
}

void intercom_rx_state_changed(const void* value, void* context) {
    if(*static_cast<const uint8_t*>(value) != IntercomStatusOk) rova_thread_flags_set(context, IntercomRxFlagStop);
}

void intercom_dump_frame(const IntercomFrame& frame) {
    std::string dump;
    char piece[64];
    snprintf(piece, sizeof(piece), "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame.channel_id,
             uint16_t(frame.data_size));
    dump += piece;
    for(size_t i = 0; i < IntercomFramePayloadMax; i++) {
        snprintf(piece, sizeof(piece), "%02X ", frame.data[i]);
        dump += piece;
        if((i + 1) % 32 == 0) dump += "\r\n";
    }
    snprintf(piece, sizeof(piece), "\r\ncheck: 0x%04X\r\n", uint16_t(frame.check));
    dump += piece;
    rova_log_tx(reinterpret_cast<const uint8_t*>(dump.data()), dump.size());
}

void intercom_handle_meta(Intercom* intercom, const IntercomFrame& frame) {
    if(frame.data[0] != IntercomMetaFrameTypeChannelReady) return; // a heartbeat
    IntercomChannel& channel = intercom->channels[frame.data[1]];
    uint32_t result = rova_event_flag_set(channel.flags, ChannelReadyBit);
    rova_check(!(result & RovaFlagError));
    ROVA_LOG_D(TagMeta, "OTHER side ready: %s", channel_names[channel.id]);
}

void intercom_dispatch(Intercom* intercom, const IntercomFrame& frame) {
    if(frame.channel_id == IntercomMetaChannel) {
        intercom_handle_meta(intercom, frame);
        return;
    }
    IntercomChannel& channel = intercom->channels[frame.channel_id];
    IntercomRxCallback callback = channel.rx_callback.load();
    if(!callback) {
        ROVA_LOG_W(TagChannel, "Receive callback is NOT set, but other side is sending data");
        return;
    }
    callback(frame.data, frame.data_size, channel.rx_callback_context.load());
}

int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    RovaThreadId self = rova_thread_get_current_id();
    rova_hal_serial_set_rx_callback(intercom->serial, intercom_rx_isr, self);
    rova_state_subscribe(intercom->state, intercom_rx_state_changed, self);
    for(;;) {
        rova_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                     IntercomFrameSize);
        uint32_t flags =
            rova_thread_flags_wait(IntercomRxFlagFrame | IntercomRxFlagStop, RovaFlagWaitAny, RovaWaitForever);
        rova_check(!(flags & RovaFlagError));
        if(flags & IntercomRxFlagStop) intercom_suspend_current();
        if(!intercom_frame_is_acceptable(intercom->rx_frame)) {
            if(intercom->supervision_held.load()) continue;
            intercom_set_state(intercom, IntercomStatusErrorFraming);
            intercom_dump_frame(intercom->rx_frame);
            intercom_suspend_current();
        }
        intercom_dispatch(intercom, intercom->rx_frame);
    }
}

int32_t intercom_heartbeat_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    for(;;) {
        rova_check(intercom_send_meta(intercom, IntercomMetaFrameTypeHeartbeat, 0) == IntercomMetaFrameDataSize);
        rova_delay_ms(HeartbeatPeriodMs);
    }
}

// ---- The service loop ----

// The oldest queued frame has left its slot: a sender may build in it at
// once, without waiting for the service loop. The next queued frame starts
// on the line now; the loop hears nothing, since the watchdog reads the
// start tick and the count when it fires.
void intercom_tx_complete_isr(RovaHalSerialHandle*, RovaHalSerialTxEvent event, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if(event != RovaHalSerialTxEventComplete) return;
    intercom->tx_started_tick.store(rova_get_tick());
    intercom->tx_in_flight.fetch_sub(1);
    rova_check(rova_semaphore_release(intercom->tx_semaphore) == RovaStatusOk);
}

// Service loop, the line found idle: the watchdog rests until a sender wakes
// it. A sender that came meanwhile and still saw it armed raised the count
// before it looked, so the second look finds its frame; then the watchdog
// stays armed.
bool intercom_tx_watchdog_rests(Intercom* intercom) {
    intercom->tx_watchdog_armed.store(false);
    if(intercom->tx_in_flight.load() == 0) return true;
    intercom->tx_watchdog_armed.store(true);
    return false;
}

// Service loop: the watchdog is due a full period after the frame on the
// line started. Woken by a sender, it runs even if that frame is gone
// already (a line that takes frames at once completes them within the
// send): it rests only when it fires on an idle line, so that senders meet
// it armed meanwhile.
void intercom_arm_tx_watchdog(Intercom* intercom) {
    const uint32_t period = rova_ms_to_ticks(TxWatchdogMs);
    const uint32_t elapsed = rova_get_tick() - intercom->tx_started_tick.load();
    rova_event_loop_timer_start(intercom->tx_timer, elapsed < period ? period - elapsed : 1);
}

void intercom_begin_operation(Intercom* intercom) {
    rova_hal_serial_set_tx_callback(intercom->serial, intercom_tx_complete_isr, intercom);
    rova_hal_serial_dma_init(intercom->serial);
    rova_thread_start(rova_thread_alloc_service("IntercomRxSrv", RxThreadStack, intercom_rx_thread, intercom));
    rova_thread_start(
        rova_thread_alloc_service("IntercomHeartbeatSrv", HeartbeatThreadStack, intercom_heartbeat_thread, intercom));
    for(uint32_t slot = 0; slot < TxSlots; slot++)
        rova_check(rova_semaphore_release(intercom->tx_semaphore) == RovaStatusOk);
}

[[noreturn]] void intercom_fail(const char* reason) {
    ROVA_LOG_E(Tag, "%s", reason);
    ROVA_LOG_E(Tag, "Unrecoverable error encountered. Suspending service...");
    intercom_suspend_current();
}

void intercom_handle_state(Intercom* intercom) {
    switch(intercom_read_state(intercom)) {
    case IntercomStatusOk:
        intercom_begin_operation(intercom);
        break;
    case IntercomStatusUnknown:
        intercom_start_up(intercom);
        break;
    case IntercomStatusErrorSync:
        intercom_fail("Failed to sync with the other side");
    case IntercomStatusErrorFraming:
        intercom_fail("Corrupt frame received");
    case IntercomStatusErrorTimeout:
        intercom_fail("Other side is not responding");
    default:
        rova_crash("Invalid IntercomStatus value");
    }
}

void intercom_custom_event(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if(events & IntercomEventStateChanged) intercom_handle_state(intercom);
    if(events & IntercomEventTxPending) intercom_arm_tx_watchdog(intercom);
}

void intercom_tx_watchdog(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if(intercom->supervision_held.load()) {
        rova_event_loop_timer_start(intercom->tx_timer, TxWatchdogMs);
        return;
    }
    if(intercom->tx_in_flight.load() == 0 && intercom_tx_watchdog_rests(intercom)) return;
    // Frames that followed each other since the timer started each had
    // their own period.
    const uint32_t period = rova_ms_to_ticks(TxWatchdogMs);
    if(rova_get_tick() - intercom->tx_started_tick.load() < period) {
        intercom_arm_tx_watchdog(intercom);
        return;
    }
    intercom_set_state(intercom, IntercomStatusErrorTimeout);
}

void intercom_state_changed(const void*, void* context) {
    rova_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomEventStateChanged);
}

Intercom* intercom_alloc() {
    // One link per device, for the whole run.
    static Intercom instance;
    Intercom* intercom = &instance;
    intercom->event_loop = rova_event_loop_alloc();
    intercom->tx_semaphore = rova_semaphore_alloc(TxSlots, 0); // nobody sends before the link is up
    intercom->tx_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    intercom->tx_timer =
        rova_event_loop_timer_alloc(intercom->event_loop, intercom_tx_watchdog, RovaEventLoopTimerTypeOnce, intercom);
    intercom->state = rova_state_alloc(sizeof(uint8_t));

    intercom->serial = rova_hal_serial_control_acquire(RovaHalSerialIdUsart1);
    rova_check(intercom->serial);
    rova_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event, intercom);
    rova_hal_serial_init(intercom->serial, BaudRate);
    rova_hal_serial_set_hw_flow_control(intercom->serial, RovaHalSerialHwFlowControlRtsCts);

    for(size_t i = 0; i < intercom->channels.size(); i++) {
        IntercomChannel& channel = intercom->channels[i];
        channel.owner = intercom;
        channel.flags = rova_event_flag_alloc();
        channel.id = IntercomChannelId(i);
    }

    intercom_set_state(intercom, IntercomStatusUnknown);
    rova_state_subscribe(intercom->state, intercom_state_changed, intercom);
    return intercom;
}

} // namespace

int32_t intercom_srv(void*) {
    Intercom* intercom = intercom_alloc();
    rova_record_create(RECORD_INTERCOM, intercom);
    rova_event_loop_run(intercom->event_loop);
    rova_crash("Intercom event loop returned");
}

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context) {
    rova_check(intercom);
    rova_check(channel_id < IntercomChannelIdMax);
    IntercomChannel* channel = &intercom->channels[channel_id];
    channel->rx_callback_context.store(context);
    channel->rx_callback.store(callback);
    rova_check(intercom_send_meta(intercom, IntercomMetaFrameTypeChannelReady, uint8_t(channel_id)) ==
               IntercomMetaFrameDataSize);
    ROVA_LOG_D(TagMeta, "THIS side ready: %s", channel_names[channel_id]);
    return channel;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout_ms) {
    rova_check(channel);
    rova_check(data);
    rova_check(data_size > 0);
    uint32_t timeout = timeout_ms == RovaWaitForever ? RovaWaitForever : rova_ms_to_ticks(timeout_ms);
    uint32_t start = rova_get_tick();
    uint32_t ready = rova_event_flag_wait(channel->flags, ChannelReadyBit, RovaFlagWaitAny | RovaFlagNoClear, timeout);
    if(ready & RovaFlagError) return 0;

    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < data_size) {
        size_t taken = intercom_send_frame(channel->owner, channel->id, bytes + sent, data_size - sent,
                                           ticks_left(start, timeout));
        if(taken == 0) break;
        sent += taken;
    }
    return sent;
}

RovaState* intercom_get_state(Intercom* intercom) {
    rova_check(intercom);
    return intercom->state;
}

void intercom_hold_supervision(Intercom* intercom, bool hold) {
    rova_check(intercom);
    intercom->supervision_held.store(hold);
}

const char* intercom_get_version_string(void) {
    return version_get_githash(version_get());
}
