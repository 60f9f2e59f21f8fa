// The SNTP client against chronyd and against a scripted server that sends
// replies to other requests, a kiss-of-death, and the answer.

#include "mongoose.h"
#include "mongoose/testing/mqtt_sntp_peers.h"
#include "../sntp_internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The tests here run an SNTP client and its server on a single thread and check what the client
// reports. A connection gets a pointer to an Outcome as its handler data, and the handler turns
// events into fields that outlive the connection. A test connects, polls the fixture's manager
// until the close is recorded, and only then reads the times and the error. With a scripted
// server, the polling predicate also drives the server, so requests are answered between client
// polls.
struct Outcome {
    std::vector<int> events; // without MG_EV_POLL
    std::vector<uint64_t> times;
    std::string error;
    bool closed = false;
};

// Poll events are dropped because they come with each manager poll and would bury the order the
// tests check. The error text is copied into the string, so it stays readable after the callback.
void handler(mg_connection* c, int ev, void* ev_data) {
    auto* o = static_cast<Outcome*>(c->fn_data);
    if(ev == MG_EV_POLL) return;
    o->events.push_back(ev);
    if(ev == MG_EV_SNTP_TIME) o->times.push_back(*static_cast<uint64_t*>(ev_data));
    if(ev == MG_EV_ERROR) o->error = static_cast<char*>(ev_data);
    if(ev == MG_EV_CLOSE) o->closed = true;
}

class SntpClientTest : public ::testing::Test {
  protected:
    SntpClientTest() {
        mg_mgr_init(&mgr_);
    }
    ~SntpClientTest() override {
        mg_mgr_free(&mgr_);
    }

    // The predicate runs before each poll of up to 20 ms, so it may do work of its own, such as
    // pumping a server. Gives up with false after ten seconds.
    bool poll_until(const std::function<bool()>& pred) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while(!pred()) {
            if(std::chrono::steady_clock::now() > deadline) return false;
            mg_mgr_poll(&mgr_, 20);
        }
        return true;
    }

    // The manager is freed in the destructor's body, before members are destroyed, so a handler
    // called during that still finds outcome_ alive.
    mg_mgr mgr_{};
    Outcome outcome_;
};

int64_t host_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST_F(SntpClientTest, ChronyTimeArrivesOnceAndTheConnectionClosesByItself) {
    peers::NtpServer server;
    if(!server.up()) GTEST_SKIP() << "chronyd did not start here: " << server.log();
    ASSERT_NE(mg_sntp_connect(&mgr_, server.url().c_str(), handler, &outcome_), nullptr);
    ASSERT_TRUE(poll_until([&] { return outcome_.closed; }));
    ASSERT_EQ(outcome_.times.size(), 1u) << outcome_.error;
    // chronyd serves the host's own clock.
    EXPECT_NEAR(static_cast<double>(outcome_.times[0]), static_cast<double>(host_unix_ms()), 5000.0);
    EXPECT_TRUE(outcome_.error.empty());
    auto time_at = std::find(outcome_.events.begin(), outcome_.events.end(), MG_EV_SNTP_TIME);
    auto close_at = std::find(outcome_.events.begin(), outcome_.events.end(), MG_EV_CLOSE);
    // The size check above ensures a time event exists, so this compares real positions: the time
    // must come before the close.
    EXPECT_LT(time_at, close_at);
}

// A UDP server on loopback that answers each request with the replies a
// test gives, built from the request it received.
class ScriptedServer {
  public:
    ScriptedServer() {
        fd_ = peers::bind_loopback(SOCK_DGRAM, &port_);
        // Client and server share the thread; a blocking receive would keep the client from being
        // polled.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ScriptedServer() {
        close(fd_);
    }
    std::string url() const {
        return "udp://127.0.0.1:" + std::to_string(port_);
    }

    using Script = std::function<std::vector<std::vector<unsigned char>>(const unsigned char* request)>;
    void pump(const Script& script) {
        unsigned char req[128];
        sockaddr_in from{};
        socklen_t n = sizeof(from);
        ssize_t len = recvfrom(fd_, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&from), &n);
        // Also taken when nothing is waiting, as recvfrom then returns -1. 48 bytes is an NTP
        // header without extensions.
        if(len != 48) return;
        requests++;
        for(const auto& reply : script(req)) {
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }
    int requests = 0;

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A stratum-2 reply at 2030-01-02T03:04:05.500Z with the given originate.
std::vector<unsigned char> reply_to(const unsigned char* originate, uint8_t stratum = 2) {
    std::vector<unsigned char> r(48, 0);
    // 0x24 is binary 00 100 100: no leap warning, version 4, mode 4 (server).
    r[0] = 0x24;
    r[1] = stratum;
    std::memcpy(r.data() + sntp_wire::kOriginateOffset, originate, 8);
    // Big-endian seconds since 1900, then a binary fraction. 0xF487D3A5 is 4102542245; less the
    // 2208988800 seconds from 1900 to 1970 it is 1893553445. The fraction 0x80000000 is one half,
    // so the client should report 1893553445500 ms.
    const unsigned char transmit[8] = {0xF4, 0x87, 0xD3, 0xA5, 0x80, 0, 0, 0};
    std::memcpy(r.data() + sntp_wire::kTransmitOffset, transmit, 8);
    return r;
}

TEST_F(SntpClientTest, OnlyTheAnswerToOurOwnRequestSetsTheTime) {
    ScriptedServer server;
    ScriptedServer::Script script = [](const unsigned char* req) {
        unsigned char other[8];
        std::memcpy(other, req + sntp_wire::kTransmitOffset, 8);
        // XOR with a nonzero value always changes the byte, so this originate can't match the
        // request.
        other[3] ^= 0x5A;
        // A reply to someone else's request, a short datagram, then ours.
        return std::vector<std::vector<unsigned char>>{reply_to(other), std::vector<unsigned char>(20, 0x24),
                                                       reply_to(req + sntp_wire::kTransmitOffset)};
    };
    ASSERT_NE(mg_sntp_connect(&mgr_, server.url().c_str(), handler, &outcome_), nullptr);
    ASSERT_TRUE(poll_until([&] {
        server.pump(script);
        return outcome_.closed;
    }));
    EXPECT_EQ(server.requests, 1);
    ASSERT_EQ(outcome_.times.size(), 1u) << outcome_.error;
    EXPECT_EQ(outcome_.times[0], 1893553445500u);
}

TEST_F(SntpClientTest, KissOfDeathEndsTheExchangeWithAnError) {
    ScriptedServer server;
    ScriptedServer::Script script = [](const unsigned char* req) {
        // The originate matches the request, so only stratum 0, the kiss-of-death mark, sets this
        // reply apart from a good one.
        return std::vector<std::vector<unsigned char>>{reply_to(req + sntp_wire::kTransmitOffset, 0)};
    };
    ASSERT_NE(mg_sntp_connect(&mgr_, server.url().c_str(), handler, &outcome_), nullptr);
    ASSERT_TRUE(poll_until([&] {
        server.pump(script);
        return outcome_.closed;
    }));
    EXPECT_TRUE(outcome_.times.empty());
    EXPECT_NE(outcome_.error.find("SNTP"), std::string::npos);
}

} // namespace
