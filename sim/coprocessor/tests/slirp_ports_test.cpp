// The simulated network's ports towards the device: each connection slirp
// opens gets a port of its own, a SYN sent again keeps it, and the device's answers find slirp's
// port again with a checksum that still holds.
#include "coprocessor/slirp_ports.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::array<uint8_t, 4> Computer = {10, 0, 4, 1};
constexpr std::array<uint8_t, 4> Device = {10, 0, 4, 20};

uint16_t be16(const std::vector<uint8_t>& f, size_t at) {
    return uint16_t(f[at] << 8 | f[at + 1]);
}

// The TCP checksum over the pseudo-header, the header and the payload: 0
// when the frame's own checksum is right.
uint16_t checksum_residue(const std::vector<uint8_t>& f) {
    uint32_t sum = 0;
    for(size_t i = 26; i < 34; i += 2)
        sum += be16(f, i); // both addresses
    sum += 6 + uint32_t(f.size() - 34);
    for(size_t i = 34; i + 1 < f.size(); i += 2)
        sum += be16(f, i);
    while(sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// An Ethernet + IPv4 + TCP frame with a right checksum and 4 bytes of data.
std::vector<uint8_t> tcp(const std::array<uint8_t, 4>& from, const std::array<uint8_t, 4>& to, uint16_t sport,
                         uint16_t dport, uint8_t flags, uint32_t seq) {
    std::vector<uint8_t> f(14 + 20 + 20 + 4, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[14 + 9] = 6;
    std::copy(from.begin(), from.end(), f.begin() + 26);
    std::copy(to.begin(), to.end(), f.begin() + 30);
    f[34] = uint8_t(sport >> 8), f[35] = uint8_t(sport);
    f[36] = uint8_t(dport >> 8), f[37] = uint8_t(dport);
    for(int b = 0; b < 4; b++)
        f[38 + b] = uint8_t(seq >> (24 - 8 * b));
    f[46] = 0x50;
    f[47] = flags;
    f[54] = 'd', f[55] = 'a', f[56] = 't', f[57] = 'a';
    const uint16_t sum = checksum_residue(f);
    f[50] = uint8_t(sum >> 8), f[51] = uint8_t(sum);
    return f;
}

constexpr uint8_t Syn = 0x02, Ack = 0x10, SynAck = 0x12;

uint16_t sent_from(SlirpPorts& ports, uint16_t slirp_port, uint8_t flags, uint32_t seq) {
    auto f = tcp(Computer, Device, slirp_port, 80, flags, seq);
    ports.to_device(f);
    EXPECT_EQ(checksum_residue(f), 0);
    return be16(f, 34);
}

uint16_t answered_to(SlirpPorts& ports, uint16_t our_port, uint16_t from_port = 80) {
    auto f = tcp(Device, Computer, from_port, our_port, SynAck, 7);
    ports.from_device(f);
    EXPECT_EQ(checksum_residue(f), 0);
    return be16(f, 36);
}

} // namespace

TEST(SlirpPorts, EachConnectionHasAPortOfItsOwnAndAnswersFindSlirpsPort) {
    SlirpPorts ports(Computer, Device);
    const uint16_t first = sent_from(ports, 40000, Syn, 1000);
    EXPECT_EQ(first, SlirpPorts::FirstPort);
    // The SYN again, and the rest of the connection: the same port.
    EXPECT_EQ(sent_from(ports, 40000, Syn, 1000), first);
    EXPECT_EQ(sent_from(ports, 40000, Ack, 1001), first);
    EXPECT_EQ(answered_to(ports, first), 40000);

    // slirp's port again for a new connection: a new port, and the old one
    // leads nowhere.
    const uint16_t second = sent_from(ports, 40000, Syn, 5000);
    EXPECT_NE(second, first);
    EXPECT_EQ(answered_to(ports, second), 40000);
    EXPECT_EQ(answered_to(ports, first), first);
    // Only from the port the connection went to.
    EXPECT_EQ(answered_to(ports, second, 23), second);
}

TEST(SlirpPorts, OtherFramesPassUnchanged) {
    SlirpPorts ports(Computer, Device);
    const uint16_t ours = sent_from(ports, 40000, Syn, 1000);
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
    };
    auto udp = tcp(Computer, Device, 40000, 80, Syn, 1000);
    udp[14 + 9] = 17;
    auto fragment = tcp(Computer, Device, 40000, 80, Syn, 1000);
    fragment[14 + 7] = 1;
    const Case cases[] = {
        {"another sender", tcp({10, 0, 4, 9}, Device, 40000, 80, Syn, 1000)},
        {"UDP", udp},
        {"a later fragment", fragment},
        {"too short", std::vector<uint8_t>(40, 0)},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto frame = c.frame;
        ports.to_device(frame);
        EXPECT_EQ(frame, c.frame);
    }
    // A connection slirp did not open keeps its ports both ways.
    auto answer = tcp(Device, Computer, 80, 41000, Ack, 1);
    const auto before = answer;
    ports.from_device(answer);
    EXPECT_EQ(answer, before);
    EXPECT_EQ(answered_to(ports, ours), 40000);
}
