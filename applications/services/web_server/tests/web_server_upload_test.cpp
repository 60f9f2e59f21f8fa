// Request bodies streamed into a file at the header stage, over lwIP's
// loopback into a test card: the target changes only when the whole body
// has arrived.
#include "../web_server_internal.h"

#include "network/mongoose_glue.h"
#include "network/testing/network_test_support.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using storage_test::read_file;
using storage_test::StorageService;
using storage_test::write_file;

constexpr const char* Target = "/ext/up/file.bin";

// The server's part of the event handler that uploads need.
void server(struct mg_connection* c, int ev, void* ev_data) {
    // The listener and a connection whose head has not arrived yet come through here too. Their
    // callbacks are still NULL, so each one is tested before it is called.
    ConnectionContext* cc = http_connection_context(c);
    if(ev == MG_EV_HTTP_HDRS) {
        http_upload_start(c, static_cast<struct mg_http_message*>(ev_data), Target, false);
    } else if(ev == MG_EV_READ && cc->raw.on_data != nullptr) {
        cc->raw.on_data(c, &c->recv);
    } else if(ev == MG_EV_POLL && cc->raw.on_poll != nullptr) {
        cc->raw.on_poll(c);
    } else if(ev == MG_EV_CLOSE && cc->on_close != nullptr) {
        cc->on_close(c);
    }
}

struct Client {
    explicit Client(std::string a, std::string b = "", std::string c = "") : pieces{a, b, c} {}
    std::string pieces[3];
    std::string reply;
    bool closed = false;
    bool hang_up_after_sending = false;
};

void client(struct mg_connection* c, int ev, void*) {
    auto* x = static_cast<Client*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        for(const std::string& p : x->pieces)
            mg_send(c, p.data(), p.size());
        // Draining closes the connection only after the queued bytes have gone out, so the server
        // does receive the partial body before it sees the end.
        if(x->hang_up_after_sending) c->is_draining = 1;
    } else if(ev == MG_EV_READ) {
        x->reply.append(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
        // Marks the bytes as consumed; otherwise the next read event would append them to the
        // reply a second time.
        c->recv.len = 0;
    } else if(ev == MG_EV_CLOSE) {
        x->closed = true;
    }
}

bool poll_until(struct mg_mgr* mgr, const std::function<bool()>& done) {
    // One manager drives both ends, so each round moves client and server alike. 500 rounds of at
    // most 10 ms bound the wait to about 5 s.
    for(int i = 0; i < 500 && !done(); i++)
        mg_mgr_poll(mgr, 10);
    return done();
}

} // namespace

TEST(WebServerUpload, TheTargetChangesOnlyWhenTheBodyIsWhole) {
    StorageService service;
    Storage* storage = service.storage();
    network_test_start();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    struct mg_connection* lsn = mg_http_listen(&mgr, "http://127.0.0.1:0", server, nullptr);
    ASSERT_NE(lsn, nullptr);
    // Port 0 lets the stack pick a free port; it is read back from the listener, where it is in
    // network byte order.
    const std::string url = "tcp://127.0.0.1:" + std::to_string(mg_ntohs(lsn->loc.port));
    // The connection holds a pointer to x, so waiting for the close also ensures that nothing uses
    // x after it goes out of scope.
    auto run = [&](Client& x) {
        ASSERT_NE(mg_connect(&mgr, url.c_str(), client, &x), nullptr);
        ASSERT_TRUE(poll_until(&mgr, [&] { return x.closed; })) << x.reply;
    };
    const std::string ok = "Connection: close\r\nContent-Length: 16\r\n\r\n{\"result\":\"OK\"}\n";

    // A body in pieces, with bytes beyond the announced length dropped
    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/up"));
    ASSERT_TRUE(write_file(storage, Target, "old"));
    // 4 + 3 + 8 bytes follow the head, 15 in all for an announced 10: "0123456789" is kept and
    // "EXTRA" is dropped. The first 4 travel with the head, so they can already be in the buffer
    // when the upload starts.
    Client whole("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123", "456", "789EXTRA");
    run(whole);
    EXPECT_EQ(whole.reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(whole.reply.substr(whole.reply.size() - ok.size()), ok);
    EXPECT_EQ(read_file(storage, Target), "0123456789");
    EXPECT_FALSE(storage_file_exists(storage, "/ext/up/file.bin.part"));

    // Announced length 0: done at once
    Client empty("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    run(empty);
    EXPECT_EQ(empty.reply.substr(0, 15), "HTTP/1.1 200 OK");
    // The ten bytes of the upload before are replaced by an empty file.
    EXPECT_EQ(read_file(storage, Target), "");

    // The client goes away halfway: the old file stays, the piece is gone
    ASSERT_TRUE(write_file(storage, Target, "old"));
    Client partial("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234");
    partial.hang_up_after_sending = true;
    run(partial);
    // The run ends when the client's side has closed; the server's side may need more rounds to
    // notice that and clean up.
    ASSERT_TRUE(poll_until(&mgr, [&] { return !storage_file_exists(storage, "/ext/up/file.bin.part"); }));
    EXPECT_EQ(read_file(storage, Target), "old");
    EXPECT_EQ(partial.reply, "");
    mg_mgr_free(&mgr);
}
