// The SNTP client's request and its checks of a server's reply.

#include "mongoose.h"
#include "../sntp_internal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using Packet = std::array<unsigned char, sntp_wire::kPacketSize>;

// Shifts the value out high byte first, so the field is big-endian, as NTP sends it, whatever the
// host's byte order.
void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A server reply (version 4, mode 4, stratum 2) sent at NTP time seconds.fraction.
Packet reply(uint32_t seconds, uint32_t fraction, uint8_t first = 0x24, uint8_t stratum = 2) {
    // Bytes not set below stay zero, the originate timestamp included, so a test that needs an
    // echoed nonce has to write it itself.
    Packet p{};
    p[0] = first;
    p[1] = stratum;
    put32(p.data() + sntp_wire::kTransmitOffset, seconds);
    put32(p.data() + sntp_wire::kTransmitOffset + 4, fraction);
    return p;
}

TEST(SntpPacketTest, ReplyGivesTheServersTransmitTimeInUnixMilliseconds) {
    struct Case {
        const char* what;
        uint32_t seconds, fraction;
        int64_t unix_ms;
    };
    // NTP seconds count from 1900, 2208988800 s before the Unix epoch: 0xF487D3A5 is 4102542245,
    // which leaves 1893553445. The 2040 value has wrapped, so 2^32 is added before the
    // subtraction. A fraction counts 1/2^32 s: 0x80000000 is 500 ms, while 0x00400000 is 1/1024 s,
    // about 0.98 ms, and must be cut to 0, not rounded to 1.
    const Case cases[] = {
        {"2030-01-02T03:04:05.500Z", 0xF487D3A5, 0x80000000, 1893553445500},
        {"Unix epoch", 2208988800u, 0, 0},
        // After the 32-bit seconds wrap in February 2036.
        {"2040-01-01T00:00:00Z", 0x0754FD00, 0, 2208988800000},
        {"just under a millisecond", 0xF487D3A5, 0x00400000, 1893553445000},
    };
    for(const auto& c : cases) {
        Packet p = reply(c.seconds, c.fraction);
        EXPECT_EQ(mg_sntp_parse(p.data(), p.size()), c.unix_ms) << c.what;
    }
    // Version 3 servers and broadcast replies are fine too.
    Packet v3 = reply(0xF487D3A5, 0, 0x1C);
    EXPECT_EQ(mg_sntp_parse(v3.data(), v3.size()), 1893553445000);
    Packet broadcast = reply(0xF487D3A5, 0, 0x25);
    EXPECT_EQ(mg_sntp_parse(broadcast.data(), broadcast.size()), 1893553445000);
}

TEST(SntpPacketTest, RepliesThatCarryNoUsableTimeAreRefused) {
    int64_t ms = 0;
    // The first byte packs leap (2 bits), version (3) and mode (3). 0xE4 is 11 100 100: leap 3,
    // version 4, mode 4; 0x23 differs from a good reply only in its mode, 3.
    const struct {
        const char* what;
        Packet packet;
        sntp_wire::Reply expected;
    } cases[] = {
        {"client request", reply(0xF487D3A5, 0, 0x23), sntp_wire::Reply::NotAReply},
        {"version 0", reply(0xF487D3A5, 0, 0x04), sntp_wire::Reply::NotAReply},
        {"version 5", reply(0xF487D3A5, 0, 0x2C), sntp_wire::Reply::NotAReply},
        {"kiss-of-death", reply(0xF487D3A5, 0, 0x24, 0), sntp_wire::Reply::KissOfDeath},
        {"leap alarm", reply(0xF487D3A5, 0, 0xE4), sntp_wire::Reply::Unsynchronised},
        {"stratum 16", reply(0xF487D3A5, 0, 0x24, 16), sntp_wire::Reply::Unsynchronised},
        {"no transmit time", reply(0, 0), sntp_wire::Reply::Unsynchronised},
    };
    for(const auto& c : cases) {
        // check_reply tells the reasons apart, while mg_sntp_parse folds them all into -1, which
        // stays distinct from the valid result 0 at the Unix epoch.
        EXPECT_EQ(sntp_wire::check_reply(c.packet.data(), c.packet.size(), &ms), c.expected) << c.what;
        EXPECT_EQ(mg_sntp_parse(c.packet.data(), c.packet.size()), -1) << c.what;
    }
    // The same packet is accepted at full length elsewhere, so only the missing last byte can
    // cause the refusal.
    Packet good = reply(0xF487D3A5, 0);
    EXPECT_EQ(mg_sntp_parse(good.data(), good.size() - 1), -1);
    EXPECT_EQ(mg_sntp_parse(nullptr, 0), -1);
}

TEST(SntpPacketTest, RequestCarriesTheNonceThatTheReplyMustEcho) {
    const sntp_wire::Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8};
    Packet request = sntp_wire::make_request(nonce);
    EXPECT_EQ(request[0], 0x23); // version 4, client
    EXPECT_EQ(std::memcmp(request.data() + sntp_wire::kTransmitOffset, nonce.data(), 8), 0);
    for(size_t i = 1; i < sntp_wire::kTransmitOffset; i++)
        EXPECT_EQ(request[i], 0) << i;

    Packet answer = reply(0xF487D3A5, 0);
    std::memcpy(answer.data() + sntp_wire::kOriginateOffset, nonce.data(), 8);
    EXPECT_TRUE(sntp_wire::answers(answer.data(), answer.size(), nonce));
    // One flipped bit in the last nonce byte (8 becomes 9) must be enough to fail, which shows
    // that the comparison reaches the end of the nonce.
    answer[sntp_wire::kOriginateOffset + 7] ^= 1;
    EXPECT_FALSE(sntp_wire::answers(answer.data(), answer.size(), nonce));
    EXPECT_FALSE(sntp_wire::answers(answer.data(), 30, nonce));
}

} // namespace
