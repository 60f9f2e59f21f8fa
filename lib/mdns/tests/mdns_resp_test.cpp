// The responder on lwIP's worker over an interface whose output the test
// reads, on a manual clock: which responses take the host name away, and
// when the probes and announcements go out.
#include "mdns/mdns_resp.h"

#include "network/testing/network_test_support.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "rova/rova.h"

#include <lwip/ip4.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <lwip/timeouts.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the responder from both ends: receive feeds it hand-built packets through the interface's
// input, and capture stores what it sends in `sent` with the tick. SetUp adds the interface in the
// first case and renames it in later ones, so probing starts afresh each time. Time moves through
// advance, which steps the clock and lets the lwIP thread catch up after each step. A case notes
// an index into `sent` beforehand and reads just the messages after it.
constexpr uint8_t OwnAddress[4] = {10, 0, 9, 20};
constexpr uint8_t PeerAddress[4] = {10, 0, 9, 77};
// Timers fire on these steps, so an interval can come out up to one step long; the upper bounds in
// the tests allow for that.
constexpr uint32_t StepMs = 10;

struct Sent {
    uint32_t at_ms;
    // Begins at the DNS header, with the IP and UDP headers removed.
    std::vector<uint8_t> dns;

    uint16_t field(size_t at) const {
        return uint16_t(dns[at] << 8 | dns[at + 1]);
    }
    // Bytes 2 and 3 are the flags, whose top bit separates responses from queries such as probes.
    bool is_response() const {
        return (field(2) & 0x8000) != 0;
    }
};

// Guards `sent`, which is filled wherever the responder sends and read by the test's thread.
std::mutex sent_mutex;
std::vector<Sent> sent;
struct netif test_netif;

// Every mDNS message the responder sends on the interface, with the tick.
err_t capture(struct netif*, struct pbuf* p, const ip4_addr_t*) {
    std::vector<uint8_t> packet(p->tot_len);
    pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
    // The low four bits give the header length in 32 bit words, so 0x45 means 20 bytes. It is
    // computed because packets with IP options have longer headers.
    const size_t ihl = size_t(packet[0] & 0x0F) * 4;
    // Passes over what is not UDP (protocol 17), such as IGMP reports, or is too short for a UDP
    // and a DNS header.
    if(packet.size() < ihl + 8 + 12 || packet[9] != 17) return ERR_OK;
    const uint16_t port = uint16_t(packet[ihl + 2] << 8 | packet[ihl + 3]);
    if(port != 5353) return ERR_OK;
    std::lock_guard lock(sent_mutex);
    sent.push_back({rova_get_tick(), std::vector<uint8_t>(packet.begin() + long(ihl + 8), packet.end())});
    return ERR_OK;
}

err_t netif_init_fn(struct netif* netif) {
    netif->name[0] = 't';
    netif->name[1] = '0';
    netif->mtu = 1500;
    netif->output = capture;
    // NETIF_FLAG_IGMP is left out, so mdns_resp_add_netif has to start IGMP itself.
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP;
    return ERR_OK;
}

// Waits in real time and not on the manual clock, so a stuck worker ends in false after ten
// seconds.
template <typename Condition> bool host_wait(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(!condition()) {
        if(std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Lets the worker run every timer due by now and every packet queued before.
void settle() {
    // Lives on this stack frame and is set from the lwIP thread, hence the atomic and the wait
    // below.
    std::atomic<bool> done{false};
    tcpip_callback(
        [](void* arg) {
            sys_check_timeouts();
            static_cast<std::atomic<bool>*>(arg)->store(true);
        },
        &done);
    ASSERT_TRUE(host_wait([&] { return done.load(); }));
}

// Small steps let a timer set by another timer run at its own time; one big jump would bunch them
// together. A duration that is not a multiple of 10 is rounded up: 25 runs three steps.
void advance(uint32_t ms) {
    for(uint32_t t = 0; t < ms; t += StepMs) {
        vPortHostAdvanceClock(StepMs);
        settle();
    }
}

std::string hostname() {
    LOCK_TCPIP_CORE();
    // Copied under the lock, because the responder's pointer may go stale once it is released.
    std::string name = mdns_resp_hostname(&test_netif);
    UNLOCK_TCPIP_CORE();
    return name;
}

std::vector<Sent> sent_since(size_t first) {
    std::lock_guard lock(sent_mutex);
    return std::vector<Sent>(sent.begin() + long(first), sent.end());
}

size_t sent_count() {
    std::lock_guard lock(sent_mutex);
    return sent.size();
}

// The Internet checksum: 16 bit words are summed, carries are folded back in and the result is
// inverted. A sum of 0x1A2B3 folds to 0xA2B4. It takes an even size, here the 20 byte IP header.
uint16_t checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for(size_t i = 0; i + 1 < size; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    while(sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// A peer's multicast mDNS message arriving on the interface.
void receive(const std::vector<uint8_t>& dns) {
    // Room for an IPv4 header (20) and a UDP header (8). The UDP checksum stays zero, which over
    // IPv4 means that none was computed.
    std::vector<uint8_t> packet(28, 0);
    const size_t total = packet.size() + dns.size();
    packet[0] = 0x45;
    packet[2] = uint8_t(total >> 8), packet[3] = uint8_t(total);
    packet[8] = 255;
    packet[9] = 17;
    std::memcpy(&packet[12], PeerAddress, 4);
    const uint8_t group[4] = {224, 0, 0, 251};
    std::memcpy(&packet[16], group, 4);
    // Comes after the other header fields are filled in and while the checksum's own bytes are
    // still zero, as the sum requires.
    const uint16_t sum = checksum(packet.data(), 20);
    packet[10] = uint8_t(sum >> 8), packet[11] = uint8_t(sum);
    // 0x14E9 is 5353. With that source port the message counts as coming from an mDNS peer and not
    // from a one-shot resolver.
    packet[20] = 0x14, packet[21] = 0xE9; // from 5353
    packet[22] = 0x14, packet[23] = 0xE9; // to 5353
    const size_t udp = 8 + dns.size();
    packet[24] = uint8_t(udp >> 8), packet[25] = uint8_t(udp);
    packet.insert(packet.end(), dns.begin(), dns.end());
    struct pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(packet.size()), PBUF_RAM);
    ASSERT_NE(p, nullptr);
    pbuf_take(p, packet.data(), uint16_t(packet.size()));
    ASSERT_EQ(test_netif.input(p, &test_netif), ERR_OK);
    // The responder has dealt with the packet by the time this returns, so callers can check the
    // outcome at once.
    settle();
}

// "ovrelta.local" becomes 7 ovrelta 5 local 0. Labels are not cut, so they must stay within 63
// bytes.
void put_name(std::vector<uint8_t>& out, const std::string& domain) {
    size_t start = 0;
    while(start < domain.size()) {
        size_t dot = domain.find('.', start);
        if(dot == std::string::npos) dot = domain.size();
        out.push_back(uint8_t(dot - start));
        out.insert(out.end(), domain.begin() + long(start), domain.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

struct Record {
    std::string owner;
    uint16_t type;
    uint16_t klass;
    std::vector<uint8_t> rdata;
    // The length field when it is not the data's own.
    int declared_length = -1;
};

// The answer count is written in the low byte of its field, so a message holds at most 255
// records.
std::vector<uint8_t> response(const std::vector<Record>& answers) {
    std::vector<uint8_t> out = {0, 0, 0x84, 0, 0, 0, 0, uint8_t(answers.size()), 0, 0, 0, 0};
    for(const Record& r : answers) {
        put_name(out, r.owner);
        // A declared length lets a record lie: 40 with 4 bytes of data points past the end of the
        // message.
        const uint16_t length = r.declared_length >= 0 ? uint16_t(r.declared_length) : uint16_t(r.rdata.size());
        const uint8_t fixed[] = {
            uint8_t(r.type >> 8), uint8_t(r.type), uint8_t(r.klass >> 8), uint8_t(r.klass), 0, 0, 0, 120,
            uint8_t(length >> 8), uint8_t(length)};
        out.insert(out.end(), std::begin(fixed), std::end(fixed));
        out.insert(out.end(), r.rdata.begin(), r.rdata.end());
    }
    return out;
}

class MdnsResponder : public testing::Test {
  protected:
    // The interface is added once a process; each case starts from a fresh
    // probe of the name.
    void SetUp() override {
        network_test_start();
        // Static because the interface and the responder's state outlive the single fixture
        // object.
        static bool added = false;
        LOCK_TCPIP_CORE();
        if(!added) {
            ip4_addr_t address, mask, gateway;
            IP4_ADDR(&address, OwnAddress[0], OwnAddress[1], OwnAddress[2], OwnAddress[3]);
            IP4_ADDR(&mask, 255, 255, 255, 0);
            IP4_ADDR(&gateway, 0, 0, 0, 0);
            netif_add(&test_netif, &address, &mask, &gateway, nullptr, netif_init_fn, tcpip_input);
            netif_set_up(&test_netif);
            mdns_resp_init();
        }
        // Read before probing is started, so times relative to it are not negative.
        start_ms = rova_get_tick();
        const err_t started =
            added ? mdns_resp_rename_netif(&test_netif, "ovrelta") : mdns_resp_add_netif(&test_netif, "ovrelta");
        added = true;
        UNLOCK_TCPIP_CORE();
        ASSERT_EQ(started, ERR_OK);
        // The first probe waits for a timer and the clock stands still here, so none is missed,
        // while messages of earlier cases are left out.
        first_sent = sent_count();
    }

    uint32_t start_ms = 0;
    size_t first_sent = 0;
};

TEST_F(MdnsResponder, ProbesThenAnnouncesTwiceASecondApartAndAgainOnEveryAnnounce) {
    // Long enough for the whole series and for a stray third announcement to show: the probes go
    // out near 10, 260 and 510 ms, the announcements near 760 and 1760 ms.
    advance(6000);
    std::vector<Sent> out = sent_since(first_sent);
    std::vector<uint32_t> probes, announcements;
    for(const Sent& s : out)
        (s.is_response() ? announcements : probes).push_back(s.at_ms - start_ms);
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[1] - probes[0], 250u);
    EXPECT_EQ(probes[2] - probes[1], 250u);
    ASSERT_EQ(announcements.size(), 2u);
    EXPECT_GE(announcements[0] - probes[2], 250u);
    EXPECT_GE(announcements[1] - announcements[0], 1000u);
    EXPECT_LE(announcements[1] - announcements[0], 1000u + StepMs);

    // An announcement asked for later (the interface up again, a change of
    // records) is a series of its own.
    const size_t before = sent_count();
    const uint32_t asked_ms = rova_get_tick();
    LOCK_TCPIP_CORE();
    mdns_resp_announce(&test_netif);
    UNLOCK_TCPIP_CORE();
    advance(5000);
    out = sent_since(before);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].is_response() && out[1].is_response());
    // The first message leaves inside the mdns_resp_announce call, before the clock moves.
    EXPECT_EQ(out[0].at_ms, asked_ms);
    EXPECT_GE(out[1].at_ms - out[0].at_ms, 1000u);
    EXPECT_LE(out[1].at_ms - out[0].at_ms, 1000u + StepMs);
}

TEST_F(MdnsResponder, OnlyAWholeRecordWithOtherDataTakesTheNameAway) {
    const std::vector<uint8_t> own(std::begin(OwnAddress), std::end(OwnAddress));
    const std::vector<uint8_t> other(std::begin(PeerAddress), std::end(PeerAddress));
    struct Row {
        const char* what;
        std::vector<Record> answers;
        bool conflicts;
    };
    // Class 0x8001 is IN with the cache-flush bit and 1 is IN without it. The rows that expect
    // false each miss one condition of a conflict: a differing address, a complete record, four
    // bytes of data, our name, the class or the type.
    const Row rows[] = {
        {"our own address repeated", {{"ovrelta.local", 1, 0x8001, own}}, false},
        {"our own address, upper case owner", {{"OVRELTA.local", 1, 1, own}}, false},
        {"data running past the message", {{"ovrelta.local", 1, 0x8001, other, 40}}, false},
        {"an address of the wrong size", {{"ovrelta.local", 1, 0x8001, {10, 0, 9, 77, 1, 2}}}, false},
        {"another name", {{"desk.local", 1, 0x8001, other}}, false},
        {"another class", {{"ovrelta.local", 1, 3, other}}, false},
        {"another type", {{"ovrelta.local", 16, 0x8001, {3, 'a', '=', 'b'}}}, false},
        {"a whole record cut short by the next",
         {{"ovrelta.local", 1, 0x8001, own}, {"ovrelta.local", 1, 1, {10, 0}, 4}},
         false},
        {"another address", {{"ovrelta.local", 1, 0x8001, other}}, true},
        {"another address after our own", {{"ovrelta.local", 1, 0x8001, own}, {"Ovrelta.local", 1, 1, other}}, true},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a name probed and announced.
        LOCK_TCPIP_CORE();
        // Also takes back the "-2" that a conflicting row before this one left behind.
        mdns_resp_rename_netif(&test_netif, "ovrelta");
        UNLOCK_TCPIP_CORE();
        // Covers probing and both announcements, so the packet meets a name already in use and no
        // timer is pending.
        advance(3000);
        ASSERT_EQ(hostname(), "ovrelta");
        receive(response(row.answers));
        // The rename set the suffix back to 1, so one conflict gives "-2".
        EXPECT_EQ(hostname(), row.conflicts ? "ovrelta-2" : "ovrelta");
    }
}

} // namespace

// The intervals checked above rely on the clock standing still between calls of advance.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
