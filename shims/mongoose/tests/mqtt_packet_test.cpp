// The MQTT client's packets byte for byte, and the parser's handling of
// partial and damaged input from a broker.

#include "mongoose.h"
#include "../mqtt_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Wraps text without copying it: the result points into the caller's storage, which must outlive
// its use, as long_topic and payload do below. The cast is there because the struct takes a
// non-const pointer.
struct mg_str s(std::string_view v) {
    return {const_cast<char*>(v.data()), v.size()};
}

std::string_view view(struct mg_str v) {
    return {v.buf, v.len};
}

Bytes bytes(std::string_view v) {
    return Bytes(v.begin(), v.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for(const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MqttPacketTest, ConnectCarriesWillWithItsPropertiesAndCredentials) {
    mg_mqtt_prop will_delay{};
    will_delay.id = MQTT_PROP_WILL_DELAY_INTERVAL;
    will_delay.iv = 0;
    mg_mqtt_opts o{};
    o.client_id = s("dev1");
    o.user = s("u");
    o.pass = s("p");
    o.topic = s("w/t");
    o.message = s("off");
    o.qos = 1;
    o.version = 5;
    o.keepalive = 600;
    o.clean = true;
    o.will_props = &will_delay;
    o.num_will_props = 1;

    // The remaining length 39 is 11 bytes up to and including the empty property block, 6 for the
    // client id, 6 for the will properties, 5 each for will topic and message, and 3 each for user
    // and password. The flag byte 0xCE sets user (0x80), password (0x40), will QoS 1 (0x08), will
    // (0x04) and clean start (0x02); 0x0258 is the keepalive of 600.
    const Bytes expected = cat({
        {0x10, 39},
        {0x00, 0x04},
        bytes("MQTT"),
        {0x05, 0xCE, 0x02, 0x58, 0x00},
        {0x00, 0x04},
        bytes("dev1"),
        {0x05, 0x18, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x03},
        bytes("w/t"),
        {0x00, 0x03},
        bytes("off"),
        {0x00, 0x01},
        bytes("u"),
        {0x00, 0x01},
        bytes("p"),
    });
    auto packet = mqtt_wire::encode_connect(o);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, expected);
}

TEST(MqttPacketTest, Connect311WithoutWillOrPasswordHasNoPropertyBlock) {
    // The version stays zero, which the encoder writes as level 4, the 3.1.1 protocol. With no
    // will, password or clean flag only the user bit 0x80 remains, and the client id follows the
    // keepalive directly.
    mg_mqtt_opts o{};
    o.client_id = s("c");
    o.user = s("u");
    o.keepalive = 10;
    const Bytes expected = cat({
        {0x10, 16},
        {0x00, 0x04},
        bytes("MQTT"),
        {0x04, 0x80, 0x00, 0x0A},
        {0x00, 0x01},
        bytes("c"),
        {0x00, 0x01},
        bytes("u"),
    });
    auto packet = mqtt_wire::encode_connect(o);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, expected);
}

TEST(MqttPacketTest, PublishWithRequestResponsePropertiesRoundTrips) {
    mg_mqtt_prop props[3]{};
    props[0].id = MQTT_PROP_MESSAGE_EXPIRY_INTERVAL;
    props[0].iv = 60;
    props[1].id = MQTT_PROP_RESPONSE_TOPIC;
    props[1].val = s("r");
    props[2].id = MQTT_PROP_CORRELATION_DATA;
    props[2].val = s("c1");
    mg_mqtt_opts o{};
    o.topic = s("a/b");
    o.message = s("hi");
    o.qos = 1;
    o.props = props;
    o.num_props = 3;

    // The property block counts 14 bytes: 5 for the expiry, 4 for the response topic and 5 for the
    // correlation data. With 5 for the topic, 2 for the packet id, the block's own length byte and
    // 2 of payload, the remaining length is 24.
    const Bytes expected = cat({
        {0x32, 24},
        {0x00, 0x03},
        bytes("a/b"),
        {0x00, 0x07},
        {14, 0x02, 0x00, 0x00, 0x00, 0x3C, 0x08, 0x00, 0x01, 'r', 0x09, 0x00, 0x02, 'c', '1'},
        bytes("hi"),
    });
    auto packet = mqtt_wire::encode_publish(o, 7, 5);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, expected);

    mg_mqtt_message m{};
    ASSERT_EQ(mg_mqtt_parse(packet->data(), packet->size(), 5, &m), MQTT_OK);
    EXPECT_EQ(m.cmd, MQTT_CMD_PUBLISH);
    EXPECT_EQ(m.qos, 1);
    EXPECT_EQ(m.id, 7);
    EXPECT_EQ(view(m.topic), "a/b");
    EXPECT_EQ(view(m.data), "hi");
    EXPECT_EQ(m.dgram.len, packet->size());

    std::vector<std::pair<uint8_t, std::string>> seen;
    mg_mqtt_prop p{};
    // Offset 0 asks for the first property, each returned offset leads to the next, and a returned
    // 0 means that none is left.
    for(size_t ofs = mg_mqtt_next_prop(&m, &p, 0); ofs != 0; ofs = mg_mqtt_next_prop(&m, &p, ofs)) {
        seen.emplace_back(p.id,
                          p.id == MQTT_PROP_MESSAGE_EXPIRY_INTERVAL ? std::to_string(p.iv) : std::string(view(p.val)));
    }
    const std::vector<std::pair<uint8_t, std::string>> want{{0x02, "60"}, {0x08, "r"}, {0x09, "c1"}};
    EXPECT_EQ(seen, want);
}

TEST(MqttPacketTest, PublishFlagsFollowQosRetainAndRetransmission) {
    struct Case {
        uint8_t qos;
        bool retain;
        uint16_t retransmit_id;
        uint8_t first_byte;
        bool has_id;
    };
    // The first byte is 0x30 plus 8 for DUP, twice the QoS, and 1 for retain: the resend at QoS 2
    // gives 0x30 + 8 + 4 = 0x3C.
    const Case cases[] = {
        {0, false, 0, 0x30, false}, {0, true, 0, 0x31, false}, {1, false, 0, 0x32, true},
        {2, false, 0, 0x34, true},  {2, false, 9, 0x3C, true}, // a resend carries DUP
    };
    for(const auto& c : cases) {
        mg_mqtt_opts o{};
        o.topic = s("t");
        o.message = s("m");
        o.qos = c.qos;
        o.retain = c.retain;
        o.retransmit_id = c.retransmit_id;
        // The id on the wire is this argument, 0x0102, even in the case whose retransmit_id is 9;
        // that field shows only as the DUP flag. Version 4 adds no property length, so the sizes
        // are 6 bytes without an id and 8 with one.
        auto packet = mqtt_wire::encode_publish(o, 0x0102, 4);
        ASSERT_TRUE(packet);
        EXPECT_EQ((*packet)[0], c.first_byte) << "qos " << int(c.qos);
        EXPECT_EQ(packet->size(), 2u + 3u + (c.has_id ? 2u : 0u) + 1u);
        mg_mqtt_message m{};
        ASSERT_EQ(mg_mqtt_parse(packet->data(), packet->size(), 4, &m), MQTT_OK);
        EXPECT_EQ(m.qos, c.qos);
        EXPECT_EQ(m.id, c.has_id ? 0x0102 : 0);
        EXPECT_EQ(view(m.data), "m");
    }
}

TEST(MqttPacketTest, SubscribeAndControlPacketsHaveTheirReservedFlags) {
    mg_mqtt_opts o{};
    o.topic = s("x/#");
    o.qos = 2;
    auto sub = mqtt_wire::encode_subscribe(o, 3, 5);
    ASSERT_TRUE(sub);
    // MQTT fixes the low four bits at 2 for SUBSCRIBE and PUBREL, hence 0x82 here and 0x62 below,
    // where the other acknowledgements carry 0. The length 9 is id 2, property length 1, topic 5
    // and options 1.
    EXPECT_EQ(*sub, cat({{0x82, 9, 0x00, 0x03, 0x00, 0x00, 0x03}, bytes("x/#"), {0x02}}));

    EXPECT_EQ(mqtt_wire::encode_ack(MQTT_CMD_PUBACK, 0x1234), (Bytes{0x40, 2, 0x12, 0x34}));
    EXPECT_EQ(mqtt_wire::encode_ack(MQTT_CMD_PUBREC, 1), (Bytes{0x50, 2, 0, 1}));
    EXPECT_EQ(mqtt_wire::encode_ack(MQTT_CMD_PUBREL, 1), (Bytes{0x62, 2, 0, 1}));
    EXPECT_EQ(mqtt_wire::encode_ack(MQTT_CMD_PUBCOMP, 1), (Bytes{0x70, 2, 0, 1}));
    EXPECT_EQ(mqtt_wire::encode_header(MQTT_CMD_PINGREQ, 0, 0), (Bytes{0xC0, 0}));
    EXPECT_EQ(*mqtt_wire::encode_disconnect(nullptr, 5), (Bytes{0xE0, 0}));
}

TEST(MqttPacketTest, RemainingLengthUsesOneToFourBytes) {
    // Seven bits go in a byte, lowest first, and the top bit says that another follows: 128
    // becomes 0x80 0x01. The values sit on both sides of the points where a byte is added, and the
    // last is the largest that four bytes can hold.
    const std::pair<uint32_t, Bytes> cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {2097151, {0xFF, 0xFF, 0x7F}},
        {2097152, {0x80, 0x80, 0x80, 0x01}},
        {268435455, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for(const auto& [len, encoded] : cases) {
        Bytes header = mqtt_wire::encode_header(MQTT_CMD_PUBLISH, 0, len);
        EXPECT_EQ(Bytes(header.begin() + 1, header.end()), encoded) << len;
    }
    // A payload that needs a two-byte length parses back whole.
    std::string payload(200, 'z');
    mg_mqtt_opts o{};
    o.topic = s("t");
    o.message = s(payload);
    // Topic 3, empty property length 1 and payload 200 make 204, sent as 0xCC 0x01. At QoS 0 the
    // id argument is not written.
    auto packet = mqtt_wire::encode_publish(o, 0, 5);
    ASSERT_TRUE(packet);
    mg_mqtt_message m{};
    ASSERT_EQ(mg_mqtt_parse(packet->data(), packet->size(), 5, &m), MQTT_OK);
    EXPECT_EQ(view(m.data), payload);
}

TEST(MqttPacketTest, FieldsThatCannotBeCarriedFailTheWholePacket) {
    // Strings carry a two-byte length, so 65535 is the limit and this topic is one byte over. The
    // encoder yields nothing rather than a packet with a wrapped length.
    std::string long_topic(65536, 't');
    mg_mqtt_opts o{};
    o.topic = s(long_topic);
    EXPECT_FALSE(mqtt_wire::encode_publish(o, 0, 4));
    EXPECT_FALSE(mqtt_wire::encode_subscribe(o, 1, 4));

    mg_mqtt_prop unknown{};
    unknown.id = 0x7F;
    mg_mqtt_opts p{};
    p.topic = s("t");
    p.props = &unknown;
    p.num_props = 1;
    EXPECT_FALSE(mqtt_wire::encode_publish(p, 0, 5));
    // The same property is not sent at all on 3.1.1, which has none.
    EXPECT_TRUE(mqtt_wire::encode_publish(p, 0, 4));
}

// A valid packet with a user property, used below to cut and damage.
Bytes publish_with_user_property() {
    mg_mqtt_prop user{};
    user.id = MQTT_PROP_USER_PROPERTY;
    user.key = s("k");
    user.val = s("v");
    mg_mqtt_opts o{};
    o.topic = s("a");
    o.message = s("data");
    o.qos = 2;
    o.props = &user;
    o.num_props = 1;
    return *mqtt_wire::encode_publish(o, 5, 5);
}

TEST(MqttPacketTest, EveryCutOfAPacketIsIncompleteAndTheNextPacketIsNotConsumed) {
    const Bytes packet = publish_with_user_property();
    // The packet is 19 bytes, so lengths 0 to 18 are tried. TCP may split a packet at any of these
    // points, and the reader must then wait for more instead of giving up or acting on half a
    // message.
    for(size_t len = 0; len < packet.size(); len++) {
        mg_mqtt_message m{};
        EXPECT_EQ(mg_mqtt_parse(packet.data(), len, 5, &m), MQTT_INCOMPLETE) << len;
    }
    Bytes two = cat({packet, {0xD0, 0x00}});
    mg_mqtt_message m{};
    ASSERT_EQ(mg_mqtt_parse(two.data(), two.size(), 5, &m), MQTT_OK);
    EXPECT_EQ(m.dgram.len, packet.size());
    mg_mqtt_prop p{};
    ASSERT_NE(mg_mqtt_next_prop(&m, &p, 0), 0u);
    EXPECT_EQ(view(p.key), "k");
    EXPECT_EQ(view(p.val), "v");
    // The inner call returns the offset behind the only property; asking from there gives 0, the
    // end.
    EXPECT_EQ(mg_mqtt_next_prop(&m, &p, mg_mqtt_next_prop(&m, &p, 0)), 0u);

    // The start offset is read from m before the call fills m anew, so the same struct can serve
    // for the second packet.
    ASSERT_EQ(mg_mqtt_parse(two.data() + m.dgram.len, 2, 5, &m), MQTT_OK);
    EXPECT_EQ(m.cmd, MQTT_CMD_PINGRESP);
}

TEST(MqttPacketTest, DamagedPacketsAreMalformedNotReadPastTheirEnd) {
    // Each packet is exactly as long as its header says, so that any read past
    // a field's bounds would leave the packet (ASan sees it).
    const std::pair<const char*, Bytes> cases[] = {
        {"fifth length byte", {0x30, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"QoS 3", {0x36, 0x03, 0x00, 0x01, 'a'}},
        {"topic longer than packet", {0x30, 0x03, 0x00, 0x05, 'a'}},
        {"no packet id", {0x32, 0x03, 0x00, 0x01, 'a'}},
        {"property block longer than packet", {0x30, 0x05, 0x00, 0x01, 'a', 0x09, 0x02}},
        {"no property length in 5", {0x30, 0x03, 0x00, 0x01, 'a'}},
        {"property string past its block", {0x30, 0x08, 0x00, 0x01, 'a', 0x03, 0x08, 0x00, 0x05, 'r'}},
        {"unknown property", {0x30, 0x06, 0x00, 0x01, 'a', 0x02, 0x7E, 0x00}},
        {"cut integer property", {0x30, 0x07, 0x00, 0x01, 'a', 0x03, 0x02, 0x00, 0x00}},
        {"CONNACK without code", {0x20, 0x01, 0x00}},
        {"SUBACK without id", {0x90, 0x01, 0x00}},
    };
    for(const auto& [name, packet] : cases) {
        Bytes exact(packet); // its own allocation, no slack behind it
        mg_mqtt_message m{};
        // More input could not repair these packets, so incomplete would be the wrong answer: a
        // client would wait for ever. In the case of the string past its block, the 3-byte block
        // holds the property id and a length of 5, and the 'r' behind it already lies outside the
        // block.
        EXPECT_EQ(mg_mqtt_parse(exact.data(), exact.size(), 5, &m), MQTT_MALFORMED) << name;
    }
}

TEST(MqttPacketTest, BrokerPacketsParseToTheirFields) {
    mg_mqtt_message m{};
    const Bytes connack{0x20, 0x03, 0x00, 0x87, 0x00};
    ASSERT_EQ(mg_mqtt_parse(connack.data(), connack.size(), 5, &m), MQTT_OK);
    EXPECT_EQ(m.cmd, MQTT_CMD_CONNACK);
    EXPECT_EQ(m.ack, 0x87);

    const Bytes connack311{0x20, 0x02, 0x00, 0x00};
    ASSERT_EQ(mg_mqtt_parse(connack311.data(), connack311.size(), 4, &m), MQTT_OK);
    // The struct still held 0x87 from the packet before, so this also shows that a new parse
    // overwrites the old code.
    EXPECT_EQ(m.ack, 0);

    // MQTT 5 SUBACK: id, empty properties, one reason code per topic.
    const Bytes suback{0x90, 0x04, 0x00, 0x2A, 0x00, 0x01};
    ASSERT_EQ(mg_mqtt_parse(suback.data(), suback.size(), 5, &m), MQTT_OK);
    EXPECT_EQ(m.cmd, MQTT_CMD_SUBACK);
    EXPECT_EQ(m.id, 0x2A);
    // With one topic the last byte is its reason code, here granted QoS 1. The cast keeps codes
    // from 0x80 up from turning negative where char is signed.
    EXPECT_EQ(static_cast<uint8_t>(m.dgram.buf[m.dgram.len - 1]), 0x01);

    const Bytes pingreq{0xC0, 0x00};
    ASSERT_EQ(mg_mqtt_parse(pingreq.data(), pingreq.size(), 5, &m), MQTT_OK);
    EXPECT_EQ(m.cmd, MQTT_CMD_PINGREQ);
}

} // namespace
