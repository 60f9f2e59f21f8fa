// The MQTT client against a scripted peer: the broker's bytes arrive in odd
// pieces, and what the client answers is checked byte for byte. Covers what
// a real broker never does (PINGREQ to a client, a broken stream).

#include "mongoose/testing/mqtt_client_recorder.h"
#include "../mqtt_internal.h"
#include "mongoose/testing/mqtt_sntp_peers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;
using mqtt_test::Recorder;
using mqtt_test::s;

// A one-connection TCP peer on loopback, driven from the test's thread.
class ScriptedPeer {
  public:
    ScriptedPeer() {
        listener_ = peers::bind_loopback(SOCK_STREAM, &port_);
        listen(listener_, 1);
        fcntl(listener_, F_SETFL, O_NONBLOCK);
    }
    ~ScriptedPeer() {
        if(conn_ >= 0) close(conn_);
        close(listener_);
    }

    std::string url() const {
        return "mqtt://127.0.0.1:" + std::to_string(port_);
    }

    // Accepts and reads what the client sent so far (non-blocking).
    void pump() {
        if(conn_ < 0) {
            conn_ = accept(listener_, nullptr, nullptr);
            if(conn_ >= 0) fcntl(conn_, F_SETFL, O_NONBLOCK);
        }
        if(conn_ < 0) return;
        uint8_t buf[1024];
        ssize_t n = 0;
        while((n = recv(conn_, buf, sizeof(buf), 0)) > 0)
            in.insert(in.end(), buf, buf + n);
        if(n == 0) peer_closed = true;
    }
    bool connected() const {
        return conn_ >= 0;
    }
    void send_bytes(const Bytes& b) {
        ASSERT_EQ(::send(conn_, b.data(), b.size(), 0), ssize_t(b.size()));
    }

    Bytes in;
    bool peer_closed = false;

  private:
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

// Polls the client and the peer together until pred holds.
bool run_until(Recorder& r, ScriptedPeer& peer, const std::function<bool()>& pred) {
    return r.poll_until([&] {
        peer.pump();
        return pred();
    });
}

// The whole packets in a byte stream, one vector each.
std::vector<Bytes> split_packets(const Bytes& stream, uint8_t version) {
    std::vector<Bytes> out;
    size_t ofs = 0;
    mg_mqtt_message m{};
    while(ofs < stream.size() && mg_mqtt_parse(stream.data() + ofs, stream.size() - ofs, version, &m) == MQTT_OK) {
        out.emplace_back(stream.begin() + ofs, stream.begin() + ofs + m.dgram.len);
        ofs += m.dgram.len;
    }
    return out;
}

Bytes publish(uint8_t qos, uint16_t id, std::string_view topic, std::string_view payload) {
    mg_mqtt_prop expiry{};
    expiry.id = MQTT_PROP_MESSAGE_EXPIRY_INTERVAL;
    expiry.iv = 60;
    mg_mqtt_opts o{};
    o.topic = s(topic);
    o.message = s(payload);
    o.qos = qos;
    o.props = &expiry;
    o.num_props = 1;
    return *mqtt_wire::encode_publish(o, id, 5);
}

// Connects to the peer and takes the CONNECT off the stream.
void start_session(Recorder& dev, ScriptedPeer& peer) {
    ASSERT_NE(dev.connect(peer.url(), mqtt_test::v5_opts("scripted")), nullptr);
    ASSERT_TRUE(run_until(dev, peer, [&] { return !split_packets(peer.in, 5).empty(); }));
    auto packets = split_packets(peer.in, 5);
    EXPECT_EQ(packets[0][0], 0x10);
    peer.in.erase(peer.in.begin(), peer.in.begin() + packets[0].size());
}

// The Maximum Packet Size properties of the CONNECT a session sends.
std::vector<uint32_t> connect_packet_sizes(const mg_mqtt_opts& opts) {
    ScriptedPeer peer;
    Recorder dev;
    EXPECT_NE(dev.connect(peer.url(), opts), nullptr);
    EXPECT_TRUE(run_until(dev, peer, [&] { return !split_packets(peer.in, 5).empty(); }));
    const Bytes connect = split_packets(peer.in, 5).at(0);
    // Fixed header (two bytes here), "MQTT", level, flags, keep-alive, then
    // the property block of a version 5 CONNECT.
    std::vector<uint32_t> sizes;
    if(connect[8] != 5) return sizes;
    const size_t end = 13 + connect[12];
    for(size_t at = 13; at < end;) {
        const uint8_t id = connect[at++];
        if(id != MQTT_PROP_MAXIMUM_PACKET_SIZE && id != MQTT_PROP_RECEIVE_MAXIMUM) {
            ADD_FAILURE() << "unexpected property " << int(id);
            break;
        }
        if(id == MQTT_PROP_RECEIVE_MAXIMUM) {
            at += 2;
            continue;
        }
        sizes.push_back(uint32_t(connect[at]) << 24 | uint32_t(connect[at + 1]) << 16 | uint32_t(connect[at + 2]) << 8 |
                        connect[at + 3]);
        at += 4;
    }
    return sizes;
}

TEST(MqttStreamTest, AVersionFiveSessionTellsTheLargestPacketItsBufferTakes) {
    // Otherwise a broker would send a larger message, and the full buffer
    // would end the session.
    EXPECT_EQ(connect_packet_sizes(mqtt_test::v5_opts("sizes")),
              std::vector<uint32_t>{mqtt_wire::kMaxReceivedPacketSize});
    // A caller's own limit and other properties stay as they are.
    mg_mqtt_prop props[2]{};
    props[0].id = MQTT_PROP_RECEIVE_MAXIMUM;
    props[0].iv = 5;
    props[1].id = MQTT_PROP_MAXIMUM_PACKET_SIZE;
    props[1].iv = 4096;
    mg_mqtt_opts own = mqtt_test::v5_opts("own");
    own.props = props;
    own.num_props = 2;
    EXPECT_EQ(connect_packet_sizes(own), std::vector<uint32_t>{4096});
    // MQTT 3.1.1 has no properties.
    mg_mqtt_opts v4 = mqtt_test::v5_opts("v4");
    v4.version = 4;
    EXPECT_TRUE(connect_packet_sizes(v4).empty());
}

TEST(MqttStreamTest, BrokerPacketsInPiecesGetTheirAnswersAndEventsInOrder) {
    ScriptedPeer peer;
    Recorder dev;
    start_session(dev, peer);

    Bytes script;
    for(const Bytes& p : {Bytes{0x20, 0x03, 0x00, 0x00, 0x00},            // CONNACK
                          publish(1, 0x0101, "d/one", "first"),           // wants PUBACK
                          publish(2, 0x0202, "d/two", "second"),          // wants PUBREC
                          mqtt_wire::encode_ack(MQTT_CMD_PUBREL, 0x0202), // wants PUBCOMP
                          mqtt_wire::encode_header(MQTT_CMD_PINGREQ, 0, 0)}) {
        script.insert(script.end(), p.begin(), p.end());
    }
    // Odd pieces: packets and even length bytes split across reads.
    for(size_t ofs = 0; ofs < script.size(); ofs += 3) {
        peer.send_bytes(Bytes(script.begin() + ofs, script.begin() + std::min(ofs + 3, script.size())));
        dev.poll_for(std::chrono::milliseconds(5));
    }
    const Bytes expected_answers{0x40, 0x02, 0x01, 0x01, // PUBACK
                                 0x50, 0x02, 0x02, 0x02, // PUBREC
                                 0x70, 0x02, 0x02, 0x02, // PUBCOMP
                                 0xD0, 0x00};            // PINGRESP, from the handler
    ASSERT_TRUE(run_until(dev, peer, [&] { return peer.in.size() >= expected_answers.size(); }));
    EXPECT_EQ(peer.in, expected_answers);

    EXPECT_EQ(dev.open_code, 0);
    ASSERT_EQ(dev.messages.size(), 2u);
    EXPECT_EQ(dev.messages[0].payload, "first");
    EXPECT_EQ(dev.messages[0].expiry, 60u);
    EXPECT_EQ(dev.messages[1].qos, 2);

    // Each packet: its own event first (OPEN, MSG), then MQTT_CMD.
    std::vector<int> mqtt_events;
    std::copy_if(dev.events.begin(), dev.events.end(), std::back_inserter(mqtt_events),
                 [](int ev) { return ev == MG_EV_MQTT_OPEN || ev == MG_EV_MQTT_MSG || ev == MG_EV_MQTT_CMD; });
    const std::vector<int> expected_events{MG_EV_MQTT_OPEN, MG_EV_MQTT_CMD, MG_EV_MQTT_MSG, MG_EV_MQTT_CMD,
                                           MG_EV_MQTT_MSG,  MG_EV_MQTT_CMD, MG_EV_MQTT_CMD, MG_EV_MQTT_CMD};
    EXPECT_EQ(mqtt_events, expected_events);
}

TEST(MqttStreamTest, BrokenStreamIsAnErrorAndNothingAfterItIsDelivered) {
    ScriptedPeer peer;
    Recorder dev;
    start_session(dev, peer);
    Bytes script{0x20, 0x03, 0x00, 0x00, 0x00};
    // A PUBLISH whose topic length runs past its packet, then a good one.
    for(const Bytes& p : {Bytes{0x30, 0x04, 0x00, 0x09, 'a', 0x00}, publish(0, 0, "d/x", "late")}) {
        script.insert(script.end(), p.begin(), p.end());
    }
    peer.send_bytes(script);
    ASSERT_TRUE(run_until(dev, peer, [&] { return dev.closed; }));
    ASSERT_EQ(dev.errors.size(), 1u);
    EXPECT_NE(dev.errors[0].find("MQTT"), std::string::npos);
    EXPECT_TRUE(dev.messages.empty());
}

TEST(MqttStreamTest, RefusedConnackClosesTheConnectionOnOurSide) {
    ScriptedPeer peer;
    Recorder dev;
    start_session(dev, peer);
    peer.send_bytes({0x20, 0x03, 0x00, 0x86, 0x00}); // bad user name or password
    // The peer keeps its end open; the client ends the session itself.
    ASSERT_TRUE(run_until(dev, peer, [&] { return dev.closed; }));
    EXPECT_EQ(dev.open_code, 0x86);
    EXPECT_TRUE(run_until(dev, peer, [&] { return peer.peer_closed; }));
}

} // namespace
