// The state stream over WebSocket ("status/ws"): up to four clients, each a
// transport of the state publisher once it sends {"enable":true}. The
// publisher's thread only queues references to the encoded messages and
// wakes the connection; every write happens here, on the server thread.
#include "http_api_families.h"

#include "state_publisher/state_publisher.h"

#include <atomic>
#include <cstring>

// Turns a request into a WebSocket that carries published state to one client. The request
// callback claims a client slot and installs its hooks, then the open hook builds the slot's queue
// and heartbeat timer. A text message adds or removes the publisher transport, whose callback
// fills the queue and wakes the server thread, and the send function empties it into the socket.
// The slot's state ties these together: it decides what a wakeup sends, and leaving the handshake
// state means the queue exists. Closing undoes it in reverse and gives the slot back.
#define TAG "StatusStream"

namespace {

constexpr size_t ClientCount = 4;
constexpr uint32_t QueueLength = 8;
constexpr uint32_t QueuePutTimeoutMs = 10;
// Pausing and resuming at different depths keeps the transport from flipping on each message: the
// sixth waiting message pauses it (6 > 5), leaving two of the eight places for updates still on
// their way, and it resumes at two or fewer.
constexpr uint32_t PauseAbove = 5;
constexpr uint32_t ResumeAtMost = 2;
constexpr uint64_t HeartbeatMs = 10000;
constexpr uint32_t FrameIntervalMs = 100;
constexpr RateLimiterLimit RateLimit{1000, 11};
// A client whose unsent bytes pass this has stopped reading: it is dropped
// rather than let the device's memory fill.
constexpr size_t SendBacklogMax = 64 * 1024;
// Stands for "not enabled"; a second enable is recognised by the handle no longer having this
// value.
constexpr StatePublisherTransportHandle NoTransport = SIZE_MAX;

typedef uint8_t ClientState;
// Opening leads from Handshake to Active. A heartbeat tick passes through RequestingPing to
// WaitingPong, and a pong leads back to Active, while another tick without one leads to Invalid.
enum : uint8_t {
    ClientStateHandshake = 0,
    ClientStateActive = 1,
    ClientStateRequestingPing = 2,
    ClientStateWaitingPong = 3,
    ClientStateInvalid = 4,
};

struct StatusStreaming;

// A slot reused by successive connections. The valid flag changes under client_alloc_mutex; queue
// and timer exist from the open hook until close.
struct Client {
    bool valid = false;
    std::atomic<ClientState> state{ClientStateHandshake};
    struct mg_connection* conn = nullptr;
    // Kept apart from conn so that the publisher's thread can wake the connection by id without
    // touching the connection itself.
    unsigned long conn_id = 0;
    StatusStreaming* parent = nullptr;
    struct mg_timer* heartbeat_timer = nullptr;
    // Read by the publisher's callback too: set once the transport exists.
    std::atomic<StatePublisherTransportHandle> transport_handle{NoTransport};
    RovaMessageQueue* queue = nullptr;
};

struct StatusStreaming {
    Client clients[ClientCount];
    RovaMutex* client_alloc_mutex = nullptr;
    StatePublisher* state_publisher = nullptr;
};

// Each queued message owns one reference to its data; whoever takes it from the queue must release
// it.
struct DataMessage {
    const SharedByteArray_t* data;
};

void lock(StatusStreaming* s) {
    rova_check(rova_mutex_acquire(s->client_alloc_mutex, RovaWaitForever) == RovaStatusOk);
}

void unlock(StatusStreaming* s) {
    rova_check(rova_mutex_release(s->client_alloc_mutex) == RovaStatusOk);
}

// Returns nullptr when all four slots are taken. Queue and timer need no reset here, as close has
// already cleared them.
Client* client_alloc(StatusStreaming* s) {
    lock(s);
    Client* found = nullptr;
    for(Client& c : s->clients) {
        if(!c.valid) {
            c.valid = true;
            c.state = ClientStateHandshake;
            c.transport_handle = NoTransport;
            found = &c;
            break;
        }
    }
    unlock(s);
    return found;
}

void wake(const Client* client) {
    // The byte means nothing: the receiver ignores it and reads the queue. Of several wakeups in a
    // row, the first may send everything and the rest find the queue empty.
    static const char nudge = 0;
    (void)mg_wakeup(web_srv_get_mgr(), client->conn_id, &nudge, 1);
}

// Must run before the queue is freed, or the references still in it would never be released.
void drop_queued(Client* client) {
    DataMessage message;
    while(rova_message_queue_get(client->queue, &message, 0) == RovaStatusOk)
        shared_byte_array_release(message.data);
}

// The publisher's thread (or this one, for a snapshot), its lock held.
void client_publish_callback(const SharedByteArray_t* data, void* context) {
    auto* client = static_cast<Client*>(context);
    // The queue is allocated before the state leaves Handshake, so this also guards the put below
    // against a missing queue.
    rova_check(client->state != ClientStateHandshake);
    // Taken before the put: once queued, the server thread may send and release the message at
    // once.
    shared_byte_array_acquire(data);
    const DataMessage message{data};
    const bool put =
        rova_message_queue_put(client->queue, &message, rova_ms_to_ticks(QueuePutTimeoutMs)) == RovaStatusOk;
    const StatePublisherTransportHandle handle = client->transport_handle;
    if(rova_message_queue_get_count(client->queue) > PauseAbove && handle != NoTransport) {
        state_publisher_set_paused(client->parent->state_publisher, handle, true);
    }
    // Nobody will dequeue this message, so its reference is given back here. This client misses
    // one update but stays connected, and the wakeup below still gets the full queue drained.
    if(!put) {
        ROVA_LOG_E(TAG, "Queue overflow, update skipped (%u)", unsigned(rova_message_queue_get_count(client->queue)));
        shared_byte_array_release(data);
    }
    wake(client);
}

// Reached from wakeups, the heartbeat and incoming pings and pongs, so it acts on the state alone.
// While a pong is awaited it sends nothing and messages stay queued.
void client_send_frame(struct mg_connection* c, const void*, size_t) {
    auto* client = static_cast<Client*>(http_connection_context(c)->context);
    switch(client->state.load()) {
    case ClientStateRequestingPing:
        client->state = ClientStateWaitingPong;
        mg_ws_send(c, "", 0, WEBSOCKET_OP_PING);
        break;
    case ClientStateInvalid:
        // Draining lets bytes already buffered go out before the connection closes.
        c->is_draining = 1;
        break;
    case ClientStateActive: {
        DataMessage message;
        while(rova_message_queue_get(client->queue, &message, 0) == RovaStatusOk) {
            mg_ws_send(c, shared_byte_array_data(message.data), shared_byte_array_size(message.data),
                       WEBSOCKET_OP_BINARY);
            // mg_ws_send has copied the bytes into the connection's send buffer, so the reference
            // is no longer needed.
            shared_byte_array_release(message.data);
            if(c->send.len > SendBacklogMax) {
                ROVA_LOG_W(TAG, "Client not reading, dropped (%lu)", c->id);
                drop_queued(client);
                // Closes at once: draining would wait for the very bytes this client does not
                // read.
                c->is_closing = 1;
                return;
            }
        }
        const StatePublisherTransportHandle handle = client->transport_handle;
        // The loop has just emptied the queue, so this fails only if the publisher refilled it
        // past two meanwhile.
        if(handle != NoTransport && rova_message_queue_get_count(client->queue) <= ResumeAtMost) {
            state_publisher_set_paused(client->parent->state_publisher, handle, false);
        }
        break;
    }
    default:
        break;
    }
}

// Takes two ticks to give up on a client. One that never answers is pinged 10 s after opening and
// marked invalid at 20 s.
void heartbeat(void* arg) {
    auto* client = static_cast<Client*>(arg);
    const ClientState state = client->state;
    if(state == ClientStateActive) {
        client->state = ClientStateRequestingPing;
    } else if(state == ClientStateWaitingPong) {
        client->state = ClientStateInvalid;
    } else {
        return;
    }
    // Timers run on the server thread, so the frame can be sent directly, without a wakeup.
    client_send_frame(client->conn, nullptr, 0);
}

void client_connection_open(struct mg_connection* c) {
    auto* client = static_cast<Client*>(http_connection_context(c)->context);
    rova_check(client->state == ClientStateHandshake);
    client->queue = rova_message_queue_alloc(QueueLength, sizeof(DataMessage));
    client->heartbeat_timer = mg_timer_add(web_srv_get_mgr(), HeartbeatMs, MG_TIMER_REPEAT, heartbeat, client);
    client->transport_handle = NoTransport;
    // Set last, because the publish callback and close take any state but Handshake as proof that
    // the queue and timer were set up.
    client->state = ClientStateActive;
}

// With no slot free the upgrade still goes ahead, so the client learns the reason as a binary
// error message. If that does not fit the buffer, the connection just closes.
void client_connection_on_open_rejected(struct mg_connection* c) {
    uint8_t message[64];
    size_t length = 0;
    if(state_publisher_serialize_error_message(message, sizeof(message), &length, StatePublisherErrorSeverityFatal,
                                               StatePublisherErrorCauseResourceLimit)) {
        mg_ws_send(c, message, length, WEBSOCKET_OP_BINARY);
    }
    c->is_draining = 1;
}

// Repeating a request changes nothing: a second enable finds a handle, a second disable finds
// none.
void enable(Client* client, bool on) {
    StatePublisher* publisher = client->parent->state_publisher;
    const StatePublisherTransportHandle handle = client->transport_handle;
    if(on && handle == NoTransport) {
        client->transport_handle =
            state_publisher_add_transport(publisher, StatePublisherTransportClassWebSocket, FrameIntervalMs, RateLimit,
                                          client_publish_callback, client);
    } else if(!on && handle != NoTransport) {
        // Cleared before the removal, so a callback running in between finds no handle to pause.
        client->transport_handle = NoTransport;
        state_publisher_del_transport(publisher, handle);
    }
}

void on_text(Client* client, const struct mg_str& text) {
    cJSON* json = cJSON_ParseWithLength(text.buf, text.len);
    bool took_effect = false;
    if(cJSON_IsObject(json)) {
        const cJSON* on = cJSON_GetObjectItemCaseSensitive(json, "enable");
        if(cJSON_IsBool(on)) {
            enable(client, cJSON_IsTrue(on));
            took_effect = true;
        }
        const cJSON* send = cJSON_GetObjectItemCaseSensitive(json, "send");
        // Read after enable has run, so {"enable":true,"send":"all"} works as one message. "send"
        // without a transport counts as a bad request, which is logged but not answered.
        const StatePublisherTransportHandle handle = client->transport_handle;
        if(cJSON_IsString(send) && strcmp(send->valuestring, "all") == 0 && handle != NoTransport) {
            state_publisher_send_complete_snapshot(client->parent->state_publisher, handle);
            took_effect = true;
        }
    }
    cJSON_Delete(json);
    if(!took_effect) ROVA_LOG_E(TAG, "bad request");
}

void client_on_message(struct mg_connection* c, struct mg_ws_message* wm) {
    auto* client = static_cast<Client*>(http_connection_context(c)->context);
    const ClientState state = client->state;
    if(state == ClientStateHandshake || state == ClientStateInvalid) {
        ROVA_LOG_W(TAG, "WS message in invalid client state");
    }
    // The low four bits of the flags hold the WebSocket opcode.
    switch(wm->flags & 0x0F) {
    case WEBSOCKET_OP_PONG:
        client->state = ClientStateActive;
        // Counts the next interval from this pong, so the next ping follows a full 10 s later.
        if(client->heartbeat_timer != nullptr) client->heartbeat_timer->expire = mg_millis() + HeartbeatMs;
        // Sends what was queued while the pong was awaited, since wakeups in that time sent
        // nothing.
        client_send_frame(c, nullptr, 0);
        break;
    case WEBSOCKET_OP_PING:
        // The framework has answered it already
        client_send_frame(c, nullptr, 0);
        break;
    case WEBSOCKET_OP_TEXT:
        on_text(client, wm->data);
        break;
    default:
        break;
    }
}

void client_connection_close(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    auto* client = static_cast<Client*>(cc->context);
    StatusStreaming* s = client->parent;
    lock(s);
    // A connection closed before its open hook ran has neither queue nor timer to free.
    if(client->valid && client->state != ClientStateHandshake) {
        // The transport goes first, since its callback puts into the queue freed below. The mutex
        // is held here, so the publish callback must not take it.
        enable(client, false);
        http_api_timer_free(client->heartbeat_timer);
        client->heartbeat_timer = nullptr;
        drop_queued(client);
        rova_message_queue_free(client->queue);
        client->queue = nullptr;
    }
    client->valid = false;
    unlock(s);
    // Unhooks the connection from the slot, which another client may claim from now on.
    cc->ws.on_open = nullptr;
    cc->ws.on_message = nullptr;
    cc->on_close = nullptr;
    cc->on_wakeup = nullptr;
    cc->context = nullptr;
}

} // namespace

void* http_api_status_ws_alloc(void) {
    auto* s = new StatusStreaming();
    s->client_alloc_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    for(Client& c : s->clients)
        c.parent = s;
    return s;
}

void http_api_status_ws_free(void* context) {
    auto* s = static_cast<StatusStreaming*>(context);
    // Clients are closed first because closing uses both the mutex and the publisher released
    // below.
    for(Client& c : s->clients) {
        if(c.valid && c.conn != nullptr) client_connection_close(c.conn);
    }
    if(s->state_publisher != nullptr) rova_record_close(RECORD_STATE_PUBLISHER);
    rova_mutex_free(s->client_alloc_mutex);
    delete s;
}

bool http_api_status_ws_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context) {
    if(path[0] != '\0' || method != HttpMethodWebSocket) return false;
    auto* s = static_cast<StatusStreaming*>(context);
    // The publisher starts after the server: until it has, there is no stream
    if(s->state_publisher == nullptr) {
        // Tried again on each request until the record exists, then kept until the stream is
        // freed.
        s->state_publisher = static_cast<StatePublisher*>(http_api_record_open_if_exists(RECORD_STATE_PUBLISHER));
        if(s->state_publisher == nullptr) {
            http_reply_error(c, 503, "State stream unavailable", false);
            return true;
        }
    }
    // Refused before anything of the stream is set: the connection stays an
    // HTTP one, whose poll and read would take the stream's callbacks for
    // its own.
    int handshake = mg_ws_handshake_status(hm);
    if(handshake == 426) {
        // The 426 reply carries the version header, telling the client which WebSocket version to
        // use.
        mg_http_reply(c, 426, HTTP_JSON_HEADERS_CLOSE MG_WS_VERSION_HEADER, "{\"error\":\"Upgrade Required\"}\n");
        c->is_draining = 1;
        return true;
    }
    if(handshake != 101) {
        http_reply_error(c, 400, "Bad Request", true);
        c->is_draining = 1;
        return true;
    }
    ConnectionContext* cc = http_connection_context(c);
    Client* client = client_alloc(s);
    if(client != nullptr) {
        client->conn = c;
        client->conn_id = c->id;
        cc->ws.on_open = client_connection_open;
        cc->ws.on_message = client_on_message;
        cc->on_close = client_connection_close;
        cc->on_wakeup = client_send_frame;
        cc->context = client;
    } else {
        ROVA_LOG_W(TAG, "No available websockets");
        cc->ws.on_open = client_connection_on_open_rejected;
    }
    // The hooks must be installed by now, as Mongoose raises its open event from within this call.
    mg_ws_upgrade(c, hm, "Access-Control-Allow-Origin: *\r\n");
    return true;
}
