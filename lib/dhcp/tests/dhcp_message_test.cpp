// The client's messages as a server sees them, and a server's answers read
// only over the bytes that arrived.
#include "dhcp/dhcp_message.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using dhcp::Ipv4;
using dhcp::MessageType;

const dhcp::Mac Mac = {0x02, 0x4F, 0x56, 0x52, 0x00, 0x01};

// Options of a message, by code (the last of a code wins).
std::map<uint8_t, std::vector<uint8_t>> options_of(const std::vector<uint8_t>& message) {
    // Expects well-formed options, such as those build writes: the length byte is read without
    // checking that one is left. A message no longer than the header gives an empty map.
    std::map<uint8_t, std::vector<uint8_t>> options;
    for(size_t at = dhcp::HeaderSize; at < message.size();) {
        uint8_t code = message[at++];
        if(code == 0) continue;
        if(code == 255) break;
        uint8_t length = message[at++];
        options[code].assign(message.begin() + long(at), message.begin() + long(at + length));
        at += length;
    }
    return options;
}

std::vector<uint8_t> build(const dhcp::Outgoing& outgoing) {
    std::vector<uint8_t> bytes(dhcp::MaxMessageSize);
    // dhcp::build fills the full-size buffer first, then the vector shrinks to the size returned.
    // A refused message therefore comes back as an empty vector.
    bytes.resize(dhcp::build(outgoing, bytes));
    return bytes;
}

// A server's reply: header, cookie, then the given option bytes.
std::vector<uint8_t> reply(uint32_t xid, std::vector<uint8_t> options) {
    std::vector<uint8_t> bytes(dhcp::HeaderSize, 0);
    bytes[0] = 2;
    bytes[1] = 1;
    bytes[2] = 6;
    // The transaction id is laid out high byte first, as parse reads it: 0xCAFE becomes 0, 0,
    // 0xCA, 0xFE.
    bytes[4] = uint8_t(xid >> 24);
    bytes[5] = uint8_t(xid >> 16);
    bytes[6] = uint8_t(xid >> 8);
    bytes[7] = uint8_t(xid);
    const uint8_t yiaddr[] = {10, 0, 2, 15};
    std::copy(std::begin(yiaddr), std::end(yiaddr), bytes.begin() + 16);
    std::copy(Mac.begin(), Mac.end(), bytes.begin() + 28);
    const uint8_t cookie[] = {99, 130, 83, 99};
    std::copy(std::begin(cookie), std::end(cookie), bytes.begin() + 236);
    // The options are appended as given, with no end option or padding added, so a test can end a
    // message in the middle of an option.
    bytes.insert(bytes.end(), options.begin(), options.end());
    return bytes;
}

TEST(DhcpMessageTest, DiscoverAsksForTheLeaseItNeedsAndNamesTheHost) {
    auto bytes = build({MessageType::Discover, 0x11223344, 0, Mac, {}, {}, {}, "Ovrelta Kitchen"});
    ASSERT_GE(bytes.size(), dhcp::MinMessageSize);
    EXPECT_EQ(bytes[0], 1);     // BOOTREQUEST
    // Byte 10 is the high half of the flags field, so 0x80 there is the flag 0x8000.
    EXPECT_EQ(bytes[10], 0x80); // broadcast: no address yet
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.begin() + 34),
              std::vector<uint8_t>(Mac.begin(), Mac.end()));
    auto options = options_of(bytes);
    EXPECT_EQ(options[53], std::vector<uint8_t>{1});
    EXPECT_EQ(std::string(options[12].begin(), options[12].end()), "Ovrelta Kitchen");
    const std::vector<uint8_t> asked = options[55];
    for(uint8_t wanted : {1, 3, 6, 51})
        EXPECT_NE(std::find(asked.begin(), asked.end(), wanted), asked.end()) << int(wanted);
    // Uses count because operator[] would insert an empty entry for a missing code. The requested
    // address and server id belong to a later phase and must be absent here.
    EXPECT_EQ(options.count(50), 0u);
    EXPECT_EQ(options.count(54), 0u);
}

TEST(DhcpMessageTest, RequestAndReleaseCarryWhatTheirPhaseNeeds) {
    const Ipv4 offered = {10, 0, 2, 15}, server = {10, 0, 2, 2};
    // ciaddr stays zero while selecting: the offered address travels in option 50 and the chosen
    // server in option 54.
    auto selecting = options_of(build({MessageType::Request, 1, 0, Mac, {}, offered, server, "Ovrelta"}));
    EXPECT_EQ(selecting[50], std::vector<uint8_t>(offered.begin(), offered.end()));
    EXPECT_EQ(selecting[54], std::vector<uint8_t>(server.begin(), server.end()));

    // A release names the address it gives up in ciaddr, at offset 12, instead of in option 50.
    auto release = build({MessageType::Release, 2, 0, Mac, offered, {}, server, "Ovrelta"});
    EXPECT_EQ(std::vector<uint8_t>(release.begin() + 12, release.begin() + 16),
              std::vector<uint8_t>(offered.begin(), offered.end()));
    EXPECT_EQ(release[10], 0); // unicast
    auto options = options_of(release);
    EXPECT_EQ(options[53], std::vector<uint8_t>{7});
    EXPECT_EQ(options[54], std::vector<uint8_t>(server.begin(), server.end()));
    // The host name was passed in but must be left out of a release.
    EXPECT_EQ(options.count(12), 0u);
}

TEST(DhcpMessageTest, LongHostNameIsCutAndASmallBufferRefused) {
    std::string name(100, 'n');
    auto options = options_of(build({MessageType::Discover, 1, 0, Mac, {}, {}, {}, name}));
    EXPECT_EQ(options[12].size(), dhcp::MaxHostNameLength);
    // 200 bytes cannot hold even the 240-byte header, so the writer overflows and build returns 0
    // instead of a partial size.
    std::vector<uint8_t> small(200);
    EXPECT_EQ(dhcp::build({MessageType::Discover, 1, 0, Mac, {}, {}, {}, ""}, small), 0u);
}

TEST(DhcpMessageTest, AckGivesTheLeaseAndItsOptions) {
    // Option 51 holds 0, 1, 81, 128, which is 65536 + 81 * 256 + 128 = 86400 seconds. Option 3 has
    // length 8 and carries two routers. Option 59 is left out so that the last check sees an
    // absent value.
    auto bytes = reply(0xCAFE, {53, 1, 5, 54, 4, 10, 0, 2, 2, 1,  4, 255, 255, 255, 0,   3,  8, 10, 0, 2, 2,  10,
                                0,  2, 9, 6,  4, 10, 0, 2, 3, 51, 4, 0,   1,   81,  128, 58, 4, 0,  0, 0, 30, 255});
    auto message = dhcp::parse(bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->xid, 0xCAFEu);
    EXPECT_EQ(message->type, MessageType::Ack);
    EXPECT_EQ(message->yiaddr, (Ipv4{10, 0, 2, 15}));
    EXPECT_EQ(message->server_id, (Ipv4{10, 0, 2, 2}));
    EXPECT_EQ(message->subnet_mask, (Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(message->router, (Ipv4{10, 0, 2, 2})); // the first of two
    EXPECT_EQ(message->dns, (Ipv4{10, 0, 2, 3}));
    EXPECT_EQ(message->lease_time, 86400u);
    EXPECT_EQ(message->renewal_time, 30u);
    EXPECT_FALSE(message->rebinding_time);
}

TEST(DhcpMessageTest, MalformedAnswersAreRefusedWithoutReadingPastThem) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Both of these start as valid replies and have a single byte changed, so the refusal can come
    // only from the check under test.
    std::vector<uint8_t> no_cookie = reply(1, {53, 1, 2, 255});
    no_cookie[236] = 0;
    std::vector<uint8_t> request = reply(1, {53, 1, 2, 255});
    request[0] = 1;
    // The last two cases cut an option short in different places: option 6 claims eight bytes
    // where four remain, or ends right after its code.
    const Case cases[] = {
        {"shorter than the header", std::vector<uint8_t>(dhcp::HeaderSize - 1, 0)},
        {"no magic cookie", no_cookie},
        {"not a reply", request},
        {"option length past the end", reply(1, {53, 1, 2, 6, 8, 10, 0, 2, 3})},
        {"option code without length", reply(1, {53, 1, 2, 6})},
    };
    for(const Case& c : cases) {
        // Exactly the bytes received: the sanitizer sees any read past them.
        std::vector<uint8_t> received(c.bytes);
        received.shrink_to_fit();
        EXPECT_FALSE(dhcp::parse(received)) << c.what;
    }
    // Options of a wrong size are ignored, the rest is read.
    auto odd = dhcp::parse(reply(1, {53, 2, 5, 5, 1, 3, 255, 255, 0, 6, 4, 1, 2, 3, 4, 255}));
    // The type has two bytes and the mask three, so both are dropped, as is the unknown option 5
    // between them. The walk still steps over each by its stated length and reaches the DNS server
    // behind them.
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->type);
    EXPECT_FALSE(odd->subnet_mask);
    EXPECT_EQ(odd->dns, (Ipv4{1, 2, 3, 4}));
}

TEST(DhcpMessageTest, AnswerInALargerBufferIsReadOnlyOverItsBytes) {
    // The receive buffer holds an old, longer message behind the new one.
    std::vector<uint8_t> buffer = reply(7, {53, 1, 5, 6, 4, 9, 9, 9, 9, 255});
    // Three bytes cover just the message type option. The DNS option of the old message lies right
    // behind, and there is no end option within the span, so parse must stop at the span's end and
    // still accept the message.
    const size_t received = dhcp::HeaderSize + 3;
    auto message = dhcp::parse(std::span<const uint8_t>(buffer).first(received));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, MessageType::Ack);
    EXPECT_FALSE(message->dns);
}

// An Ethernet frame with an IPv4 UDP datagram to `port`.
std::vector<uint8_t> udp_frame(uint16_t port, std::vector<uint8_t> payload, uint16_t fragment = 0) {
    // Ethernet, IPv4 and UDP headers without options. Fields left at zero, the checksums among
    // them, are not examined by the filter.
    std::vector<uint8_t> frame(14 + 20 + 8, 0);
    frame[12] = 0x08;
    // This pointer and `udp` are valid only until the insert below, which may move the buffer, so
    // the headers are filled in before the payload is appended.
    uint8_t* ip = frame.data() + 14;
    ip[0] = 0x45;
    // The IP length counts its own header and the UDP header: three payload bytes give 31 here and
    // 11 in the UDP length.
    size_t total = 20 + 8 + payload.size();
    ip[2] = uint8_t(total >> 8);
    ip[3] = uint8_t(total);
    ip[6] = uint8_t(fragment >> 8);
    ip[7] = uint8_t(fragment);
    ip[9] = 17;
    uint8_t* udp = ip + 20;
    udp[2] = uint8_t(port >> 8);
    udp[3] = uint8_t(port);
    udp[4] = uint8_t((8 + payload.size()) >> 8);
    udp[5] = uint8_t(8 + payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

TEST(DhcpMessageTest, ClientPortPayloadIsBoundedByTheFrameAndItsLengths) {
    auto frame = udp_frame(68, {1, 2, 3});
    // Ethernet padding behind the datagram is not part of it.
    frame.insert(frame.end(), {0, 0, 0, 0});
    auto payload = dhcp::client_port_payload(frame);
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::vector<uint8_t>(payload->begin(), payload->end()), (std::vector<uint8_t>{1, 2, 3}));

    auto lying = udp_frame(68, {1, 2, 3});
    lying[14 + 20 + 5] = 200; // UDP length beyond the IP datagram
    auto cut = udp_frame(68, {1, 2, 3});
    cut.resize(cut.size() - 2); // IP length beyond the frame
    // The rest are a datagram to the server port, a first fragment (0x2000 says more follow, at
    // offset zero) and a frame shorter than the Ethernet and IPv4 headers.
    const std::vector<uint8_t> refused[] = {udp_frame(67, {1}), udp_frame(68, {1}, 0x2000), lying, cut,
                                            std::vector<uint8_t>(20, 0)};
    for(const auto& bytes : refused)
        EXPECT_FALSE(dhcp::client_port_payload(bytes));
}

} // namespace
