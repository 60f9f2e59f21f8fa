// The framework on the device's own stack: lwIP sockets over its loopback
// interface, an HTTP exchange and a wake-up from another firmware thread.
#include <gtest/gtest.h>

#include <string>

#include "mongoose.h"
#include "network/testing/network_test_support.h"
#include "rova/testing/test_support.h"

namespace {

// Puts a server and a client connection on one manager, so a single thread that calls mg_mgr_poll
// drives both ends of an HTTP exchange over loopback. Both handlers record what they see in one
// Exchange reached through fn_data, and the test polls until the field it waits for changes. A
// second thread then sends a wake-up to a listener by its id. The last test measures a poll that
// has no connections.
struct Exchange {
    std::string request_uri;
    int status = 0;
    std::string body;
    std::string wakeup;
    bool client_closed = false;
};

void server(struct mg_connection* c, int ev, void* ev_data) {
    auto* x = (Exchange*)c->fn_data;
    if(ev == MG_EV_HTTP_MSG) {
        auto* hm = (struct mg_http_message*)ev_data;
        x->request_uri.assign(hm->uri.buf, hm->uri.len);
        mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "on lwip %d", 42);
    }
}

void client(struct mg_connection* c, int ev, void* ev_data) {
    auto* x = (Exchange*)c->fn_data;
    if(ev == MG_EV_CONNECT) {
        mg_printf(c, "GET /device HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = (struct mg_http_message*)ev_data;
        x->status = mg_http_status(hm);
        x->body.assign(hm->body.buf, hm->body.len);
        // Draining closes the connection once pending output is sent; the MG_EV_CLOSE that follows
        // sets client_closed, which the test waits for last.
        c->is_draining = 1;
    } else if(ev == MG_EV_CLOSE) {
        x->client_closed = true;
    } else if(ev == MG_EV_WAKEUP) {
        auto* data = (struct mg_str*)ev_data;
        x->wakeup.assign(data->buf, data->len);
    }
}

bool poll_until(struct mg_mgr* mgr, const std::function<bool()>& done) {
    // Gives up after 500 polls of up to 10 ms, about 5 s.
    for(int i = 0; i < 500 && !done(); i++)
        mg_mgr_poll(mgr, 10);
    // Asked again so that a condition met by the last poll counts.
    return done();
}

} // namespace

TEST(MongooseOnLwip, HttpExchangeAndWakeupOverLoopback) {
    network_test_start();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    ASSERT_TRUE(mg_wakeup_init(&mgr));
    Exchange x;
    // Port 0 lets the stack choose; loc.port then holds the choice in network byte order.
    struct mg_connection* lsn = mg_http_listen(&mgr, "http://127.0.0.1:0", server, &x);
    ASSERT_NE(lsn, nullptr);
    ASSERT_NE(lsn->loc.port, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(mg_ntohs(lsn->loc.port));
    struct mg_connection* c = mg_http_connect(&mgr, url.c_str(), client, &x);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(poll_until(&mgr, [&] { return x.status != 0; }));
    EXPECT_EQ(x.request_uri, "/device");
    EXPECT_EQ(x.status, 200);
    EXPECT_EQ(x.body, "on lwip 42");

    // Another firmware thread reaches the connection through its id
    struct mg_connection* lsn2 = mg_http_listen(&mgr, "http://127.0.0.1:0", server, &x);
    // The sender gets only this copied id and never touches the connection itself.
    unsigned long target = lsn2->id;
    Worker sender([&] { mg_wakeup(&mgr, target, "from afar", 9); });
    ASSERT_TRUE(sender.wait_finished());
    // Swapping after the send is in time, because the event is delivered by a later poll on this
    // thread.
    lsn2->fn = client; // Record the wake-up on the listener
    ASSERT_TRUE(poll_until(&mgr, [&] { return !x.wakeup.empty(); }));
    EXPECT_EQ(x.wakeup, "from afar");
    ASSERT_TRUE(poll_until(&mgr, [&] { return x.client_closed; }));
    mg_mgr_free(&mgr);
}

TEST(MongooseOnLwip, PollWithoutConnectionsWaitsItsTime) {
    network_test_start();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    uint32_t start = rova_get_tick();
    mg_mgr_poll(&mgr, 50); // Nothing to watch: a plain wait, not an error or a spin
    EXPECT_GE(rova_get_tick() - start, 40u);
    mg_mgr_free(&mgr);
}
