// The web server's WebSocket plumbing, through a route of the test's own
// over lwIP's loopback: the upgrade at the request stage, frames to the
// route's message callback, a wake-up from another thread to the route's
// connection, and the close callback.
#include "../web_server_internal.h"

#include "network/testing/network_test_support.h"
#include "rova/rova.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

// The callbacks receive only a connection, so what they observe is kept at file scope for the test
// to read. An open_id of 0 means not opened yet, as Mongoose numbers connections from 1.
struct Route {
    std::atomic<unsigned long> open_id{0};
    std::atomic<bool> closed{false};
    std::string messages; // what reached the message callback, "|" after each
};

Route route;

void ws_open(struct mg_connection* c) {
    route.open_id = c->id;
}

void ws_message(struct mg_connection* c, struct mg_ws_message* wm) {
    // The low four bits of the flags are the opcode. The event handler passes control frames to
    // this callback as well, so without this test the closing frame would be recorded and echoed
    // as a text.
    if((wm->flags & 15) != WEBSOCKET_OP_TEXT) return;
    route.messages.append(wm->data.buf, wm->data.len).append("|");
    mg_ws_send(c, wm->data.buf, wm->data.len, WEBSOCKET_OP_TEXT); // echo
}

void ws_wakeup(struct mg_connection* c, const void* data, size_t length) {
    // Runs on the thread that polls the manager, not on the one that called mg_wakeup, so it may
    // write to the connection.
    mg_ws_send(c, data, length, WEBSOCKET_OP_TEXT);
}

void ws_close(struct mg_connection*) {
    route.closed = true;
}

bool ws_route(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    // Routes match by prefix: "/ws" leaves an empty remainder, while "/wsx" leaves "x" and is
    // declined, so that the search goes on to later rows.
    if(path[0] != '\0') return false;
    // A GET counts as HttpMethodWebSocket only when it carries a Sec-WebSocket-Key header; without
    // one it arrives here as a plain GET.
    if(method != HttpMethodWebSocket) {
        http_reply_error(c, 400, "Upgrade Required", false);
        return true;
    }
    ConnectionContext* cc = http_connection_context(c);
    // The callbacks must be in place before mg_ws_upgrade, which raises the open event before it
    // returns; set afterwards, on_open would be missed.
    cc->ws.on_open = ws_open;
    cc->ws.on_message = ws_message;
    cc->on_wakeup = ws_wakeup;
    cc->on_close = ws_close;
    mg_ws_upgrade(c, hm, nullptr);
    return true;
}

constexpr HttpHandler Routes[] = {
    {.uri = "/ws",
     .method = HttpMethodWebSocket | HttpMethodGet,
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, ws_route, nullptr}},
};

// A client that speaks the upgrade and masked frames by hand.
struct Client {
    std::string received;
    bool connected = false;
    bool closed = false;
};

void client(struct mg_connection* c, int ev, void*) {
    auto* x = static_cast<Client*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        x->connected = true;
    } else if(ev == MG_EV_READ) {
        x->received.append(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
        c->recv.len = 0;
    } else if(ev == MG_EV_CLOSE) {
        x->closed = true;
    }
}

// Clients must mask their frames. The length goes into the low seven bits of the second byte, so
// the payload may hold at most 125 bytes. "one" becomes 0x81, 0x83, the four mask bytes, then
// 0x7E, 0x4C, 0x56: 9 bytes.
std::string masked_frame(uint8_t op, const std::string& payload) {
    const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame;
    frame += char(0x80 | op);
    frame += char(0x80 | payload.size());
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for(size_t i = 0; i < payload.size(); i++)
        frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

// What the server sends is not masked: "one" is 0x81, 0x03 and the three letters, 5 bytes. The
// same limit of 125 applies.
std::string text_frame(const std::string& payload) {
    return std::string(1, char(0x81)) + char(payload.size()) + payload;
}

struct WakeUp {
    struct mg_mgr* mgr;
    unsigned long id;
    bool sent;
};

int32_t wake_up_from_afar(void* context) {
    auto* w = static_cast<WakeUp*>(context);
    // Only the id crosses threads, never the connection pointer. The result is stored for the
    // test, which reads it after joining the thread.
    w->sent = mg_wakeup(w->mgr, w->id, "from afar", 9);
    return 0;
}

bool poll_until(struct mg_mgr* mgr, const std::function<bool()>& done) {
    for(int i = 0; i < 500 && !done(); i++)
        mg_mgr_poll(mgr, 10);
    return done();
}

} // namespace

TEST(WebServerWebSocket, UpgradeMessagesWakeUpAndClose) {
    storage_test::StorageService service;
    network_test_start();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // Sets up the channel that mg_wakeup writes to; without it the wake-up further down could not
    // be delivered.
    ASSERT_TRUE(mg_wakeup_init(&mgr));
    HttpHandlersList handlers{};
    http_handlers_add_table(&handlers, Routes, sizeof(Routes) / sizeof(Routes[0]));
    // Accepted connections inherit the pointer to the list, and the event handler finds the routes
    // through it, so the list must outlive them.
    struct mg_connection* lsn = mg_http_listen(&mgr, "http://127.0.0.1:0", web_server_event_handler, &handlers);
    ASSERT_NE(lsn, nullptr);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(mg_ntohs(lsn->loc.port));

    // A plain GET of the route is the route's to answer
    Client plain;
    struct mg_connection* pc = mg_connect(&mgr, url.c_str(), client, &plain);
    ASSERT_NE(pc, nullptr);
    ASSERT_TRUE(poll_until(&mgr, [&] { return plain.connected; }));
    mg_printf(pc, "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(poll_until(&mgr, [&] { return plain.received.find("Upgrade Required") != std::string::npos; }));
    EXPECT_EQ(plain.received.substr(0, 12), "HTTP/1.1 400");

    Client x;
    struct mg_connection* cc = mg_connect(&mgr, url.c_str(), client, &x);
    ASSERT_NE(cc, nullptr);
    ASSERT_TRUE(poll_until(&mgr, [&] { return x.connected; }));
    mg_printf(cc, "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(poll_until(&mgr, [&] { return x.received.find("\r\n\r\n") != std::string::npos; })) << x.received;
    EXPECT_EQ(x.received.substr(0, 12), "HTTP/1.1 101");
    // The accept value is computed from the client's key alone, so the fixed key in the request
    // gives a fixed answer.
    EXPECT_NE(x.received.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    ASSERT_TRUE(poll_until(&mgr, [&] { return route.open_id != 0; }));
    // Drops the handshake, so that the sizes and comparisons below count frames only.
    x.received.clear();

    // Frames reach the route, in order, and its replies reach the client
    const std::string frames = masked_frame(WEBSOCKET_OP_TEXT, "one") + masked_frame(WEBSOCKET_OP_TEXT, "two");
    mg_send(cc, frames.data(), frames.size());
    // Two echoed frames of 2 + 3 bytes each make 10.
    ASSERT_TRUE(poll_until(&mgr, [&] { return x.received.size() >= 10; }));
    EXPECT_EQ(route.messages, "one|two|");
    EXPECT_EQ(x.received, text_frame("one") + text_frame("two"));
    x.received.clear();

    // Another thread (a firmware thread, as the canvas service's is)
    // reaches the connection only by its id
    WakeUp wake{&mgr, route.open_id.load(), false};
    RovaThread* other = rova_thread_alloc_ex("WakeUp", 2048, wake_up_from_afar, &wake);
    rova_thread_start(other);
    // Polls before joining, because the wake-up is delivered by this thread's polling. The frame
    // is 2 + 9 = 11 bytes.
    ASSERT_TRUE(poll_until(&mgr, [&] { return x.received.size() >= 11; }));
    // The thread uses the WakeUp on this stack, so it must have ended before its result is read
    // and the test returns.
    ASSERT_TRUE(rova_thread_join(other));
    rova_thread_free(other);
    EXPECT_TRUE(wake.sent);
    EXPECT_EQ(x.received, text_frame("from afar"));

    // A close frame ends the connection and calls the route's close
    const std::string close = masked_frame(WEBSOCKET_OP_CLOSE, "");
    mg_send(cc, close.data(), close.size());
    ASSERT_TRUE(poll_until(&mgr, [&] { return route.closed.load() && x.closed; }));
    http_handlers_clear(&handlers);
    // Closes what is left, such as the listener and perhaps the plain client, whose close event
    // still writes to its Client; that object must therefore live until here.
    mg_mgr_free(&mgr);
}
