// The co-processor command-line tunnel. The service thread owns the session
// (the attached pipe, the transmit thread); the transmit thread only reads
// the pipe and sends; the intercom receive thread only fills the receive
// stream, and never waits: text for a pipe that is absent or not read is
// dropped, so a chatty co-processor cannot hold up the other channels.
#include "cli_intercom_internal.h"

#include "intercom/intercom.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr const char* Tag = "CliIntercom";
constexpr uint32_t QueueLength = 4;
constexpr size_t ReceiveStreamSize = 4096;
constexpr size_t PipeChunk = 126;
constexpr uint32_t TxStack = 1024;
constexpr uint32_t TxPollMs = 100;
constexpr uint32_t HeaderSendMs = 100;
constexpr uint32_t DataSendMs = 2000;

// Type in the top two bits, length in the low six: type 2 with length 5 gives 0x85. A length above
// 63 would spill into the type.
constexpr uint8_t header(CliIntercomMessageType type, size_t length) {
    return uint8_t((uint8_t(type) << 6) | uint8_t(length));
}

typedef uint8_t CliIntercomInternalEventType;
enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
    CliIntercomInternalEventTypeIntercomDesync = 4,
};

// A request to the service thread. lock and status are filled in by api_call and stay null in
// events that nobody waits for.
struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    RovaEventFlag* lock;
    PipeSide* pipe;
    CliIntercomSpawnStatus* status;
    bool close_pipe_on_detach;
};

} // namespace

struct CliIntercom {
    IntercomChannel* channel = nullptr;
    RovaMessageQueue* queue = nullptr;
    RovaStreamBuffer* rx_stream = nullptr;
    RovaEventLoop* event_loop = nullptr;
    PipeSide* pipe = nullptr; // service thread
    // Lets the receive thread learn whether a session exists without touching pipe, which the
    // service thread changes.
    std::atomic<bool> attached{false};
    bool close_pipe_on_detach = false;
    RovaThread* tx_thread = nullptr;
    RovaSemaphore* tx_semaphore = nullptr;
    std::atomic<bool> tx_shutdown{false};
    // Lock of the one caller waiting in cli_intercom_join, or null; disconnect opens it.
    RovaEventFlag* pending_join = nullptr;
};

namespace {

// With a timeout of 0 this does not wait, so other threads can call it; an event that finds the
// queue full is logged and lost.
void post(CliIntercom* tunnel, const CliIntercomInternalEvent& event, uint32_t timeout) {
    if(rova_message_queue_put(tunnel->queue, &event, timeout) != RovaStatusOk)
        ROVA_LOG_W(Tag, "Event %d lost", int(event.type));
}

// ---- The session (service thread)

void move_received(CliIntercom* tunnel) {
    if(!tunnel->pipe) return;
    uint8_t chunk[PipeChunk];
    for(;;) {
        // Taking the smallest of the three means neither the receive nor the send has to wait.
        // With 4096 bytes stored and 200 free in the pipe, it moves 126, then 74, and stops.
        size_t room = std::min({rova_stream_buffer_bytes_available(tunnel->rx_stream),
                                pipe_spaces_available(tunnel->pipe), sizeof(chunk)});
        if(room == 0) return;
        size_t got = rova_stream_buffer_receive(tunnel->rx_stream, chunk, room, 0);
        if(got == 0) return;
        pipe_send(tunnel->pipe, chunk, got);
    }
}

// Throws away unread text so that the next session does not open with the output of the last one.
void drain_received(CliIntercom* tunnel) {
    uint8_t chunk[PipeChunk];
    while(rova_stream_buffer_receive(tunnel->rx_stream, chunk, sizeof(chunk), 0) > 0) {
    }
}

bool send_header(CliIntercom* tunnel, CliIntercomMessageType type) {
    const uint8_t byte = header(type, 0);
    return intercom_tx(tunnel->channel, &byte, 1, HeaderSendMs) == 1;
}

int32_t tx_body(void* context) {
    auto* tunnel = static_cast<CliIntercom*>(context);
    // One byte more than the data, so that header and data leave as a single message.
    uint8_t message[1 + CLI_INTERCOM_DATA_MAX];
    bool failed = false;
    while(!tunnel->tx_shutdown.load() && !failed) {
        // The timeout makes the loop look at tx_shutdown again even when no data arrives.
        if(rova_semaphore_acquire(tunnel->tx_semaphore, TxPollMs) != RovaStatusOk) continue;
        // The semaphore counts to 1 at most, so one release may stand for several arrivals; the
        // pipe is therefore read until it is empty.
        while(!tunnel->tx_shutdown.load()) {
            size_t available = std::min(pipe_bytes_available(tunnel->pipe), size_t(CLI_INTERCOM_DATA_MAX));
            if(available == 0) break;
            // This thread is the only reader of the pipe, so the bytes counted above are still
            // there and the read does not wait.
            rova_check(pipe_receive(tunnel->pipe, message + 1, available) == available);
            message[0] = header(CliIntercomMessageTypeData, available);
            if(intercom_tx(tunnel->channel, message, 1 + available, DataSendMs) != 1 + available) {
                // During a shutdown the service thread is already in disconnect and needs no
                // report.
                if(!tunnel->tx_shutdown.load()) {
                    ROVA_LOG_E(Tag, "TX failed, disconnecting");
                    // Posted rather than called: disconnect joins this thread, which would then
                    // wait for itself.
                    post(tunnel, {CliIntercomInternalEventTypeProtocolDisconnect, nullptr, nullptr, nullptr, false}, 0);
                }
                failed = true;
                break;
            }
        }
    }
    // Sent on every way out, so the co-processor is told whichever side ended the session.
    send_header(tunnel, CliIntercomMessageTypeDisconnect);
    return 0;
}

// Runs in the event loop and just wakes the transmit thread, so a slow link does not hold up the
// service thread.
void on_pipe_data(PipeSide*, void* context) {
    rova_semaphore_release(static_cast<CliIntercom*>(context)->tx_semaphore);
}

// Fetches what move_received had to leave in the stream when the pipe was full.
void on_pipe_space(PipeSide*, void* context) {
    move_received(static_cast<CliIntercom*>(context));
}

void disconnect(CliIntercom* tunnel);

void on_pipe_broken(PipeSide*, void* context) {
    disconnect(static_cast<CliIntercom*>(context));
}

// Ends the session from whatever state it is in; with no session it merely drains the stream. The
// transmit thread goes first because it reads the pipe, then the pipe is let go, and the joiner is
// released last.
void disconnect(CliIntercom* tunnel) {
    if(tunnel->tx_thread) {
        tunnel->tx_shutdown.store(true);
        // Wakes the thread at once instead of after its poll timeout. The join can still last as
        // long as a send already under way.
        rova_semaphore_release(tunnel->tx_semaphore);
        rova_thread_join(tunnel->tx_thread);
        rova_thread_free(tunnel->tx_thread);
        tunnel->tx_thread = nullptr;
    }
    if(tunnel->pipe) {
        // Cleared ahead of the drain below, so the receive thread starts dropping text first.
        tunnel->attached.store(false);
        pipe_detach_from_event_loop(tunnel->pipe);
        // With the flag clear the pipe stays open and remains the caller's to close.
        if(tunnel->close_pipe_on_detach) pipe_close(tunnel->pipe);
        tunnel->pipe = nullptr;
    }
    drain_received(tunnel);
    if(tunnel->pending_join) {
        api_lock_unlock(tunnel->pending_join);
        tunnel->pending_join = nullptr;
    }
}

CliIntercomSpawnStatus spawn(CliIntercom* tunnel, PipeSide* pipe, bool close_pipe_on_detach) {
    // A refused pipe is neither attached nor closed, and the running session goes on untouched.
    if(tunnel->pipe) return CliIntercomSpawnStatusChannelTaken;
    tunnel->pipe = pipe;
    tunnel->close_pipe_on_detach = close_pipe_on_detach;
    pipe_attach_to_event_loop(pipe, tunnel->event_loop);
    pipe_set_callback_context(pipe, tunnel);
    pipe_set_data_arrived_callback(pipe, on_pipe_data, RovaEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(pipe, on_pipe_space, RovaEventLoopEventFlagEdge);
    pipe_set_broken_callback(pipe, on_pipe_broken, RovaEventLoopEventFlagEdge);
    // Still true after an earlier session; the new thread would leave its loop at once if this
    // came after the start.
    tunnel->tx_shutdown.store(false);
    tunnel->tx_thread = rova_thread_alloc_ex("CliIntercomTx", TxStack, tx_body, tunnel);
    rova_thread_start(tunnel->tx_thread);
    tunnel->attached.store(true);
    move_received(tunnel);
    // Bytes typed before the callbacks were set may raise no edge, so the transmit thread is told
    // to look once.
    rova_semaphore_release(tunnel->tx_semaphore);
    if(send_header(tunnel, CliIntercomMessageTypeSpawn)) return CliIntercomSpawnStatusOk;
    // Undoes the whole set-up; the pipe is closed here too if close_pipe_on_detach was asked for.
    disconnect(tunnel);
    return CliIntercomSpawnStatusTimeout;
}

void on_event(RovaEventLoopObject, void* context) {
    auto* tunnel = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    if(rova_message_queue_get(tunnel->queue, &event, 0) != RovaStatusOk) return;
    switch(event.type) {
    case CliIntercomInternalEventTypeApiSpawn:
        ROVA_LOG_D(Tag, "ApiSpawn");
        *event.status = spawn(tunnel, event.pipe, event.close_pipe_on_detach);
        // Opened after the status is written, because the caller reads it as soon as it wakes.
        api_lock_unlock(event.lock);
        break;
    case CliIntercomInternalEventTypeApiJoin:
        ROVA_LOG_D(Tag, "ApiJoin");
        // Keeps the lock closed until disconnect. With no session, or with a joiner already
        // waiting, it opens at once.
        if(tunnel->pipe && !tunnel->pending_join) {
            tunnel->pending_join = event.lock;
        } else {
            api_lock_unlock(event.lock);
        }
        break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
        ROVA_LOG_D(Tag, "ProtocolDisconnect");
        disconnect(tunnel);
        break;
    case CliIntercomInternalEventTypeIntercomDesync:
        disconnect(tunnel);
        break;
    default:
        break;
    }
}

void on_received(RovaEventLoopObject, void* context) {
    move_received(static_cast<CliIntercom*>(context));
}

} // namespace

// ---- Receiving ("IntercomRxSrv")

void cli_intercom_receive(const uint8_t* data, size_t size, void* context) {
    auto* tunnel = static_cast<CliIntercom*>(context);
    // The co-processor's messages are outside input: a malformed one is
    // dropped, not a reason to stop the system.
    if(size == 0 || size != size_t(1 + (data[0] & 0x3F))) {
        ROVA_LOG_W(Tag, "Dropped a message of %u bytes", unsigned(size));
        return;
    }
    // A first byte of 0x85 in a message of 6 bytes gives type 2 and length 5, and passes the size
    // check since 1 + 5 = 6.
    uint8_t type = data[0] >> 6;
    size_t length = data[0] & 0x3F;
    if(type == CliIntercomMessageTypeDisconnect && length == 0) {
        // This thread does not own the session, so it only asks the service thread to end it.
        post(tunnel, {CliIntercomInternalEventTypeProtocolDisconnect, nullptr, nullptr, nullptr, false}, 0);
        return;
    }
    // Also catches a disconnect that carries a length, and a spawn, which is sent only from this
    // side.
    if(type != CliIntercomMessageTypeData || length == 0) {
        ROVA_LOG_W(Tag, "Dropped a message of type %u", unsigned(type));
        return;
    }
    if(!tunnel->attached.load()) return; // nobody to show it to
    // Does not wait: what fits is kept, and the rest of the message is dropped and logged.
    size_t taken = rova_stream_buffer_send(tunnel->rx_stream, data + 1, length, 0);
    if(taken < length) ROVA_LOG_W(Tag, "Dropped %u bytes: the terminal is not reading", unsigned(length - taken));
}

namespace {

void on_link_state(const void* value, void* context) {
    auto status = IntercomStatus(*static_cast<const uint8_t*>(value));
    // An unknown state is not taken as a loss; any other state but Ok ends the session.
    if(status == IntercomStatusOk || status == IntercomStatusUnknown) return;
    ROVA_LOG_W(Tag, "Intercom lost sync, signaling death");
    post(static_cast<CliIntercom*>(context),
         {CliIntercomInternalEventTypeIntercomDesync, nullptr, nullptr, nullptr, false}, 0);
}

void alloc_queues(CliIntercom* tunnel) {
    tunnel->queue = rova_message_queue_alloc(QueueLength, sizeof(CliIntercomInternalEvent));
    tunnel->rx_stream = rova_stream_buffer_alloc(ReceiveStreamSize, 1);
}

CliIntercom* cli_intercom_alloc() {
    // One tunnel per device, for the whole run.
    static CliIntercom instance;
    CliIntercom* tunnel = &instance;
    // Must precede the channel: once that is open, cli_intercom_receive may use both the queue and
    // the stream.
    alloc_queues(tunnel);
    tunnel->event_loop = rova_event_loop_alloc();
    rova_event_loop_subscribe_message_queue(tunnel->event_loop, tunnel->queue, RovaEventLoopEventIn, on_event, tunnel);
    rova_event_loop_subscribe_stream_buffer(tunnel->event_loop, tunnel->rx_stream,
                                            RovaEventLoopEvent(RovaEventLoopEventIn | RovaEventLoopEventFlagEdge),
                                            on_received, tunnel);
    tunnel->tx_semaphore = rova_semaphore_alloc(1, 0);
    auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    // Waits until the link is up.
    tunnel->channel = intercom_channel_open(intercom, IntercomChannelIdCli, cli_intercom_receive, tunnel);
    rova_state_subscribe(intercom_get_state(intercom), on_link_state, tunnel);
    return tunnel;
}

// Hands the event to the service thread and blocks until it is answered. Calling it on the service
// thread itself would wait forever.
CliIntercomSpawnStatus api_call(CliIntercom* tunnel, CliIntercomInternalEvent event) {
    rova_check(tunnel);
    // Lives on this stack while the service thread writes to it, which holds because the function
    // does not return before the lock opens.
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    event.lock = api_lock_alloc_locked();
    event.status = &status;
    // A full queue fails the check; a lost request would leave the caller waiting for good.
    rova_check(rova_message_queue_put(tunnel->queue, &event, 0) == RovaStatusOk);
    api_lock_wait_unlock_and_free(event.lock);
    return status;
}

} // namespace

int32_t cli_intercom_srv(void*) {
    CliIntercom* tunnel = cli_intercom_alloc();
    // Callers may post as soon as the record exists; their events wait in the queue until the loop
    // runs.
    rova_record_create(RECORD_CLI_INTERCOM, tunnel);
    rova_event_loop_run(tunnel->event_loop);
    rova_crash("Service threads MUST NOT return");
}

CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* tunnel, PipeSide* pipe, bool close_pipe_on_detach) {
    rova_check(pipe);
    return api_call(tunnel, {CliIntercomInternalEventTypeApiSpawn, nullptr, pipe, nullptr, close_pipe_on_detach});
}

// Makes a tunnel with just its queues and the attached flag, with no loop, channel or thread. That
// is enough for cli_intercom_receive and cli_intercom_drain; a spawn or join on it would find
// nobody to answer.
CliIntercom* cli_intercom_alloc_detached(bool attached) {
    auto* tunnel = new CliIntercom;
    alloc_queues(tunnel);
    tunnel->attached.store(attached);
    return tunnel;
}

// Empties both queues without waiting, counting the events in *events and returning the number of
// text bytes.
size_t cli_intercom_drain(CliIntercom* tunnel, uint32_t* events) {
    CliIntercomInternalEvent event;
    *events = 0;
    while(rova_message_queue_get(tunnel->queue, &event, 0) == RovaStatusOk)
        (*events)++;
    uint8_t chunk[PipeChunk];
    size_t bytes = 0, got;
    while((got = rova_stream_buffer_receive(tunnel->rx_stream, chunk, sizeof(chunk), 0)) > 0)
        bytes += got;
    return bytes;
}

// Returns once the session has ended, or at once if there is none; the status from api_call says
// nothing here and is ignored.
void cli_intercom_join(CliIntercom* tunnel) {
    api_call(tunnel, {CliIntercomInternalEventTypeApiJoin, nullptr, nullptr, nullptr, false});
}
