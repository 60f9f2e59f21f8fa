// The web server thread: the manager, the event handler, route dispatch at
// the header and request stages, the API the layer above registers.
#include "web_server_internal.h"

#include "network/network.h"
#include "rova/rova.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#define TAG WEB_SERVER_TAG

namespace {

constexpr uint32_t PollMs = 1000;
// A request head, or the next one on a kept-alive connection, must arrive
// within this time; otherwise the connection is closed, so slow or idle
// clients cannot hold every connection of the stack.
constexpr uint64_t HeadTimeoutMs = WEB_SERVER_HEAD_TIMEOUT_MS;
// A body the server buffers for a route must keep coming: a client that
// sends a head and part of its body would otherwise hold the connection and
// the buffered part for as long as it likes.
constexpr uint64_t BodyIdleMs = WEB_SERVER_BODY_IDLE_TIMEOUT_MS;
constexpr const char* RecordNetwork = "network";
constexpr const char* ListenUrl = "http://0.0.0.0:80";

// A client that opens many connections and sends little fills the stack's
// connections (128 in all, every door and service together) and locks
// everyone else out until the time-outs run. When the stack is overloaded,
// another client's request is not refused while one client holds at least
// HogWaiting connections that wait for a head or more of a body: that
// client's oldest RoomMade of them are closed instead.
constexpr size_t HogWaiting = 8;
constexpr size_t RoomMade = 4;

static_assert(sizeof(ConnectionContext) <= MG_DATA_SIZE, "the user area holds the connection context");

struct WebServer {
    HttpHandlersList handlers;
    struct mg_mgr mgr;
};

WebServer server;

// Set before the server thread starts, read on it.
std::atomic<const WebServerApi*> registered_api{nullptr};

constexpr HttpHandler WebUi = {
    .uri = "",
    .method = HttpMethodGet,
    .type = HttpHandlerDir,
    .file = {WEB_SERVER_WWW_ROOT, nullptr, HTTP_CORS_HEADERS},
};

void log_access(struct mg_connection* c, struct mg_http_message* hm, int status) {
    const WebServerApi* api = registered_api.load();
    if(api != nullptr && api->log_access != nullptr) api->log_access(c, hm, status);
}

bool is_prefix(const char* prefix, const std::string& path) {
    size_t n = strlen(prefix);
    return path.size() >= n && path.compare(0, n, prefix) == 0;
}

std::string remainder_of(const char* prefix, const std::string& path) {
    std::string rest = path.substr(strlen(prefix));
    if(!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest;
}

// A connection on 127.0.0.1 comes from this device: a relay of its own (the
// BLE repeater) keeps one open while idle, and closing it would count a
// session that never was.
bool is_from_this_device(const struct mg_connection* c) {
    static constexpr uint8_t Loopback[4] = {127, 0, 0, 1};
    return !c->loc.is_ip6 && memcmp(c->loc.ip, Loopback, sizeof(Loopback)) == 0;
}

void await_head(struct mg_connection* c, ConnectionContext* cc) {
    cc->head_deadline = is_from_this_device(c) ? 0 : mg_millis() + HeadTimeoutMs;
    cc->awaiting_body = false;
}

bool has_body(struct mg_http_message* hm) {
    return hm->message.len > hm->head.len || mg_http_get_header(hm, "Transfer-Encoding") != nullptr;
}

// After the header stage left the request to the request stage.
void await_body(struct mg_connection* c, ConnectionContext* cc, struct mg_http_message* hm) {
    if(c->is_draining || c->is_closing || c->pfn == nullptr || cc->raw.on_data != nullptr || !has_body(hm) ||
       is_from_this_device(c)) {
        return; // A relay of this device's own passes on what its link brings, at its pace
    }
    cc->awaiting_body = true;
    cc->head_deadline = mg_millis() + BodyIdleMs;
}

// Only while the connection is the server's (no route took it over) and no
// reply is being produced.
void check_head_deadline(struct mg_connection* c, ConnectionContext* cc) {
    if(c->is_websocket || cc->raw.on_poll != nullptr || cc->head_deadline == 0 || c->is_resp || c->is_draining ||
       c->is_closing || mg_millis() < cc->head_deadline) {
        return;
    }
    cc->head_deadline = 0;
    if(cc->awaiting_body) {
        ROVA_LOG_W(TAG, "Request body paused for %" PRIu64 " ms (%lu)", BodyIdleMs, c->id);
        cc->awaiting_body = false;
        http_reply_error(c, 408, "Request Timeout", true);
        c->recv.len = 0;
    } else if(c->recv.len > 0) {
        ROVA_LOG_W(TAG, "Request head not complete within %" PRIu64 " ms (%lu)", HeadTimeoutMs, c->id);
        http_reply_error(c, 408, "Request Timeout", true);
        c->recv.len = 0;
    }
    c->is_draining = 1;
}

// The server's own connection, idle until its client sends more.
bool waiting_on_client(struct mg_connection* c) {
    const ConnectionContext* cc = http_connection_context(c);
    return c->is_accepted && !c->is_websocket && !c->is_resp && !c->is_draining && !c->is_closing &&
           cc->raw.on_poll == nullptr && cc->head_deadline != 0;
}

size_t waiting_of(struct mg_connection* c, const struct mg_addr* client) {
    size_t n = 0;
    for(struct mg_connection* o = c->mgr->conns; o != nullptr; o = o->next) {
        if(o->fn == c->fn && waiting_on_client(o) && web_server_same_client(&o->rem, client)) n++;
    }
    return n;
}

// Overloaded at `c`'s request: closes the oldest waiting connections of the
// client (not `c`'s) that holds the most of them, if it holds HogWaiting or
// more; false when there is none.
bool make_room(struct mg_connection* c) {
    const struct mg_addr* hog = nullptr;
    size_t most = 0;
    for(struct mg_connection* o = c->mgr->conns; o != nullptr; o = o->next) {
        if(o->fn != c->fn || !waiting_on_client(o) || web_server_same_client(&o->rem, &c->rem)) continue;
        const size_t n = waiting_of(c, &o->rem);
        if(n > most) most = n, hog = &o->rem;
    }
    if(hog == nullptr || most < HogWaiting) return false;
    const struct mg_addr client = *hog;
    ROVA_LOG_W(TAG, "Overloaded: closing the oldest %zu of %zu waiting connections of one client", RoomMade, most);
    for(size_t closed = 0; closed < RoomMade; closed++) {
        struct mg_connection* oldest = nullptr;
        for(struct mg_connection* o = c->mgr->conns; o != nullptr; o = o->next) {
            if(o->fn != c->fn || !waiting_on_client(o) || !web_server_same_client(&o->rem, &client)) continue;
            if(oldest == nullptr || o->id < oldest->id) oldest = o;
        }
        if(oldest == nullptr) break;
        oldest->is_closing = 1;
    }
    return true;
}

// One Host header, as HTTP/1.1 asks of every request (at most one before
// it): without it, or with two, which server the request is for is unclear.
bool host_valid(struct mg_http_message* hm) {
    size_t hosts = 0;
    for(size_t i = 0; i < MG_MAX_HTTP_HEADERS && hm->headers[i].name.len > 0; i++) {
        if(mg_strcasecmp(hm->headers[i].name, mg_str("Host")) == 0) hosts++;
    }
    return mg_strcasecmp(hm->proto, mg_str("HTTP/1.1")) == 0 ? hosts == 1 : hosts <= 1;
}

} // namespace

void web_server_event_handler(struct mg_connection* c, int ev, void* ev_data) {
    ConnectionContext* cc = http_connection_context(c);
    auto* handlers = static_cast<HttpHandlersList*>(c->fn_data);
    switch(ev) {
    case MG_EV_ACCEPT:
        await_head(c, cc);
        break;
    case MG_EV_POLL:
        if(!c->is_websocket && cc->raw.on_poll != nullptr) cc->raw.on_poll(c);
        if(c->is_accepted) check_head_deadline(c, cc);
        break;
    case MG_EV_READ:
        if(!c->is_websocket && cc->raw.on_data != nullptr) {
            cc->raw.on_data(c, &c->recv);
        } else if(cc->awaiting_body) {
            cc->head_deadline = mg_millis() + BodyIdleMs; // More of the body came
        } else if(c->pfn == nullptr) {
            c->recv.len = 0; // Refused or taken over without a reader: bytes go nowhere
        }
        break;
    case MG_EV_CLOSE:
        if(cc->on_close != nullptr) cc->on_close(c);
        break;
    case MG_EV_HTTP_HDRS: {
        cc->head_deadline = 0;
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        if(netstat_is_overloaded(NetstatLogOnOverload) && !make_room(c)) {
            http_reply_error(c, 508, "Resource Limit Reached", true);
            log_access(c, hm, 508);
            http_connection_refuse(c, hm);
            break;
        }
        if(!host_valid(hm)) {
            http_reply_error(c, 400, "Bad Request", true);
            log_access(c, hm, 400);
            http_connection_refuse(c, hm);
            break;
        }
        std::string path = http_request_path(hm);
        if(!http_handle_headers(path.c_str(), http_method_from_str(hm), handlers, c, hm)) await_body(c, cc, hm);
        break;
    }
    case MG_EV_HTTP_MSG: {
        if(cc->raw.on_data != nullptr) break;
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        std::string path = http_request_path(hm);
        if(!http_handle_request(path.c_str(), http_method_from_str(hm), handlers, c, hm)) {
            http_reply_error(c, 400, "Bad Request", false);
        }
        log_access(c, hm, http_reply_status(c));
        await_head(c, cc);
        break;
    }
    case MG_EV_WS_OPEN:
        if(cc->ws.on_open != nullptr) cc->ws.on_open(c);
        break;
    case MG_EV_WS_MSG:
    case MG_EV_WS_CTL:
        if(cc->ws.on_message != nullptr) cc->ws.on_message(c, static_cast<struct mg_ws_message*>(ev_data));
        break;
    case MG_EV_WAKEUP:
        if(cc->on_wakeup != nullptr) {
            auto* data = static_cast<struct mg_str*>(ev_data);
            cc->on_wakeup(c, data->buf, data->len);
        }
        break;
    default:
        break;
    }
}

std::string http_request_path(const struct mg_http_message* hm) {
    return std::string(hm->uri.buf == nullptr ? "" : hm->uri.buf, hm->uri.len);
}

HttpMethod http_method_from_str(struct mg_http_message* hm) {
    for(const auto& m : HttpMethods) {
        if(hm->method.len == strlen(m.name) && strncasecmp(hm->method.buf, m.name, hm->method.len) == 0) {
            if(m.method == HttpMethodGet && mg_http_get_header(hm, "Sec-WebSocket-Key") != nullptr) {
                return HttpMethodWebSocket;
            }
            return m.method;
        }
    }
    return HttpMethodUnknown;
}

void http_handler_add(HttpHandlersList* list, const HttpHandler* handler) {
    rova_check(list != nullptr && handler != nullptr);
    rova_check(handler->type <= HttpHandlerDir);
    rova_check(handler->type != HttpHandlerCustom || handler->custom.on_request != nullptr);
    auto* element = new HttpHandlerInstance{handler, nullptr, list->head};
    if(handler->type == HttpHandlerCustom && handler->custom.ctx_alloc != nullptr) {
        element->context = handler->custom.ctx_alloc();
    }
    list->head = element;
}

void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count) {
    for(size_t i = count; i > 0; i--)
        http_handler_add(list, &table[i - 1]);
}

void http_handlers_clear(HttpHandlersList* list) {
    while(list->head != nullptr) {
        HttpHandlerInstance* element = list->head;
        list->head = element->next;
        if(element->handler->type == HttpHandlerCustom && element->handler->custom.ctx_free != nullptr) {
            element->handler->custom.ctx_free(element->context);
        }
        delete element;
    }
}

bool http_handle_headers(const char* path, HttpMethod method, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm) {
    std::string p = path;
    for(HttpHandlerInstance* e = list->head; e != nullptr; e = e->next) {
        const HttpHandler* h = e->handler;
        if(h->type != HttpHandlerCustom || h->custom.on_headers == nullptr || !is_prefix(h->uri, p)) continue;
        bool stop = false;
        if(method == HttpMethodUnknown) {
            stop = true;
        } else if(method & h->method) {
            std::string rest = remainder_of(h->uri, p);
            if(h->custom.on_headers(rest.c_str(), method, c, hm, e->context)) return true;
        } else if(method != HttpMethodOptions) {
            stop = true;
        }
        if(stop) {
            http_reply_405_method_not_allowed(c, h->method, true);
            http_connection_refuse(c, hm);
            return true;
        }
    }
    return false;
}

bool http_handle_request(const char* path, HttpMethod method, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm) {
    std::string p = path;
    for(HttpHandlerInstance* e = list->head; e != nullptr; e = e->next) {
        const HttpHandler* h = e->handler;
        if(!is_prefix(h->uri, p)) continue;
        if(method == HttpMethodUnknown) {
            http_reply_405_method_not_allowed(c, h->method, false);
            return true;
        }
        if((method & h->method) == 0) {
            if(method == HttpMethodOptions) {
                http_reply_cors_preflight(c, h->method);
            } else {
                http_reply_405_method_not_allowed(c, h->method, false);
            }
            return true;
        }
        bool handled = false;
        switch(h->type) {
        case HttpHandlerCustom: {
            std::string rest = remainder_of(h->uri, p);
            handled = h->custom.on_request(rest.c_str(), method, c, hm, e->context);
            break;
        }
        case HttpHandlerFile:
            handled = http_handle_file(c, hm, h);
            break;
        case HttpHandlerDir:
            handled = http_handle_dir(c, hm, h);
            break;
        default:
            rova_crash("unknown route type");
        }
        if(handled) return true;
    }
    return false;
}

void web_server_set_api(const WebServerApi* api) {
    registered_api.store(api);
}

void web_server_add_routes(HttpHandlersList* list) {
    http_handler_add(list, &WebUi);
    const WebServerApi* api = registered_api.load();
    if(api != nullptr && api->route != nullptr) http_handler_add(list, api->route);
}

bool web_server_same_client(const struct mg_addr* a, const struct mg_addr* b) {
    return a->is_ip6 == b->is_ip6 && memcmp(a->ip, b->ip, a->is_ip6 ? 16 : 4) == 0;
}

struct mg_mgr* web_srv_get_mgr(void) {
    return &server.mgr;
}

void web_server_get_api_version(char* out, size_t size) {
    snprintf(out, size, "%u.%u.%u", WEB_SERVER_API_VERSION_MAJOR, WEB_SERVER_API_VERSION_MINOR,
             WEB_SERVER_API_VERSION_PATCH);
}

int32_t web_srv_start(void* context) {
    (void)context;
    rova_record_open(RecordNetwork);
    network_init_current_thread();
    mg_mgr_init(&server.mgr);
    mg_wakeup_init(&server.mgr);
    web_server_add_routes(&server.handlers);
    http_upload_recover();
    if(mg_http_listen(&server.mgr, ListenUrl, web_server_event_handler, &server.handlers) == nullptr) {
        ROVA_LOG_E(TAG, "Cannot listen on %s", ListenUrl);
    }
    const WebServerApi* api = registered_api.load();
    if(api != nullptr && api->on_listening != nullptr) api->on_listening();
    for(;;)
        mg_mgr_poll(&server.mgr, PollMs);
    return 0;
}
