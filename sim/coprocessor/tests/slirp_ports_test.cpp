// The simulated network's ports towards the device: each connection slirp
// opens gets a port of its own, a SYN sent again keeps it, and the device's answers find slirp's
// port again with a checksum that still holds; the device's FIN that answers
// slirp's comes with a reset that ends slirp's wait; once the range comes
// round, a port is given again only when the device holds nothing on it.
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

uint32_t be32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(be16(f, at)) << 16 | be16(f, at + 2);
}

// An Ethernet + IPv4 + TCP frame with a right checksum and 4 bytes of data.
std::vector<uint8_t> tcp(const std::array<uint8_t, 4>& from, const std::array<uint8_t, 4>& to, uint16_t sport,
                         uint16_t dport, uint8_t flags, uint32_t seq, uint32_t ack = 0) {
    std::vector<uint8_t> f(14 + 20 + 20 + 4, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[17] = uint8_t(f.size() - 14);
    f[14 + 9] = 6;
    std::copy(from.begin(), from.end(), f.begin() + 26);
    std::copy(to.begin(), to.end(), f.begin() + 30);
    f[34] = uint8_t(sport >> 8), f[35] = uint8_t(sport);
    f[36] = uint8_t(dport >> 8), f[37] = uint8_t(dport);
    for(int b = 0; b < 4; b++)
        f[38 + b] = uint8_t(seq >> (24 - 8 * b));
    for(int b = 0; b < 4; b++)
        f[42 + b] = uint8_t(ack >> (24 - 8 * b));
    f[46] = 0x50;
    f[47] = flags;
    f[54] = 'd', f[55] = 'a', f[56] = 't', f[57] = 'a';
    const uint16_t sum = checksum_residue(f);
    f[50] = uint8_t(sum >> 8), f[51] = uint8_t(sum);
    return f;
}

constexpr uint8_t Syn = 0x02, Rst = 0x04, Ack = 0x10, SynAck = 0x12, FinAck = 0x11;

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

TEST(SlirpPorts, TheDevicesFinAnsweringSlirpsComesWithAResetForSlirp) {
    // slirp's FIN carries 4 bytes from 2000: the FIN is acknowledged by 2005.
    // The device's FIN-ACK carries 4 bytes from 7000: slirp's next is 7005.
    struct Case {
        const char* what;
        bool slirp_closes;    // slirp's FIN went to the device first
        uint8_t device_flags; // of the device's answer
        uint32_t device_ack;
        bool mapped; // the connection is one slirp forwarded
        bool reset;
    };
    const Case cases[] = {
        {"the device's FIN acknowledges slirp's", true, FinAck, 2005, true, true},
        {"a FIN that crosses slirp's", true, FinAck, 2000, true, false},
        {"a bare acknowledgement of slirp's FIN", true, Ack, 2005, true, false},
        {"the device closes first", false, FinAck, 2000, true, false},
        {"the device resets", true, Rst | Ack, 2005, true, false},
        {"a connection slirp did not forward", true, FinAck, 2005, false, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlirpPorts ports(Computer, Device);
        uint16_t ours = 41000; // the device's own connection out keeps its port
        if(c.mapped) ours = sent_from(ports, 40000, Syn, 1000);
        if(c.slirp_closes) sent_from(ports, c.mapped ? 40000 : 80, FinAck, 2000);
        auto answer = tcp(Device, Computer, 80, ours, c.device_flags, 7000, c.device_ack);
        const auto reset = ports.from_device(answer);
        ASSERT_EQ(reset.has_value(), c.reset);
        if(!c.reset) continue;
        const auto& r = *reset;
        ASSERT_EQ(r.size(), 14u + 20 + 20);
        EXPECT_TRUE(std::equal(r.begin(), r.begin() + 14, answer.begin())) << "the device's Ethernet header";
        EXPECT_TRUE(std::equal(r.begin() + 26, r.begin() + 34, answer.begin() + 26)) << "the same addresses";
        EXPECT_EQ(be16(r, 34), 80);
        EXPECT_EQ(be16(r, 36), 40000) << "to slirp's own port";
        EXPECT_EQ(be32(r, 38), 7005u) << "the sequence after the device's FIN";
        EXPECT_EQ(r[47], Rst);
        EXPECT_EQ(checksum_residue(r), 0);
        uint32_t ip_sum = 0;
        for(size_t i = 14; i < 34; i += 2)
            ip_sum += be16(r, i);
        while(ip_sum >> 16)
            ip_sum = (ip_sum & 0xFFFF) + (ip_sum >> 16);
        EXPECT_EQ(ip_sum, 0xFFFFu) << "the IPv4 header's checksum";
        // Once: the device's FIN sent again finds slirp done already.
        auto again = tcp(Device, Computer, 80, ours, c.device_flags, 7000, c.device_ack);
        EXPECT_FALSE(ports.from_device(again).has_value());
    }
}

namespace {

int64_t fake_now_ms = 0;

int64_t fake_clock() {
    return fake_now_ms;
}

// Whether a lap of new connections, each reset at once by slirp, gives
// the port `ours` to one of them.
bool comes_round(SlirpPorts& ports, uint16_t ours) {
    bool given = false;
    for(uint32_t n = 0; n <= uint32_t(SlirpPorts::LastPort - SlirpPorts::FirstPort); n++) {
        given |= sent_from(ports, 50000, Syn, 100 + 2 * n) == ours;
        sent_from(ports, 50000, Rst, 101 + 2 * n);
    }
    return given;
}

} // namespace

TEST(SlirpPorts, APortComesRoundAgainOnlyOnceTheDeviceHoldsNothingOnIt) {
    // slirp's frames carry 4 bytes from 2000, so its FIN is acknowledged by
    // 2005; the device's from 7000.
    enum Step { SlirpFin, SlirpRst, DeviceAck, DeviceFin, DeviceFinCrossing, DeviceRst, NewSynSamePort };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool free_at_once;
        bool free_later; // once the device's TIME-WAIT is over
    };
    const std::vector<Case> cases = {
        {"slirp closes, the device's FIN answers", {DeviceAck, SlirpFin, DeviceFin}, true, true},
        {"the device resets", {DeviceAck, DeviceRst}, true, true},
        {"slirp resets", {DeviceAck, SlirpRst}, true, true},
        {"the device closes first", {DeviceAck, DeviceFin, SlirpFin}, false, true},
        {"a reset in the device's TIME-WAIT", {DeviceAck, DeviceFin, SlirpRst}, false, true},
        {"the FINs cross", {DeviceAck, SlirpFin, DeviceFinCrossing}, false, true},
        {"still open", {DeviceAck}, false, false},
        {"a SYN the device never answered", {}, false, true},
        {"slirp's port taken by a new connection", {DeviceAck, NewSynSamePort}, false, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_now_ms = 1000;
        SlirpPorts ports(Computer, Device, fake_clock);
        const uint16_t ours = sent_from(ports, 40000, Syn, 1000);
        ASSERT_EQ(ours, SlirpPorts::FirstPort);
        for(Step step : c.steps) {
            switch(step) {
            case SlirpFin:
                sent_from(ports, 40000, FinAck, 2000);
                break;
            case SlirpRst:
                sent_from(ports, 40000, Rst, 2000);
                break;
            case NewSynSamePort:
                sent_from(ports, 40000, Syn, 9000);
                break;
            default: {
                const uint8_t flags = step == DeviceAck ? Ack : step == DeviceRst ? Rst | Ack : FinAck;
                auto f = tcp(Device, Computer, 80, ours, flags, 7000, step == DeviceFin ? 2005 : 2000);
                ports.from_device(f);
            }
            }
        }
        fake_now_ms += 10;
        EXPECT_EQ(comes_round(ports, ours), c.free_at_once);
        fake_now_ms += SlirpPorts::DeviceHoldMs;
        EXPECT_EQ(comes_round(ports, ours), c.free_later);
        if(!c.free_later) {
            // Still the connection's own.
            EXPECT_EQ(answered_to(ports, ours), 40000);
        }
    }
}

TEST(SlirpPorts, EveryPortHeldTakesTheNextAllTheSame) {
    fake_now_ms = 1000;
    SlirpPorts ports(Computer, Device, fake_clock);
    // Each connection left open from a slirp port of its own.
    for(uint32_t n = 0; n <= uint32_t(SlirpPorts::LastPort - SlirpPorts::FirstPort); n++) {
        const uint16_t ours = sent_from(ports, uint16_t(1000 + n), Syn, 1);
        answered_to(ports, ours);
    }
    EXPECT_EQ(sent_from(ports, 999, Syn, 1), SlirpPorts::FirstPort);
    EXPECT_EQ(sent_from(ports, 998, Syn, 1), SlirpPorts::FirstPort + 1);
}
