// The DHCP server's lease decisions: three clients at consecutive addresses,
// a fourth refused, renewals keep an address, and only the bytes received
// are read.
#include "../dhserv.h"

#include "dhcp/dhcp_message.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

constexpr dhcp::Ipv4 Server{10, 0, 4, 20};

ip4_addr_t addr(dhcp::Ipv4 bytes) {
    ip4_addr_t out;
    memcpy(&out.addr, bytes.data(), 4);
    return out;
}

dhcp::Mac mac(uint8_t last) {
    return {0x02, 0x11, 0x22, 0x33, 0x44, last};
}

class DhcpServerLeasesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = {nullptr, addr({0, 0, 0, 0}), 67, addr({0, 0, 0, 0}), "usb", 3};
        leases_ = {&config_, addr(Server), addr({255, 255, 255, 0}), entries_};
        dhserv_fill_entries(leases_);
    }

    std::vector<uint8_t> message(dhcp::MessageType type, dhcp::Mac client,
                                 std::optional<dhcp::Ipv4> requested = std::nullopt) {
        std::vector<uint8_t> out(dhcp::MaxMessageSize);
        dhcp::Outgoing outgoing{type, 0x1234, 0, client, {}, requested, std::nullopt, {}};
        out.resize(dhcp::build(outgoing, out));
        return out;
    }

    // The reply as a client reads it, or nothing when the server is silent.
    std::optional<dhcp::Incoming> send(const std::vector<uint8_t>& bytes) {
        auto reply = dhserv_process(leases_, bytes, buffer_);
        if(!reply) return std::nullopt;
        if(reply->is_ack) dhserv_commit(*reply, buffer_);
        return dhcp::parse(buffer_);
    }

    std::optional<dhcp::Ipv4> lease(dhcp::Mac client) {
        auto offer = send(message(dhcp::MessageType::Discover, client));
        if(!offer) return std::nullopt;
        auto ack = send(message(dhcp::MessageType::Request, client, offer->yiaddr));
        if(!ack || ack->type != dhcp::MessageType::Ack) return std::nullopt;
        return ack->yiaddr;
    }

    DhcpServerConfig config_;
    std::array<DhcpServerEntry, 3> entries_;
    DhcpServerLeases leases_;
    std::array<uint8_t, DhcpMessageSize> buffer_;
};

TEST_F(DhcpServerLeasesTest, ThreeClientsGetConsecutiveAddressesAndAFourthNone) {
    EXPECT_EQ(lease(mac(1)), (dhcp::Ipv4{10, 0, 4, 21}));
    EXPECT_EQ(lease(mac(2)), (dhcp::Ipv4{10, 0, 4, 22}));
    EXPECT_EQ(lease(mac(3)), (dhcp::Ipv4{10, 0, 4, 23}));
    EXPECT_FALSE(send(message(dhcp::MessageType::Discover, mac(4))));
    // A lease already held is offered again to its own client.
    auto offer = send(message(dhcp::MessageType::Discover, mac(2)));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->yiaddr, (dhcp::Ipv4{10, 0, 4, 22}));
}

TEST_F(DhcpServerLeasesTest, ReplyCarriesTheServersOptions) {
    auto offer = send(message(dhcp::MessageType::Discover, mac(1)));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->type, dhcp::MessageType::Offer);
    EXPECT_EQ(offer->xid, 0x1234u);
    EXPECT_EQ(offer->chaddr, mac(1));
    EXPECT_EQ(offer->server_id, Server);
    EXPECT_EQ(offer->subnet_mask, (dhcp::Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(offer->lease_time, 86400u);
    EXPECT_FALSE(offer->router);
    EXPECT_FALSE(offer->dns);
    // In order: 53, 54, 51, 1, 15 "usb", end.
    // clang-format off
    const uint8_t expected[] = {53, 1, 2, 54, 4, 10, 0, 4, 20, 51, 4, 0, 1, 0x51, 0x80,
                                1, 4, 255, 255, 255, 0, 15, 3, 'u', 's', 'b', 255};
    // clang-format on
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), buffer_.begin() + DhcpOptionsOffset));
    EXPECT_EQ(buffer_[DhcpOptionsOffset + sizeof(expected)], 0);
}

TEST_F(DhcpServerLeasesTest, RequestsForAnotherClientsAddressAreNotAnswered) {
    ASSERT_EQ(lease(mac(1)), (dhcp::Ipv4{10, 0, 4, 21}));
    EXPECT_FALSE(send(message(dhcp::MessageType::Request, mac(2), dhcp::Ipv4{10, 0, 4, 21})));
    // Not one of ours, and no requested address at all.
    EXPECT_FALSE(send(message(dhcp::MessageType::Request, mac(2), dhcp::Ipv4{10, 0, 4, 99})));
    EXPECT_FALSE(send(message(dhcp::MessageType::Request, mac(2))));
    // The refused client's own lease is unaffected by all that.
    EXPECT_EQ(lease(mac(1)), (dhcp::Ipv4{10, 0, 4, 21}));
}

TEST_F(DhcpServerLeasesTest, ARenewingClientKeepsItsAddressOrMovesToAnother) {
    ASSERT_EQ(lease(mac(1)), (dhcp::Ipv4{10, 0, 4, 21}));
    ASSERT_EQ(lease(mac(2)), (dhcp::Ipv4{10, 0, 4, 22}));
    auto again = send(message(dhcp::MessageType::Request, mac(1), dhcp::Ipv4{10, 0, 4, 21}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->yiaddr, (dhcp::Ipv4{10, 0, 4, 21}));
    // Moving frees the old entry, which a new client then gets.
    auto moved = send(message(dhcp::MessageType::Request, mac(1), dhcp::Ipv4{10, 0, 4, 23}));
    ASSERT_TRUE(moved);
    EXPECT_EQ(lease(mac(3)), (dhcp::Ipv4{10, 0, 4, 21}));
}

TEST_F(DhcpServerLeasesTest, OnlyTheReceivedBytesAreRead) {
    auto discover = message(dhcp::MessageType::Discover, mac(1));
    // Fill the reply buffer with a full message first: nothing of it may
    // stand in for bytes a later, shorter message does not have.
    ASSERT_TRUE(send(discover));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> no_type(discover.begin(), discover.begin() + DhcpOptionsOffset);
    std::vector<uint8_t> cut_option(discover.begin(), discover.begin() + DhcpOptionsOffset + 2);
    std::vector<uint8_t> runs_past = no_type;
    runs_past.insert(runs_past.end(), {53, 5, 1});
    std::vector<uint8_t> header_only(discover.begin(), discover.begin() + 20);
    const Case cases[] = {
        {"empty", {}},
        {"header only", header_only},
        {"no options", no_type},
        {"type option cut", cut_option},
        {"type option longer than the message", runs_past},
    };
    for(const Case& c : cases)
        EXPECT_FALSE(send(c.bytes)) << c.what;

    // Pad options are skipped, and a message longer than the buffer is cut.
    std::vector<uint8_t> padded = no_type;
    padded.insert(padded.end(), {0, 0, 53, 1, 1, 255});
    padded.resize(2000, 0xEE);
    auto offer = send(padded);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->yiaddr, (dhcp::Ipv4{10, 0, 4, 21}));
}

TEST_F(DhcpServerLeasesTest, OtherMessageTypesAreIgnored) {
    ASSERT_EQ(lease(mac(1)), (dhcp::Ipv4{10, 0, 4, 21}));
    EXPECT_FALSE(send(message(dhcp::MessageType::Release, mac(1))));
    EXPECT_FALSE(send(message(dhcp::MessageType::Inform, mac(1))));
    // The ignored release freed nothing: the next client gets the next address.
    EXPECT_EQ(lease(mac(2)), (dhcp::Ipv4{10, 0, 4, 22}));
}

// A reply echoes the request's hardware fields and leases go by a 6-byte
// MAC: anything but an Ethernet client's BOOTREQUEST gets no answer.
TEST_F(DhcpServerLeasesTest, OnlyAnEthernetClientsRequestIsAnswered) {
    struct Row {
        size_t offset;
        uint8_t value;
    };
    for(const Row row : {Row{0, 2}, Row{1, 6}, Row{2, 16}, Row{2, 0}}) {
        std::vector<uint8_t> discover = message(dhcp::MessageType::Discover, mac(1));
        discover[row.offset] = row.value;
        EXPECT_FALSE(send(discover)) << row.offset << " = " << int(row.value);
    }
    EXPECT_EQ(lease(mac(1)), (dhcp::Ipv4{10, 0, 4, 21}));
}

} // namespace
