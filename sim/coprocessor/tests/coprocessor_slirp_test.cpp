// The simulated network as the device sees it on its cable: an ARP request
// is answered, and a connection to a forwarded loopback port carries bytes
// both ways once the device answers slirp's SYN. With `answer_on_input`
// slirp's answers to a device frame reach the sink before input() returns,
// on the thread that gave the frame; without it they come from slirp's own
// thread. Either way what the client sends after the handshake reaches the
// device, which needs the polling thread to wait on the new socket. With
// `queue_when_busy` a frame given while slirp's lock is held is queued
// instead of waited for, and still reaches slirp in order, also when the
// network is torn down. With `look_on_input` the device's SYN-ACK has the
// new socket read on the thread that gave it, and what the client sent
// before it leaves from there.
#include "coprocessor/coprocessor_slirp.h"

#include "../packet_bytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace packet_bytes;

constexpr std::array<uint8_t, 4> Computer = {10, 0, 4, 1};
constexpr std::array<uint8_t, 4> Device = {10, 0, 4, 20};
constexpr std::array<uint8_t, 6> DeviceMac = {0x02, 0x4F, 0x56, 0, 0, 1};
constexpr size_t Ethernet = 14;
constexpr uint8_t Fin = 0x01, Syn = 0x02, Psh = 0x08, Ack = 0x10;
constexpr auto FrameWait = std::chrono::seconds(10);

thread_local bool inside_input = false;

struct Segment {
    uint16_t from_port, to_port;
    uint32_t seq, ack;
    uint8_t flags;
    std::string data;
};

std::optional<Segment> segment_of(const std::vector<uint8_t>& f) {
    if(f.size() < Ethernet + 40 || be16(f.data() + 12) != 0x0800 || f[Ethernet + 9] != 6) return std::nullopt;
    const uint8_t* ip = f.data() + Ethernet;
    const size_t ip_header = size_t(ip[0] & 0x0F) * 4;
    const uint8_t* tcp = ip + ip_header;
    const size_t headers = ip_header + size_t(tcp[12] >> 4) * 4;
    const size_t total = be16(ip + 2);
    return Segment{be16(tcp),     be16(tcp + 2),
                   be32(tcp + 4), be32(tcp + 8),
                   tcp[13],       std::string(reinterpret_cast<const char*>(ip + headers), total - headers)};
}

enum class Sink {
    BySlirpsThread,
    OnInput,
    OnInputNeverWaiting, // answer_on_input and queue_when_busy
    LookingOnInput,      // queue_when_busy and look_on_input, as on Wi-Fi
};

class Network {
  public:
    explicit Network(Sink sink) {
        port_ = hold_port();
        CoprocessorSlirpConfig config;
        config.network = {10, 0, 4, 0};
        config.gateway = Computer;
        config.nameserver = {10, 0, 4, 3};
        config.first_lease = Device;
        config.dhcp = false;
        config.names.clear();
        config.forwards = {{port_, 80}};
        config.answer_on_input = sink == Sink::OnInput || sink == Sink::OnInputNeverWaiting;
        config.queue_when_busy = sink == Sink::OnInputNeverWaiting || sink == Sink::LookingOnInput;
        config.look_on_input = sink == Sink::LookingOnInput;
        slirp_ = std::make_unique<CoprocessorSlirp>(config, [this](std::span<const uint8_t> frame) {
            std::lock_guard lock(mutex_);
            frames_.emplace_back(frame.begin(), frame.end());
            if(inside_input) answered_inside_++;
            arrived_.notify_all();
        });
    }

    ~Network() {
        slirp_.reset();
        if(held_ >= 0) close(held_);
    }

    CoprocessorSlirp& slirp() {
        return *slirp_;
    }

    // Tears slirp down while frames may still wait for it.
    void stop() {
        slirp_.reset();
    }

    uint16_t port() const {
        return port_;
    }

    void input(const std::vector<uint8_t>& frame) {
        inside_input = true;
        slirp_->input(frame);
        inside_input = false;
    }

    // Frames taken from the device while input() ran.
    size_t answered_inside() {
        std::lock_guard lock(mutex_);
        return answered_inside_;
    }

    // The next frame towards the device that `wanted` takes; those before
    // it are passed over.
    std::optional<std::vector<uint8_t>> next(const std::function<bool(const std::vector<uint8_t>&)>& wanted) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + FrameWait;
        for(;;) {
            while(!frames_.empty()) {
                std::vector<uint8_t> frame = std::move(frames_.front());
                frames_.pop_front();
                if(wanted(frame)) return frame;
            }
            if(arrived_.wait_until(lock, deadline) == std::cv_status::timeout && frames_.empty()) return std::nullopt;
        }
    }

    std::optional<Segment> next_segment(const std::function<bool(const Segment&)>& wanted) {
        auto frame = next([&](const std::vector<uint8_t>& f) {
            auto segment = segment_of(f);
            return segment && wanted(*segment);
        });
        if(!frame) return std::nullopt;
        return segment_of(*frame);
    }

  private:
    // Bound with address reuse and never listening, so that no test beside
    // this one is handed the port while slirp's listener binds beside it.
    uint16_t hold_port() {
        held_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(held_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if(bind(held_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
           getsockname(held_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    int held_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<uint8_t>> frames_;
    size_t answered_inside_ = 0;
    std::unique_ptr<CoprocessorSlirp> slirp_;
};

std::vector<uint8_t> arp_request_for_computer() {
    std::vector<uint8_t> f(42, 0);
    std::fill_n(f.begin(), 6, 0xFF);
    std::copy(DeviceMac.begin(), DeviceMac.end(), f.begin() + 6);
    const uint8_t header[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    std::copy(std::begin(header), std::end(header), f.begin() + 12);
    std::copy(DeviceMac.begin(), DeviceMac.end(), f.begin() + 22);
    std::copy(Device.begin(), Device.end(), f.begin() + 28);
    std::copy(Computer.begin(), Computer.end(), f.begin() + 38);
    return f;
}

bool is_arp_reply(const std::vector<uint8_t>& f) {
    return f.size() >= 42 && be16(f.data() + 12) == 0x0806 && be16(f.data() + 20) == 2 &&
           std::equal(Computer.begin(), Computer.end(), f.begin() + 28);
}

// An IPv4 packet from the device to the computer, its header filled in
// with a right checksum and `length` bytes after it left for the caller.
std::vector<uint8_t> ipv4_from_device(uint8_t protocol, size_t length) {
    std::vector<uint8_t> f(Ethernet + 20 + length, 0);
    std::fill_n(f.begin(), 6, 0x52); // slirp does not look at its own MAC
    std::copy(DeviceMac.begin(), DeviceMac.end(), f.begin() + 6);
    put16(f.data() + 12, 0x0800);
    uint8_t* ip = f.data() + Ethernet;
    ip[0] = 0x45;
    put16(ip + 2, uint16_t(20 + length));
    ip[8] = 64;
    ip[9] = protocol;
    std::copy(Device.begin(), Device.end(), ip + 12);
    std::copy(Computer.begin(), Computer.end(), ip + 16);
    put16(ip + 10, folded(word_sum(ip, 20)));
    return f;
}

// A segment from the device's port 80 with right checksums.
std::vector<uint8_t> from_device(const Segment& s) {
    std::vector<uint8_t> f = ipv4_from_device(6, 20 + s.data.size());
    uint8_t* ip = f.data() + Ethernet;
    uint8_t* tcp = ip + 20;
    put16(tcp, s.from_port);
    put16(tcp + 2, s.to_port);
    put32(tcp + 4, s.seq);
    put32(tcp + 8, s.ack);
    tcp[12] = 5 << 4;
    tcp[13] = s.flags;
    put16(tcp + 14, 0xFFFF);
    std::copy(s.data.begin(), s.data.end(), tcp + 20);
    const uint32_t pseudo = word_sum(ip + 12, 8) + 6 + uint32_t(20 + s.data.size());
    put16(tcp + 16, folded(word_sum(tcp, 20 + s.data.size(), pseudo)));
    return f;
}

// A datagram from the device's port 5000 to the computer's `port`, which
// slirp sends on from its own socket to the host's loopback.
std::vector<uint8_t> udp_from_device(uint16_t port, const std::string& data) {
    std::vector<uint8_t> f = ipv4_from_device(17, 8 + data.size());
    uint8_t* udp = f.data() + Ethernet + 20;
    put16(udp, 5000);
    put16(udp + 2, port);
    put16(udp + 4, uint16_t(8 + data.size())); // no checksum, as IPv4 allows
    std::copy(data.begin(), data.end(), udp + 8);
    return f;
}

bool is_udp_to_device(const std::vector<uint8_t>& f, const std::string& data) {
    return f.size() >= Ethernet + 28 + data.size() && be16(f.data() + 12) == 0x0800 && f[Ethernet + 9] == 17 &&
           be16(f.data() + Ethernet + 22) == 5000 &&
           std::string(reinterpret_cast<const char*>(f.data() + Ethernet + 28), data.size()) == data;
}

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    return fd;
}

// A forwarded connection from a host client, answered by the device.
struct Connection {
    int client = -1;
    uint16_t port = 0; // the network's end towards the device
    uint32_t ours = 1000;
    uint32_t theirs = 0;

    ~Connection() {
        if(client >= 0) close(client);
    }
};

// slirp learns the device's address from its ARP request; then a client
// connects and the device takes slirp's SYN.
void open_connection(Network& network, Connection& connection) {
    network.input(arp_request_for_computer());
    ASSERT_TRUE(network.next(is_arp_reply));
    connection.client = connect_to(network.port());
    ASSERT_GE(connection.client, 0);
    auto syn = network.next_segment([](const Segment& s) { return s.to_port == 80 && (s.flags & (Syn | Ack)) == Syn; });
    ASSERT_TRUE(syn);
    connection.port = syn->from_port;
    connection.theirs = syn->seq + 1;
    network.input(from_device({80, connection.port, connection.ours, connection.theirs, Syn | Ack, ""}));
    connection.ours++;
}

// The client's bytes until `size` came or the connection ended.
std::string receive(int client, size_t size) {
    std::string got;
    char buffer[256];
    while(got.size() < size) {
        const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
        if(n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

class CoprocessorSlirpTest : public testing::TestWithParam<Sink> {};

TEST_P(CoprocessorSlirpTest, AnswersTheDevicesArpRequest) {
    Network network(GetParam());
    network.input(arp_request_for_computer());
    EXPECT_TRUE(network.next(is_arp_reply));
    // A frame that found the lock taken is answered by slirp's thread.
    if(GetParam() == Sink::BySlirpsThread || GetParam() == Sink::OnInput) {
        EXPECT_EQ(network.answered_inside(), GetParam() == Sink::OnInput ? 1u : 0u);
    }
}

TEST_P(CoprocessorSlirpTest, ForwardedConnectionCarriesBytesBothWays) {
    Network network(GetParam());
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(open_connection(network, connection));
    const int client = connection.client;
    const uint16_t port = connection.port;
    uint32_t ours = connection.ours;

    ASSERT_EQ(send(client, "hello", 5, 0), 5);
    auto request = network.next_segment([](const Segment& s) { return !s.data.empty(); });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->data, "hello");
    EXPECT_EQ(request->ack, ours);
    const uint32_t theirs = request->seq + 5;

    network.input(from_device({80, port, ours, theirs, Psh | Ack, "world"}));
    ours += 5;
    char reply[16] = {};
    ASSERT_EQ(recv(client, reply, sizeof(reply), 0), 5);
    EXPECT_EQ(std::string(reply, 5), "world");
    EXPECT_TRUE(network.next_segment([&](const Segment& s) { return s.ack == ours; }));

    close(client);
    connection.client = -1;
    auto fin = network.next_segment([](const Segment& s) { return s.flags & Fin; });
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->seq, theirs);
}

// The host's answer to the device's first datagram, sent before slirp's
// thread looked at anything: the socket slirp opened for it must still be
// there when the answer comes.
TEST_P(CoprocessorSlirpTest, FirstDatagramFromTheDeviceGetsItsAnswer) {
    const int host = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(host, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(host, reinterpret_cast<sockaddr*>(&address), &size), 0);
    timeval wait{10, 0};
    setsockopt(host, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

    Network network(GetParam());
    network.input(arp_request_for_computer());
    network.input(udp_from_device(ntohs(address.sin_port), "what time"));
    char buffer[64];
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    const ssize_t got = recvfrom(host, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    ASSERT_EQ(got, 9);
    // Later than slirp's thread would look on its own, were it not woken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sendto(host, "noon", 4, 0, reinterpret_cast<sockaddr*>(&from), from_size), 4);
    EXPECT_TRUE(network.next([](const std::vector<uint8_t>& f) { return is_udp_to_device(f, "noon"); }));
    close(host);
}

// A client that sends at once, before the device took slirp's SYN (as a
// browser does): its request reaches the device with slirp's
// acknowledgement of the SYN-ACK, and what the client sends and does later
// still reaches it, so slirp's thread waits on the new socket however the
// request was read.
TEST_P(CoprocessorSlirpTest, RequestSentBeforeTheHandshakeReachesTheDevice) {
    Network network(GetParam());
    network.input(arp_request_for_computer());
    ASSERT_TRUE(network.next(is_arp_reply));
    Connection connection;
    connection.client = connect_to(network.port());
    ASSERT_GE(connection.client, 0);
    ASSERT_EQ(send(connection.client, "early", 5, 0), 5);
    auto syn = network.next_segment([](const Segment& s) { return s.to_port == 80 && (s.flags & (Syn | Ack)) == Syn; });
    ASSERT_TRUE(syn);
    const uint16_t port = syn->from_port;
    const uint32_t theirs = syn->seq + 1;
    const uint32_t ours = connection.ours + 1;
    network.input(from_device({80, port, connection.ours, theirs, Syn | Ack, ""}));

    auto request = network.next_segment([](const Segment& s) { return !s.data.empty(); });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->data, "early");
    EXPECT_EQ(request->seq, theirs);
    EXPECT_EQ(request->ack, ours);
    network.input(from_device({80, port, ours, theirs + 5, Ack, ""}));

    ASSERT_EQ(send(connection.client, "later", 5, 0), 5);
    auto more = network.next_segment([](const Segment& s) { return !s.data.empty(); });
    ASSERT_TRUE(more);
    EXPECT_EQ(more->data, "later");
    EXPECT_EQ(more->seq, theirs + 5);
    close(connection.client);
    connection.client = -1;
    auto fin = network.next_segment([](const Segment& s) { return s.flags & Fin; });
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->seq, theirs + 10);
}

INSTANTIATE_TEST_SUITE_P(Sinks, CoprocessorSlirpTest,
                         testing::Values(Sink::BySlirpsThread, Sink::OnInput, Sink::OnInputNeverWaiting,
                                         Sink::LookingOnInput),
                         [](const testing::TestParamInfo<Sink>& info) {
                             switch(info.param) {
                             case Sink::BySlirpsThread:
                                 return "AnsweredBySlirpsThread";
                             case Sink::OnInput:
                                 return "AnsweredOnInput";
                             case Sink::OnInputNeverWaiting:
                                 return "AnsweredOnInputNeverWaiting";
                             case Sink::LookingOnInput:
                                 break;
                             }
                             return "LookingOnInput";
                         });

// Gives the frames on a thread of their own, as the co-processor's
// receiver does; true once input() returned for all of them.
bool give_while_held(CoprocessorSlirp& slirp, const std::vector<std::vector<uint8_t>>& frames) {
    auto given = std::async(std::launch::async, [&] {
        for(const auto& frame : frames)
            slirp.input(frame);
    });
    return given.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// The device's data frames, given while slirp's thread holds its lock: the
// second repeats the first's sequence with other bytes, so that slirp keeps
// whichever came first and drops the other.
std::vector<std::vector<uint8_t>> replies(const Connection& c) {
    return {from_device({80, c.port, c.ours, c.theirs, Psh | Ack, "first"}),
            from_device({80, c.port, c.ours, c.theirs, Psh | Ack, "other"}),
            from_device({80, c.port, c.ours + 5, c.theirs, Psh | Ack, " reply"})};
}

TEST(CoprocessorSlirpQueue, FramesGivenWhileTheLockIsHeldReachSlirpInOrder) {
    Network network(Sink::OnInputNeverWaiting);
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(open_connection(network, connection));
    {
        auto held = network.slirp().hold_for_test();
        ASSERT_TRUE(give_while_held(network.slirp(), replies(connection)));
        char byte;
        EXPECT_EQ(recv(connection.client, &byte, 1, MSG_DONTWAIT), -1) << "slirp took a frame past its lock";
    }
    EXPECT_EQ(receive(connection.client, 11), "first reply");
    // slirp's thread sends the acknowledgement the device's thread did not wait for.
    EXPECT_TRUE(network.next_segment([&](const Segment& s) { return s.ack == connection.ours + 11; }));
    // The next frame's input() finds the lock free and goes in at once.
    network.input(from_device({80, connection.port, connection.ours + 11, connection.theirs, Psh | Ack, "!"}));
    EXPECT_EQ(receive(connection.client, 1), "!");
}

TEST(CoprocessorSlirpQueue, FramesStillQueuedAtTeardownReachTheClient) {
    // The teardown waits for the lock before the frames come, so that it
    // mostly takes the lock before slirp's thread, which then stops
    // without them. Whichever comes first, the frames reach slirp before
    // its sockets close; a few rounds make sure the teardown came first in
    // some.
    for(int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        Network network(Sink::OnInputNeverWaiting);
        Connection connection;
        ASSERT_NO_FATAL_FAILURE(open_connection(network, connection));
        std::future<void> stopped;
        {
            CoprocessorSlirp& slirp = network.slirp();
            auto held = slirp.hold_for_test();
            stopped = std::async(std::launch::async, [&] { network.stop(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(give_while_held(slirp, replies(connection)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stopped.wait();
        EXPECT_EQ(receive(connection.client, 11), "first reply");
    }
}

} // namespace
