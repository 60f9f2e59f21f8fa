// The HTTP client: one exchange per fetch_run on a manager of its own. The
// framework parses the response head only; from then on the stream is raw
// and every chunk goes straight to the caller.
#include "fetch_internal.h"
#include "fetch_tls.h"

#include "network/mongoose_glue.h"
#include "network/network.h"
#include "network/network_core_lock.h"
#include "rova/rova.h"

#include <lwip/netif.h>

#include <cstdlib>
#include <cstring>

// Runs one HTTP exchange on the calling thread, from name lookup to close, and returns when it is
// over. fetch_run resets the per-run state, builds a connection manager and polls it;
// event_handler then carries the connection through address check, TLS, request, head and body,
// and passes data out through the caller's callbacks. The two meet in the Fetch object: the
// handler clears is_running to end the loop, and the loop marks the connection for closing on a
// timeout or for draining on a stop. Stop requests come in through an atomic flag that outlasts
// the run.
#define TAG "Fetch"

#define RECORD_NETWORK "network"

namespace {

// The longest a single poll waits. Stop requests and the inactivity timer are looked at between
// polls, so either may be noticed about a second late.
constexpr int PollPeriodMs = 1000;
// Progress is computed and reported every this many body chunks.
constexpr uint32_t ProgressEveryChunks = 96;

const char* const UserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/138.0.0.0 Safari/537.36";

Fetch* fetch_of(struct mg_connection* c) {
    // The manager is the first field of its fetch.
    return reinterpret_cast<Fetch*>(c->mgr);
}

// Null counts as having no line break, since a request may leave its method null.
bool has_line_break(const char* text) {
    return text && strpbrk(text, "\r\n") != nullptr;
}

// May run more than once in an exchange. The flag stays set until the next run and decides the
// result, even when there is no callback to tell.
void report_error(Fetch* fetch, const char* text) {
    if(fetch->error_callback) fetch->error_callback(text, fetch->callback_context);
    fetch->is_error_occurred = true;
}

// The unsigned difference stays right when the tick counter wraps, and the + 1 avoids a division
// by zero within the first tick. The product needs 64 bits: at 1000 ticks a second it would pass
// 32 bits from about 4.3 MB on. Example: 100000 bytes in 499 ticks give 100000 * 1000 / 500 =
// 200000 bytes a second.
uint32_t speed_of(uint32_t bytes, uint32_t started_ticks) {
    uint64_t elapsed = uint32_t(rova_get_tick() - started_ticks);
    return uint32_t(uint64_t(bytes) * rova_kernel_get_tick_frequency() / (elapsed + 1));
}

void report_progress(Fetch* fetch) {
    if(fetch->progress_callback) fetch->progress_callback(&fetch->progress, fetch->callback_context);
}

// Loopback, the unspecified address, or an address of one of the device's
// interfaces.
bool is_own_address(const struct mg_addr& addr) {
    static const uint8_t Ip6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t Ip6Any[16] = {};
    if(addr.is_ip6) return memcmp(addr.ip, Ip6Loopback, 16) == 0 || memcmp(addr.ip, Ip6Any, 16) == 0;
    if(addr.ip[0] == 127 || (addr.ip[0] | addr.ip[1] | addr.ip[2] | addr.ip[3]) == 0) return true;
    uint32_t ip = 0;
    // Both sides are in network byte order, so the bytes are copied and compared as they are.
    memcpy(&ip, addr.ip, 4);
    // The interface list belongs to the network stack, so the core lock is held while walking it.
    NetworkCoreLock lock;
    struct netif* netif = nullptr;
    NETIF_FOREACH(netif) {
        if(ip4_addr_get_u32(netif_ip4_addr(netif)) == ip) return true;
    }
    return false;
}

// Asks with HTTP/1.0 and "Connection: close" because the body is passed on raw: the chunked coding
// of HTTP/1.1 would put its size lines into the caller's data. The caller's headers come after the
// fixed ones, and the blank line must follow them all.
void send_request(Fetch* fetch, struct mg_connection* c) {
    const FetchRequest* request = fetch->request;
    struct mg_str host = mg_url_host(request->url);
    mg_printf(c, "%s %s HTTP/1.0\r\n", request->method ? request->method : "GET", mg_url_uri(request->url));
    mg_printf(c, "Host: %.*s\r\nUser-Agent: %s\r\nAccept: */*\r\nConnection: close\r\n", int(host.len), host.buf,
              UserAgent);
    if(request->body.length != 0) mg_printf(c, "Content-length: %u\r\n", unsigned(request->body.length));
    for(size_t i = 0; i < request->headers.count; i++) {
        mg_printf(c, "%s\r\n", request->headers.data[i]);
    }
    mg_send(c, "\r\n", 2);
    if(request->body.length != 0) mg_send(c, request->body.data, request->body.length);
}

// Hands the unread bytes of the receive buffer to the caller as body data.
void take_body_data(Fetch* fetch, struct mg_connection* c) {
    // The close event comes here too, often with nothing left to read; returning early spares the
    // caller an empty chunk and leaves the timer alone.
    if(c->recv.len == 0) return;
    // Each arrival of body data restarts the inactivity period. The head does not, so lookup,
    // connecting, TLS and the head share the first period with the wait for the first body bytes.
    fetch->activity_timer = coarse_timer_create(fetch->inactivity_timeout_ms);
    const size_t size = c->recv.len;
    fetch->progress.received_download_size += uint32_t(size);
    fetch->delta_received_bytes += uint32_t(size);
    fetch->count_receive_packets++;
    if(fetch->count_receive_packets % ProgressEveryChunks == 0) {
        // The speed of this report covers only the bytes since the previous one, so the tick mark
        // and byte count start over. The report at the close uses the whole download instead.
        fetch->progress.speed_bytes_per_sec = speed_of(fetch->delta_received_bytes, fetch->started_raw_ticks);
        fetch->started_raw_ticks = rova_get_tick();
        fetch->delta_received_bytes = 0;
        report_progress(fetch);
    }
    // The callback reads straight from the receive buffer, so the bytes are removed only after it
    // returns.
    if(fetch->rx_data_callback) fetch->rx_data_callback(c->recv.buf, size, fetch->callback_context);
    mg_iobuf_del(&c->recv, 0, size);
    // Closes as soon as the announced length is in, without waiting for the server. Bytes beyond
    // it are counted as well, and fetch_run then reports the mismatch as an error.
    if(fetch->progress.has_total_download_size &&
       fetch->progress.received_download_size >= fetch->progress.total_download_size) {
        c->is_closing = 1;
    }
}

// Passes on the head and switches the connection to raw reading. Body bytes that arrived with the
// head stay in the buffer for the next read or close event.
void take_head(Fetch* fetch, struct mg_connection* c, struct mg_http_message* hm) {
    fetch->is_head_received = true;
    if(fetch->header_callback) fetch->header_callback(hm->head.buf, hm->head.len, fetch->callback_context);
    fetch->started_raw_ticks = rova_get_tick();
    fetch->started_download_ticks = fetch->started_raw_ticks;
    struct mg_str* length = mg_http_get_header(hm, "Content-Length");
    uint32_t total = 0;
    // Without a usable length the total stays unknown, and the body then lasts until the
    // connection closes.
    if(length && mg_str_to_num(*length, 10, &total, sizeof(total))) {
        fetch->progress.total_download_size = total;
        fetch->progress.has_total_download_size = true;
    }
    // The strings in hm point into the receive buffer, so what is still needed is taken out before
    // the head is deleted from it.
    const size_t head_length = hm->head.len;
    // The rest of the stream is ours, byte for byte.
    c->pfn = nullptr;
    c->pfn_data = nullptr;
    mg_iobuf_del(&c->recv, 0, head_length);
    // A response of announced length 0 is complete with its head.
    if(fetch->progress.has_total_download_size && total == 0) c->is_closing = 1;
}

void event_handler(struct mg_connection* c, int ev, void* ev_data) {
    Fetch* fetch = fetch_of(c);
    switch(ev) {
    case MG_EV_RESOLVE:
        // Closing here keeps the connection from being opened at all.
        if(fetch->request->refuse_own_addresses && is_own_address(c->rem)) {
            report_error(fetch, "Refused: the device's own address");
            c->is_closing = 1;
        }
        break;
    case MG_EV_CONNECT:
        if(mg_url_is_ssl(fetch->request->url) &&
           !fetch_tls_setup(c, fetch->request->url, &fetch->request->tls_config)) {
            report_error(fetch, "Failed to establish TLS connection");
            c->is_closing = 1;
            // Leaves before send_request, so nothing of the request is written without the TLS the
            // URL asks for.
            break;
        }
        send_request(fetch, c);
        break;
    case MG_EV_HTTP_HDRS:
        take_head(fetch, c, static_cast<struct mg_http_message*>(ev_data));
        break;
    case MG_EV_READ:
        // Before the head the framework's parser owns the buffer.
        if(fetch->is_head_received) take_body_data(fetch, c);
        break;
    case MG_EV_HTTP_MSG:
        ROVA_LOG_W(TAG, "BUG: MG_EV_HTTP_MSG should never happen");
        break;
    case MG_EV_ERROR:
        report_error(fetch, ev_data ? static_cast<const char*>(ev_data) : "Unknown error");
        // Ends the loop at once. The connection may still be open here; mg_mgr_free closes it and
        // brings the close event.
        fetch->is_running = false;
        break;
    case MG_EV_CLOSE:
        // A head parsed at the close leaves its body in the buffer.
        if(fetch->is_head_received) take_body_data(fetch, c);
        // The average over the whole body. If no head ever came, the byte count is 0 and so is the
        // speed, whatever the start tick holds.
        fetch->progress.speed_bytes_per_sec =
            speed_of(fetch->progress.received_download_size, fetch->started_download_ticks);
        report_progress(fetch);
        // The connection is freed after this event, so fetch_run tests this pointer before
        // touching it.
        fetch->connection = nullptr;
        fetch->is_running = false;
        break;
    default:
        break;
    }
}

// Line breaks would let the text end the request line or a header early
// and smuggle in lines of its own.
bool request_is_safe(const FetchRequest* request) {
    if(has_line_break(request->method) || has_line_break(request->url)) return false;
    for(size_t i = 0; i < request->headers.count; i++) {
        // A null header entry is refused too, with the same error text as a line break.
        if(!request->headers.data[i] || has_line_break(request->headers.data[i])) return false;
    }
    return true;
}

// An error outweighs a stop: a run that failed and was also asked to stop returns the error.
FetchStatus status_of(const Fetch* fetch) {
    if(fetch->is_error_occurred) return FetchStatusError;
    if(fetch->is_stop_requested.load()) return FetchStatusAborted;
    return FetchStatusOk;
}

} // namespace

Fetch* fetch_alloc(void) {
    auto* fetch = static_cast<Fetch*>(calloc(1, sizeof(Fetch)));
    rova_check(fetch);
    // calloc gives zeroed memory but starts no object's life, so the atomic is constructed in
    // place.
    new(&fetch->is_stop_requested) std::atomic<bool>(false);
    fetch->inactivity_timeout_ms = FETCH_INACTIVITY_TIMEOUT_MS;
    return fetch;
}

void fetch_free(Fetch* fetch) {
    rova_check(fetch);
    rova_check(!fetch->is_running);
    free(fetch);
}

// One context serves all four callbacks. They run on the thread that is inside fetch_run, so a
// slow one holds up the transfer.
void fetch_set_callback_context(Fetch* fetch, void* context) {
    rova_check(fetch);
    fetch->callback_context = context;
}

void fetch_set_rx_data_callback(Fetch* fetch, FetchRxDataCallback callback) {
    rova_check(fetch);
    fetch->rx_data_callback = callback;
}

void fetch_set_header_callback(Fetch* fetch, FetchHeaderCallback callback) {
    rova_check(fetch);
    fetch->header_callback = callback;
}

void fetch_set_error_callback(Fetch* fetch, FetchErrorCallback callback) {
    rova_check(fetch);
    fetch->error_callback = callback;
}

void fetch_set_progress_callback(Fetch* fetch, FetchProgressCallback callback) {
    rova_check(fetch);
    fetch->progress_callback = callback;
}

// Only raises a flag, so a callback or another thread can call it, and it does not wait for the
// run to end. The flag stays up: later runs return Aborted at once until it is cleared.
void fetch_stop(Fetch* fetch) {
    rova_check(fetch);
    fetch->is_stop_requested.store(true);
}

void fetch_clear_stop_request(Fetch* fetch) {
    rova_check(fetch);
    rova_check(!fetch->is_running);
    fetch->is_stop_requested.store(false);
}

FetchStatus fetch_run(Fetch* fetch, const FetchRequest* request) {
    rova_check(fetch);
    rova_check(!fetch->is_running);
    rova_check(request);
    rova_check(request->url);
    rova_check(request->headers.count <= FETCH_REQUEST_HEADERS_MAX);

    if(fetch->is_stop_requested.load()) return FetchStatusAborted;

    // The request is borrowed, not copied, so it and its texts must stay valid until fetch_run
    // returns.
    fetch->request = request;
    fetch->progress = {};
    fetch->started_raw_ticks = 0;
    fetch->started_download_ticks = 0;
    fetch->delta_received_bytes = 0;
    fetch->count_receive_packets = 0;
    fetch->is_error_occurred = false;
    fetch->is_head_received = false;
    fetch->connection = nullptr;

    // Checked before the network is opened, so this return has nothing to undo.
    if(!request_is_safe(request)) {
        report_error(fetch, "Line break in request method, URL or header");
        fetch->request = nullptr;
        return FetchStatusError;
    }

    rova_record_open(RECORD_NETWORK);
    network_init_current_thread();
    mg_mgr_init(&fetch->mgr);
    mongoose_dns_init(&fetch->mgr);

    fetch->connection = mg_http_connect(&fetch->mgr, request->url, event_handler, nullptr);
    if(!fetch->connection) {
        report_error(fetch, "Failed to connect to server");
    } else {
        fetch->activity_timer = coarse_timer_create(fetch->inactivity_timeout_ms);
        fetch->is_running = true;
        while(fetch->is_running) {
            if(coarse_timer_is_expired(fetch->activity_timer)) {
                report_error(fetch, "Inactivity timeout");
                // Only marks the connection, as the loop is left without another poll; the closing
                // itself happens in mg_mgr_free.
                if(fetch->connection) fetch->connection->is_closing = 1;
                break;
            }
            // Draining lets output already queued go out before the connection closes. The loop
            // goes on until the close event, so data may still reach the callbacks after a stop.
            if(fetch->is_stop_requested.load() && fetch->connection) fetch->connection->is_draining = 1;
            mg_mgr_poll(&fetch->mgr, PollPeriodMs);
        }
        fetch->is_running = false;

        // Skipped after a stop or an earlier error, so a deliberate abort does not look like a
        // broken body and a failure is not reported twice. With 1000 bytes announced and 600
        // received the run fails; with no length announced, a close after the head counts as
        // complete.
        if(!fetch->is_stop_requested.load() && !fetch->is_error_occurred) {
            if(!fetch->is_head_received) {
                report_error(fetch, FETCH_ERROR_CLOSED_BEFORE_HEAD);
            } else if(fetch->progress.has_total_download_size &&
                      fetch->progress.total_download_size != fetch->progress.received_download_size) {
                report_error(fetch, "Incomplete response body");
            }
        }
    }

    mongoose_dns_deinit(&fetch->mgr);
    mg_mgr_free(&fetch->mgr);
    // The close events of mg_mgr_free may have run the handler once more.
    fetch->is_running = false;
    network_deinit_current_thread();
    rova_record_close(RECORD_NETWORK);
    // Cleared only after the manager is gone, because the handler can still run while it is being
    // freed.
    fetch->request = nullptr;
    return status_of(fetch);
}
