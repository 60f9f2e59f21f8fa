// Our MQTT client on the stand-in's connections: queues encoded packets,
// splits the received stream into packets and runs the broker-facing half of
// the QoS 1 and 2 flows before the handler sees each packet.

#include "mongoose.h"
#include "mqtt_internal.h"

#include <vector>

namespace {

uint8_t connection_version(const mg_connection* c) {
    return c->is_mqtt5 ? 5 : 4;
}

void send_packet(mg_connection* c, const mqtt_wire::Packet& p) {
    mg_send(c, p.data(), p.size());
}

// Packet ids of one manager: 1..65535, never 0 (0 is not a valid id).
uint16_t next_packet_id(mg_mgr* mgr) {
    if(++mgr->mqtt_id == 0) mgr->mqtt_id = 1;
    return mgr->mqtt_id;
}

// The client's answers that the standard makes the receiver's duty. A PUBREL
// completes a QoS 2 reception; PUBREC of our QoS 2 PUBLISH is released.
void answer_flow(mg_connection* c, const mg_mqtt_message& mm) {
    switch(mm.cmd) {
    case MQTT_CMD_PUBLISH:
        if(mm.qos == 1) send_packet(c, mqtt_wire::encode_ack(MQTT_CMD_PUBACK, mm.id));
        if(mm.qos == 2) send_packet(c, mqtt_wire::encode_ack(MQTT_CMD_PUBREC, mm.id));
        break;
    case MQTT_CMD_PUBREC:
        send_packet(c, mqtt_wire::encode_ack(MQTT_CMD_PUBREL, mm.id));
        break;
    case MQTT_CMD_PUBREL:
        send_packet(c, mqtt_wire::encode_ack(MQTT_CMD_PUBCOMP, mm.id));
        break;
    default:
        break;
    }
}

void handle_packet(mg_connection* c, mg_mqtt_message& mm) {
    answer_flow(c, mm);
    if(mm.cmd == MQTT_CMD_CONNACK) {
        int code = mm.ack;
        mg_call(c, MG_EV_MQTT_OPEN, &code);
        if(code != 0) {
            // A refused session is over: the broker closes too.
            MG_ERROR(("%lu MQTT connection refused, code %d", c->id, code));
            c->is_draining = 1;
        }
    } else if(mm.cmd == MQTT_CMD_PUBLISH) {
        mg_call(c, MG_EV_MQTT_MSG, &mm);
    }
    mg_call(c, MG_EV_MQTT_CMD, &mm);
}

// The CONNECT options of an MQTT 5 session, with a Maximum Packet Size our
// receive buffer can hold unless the caller names a size of its own: a larger
// message would otherwise fill the buffer and cost the whole session.
mg_mqtt_opts with_maximum_packet_size(const mg_mqtt_opts& opts, std::vector<mg_mqtt_prop>& props) {
    if(mqtt_wire::protocol_version(opts) != 5) return opts;
    props.assign(opts.props, opts.props + opts.num_props);
    for(const mg_mqtt_prop& p : props) {
        if(p.id == MQTT_PROP_MAXIMUM_PACKET_SIZE) return opts;
    }
    mg_mqtt_prop limit{};
    limit.id = MQTT_PROP_MAXIMUM_PACKET_SIZE;
    limit.iv = mqtt_wire::kMaxReceivedPacketSize;
    props.push_back(limit);
    mg_mqtt_opts out = opts;
    out.props = props.data();
    out.num_props = props.size();
    return out;
}

void mqtt_protocol(mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if(ev != MG_EV_READ) return;
    // Every whole packet in the buffer, one after the other; a part waits.
    while(c->recv.len > 0 && !c->is_closing) {
        mg_mqtt_message mm;
        int rc = mg_mqtt_parse(c->recv.buf, c->recv.len, connection_version(c), &mm);
        if(rc == MQTT_INCOMPLETE) break;
        if(rc == MQTT_MALFORMED) {
            mg_error(c, "MQTT malformed message");
            break;
        }
        handle_packet(c, mm);
        mg_iobuf_del(&c->recv, 0, mm.dgram.len);
    }
}

} // namespace

extern "C" {

struct mg_connection* mg_mqtt_connect(struct mg_mgr* mgr, const char* url, const struct mg_mqtt_opts* opts,
                                      mg_event_handler_t fn, void* fn_data) {
    mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c == nullptr) return nullptr;
    c->pfn = mqtt_protocol;
    c->pfn_data = nullptr;
    if(opts != nullptr) mg_mqtt_login(c, opts);
    return c;
}

void mg_mqtt_login(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    c->is_mqtt5 = mqtt_wire::protocol_version(*opts) == 5 ? 1 : 0;
    std::vector<mg_mqtt_prop> props;
    auto packet = mqtt_wire::encode_connect(with_maximum_packet_size(*opts, props));
    if(!packet) {
        mg_error(c, "MQTT CONNECT too large or with an unknown property");
        return;
    }
    send_packet(c, *packet);
}

uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    const uint8_t qos = opts->qos & 3;
    uint16_t id = 0;
    if(qos > 0) id = opts->retransmit_id != 0 ? opts->retransmit_id : next_packet_id(c->mgr);
    auto packet = mqtt_wire::encode_publish(*opts, id, connection_version(c));
    if(!packet) {
        // Nothing goes out: a cut packet would break the whole stream.
        MG_ERROR(("%lu MQTT PUBLISH to %.*s cannot be encoded", c->id, (int)opts->topic.len, opts->topic.buf));
        return 0;
    }
    send_packet(c, *packet);
    return id;
}

void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    auto packet = mqtt_wire::encode_subscribe(*opts, next_packet_id(c->mgr), connection_version(c));
    if(!packet) {
        MG_ERROR(("%lu MQTT SUBSCRIBE to %.*s cannot be encoded", c->id, (int)opts->topic.len, opts->topic.buf));
        return;
    }
    send_packet(c, *packet);
}

void mg_mqtt_send_header(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint32_t len) {
    send_packet(c, mqtt_wire::encode_header(cmd, flags, len));
}

void mg_mqtt_ping(struct mg_connection* c) {
    mg_mqtt_send_header(c, MQTT_CMD_PINGREQ, 0, 0);
}

void mg_mqtt_pong(struct mg_connection* c) {
    mg_mqtt_send_header(c, MQTT_CMD_PINGRESP, 0, 0);
}

void mg_mqtt_disconnect(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    auto packet = mqtt_wire::encode_disconnect(opts, connection_version(c));
    if(!packet) {
        // Still end the session: a bare DISCONNECT carries no property.
        packet = mqtt_wire::encode_disconnect(nullptr, connection_version(c));
    }
    send_packet(c, *packet);
}

} // extern "C"
