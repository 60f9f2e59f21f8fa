// The BLE HTTP repeater: raw bytes between the Nordic UART service and one
// TCP connection to the web server on 127.0.0.1:80. It does not parse HTTP.
//
// The BLE service's thread only hands bytes over: the phone's chunks wait in
// the repeater's inbox until its connection takes them, so "BleSrv" never
// waits for the repeater, which itself waits on "BleSrv" for every
// notification it sends.
#include "ble_remote_internal.h"

#include "mongoose.h"
#include "network/network.h"
#include "rova/core/lock.h"
#include "rova/rova.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// One thread runs a Mongoose poll loop that keeps an outgoing TCP connection and opens the next
// one when it closes. The phone's bytes go from on_rx through the locked inbox and a wake-up to
// flush_inbox; the server's bytes go out from the read event, one acknowledged chunk at a time.
// The BLE callbacks leave connections alone and only fill the inbox, set a flag or release the
// semaphore. Stop must join the thread before the object is freed, because both sides use it.
constexpr const char* Tag = "BleHttp";
constexpr const char* RecordNetwork = "network";
constexpr const char* ServerUrl = "tcp://127.0.0.1:80";
constexpr uint32_t PollPeriodMs = 1000;
constexpr size_t ChunkSize = 237;
constexpr uint32_t TxDoneTimeoutMs = 4000;
// The wait for an acknowledgement looks at the exit flag this often.
constexpr uint32_t TxDoneSliceMs = 50;
constexpr int ErrorPauseMs = 500;
constexpr uint32_t StartStopLockMs = 100;

struct BleHttpRepeater {
    Ble* ble = nullptr;
    mg_mgr mgr{};
    // The thread stores wakeup_id before it sets this, so wake() never uses an id that is not
    // there yet.
    std::atomic<bool> is_manager_ready{false};
    unsigned long wakeup_id = 0;
    RovaThread* thread = nullptr;
    RovaSemaphore* tx_done = nullptr;
    std::atomic<bool> exit{false};

    // The repeater thread's own.
    mg_connection* connection = nullptr;
    bool is_connected = false;

    // Filled on "BleSrv", drained by the repeater thread.
    std::mutex inbox_lock;
    std::deque<std::vector<uint8_t>> inbox;
    // A flag, because connection belongs to the repeater thread, which acts on the request in
    // on_wakeup_event.
    std::atomic<bool> reset_requested{false};

    BleSessionCounter session;
};

// The one repeater and the lock of its start and stop, both on "BleSrv".
RovaMutex* start_stop_lock = nullptr;
BleHttpRepeater* running ROVA_GUARDED_BY(start_stop_lock) = nullptr;

// Made at the first start or stop, both on "BleSrv".
RovaMutex* start_stop_mutex() ROVA_RETURN_CAPABILITY(start_stop_lock) {
    if(start_stop_lock == nullptr) start_stop_lock = rova_mutex_alloc(RovaMutexTypeNormal);
    return start_stop_lock;
}

void on_connection_event(mg_connection* c, int ev, void* ev_data);

void connect(BleHttpRepeater* r) {
    r->is_connected = false;
    r->connection = mg_connect(&r->mgr, ServerUrl, on_connection_event, r);
    if(r->connection == nullptr) ROVA_LOG_W(Tag, "No connection to the web server");
}

void wake(BleHttpRepeater* r) {
    // Nothing is lost by returning here: the bytes stay in the inbox until MG_EV_CONNECT flushes
    // them.
    if(!r->is_manager_ready.load()) return;
    const uint8_t nothing = 0;
    // A full wake-up channel already holds a wake-up that drains everything.
    mg_wakeup(&r->mgr, r->wakeup_id, &nothing, sizeof(nothing));
}

// Draining lets Mongoose send what it has buffered and then close. The counter is 0 by then, so
// that close writes 0, and the reconnect follows from MG_EV_CLOSE.
void reset_session(BleHttpRepeater* r) {
    r->session.reset();
    if(r->connection != nullptr) r->connection->is_draining = 1;
}

void flush_inbox(BleHttpRepeater* r) {
    if(r->connection == nullptr || !r->is_connected) return;
    std::deque<std::vector<uint8_t>> chunks;
    {
        // The lock covers only the swap, so on_rx never waits for the sends below, and the chunks
        // keep their order.
        std::lock_guard lock(r->inbox_lock);
        chunks.swap(r->inbox);
    }
    for(const auto& chunk : chunks)
        mg_send(r->connection, chunk.data(), chunk.size());
}

bool wait_tx_done(BleHttpRepeater* r) {
    // The limit is per chunk: 80 slices of 50 ms. Exit also ends the wait with false.
    for(uint32_t waited = 0; waited < TxDoneTimeoutMs && !r->exit.load(); waited += TxDoneSliceMs) {
        if(rova_semaphore_acquire(r->tx_done, TxDoneSliceMs) == RovaStatusOk) return true;
    }
    return false;
}

// Runs inside the poll, so other events wait until it returns. 500 received bytes go out as 237,
// 237 and 26, each after the previous one was acknowledged.
void send_to_phone(BleHttpRepeater* r, mg_connection* c) {
    size_t sent = 0;
    while(sent < c->recv.len && !r->exit.load()) {
        const size_t size = std::min(c->recv.len - sent, ChunkSize);
        if(!ble_uart_tx_data(r->ble, BleUartChannelNordic, c->recv.buf + sent, size) || !wait_tx_done(r)) {
            ROVA_LOG_W(Tag, "Session reset by timeout");
            reset_session(r);
            break;
        }
        sent += size;
    }
    // Clears the buffer after a failed chunk too, so the rest of a broken answer is not sent in a
    // later read.
    c->recv.len = 0;
}

void on_connection_event(mg_connection* c, int ev, void*) {
    auto* r = static_cast<BleHttpRepeater*>(c->fn_data);
    switch(ev) {
    case MG_EV_CONNECT: {
        const uint32_t session = r->session.connected();
        ROVA_LOG_D(Tag, "Session: %" PRIu32, session);
        r->is_connected = true;
        flush_inbox(r);
        break;
    }
    case MG_EV_READ:
        send_to_phone(r, c);
        break;
    case MG_EV_ERROR:
        reset_session(r);
        ROVA_LOG_W(Tag, "Session reset due to error, pause for %d ms", ErrorPauseMs);
        // Mongoose closes the connection after an error, and the close reconnects. The pause keeps
        // a refused connection from being retried in a tight loop.
        rova_delay_ms(ErrorPauseMs);
        break;
    case MG_EV_CLOSE: {
        if(c != r->connection) break;
        r->connection = nullptr;
        r->is_connected = false;
        // mg_mgr_free closes the connection as well, and a reconnect must not be added to a
        // manager that is being torn down.
        if(r->exit.load()) break;
        connect(r);
        ble_uart_session_set_value(r->ble, r->session.closed());
        break;
    }
    default:
        break;
    }
}

void on_wakeup_event(mg_connection* c, int ev, void*) {
    if(ev != MG_EV_WAKEUP) return;
    auto* r = static_cast<BleHttpRepeater*>(c->fn_data);
    if(r->reset_requested.exchange(false)) reset_session(r);
    flush_inbox(r);
}

int32_t repeater_thread(void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    rova_record_open(RecordNetwork);
    network_init_current_thread();
    mg_mgr_init(&r->mgr);
    rova_check(mg_wakeup_init(&r->mgr));
    // Serves only as the target of wake-ups: its id stays the same while TCP connections come and
    // go. Port 0 lets the system pick a free port.
    mg_connection* wakeup = mg_listen(&r->mgr, "udp://127.0.0.1:0", on_wakeup_event, r);
    rova_check(wakeup);
    r->wakeup_id = wakeup->id;
    r->is_manager_ready.store(true);
    connect(r);
    while(!r->exit.load())
        mg_mgr_poll(&r->mgr, PollPeriodMs);
    // Cleared before the manager is freed, so a later wake() returns early.
    r->is_manager_ready.store(false);
    ROVA_LOG_D(Tag, "Ble repeater stopped");
    mg_mgr_free(&r->mgr);
    network_deinit_current_thread();
    rova_record_close(RecordNetwork);
    return 0;
}

// ---- Callbacks on "BleSrv": copy, post, never wait.

void on_rx(size_t size, const uint8_t* data, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    {
        std::lock_guard lock(r->inbox_lock);
        r->inbox.emplace_back(data, data + size);
    }
    wake(r);
}

void on_tx_done(void* context) {
    rova_semaphore_release(static_cast<BleHttpRepeater*>(context)->tx_done);
}

void on_session(size_t size, const uint8_t* data, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    if(size != 4) {
        ROVA_LOG_W(Tag, "Wrong session data size");
        return;
    }
    // Little-endian: 01 00 00 00 gives 1 and is ignored, while four zero bytes request a reset.
    const uint32_t value =
        uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    if(value != 0) {
        ROVA_LOG_W(Tag, "Session not 0, ignore");
        return;
    }
    ROVA_LOG_W(Tag, "Session reset from remote");
    r->reset_requested.store(true);
    wake(r);
}

BleHttpRepeater* repeater_alloc(Ble* ble) {
    auto* r = new BleHttpRepeater{};
    r->ble = ble;
    r->tx_done = rova_semaphore_alloc(1, 0);
    ble_uart_set_rx_callback(ble, BleUartChannelNordic, on_rx, r);
    ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, on_tx_done, r);
    ble_uart_set_session_callback(ble, on_session, r);
    r->thread = rova_thread_alloc_ex("BleHttp", 1500, repeater_thread, r);
    return r;
}

void repeater_free(BleHttpRepeater* r) {
    // The callbacks hold r, so they are removed before the semaphore and r go away.
    ble_uart_set_rx_callback(r->ble, BleUartChannelNordic, nullptr, nullptr);
    ble_uart_set_tx_done_callback(r->ble, BleUartChannelNordic, nullptr, nullptr);
    ble_uart_set_session_callback(r->ble, nullptr, nullptr);
    rova_thread_free(r->thread);
    rova_semaphore_free(r->tx_done);
    delete r;
}

} // namespace

// Equal counts mean the last session was closed: 0/0 becomes 1/0 and returns 1. A second call
// without a close finds 1/0 and returns 1 again.
uint32_t BleSessionCounter::connected() {
    std::lock_guard lock(lock_);
    if(previous_request_num_ == current_request_num_) current_request_num_++;
    return current_request_num_;
}

// After a reset during a connection both counts are 0, so this returns 0 and the next connected()
// returns 1.
uint32_t BleSessionCounter::closed() {
    std::lock_guard lock(lock_);
    previous_request_num_ = current_request_num_;
    return current_request_num_;
}

void BleSessionCounter::reset() {
    std::lock_guard lock(lock_);
    current_request_num_ = 0;
    previous_request_num_ = 0;
}

void ble_http_repeater_start(Ble* ble) {
    RovaMutexTryLock lock(start_stop_mutex());
    if(!lock.acquire(StartStopLockMs) || running != nullptr) return;
    ROVA_LOG_D(Tag, "Start ble repeater");
    running = repeater_alloc(ble);
    rova_thread_start(running->thread);
}

void ble_http_repeater_stop(void) {
    RovaMutexTryLock lock(start_stop_mutex());
    if(!lock.acquire(StartStopLockMs) || running == nullptr) return;
    ROVA_LOG_D(Tag, "Stop ble repeater");
    BleHttpRepeater* r = running;
    // Set before the wake-up so that the woken loop sees it; without the wake-up an idle poll
    // could last its full 1000 ms.
    r->exit.store(true);
    wake(r);
    // Every wait of the repeater's thread is bounded and watches the exit
    // flag, so this ends within its current poll.
    rova_thread_join(r->thread);
    repeater_free(r);
    running = nullptr;
}
