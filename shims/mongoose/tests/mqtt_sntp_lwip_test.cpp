// The MQTT and SNTP clients on the device's own network stack (lwIP over
// its loopback interface), each against a small peer served by the same
// manager: the QoS 2 flow to its end, and one SNTP exchange.

#include "mongoose.h"
#include "../mqtt_internal.h"
#include "network/testing/network_test_support.h"
#include "../sntp_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct mg_str s(std::string_view v) {
    return {const_cast<char*>(v.data()), v.size()};
}

// Peer and client share one manager, so a single poll loop drives both ends of a connection and
// the handlers need no locking between them.
class LwipClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        network_test_start();
        mg_mgr_init(&mgr_);
    }
    void TearDown() override {
        mg_mgr_free(&mgr_);
    }

    bool poll_until(const std::function<bool()>& pred) {
        // Gives up after 1000 rounds of 10 ms, about ten seconds at most. A condition that already
        // holds costs no poll, and the final call also sees what the last round changed.
        for(int i = 0; i < 1000 && !pred(); i++)
            mg_mgr_poll(&mgr_, 10);
        return pred();
    }

    mg_mgr mgr_{};
};

// The broker side: answers CONNECT with CONNACK and a QoS 2 PUBLISH, then
// releases the message on PUBREC and notes the client's PUBCOMP.
struct BrokerSide {
    bool got_connect = false;
    bool got_pubcomp = false;
    uint16_t pubcomp_id = 0;
};

void broker_handler(mg_connection* c, int ev, void*) {
    auto* b = static_cast<BrokerSide*>(c->fn_data);
    if(ev != MG_EV_READ) return;
    mg_mqtt_message m{};
    // One read may bring several packets or only part of one. The loop takes whole packets and
    // leaves an unfinished tail in the buffer for the next read.
    while(mg_mqtt_parse(c->recv.buf, c->recv.len, 5, &m) == MQTT_OK) {
        if(m.cmd == MQTT_CMD_CONNECT) {
            b->got_connect = true;
            const uint8_t connack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
            mg_send(c, connack, sizeof(connack));
            mg_mqtt_prop corr{};
            corr.id = MQTT_PROP_CORRELATION_DATA;
            corr.val = s("c-9");
            mg_mqtt_opts o{};
            o.topic = s("sessions/s/down/v1/http-request");
            o.message = s("GET /api/v1/status HTTP/1.1\r\n\r\n");
            o.qos = 2;
            o.props = &corr;
            o.num_props = 1;
            auto p = mqtt_wire::encode_publish(o, 0x0909, 5);
            // Follows the CONNACK directly, so the two may reach the client in one read.
            mg_send(c, p->data(), p->size());
        } else if(m.cmd == MQTT_CMD_PUBREC) {
            auto rel = mqtt_wire::encode_ack(MQTT_CMD_PUBREL, m.id);
            mg_send(c, rel.data(), rel.size());
        } else if(m.cmd == MQTT_CMD_PUBCOMP) {
            b->got_pubcomp = true;
            b->pubcomp_id = m.id;
        }
        // Removed only now, since m points into this buffer. Packets that no branch handles are
        // removed too; otherwise the loop would parse the same one for ever.
        mg_iobuf_del(&c->recv, 0, m.dgram.len);
    }
}

struct ClientSide {
    // Stays -1 until the open event has come, so that 0 can mean accepted.
    int open_code = -1;
    std::string topic, payload, correlation;
    uint8_t qos = 0;
};

void client_handler(mg_connection* c, int ev, void* ev_data) {
    auto* cl = static_cast<ClientSide*>(c->fn_data);
    if(ev == MG_EV_MQTT_OPEN) cl->open_code = *static_cast<int*>(ev_data);
    if(ev != MG_EV_MQTT_MSG) return;
    auto* mm = static_cast<mg_mqtt_message*>(ev_data);
    // The message only points at its text, so the handler copies what the test reads after the
    // event is over.
    cl->topic.assign(mm->topic.buf, mm->topic.len);
    cl->payload.assign(mm->data.buf, mm->data.len);
    cl->qos = mm->qos;
    mg_mqtt_prop p{};
    if(mg_mqtt_next_prop(mm, &p, 0) != 0 && p.id == MQTT_PROP_CORRELATION_DATA) {
        cl->correlation.assign(p.val.buf, p.val.len);
    }
}

TEST_F(LwipClientTest, MqttQosTwoDeliveryCompletesOverTheDeviceStack) {
    BrokerSide broker;
    ASSERT_NE(mg_listen(&mgr_, "tcp://127.0.0.1:18830", broker_handler, &broker), nullptr);
    ClientSide client;
    mg_mqtt_opts opts{};
    opts.client_id = s("ovrelta-0123456789abcdef");
    opts.version = 5;
    opts.keepalive = 600;
    opts.clean = true;
    ASSERT_NE(mg_mqtt_connect(&mgr_, "mqtt://127.0.0.1:18830", &opts, client_handler, &client), nullptr);

    // PUBCOMP ends the sequence PUBLISH, PUBREC, PUBREL, PUBCOMP. client_handler sends nothing
    // itself, so its arrival shows that the client library answered both broker packets.
    ASSERT_TRUE(poll_until([&] { return broker.got_pubcomp; }));
    EXPECT_TRUE(broker.got_connect);
    EXPECT_EQ(broker.pubcomp_id, 0x0909);
    EXPECT_EQ(client.open_code, 0);
    EXPECT_EQ(client.topic, "sessions/s/down/v1/http-request");
    EXPECT_EQ(client.payload, "GET /api/v1/status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.qos, 2);
    EXPECT_EQ(client.correlation, "c-9");
}

// The server side: one reply per request, echoing its transmit timestamp.
void ntp_server_handler(mg_connection* c, int ev, void*) {
    if(ev != MG_EV_READ || c->recv.len != sntp_wire::kPacketSize) return;
    // 0x24 packs version 4 and mode 4, a server reply, and 2 is the stratum; the rest stays zero
    // except for the two timestamps filled in below.
    unsigned char reply[sntp_wire::kPacketSize] = {0x24, 2};
    std::memcpy(reply + sntp_wire::kOriginateOffset, c->recv.buf + sntp_wire::kTransmitOffset, 8);
    const unsigned char transmit[8] = {0xF4, 0x87, 0xD3, 0xA5, 0x80, 0, 0, 0};
    std::memcpy(reply + sntp_wire::kTransmitOffset, transmit, 8);
    mg_send(c, reply, sizeof(reply));
    // Bytes left here would be joined by the next request, and the length check above would then
    // turn it away.
    c->recv.len = 0;
}

struct TimeSide {
    // A list rather than a single value, so that a time reported twice fails the size check.
    std::vector<uint64_t> times;
    bool closed = false;
};

void time_handler(mg_connection* c, int ev, void* ev_data) {
    auto* t = static_cast<TimeSide*>(c->fn_data);
    if(ev == MG_EV_SNTP_TIME) t->times.push_back(*static_cast<uint64_t*>(ev_data));
    if(ev == MG_EV_CLOSE) t->closed = true;
}

TEST_F(LwipClientTest, SntpExchangeOverTheDeviceStack) {
    ASSERT_NE(mg_listen(&mgr_, "udp://127.0.0.1:11230", ntp_server_handler, nullptr), nullptr);
    TimeSide t;
    ASSERT_NE(mg_sntp_connect(&mgr_, "udp://127.0.0.1:11230", time_handler, &t), nullptr);
    // The test never closes the client itself, so this waits for the library to do so after the
    // reply.
    ASSERT_TRUE(poll_until([&] { return t.closed; }));
    ASSERT_EQ(t.times.size(), 1u);
    // The first four timestamp bytes, 0xF487D3A5, are 4102542245 seconds since 1900; less the
    // 2208988800 seconds to 1970 that is 1893553445. The fraction 0x80000000 is half a second,
    // hence the final 500 ms.
    EXPECT_EQ(t.times[0], 1893553445500u);
}

} // namespace
