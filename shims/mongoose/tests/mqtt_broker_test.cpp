// The MQTT 5 client against a real Mosquitto 2 broker on the loopback
// interface: sessions, the QoS 1 and 2 flows both ways, the request/response
// properties, the will, and a refused login.

#include "mongoose/testing/mqtt_client_recorder.h"
#include "mongoose/testing/mqtt_sntp_peers.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using mqtt_test::Recorder;
using mqtt_test::s;

// Skips the test, rather than failing it, where mosquitto did not start. GTEST_SKIP returns from
// the enclosing function, so the macro belongs directly in a test body, ahead of the first use of
// the broker.
#define REQUIRE_BROKER(b)                                                                                              \
    do {                                                                                                               \
        if(!(b).up()) GTEST_SKIP() << "mosquitto did not start";                                                       \
    } while(0)

// Opens an MQTT 5 session and waits for its CONNACK.
bool open_session(Recorder& r, const peers::Broker& b, mg_mqtt_opts opts) {
    if(r.connect(b.url(), opts) == nullptr) return false;
    // The wait also ends on a close, so a connection that dies before its CONNACK does not run to
    // the timeout. A refusal such as 0x87 ends the wait too, but still gives false.
    return r.poll_until([&] { return r.open_code >= 0 || r.closed; }) && r.open_code == 0;
}

TEST(MqttBrokerTest, PublishedPropertiesReachAThirdPartySubscriber) {
    peers::Broker broker;
    REQUIRE_BROKER(broker);
    Recorder dev;
    ASSERT_TRUE(open_session(dev, broker, mqtt_test::v5_opts("dev-props")));

    // mosquitto_sub decodes our PUBLISH on its own and prints its fields.
    std::string sub = "timeout 10 mosquitto_sub -V mqttv5 -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                      " -t 'sessions/+/up/v1/#' -q 1 -C 1 -F '%t|%q|%E|%R|%D|%p'";
    peers::CommandResult result;
    // The command blocks until mosquitto_sub has its one message or times out, so it gets its own
    // thread while this one keeps polling the client. The string and the result are declared
    // before the thread: should an assertion leave the test early, the jthread joins before they
    // are destroyed.
    std::jthread reader([&] { result = peers::run_command(sub); });
    // The message is not retained, so it would be lost if it were published before the broker had
    // the subscription. The filter's appearance in the log is the sign that it has.
    ASSERT_TRUE(peers::wait_until([&] { return broker.log().find("sessions/+/up/v1/#") != std::string::npos; }));

    mg_mqtt_prop props[3]{};
    props[0].id = MQTT_PROP_MESSAGE_EXPIRY_INTERVAL;
    props[0].iv = 45;
    props[1].id = MQTT_PROP_RESPONSE_TOPIC;
    props[1].val = s("sessions/s1/down/v1/resp");
    props[2].id = MQTT_PROP_CORRELATION_DATA;
    props[2].val = s("corr-7");
    mg_mqtt_opts pub{};
    pub.topic = s("sessions/s1/up/v1/state");
    pub.message = s("{\"name\":\"desk\"}");
    pub.qos = 1;
    pub.props = props;
    pub.num_props = 3;
    uint16_t id = mg_mqtt_pub(dev.conn(), &pub);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(dev.poll_until([&] { return dev.has_command(MQTT_CMD_PUBACK, id); }));
    reader.join();
    ASSERT_TRUE(result.ok) << broker.log();
    EXPECT_EQ(result.output, "sessions/s1/up/v1/state|1|45|sessions/s1/down/v1/resp|corr-7|{\"name\":\"desk\"}\n");
}

// The client subscribes to the topics it publishes on, so each message makes two separate flows on
// one connection: out to the broker, then back as a delivery. That gives 24 deliveries in all.
TEST(MqttBrokerTest, QosOneAndTwoFlowsCompleteBothWays) {
    // With a Receive Maximum of 5 the broker keeps at most five deliveries to
    // us unfinished: were our PUBACK or PUBREC/PUBCOMP missing, it would stall
    // after five messages.
    peers::Broker broker;
    REQUIRE_BROKER(broker);
    Recorder dev;
    mg_mqtt_prop receive_max{};
    receive_max.id = MQTT_PROP_RECEIVE_MAXIMUM;
    receive_max.iv = 5;
    mg_mqtt_opts opts = mqtt_test::v5_opts("dev-qos");
    opts.props = &receive_max;
    opts.num_props = 1;
    ASSERT_TRUE(open_session(dev, broker, opts));
    ASSERT_EQ(dev.subscribe("loop/#", 2), 2); // granted QoS 2

    constexpr int kCount = 12;
    std::set<uint16_t> ids;
    for(uint8_t qos : {1, 2}) {
        for(int i = 0; i < kCount; i++) {
            std::string payload = "q" + std::to_string(qos) + "-" + std::to_string(i);
            mg_mqtt_prop corr{};
            corr.id = MQTT_PROP_CORRELATION_DATA;
            // The correlation data repeats the payload, for example q2-7 in both, so the check
            // after the loop can tell that property and message stayed together without relying on
            // delivery order.
            corr.val = s(payload);
            mg_mqtt_opts pub{};
            pub.topic = s(qos == 1 ? "loop/one" : "loop/two");
            pub.message = s(payload);
            pub.qos = qos;
            pub.props = &corr;
            pub.num_props = 1;
            uint16_t id = mg_mqtt_pub(dev.conn(), &pub);
            ids.insert(id);
            // Our own flow: PUBACK for QoS 1; PUBREC, our PUBREL, then PUBCOMP for 2.
            ASSERT_TRUE(dev.poll_until([&] {
                return dev.has_command(qos == 1 ? MQTT_CMD_PUBACK : MQTT_CMD_PUBCOMP, id);
            })) << payload
                << "\n"
                << broker.log();
        }
    }
    // Each publish finishes its flow before the next begins, so MQTT itself would let an id be
    // used again. The test asks for more, so that an earlier acknowledgement cannot stand in for a
    // later one.
    ASSERT_EQ(ids.size(), 2u * kCount) << "packet ids must differ";
    ASSERT_TRUE(dev.poll_until([&] { return dev.messages.size() == 2u * kCount; }))
        << dev.messages.size() << " delivered\n"
        << broker.log();
    for(const auto& m : dev.messages) {
        EXPECT_EQ(m.correlation, m.payload);
        // A broker delivers at the lower of the published and the granted QoS; with 2 granted, the
        // published value comes back unchanged.
        EXPECT_EQ(m.qos, m.topic == "loop/one" ? 1 : 2);
    }
    // Each QoS 2 delivery to us was released by the broker after our PUBREC.
    EXPECT_TRUE(dev.poll_until([&] { return dev.count_commands(MQTT_CMD_PUBREL) == kCount; }));
}

TEST(MqttBrokerTest, BrokerDeliversToUsAtQosTwoWithItsProperties) {
    peers::Broker broker;
    REQUIRE_BROKER(broker);
    Recorder dev;
    ASSERT_TRUE(open_session(dev, broker, mqtt_test::v5_opts("dev-in")));
    ASSERT_EQ(dev.subscribe("sessions/s1/down/v1/#", 2), 2);

    std::string pub = "timeout 10 mosquitto_pub -V mqttv5 -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                      " -t sessions/s1/down/v1/http-request -q 2 -m 'GET / HTTP/1.1' "
                      "-D publish message-expiry-interval 30 "
                      "-D publish response-topic sessions/s1/up/v1/r1 "
                      "-D publish correlation-data abc";
    // The client is not polled while this runs. The command can still finish, because the QoS 2
    // handshake of mosquitto_pub is with the broker alone.
    ASSERT_TRUE(peers::run_command(pub).ok);
    ASSERT_TRUE(dev.poll_until([&] { return !dev.messages.empty(); }));
    const auto& m = dev.messages.front();
    EXPECT_EQ(m.topic, "sessions/s1/down/v1/http-request");
    EXPECT_EQ(m.payload, "GET / HTTP/1.1");
    EXPECT_EQ(m.qos, 2);
    EXPECT_TRUE(m.has_expiry);
    // The broker takes the time a message waited with it off the expiry, so 30 may arrive a little
    // smaller; the range allows five seconds for that.
    EXPECT_LE(m.expiry, 30u);
    EXPECT_GE(m.expiry, 25u);
    EXPECT_EQ(m.response_topic, "sessions/s1/up/v1/r1");
    EXPECT_EQ(m.correlation, "abc");
    // The broker released it (PUBREL) after our PUBREC; our PUBCOMP ends it.
    EXPECT_TRUE(dev.poll_until([&] { return dev.has_command(MQTT_CMD_PUBREL, m.id); }));
}

TEST(MqttBrokerTest, WillIsPublishedWhenTheLinkIsLostButNotAfterDisconnect) {
    peers::Broker broker;
    REQUIRE_BROKER(broker);
    Recorder watcher;
    ASSERT_TRUE(open_session(watcher, broker, mqtt_test::v5_opts("watcher")));
    ASSERT_EQ(watcher.subscribe("devices/+/up/v1/presence", 1), 1);

    mg_mqtt_prop will_delay{};
    will_delay.id = MQTT_PROP_WILL_DELAY_INTERVAL;
    will_delay.iv = 0;
    // In CONNECT options the topic, message and QoS describe the will, not a publish. The returned
    // struct keeps the address of will_delay, which is why that variable lives outside the lambda.
    auto device_opts = [&](std::string_view id, std::string_view topic) {
        mg_mqtt_opts o = mqtt_test::v5_opts(id);
        o.user = s("Ovrelta device 0123");
        o.topic = s(topic);
        o.message = s("{\"status\":\"offline\"}");
        o.qos = 1;
        o.will_props = &will_delay;
        o.num_will_props = 1;
        return o;
    };

    {
        Recorder polite;
        ASSERT_TRUE(open_session(polite, broker, device_opts("polite", "devices/polite/up/v1/presence")));
        mg_mqtt_disconnect(polite.conn(), nullptr);
        // Draining lets the queued DISCONNECT go out before the socket closes. Closing at once
        // could drop it, and the broker would then publish this will too.
        polite.conn()->is_draining = 1;
        ASSERT_TRUE(polite.poll_until([&] { return polite.closed; }));
    }
    {
        Recorder lost;
        ASSERT_TRUE(open_session(lost, broker, device_opts("lost", "devices/lost/up/v1/presence")));
        lost.conn()->is_closing = 1; // the socket goes away without DISCONNECT
        ASSERT_TRUE(lost.poll_until([&] { return lost.closed; }));
    }
    ASSERT_TRUE(watcher.poll_until([&] { return !watcher.messages.empty(); }));
    // The polite session ended first, but a will sent for it could still arrive after the expected
    // one. Polling on gives such a second message time to show before the count is checked.
    watcher.poll_for(std::chrono::milliseconds(200));
    ASSERT_EQ(watcher.messages.size(), 1u);
    EXPECT_EQ(watcher.messages[0].topic, "devices/lost/up/v1/presence");
    EXPECT_EQ(watcher.messages[0].payload, "{\"status\":\"offline\"}");
    EXPECT_EQ(watcher.messages[0].qos, 1);
}

TEST(MqttBrokerTest, PingIsAnsweredAndARefusedLoginReportsItsCodeAndCloses) {
    peers::Broker open_broker;
    REQUIRE_BROKER(open_broker);
    Recorder dev;
    ASSERT_TRUE(open_session(dev, open_broker, mqtt_test::v5_opts("dev-ping")));
    mg_mqtt_ping(dev.conn());
    EXPECT_TRUE(dev.poll_until([&] { return dev.count_commands(MQTT_CMD_PINGRESP) == 1; }));

    peers::Broker closed_broker("allow_anonymous false\n");
    REQUIRE_BROKER(closed_broker);
    Recorder refused;
    // open_session would stop as soon as the code arrived; connecting by hand lets the test wait
    // for the close and then read the code. A non-null connection says only that the attempt
    // began, since the refusal comes later, in the CONNACK.
    ASSERT_NE(refused.connect(closed_broker.url(), mqtt_test::v5_opts("dev-refused")), nullptr);
    ASSERT_TRUE(refused.poll_until([&] { return refused.closed; }));
    EXPECT_EQ(refused.open_code, 0x87); // not authorized
}

} // namespace
