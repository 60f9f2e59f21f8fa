// Name resolution through the manager's DNS server URL, against a small
// DNS server of the test on the loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../mg_internal.h"
#include "mongoose.h"

namespace {

// Answers "good.test" with 127.0.0.1, "gone.test" with NXDOMAIN, "forged.test"
// with the wrong transaction id, and never answers "silent.test".
void dns_server(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    // Only MG_EV_READ carries a query. The bytes are copied into q and recv.len is set to 0, so
    // the next event doesn't see the same query again.
    if(ev != MG_EV_READ) return;
    std::string q((char*)c->recv.buf, c->recv.len);
    c->recv.len = 0;
    // A DNS header is 12 bytes. Anything shorter has no question to read, and the r[2] to r[7]
    // writes below count on the full header being there.
    if(q.size() < 12) return;
    std::string name;
    // Walks the length-prefixed labels after the header. For "good.test" i goes 12, 17, 22: each
    // step skips one length byte and 4 letters, and the zero at 22 ends the name.
    for(size_t i = 12; i < q.size() && q[i] != 0; i += (uint8_t)q[i] + 1) {
        if(!name.empty()) name += '.';
        name += q.substr(i + 1, (uint8_t)q[i]);
    }
    if(name == "silent.test") return;
    // The reply starts as a copy of the query, so the transaction id and the question match
    // without being built again.
    std::string r = q;
    r[2] = (char)0x81;
    // The low four bits are the response code: 0x83 is NXDOMAIN (3), 0x80 is success.
    r[3] = (char)(name == "gone.test" ? 0x83 : 0x80);
    // XOR with a non-zero value changes the id whatever it was, so the reply can't match by
    // chance.
    if(name == "forged.test") r[1] = (char)(r[1] ^ 0x55);
    if(name == "good.test" || name == "forged.test") {
        r[7] = 1; // One answer: a pointer to the question name, A, IN, TTL, 4 bytes
        // The explicit length 16 is needed because the literal holds zero bytes. 0xc00c points
        // back to offset 12, where the question name starts, and 0x3c is a TTL of 60 seconds.
        // Appending works as long as the query ends with its question.
        r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    }
    mg_send(c, r.data(), r.size());
}

// Filled by client() through fn_data, so an Outcome has to stay at its address until its
// connection has closed.
struct Outcome {
    bool connected = false, closed = false;
    std::string error;
};

void client(struct mg_connection* c, int ev, void* ev_data) {
    auto* o = (Outcome*)c->fn_data;
    // The comma joins both actions under the one condition: a connect is noted and the connection
    // closed at once, since only reaching the target matters here.
    if(ev == MG_EV_CONNECT) o->connected = true, c->is_closing = 1;
    if(ev == MG_EV_ERROR) o->error = (const char*)ev_data;
    if(ev == MG_EV_CLOSE) o->closed = true;
}

void nothing(struct mg_connection*, int, void*) {}

} // namespace

TEST(MongooseDns, ResolvesFailsAndTimesOut) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // In milliseconds. The silent and the forged lookup both have to run into this limit, well
    // inside the 5 seconds the test polls.
    mgr.dnstimeout = 300;
    struct mg_connection* dns = mg_listen(&mgr, "udp://127.0.0.1:0", dns_server, NULL);
    struct mg_connection* target = mg_listen(&mgr, "tcp://127.0.0.1:0", nothing, NULL);
    ASSERT_NE(dns, nullptr);
    // Port 0 lets the system pick a free port. loc.port holds it in network byte order, hence
    // mg_ntohs.
    std::string dns_url = "udp://127.0.0.1:" + std::to_string(mg_ntohs(dns->loc.port));
    // The manager gets a pointer into dns_url, so that string must stay alive and unchanged while
    // lookups run.
    mgr.dns4.url = dns_url.c_str();
    std::string port = std::to_string(mg_ntohs(target->loc.port));
    struct Case {
        const char* host;
        bool connects;
        const char* error;
    } cases[] = {
        {"good.test", true, ""},
        {"gone.test", false, "gone.test DNS lookup failed"},
        {"silent.test", false, "silent.test DNS timeout"},
        {"forged.test", false, "forged.test DNS timeout"}, // Wrong id: ignored
    };
    // Sized up front: each connection keeps a pointer to its element, and growing the vector later
    // would move them.
    std::vector<Outcome> outcomes(sizeof(cases) / sizeof(cases[0]));
    for(size_t i = 0; i < outcomes.size(); i++) {
        std::string url = std::string("tcp://") + cases[i].host + ":" + port;
        // A connection is returned before its name is resolved. Failed lookups show up later as
        // MG_EV_ERROR and MG_EV_CLOSE.
        ASSERT_NE(mg_connect(&mgr, url.c_str(), client, &outcomes[i]), nullptr);
    }
    ASSERT_NE(mgr.dns4.c, nullptr); // One resolver connection for all
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto all_closed = [&] {
        for(auto& o : outcomes)
            if(!o.closed) return false;
        return true;
    };
    while(!all_closed() && std::chrono::steady_clock::now() < end)
        mg_mgr_poll(&mgr, 10);
    for(size_t i = 0; i < outcomes.size(); i++) {
        EXPECT_TRUE(outcomes[i].closed) << cases[i].host;
        EXPECT_EQ(outcomes[i].connected, cases[i].connects) << cases[i].host;
        EXPECT_EQ(outcomes[i].error, cases[i].error) << cases[i].host;
    }
    // Answered, refused and timed-out lookups must all have left the list of pending requests.
    EXPECT_EQ(mgr.active_dns_requests, nullptr);
    mgr.dns4.url = NULL; // Not ours to free
    mg_mgr_free(&mgr);
}

TEST(MongooseDns, ClosingTheResolverMidLookupLetsTheNextLookupReconnect) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mgr.dnstimeout = 200;
    struct mg_connection* dns = mg_listen(&mgr, "udp://127.0.0.1:0", dns_server, NULL);
    std::string dns_url = "udp://127.0.0.1:" + std::to_string(mg_ntohs(dns->loc.port));
    mgr.dns4.url = dns_url.c_str();
    Outcome first, second;
    mg_connect(&mgr, "tcp://silent.test:1", client, &first);
    // A server change as the firmware makes it: close and forget the resolver
    mgr.dns4.c->is_closing = 1;
    mgr.dns4.c = NULL;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while(!first.closed && std::chrono::steady_clock::now() < end)
        mg_mgr_poll(&mgr, 10);
    // The pending request outlives the resolver connection it was sent on and still ends through
    // its own timeout.
    EXPECT_EQ(first.error, "silent.test DNS timeout");
    struct mg_connection* target = mg_listen(&mgr, "tcp://127.0.0.1:0", nothing, NULL);
    std::string url = "tcp://good.test:" + std::to_string(mg_ntohs(target->loc.port));
    // dns4.c is NULL here, so this lookup has to open a new resolver connection from dns4.url.
    mg_connect(&mgr, url.c_str(), client, &second);
    // Shares the deadline set before the first loop, so both lookups together have 5 seconds.
    while(!second.closed && std::chrono::steady_clock::now() < end)
        mg_mgr_poll(&mgr, 10);
    EXPECT_TRUE(second.connected);
    mgr.dns4.url = NULL;
    mg_mgr_free(&mgr);
}

TEST(MongooseDns, ResponseParsingStaysInsideTheMessage) {
    uint16_t id = 0;
    struct mg_addr a;
    // Id 0x1234, response flags without an error code, one question and one answer.
    const uint8_t head[] = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    std::string ok((const char*)head, sizeof(head));
    // The literal is split after \x01 because the letter a would otherwise be read as another hex
    // digit of the escape.
    ok += std::string("\x01"
                      "a\x00\x00\x01\x00\x01",
                      7);
    std::string answer("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x0a\x00\x00\x07", 16);
    ASSERT_TRUE(mg_dns_parse_response((const uint8_t*)(ok + answer).data(), ok.size() + answer.size(), false, &id, &a));
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(a.ip[0], 10);
    EXPECT_EQ(a.ip[3], 7);
    // Every truncation of the message fails cleanly (ASan watches the reads)
    std::string whole = ok + answer;
    for(size_t n = 0; n < whole.size(); n++) {
        // The copy holds exactly n bytes on the heap, so reading even one byte further leaves the
        // allocation.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + (long)n);
        EXPECT_FALSE(mg_dns_parse_response(cut.data(), cut.size(), false, &id, &a)) << n;
    }
    // A record claiming more data than there is
    std::string liar = ok + std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\xff\x0a", 13);
    // The record announces 0x00ff = 255 data bytes but carries one.
    EXPECT_FALSE(mg_dns_parse_response((const uint8_t*)liar.data(), liar.size(), false, &id, &a));

    uint8_t q[300];
    EXPECT_GT(mg_dns_build_query(q, sizeof(q), 1, mg_str("a.b.c"), false), 12u);
    // An empty label would be written as a zero length, which already means the end of the name,
    // so the builder returns 0.
    EXPECT_EQ(mg_dns_build_query(q, sizeof(q), 1, mg_str("a..b"), false), 0u);
    // A DNS label holds at most 63 bytes, so 64 is the first length to be refused.
    EXPECT_EQ(mg_dns_build_query(q, sizeof(q), 1, mg_str(std::string(64, 'x').c_str()), false), 0u);
}
