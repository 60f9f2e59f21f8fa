// Our MQTT 3.1.1 / 5 packet encoders and the parser of received packets.

#include "mqtt_internal.h"

#include <array>
#include <cstring>
#include <string_view>

namespace mqtt_wire {
namespace {

// Turns option structs into whole MQTT packets and takes received bytes apart into messages. An
// encoder appends its body to a Writer, whose failure flag sticks, and finish() then puts the
// fixed header in front or returns nothing. In the other direction mg_mqtt_parse finds the length
// of the first packet, and a Reader bounded to that packet fills the message with views into the
// caller's buffer, without copying. Both directions look up a property's wire form in one table.
// No state outlives a call, so the caller keeps the buffer in place while it uses a message.
struct PropertyKind {
    uint8_t id;
    int kind;
};

// The size must equal the number of rows: a larger one would leave zeroed entries, and
// property_kind would then accept id 0.
constexpr std::array<PropertyKind, 27> kPropertyKinds{{
    {MQTT_PROP_PAYLOAD_FORMAT_INDICATOR, MQTT_PROP_TYPE_BYTE},
    {MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, MQTT_PROP_TYPE_INT},
    {MQTT_PROP_CONTENT_TYPE, MQTT_PROP_TYPE_STRING},
    {MQTT_PROP_RESPONSE_TOPIC, MQTT_PROP_TYPE_STRING},
    {MQTT_PROP_CORRELATION_DATA, MQTT_PROP_TYPE_BINARY_DATA},
    {MQTT_PROP_SUBSCRIPTION_IDENTIFIER, MQTT_PROP_TYPE_VARIABLE_INT},
    {MQTT_PROP_SESSION_EXPIRY_INTERVAL, MQTT_PROP_TYPE_INT},
    {MQTT_PROP_ASSIGNED_CLIENT_IDENTIFIER, MQTT_PROP_TYPE_STRING},
    {MQTT_PROP_SERVER_KEEP_ALIVE, MQTT_PROP_TYPE_SHORT},
    {MQTT_PROP_AUTHENTICATION_METHOD, MQTT_PROP_TYPE_STRING},
    {MQTT_PROP_AUTHENTICATION_DATA, MQTT_PROP_TYPE_BINARY_DATA},
    {MQTT_PROP_REQUEST_PROBLEM_INFORMATION, MQTT_PROP_TYPE_BYTE},
    {MQTT_PROP_WILL_DELAY_INTERVAL, MQTT_PROP_TYPE_INT},
    {MQTT_PROP_REQUEST_RESPONSE_INFORMATION, MQTT_PROP_TYPE_BYTE},
    {MQTT_PROP_RESPONSE_INFORMATION, MQTT_PROP_TYPE_STRING},
    {MQTT_PROP_SERVER_REFERENCE, MQTT_PROP_TYPE_STRING},
    {MQTT_PROP_REASON_STRING, MQTT_PROP_TYPE_STRING},
    {MQTT_PROP_RECEIVE_MAXIMUM, MQTT_PROP_TYPE_SHORT},
    {MQTT_PROP_TOPIC_ALIAS_MAXIMUM, MQTT_PROP_TYPE_SHORT},
    {MQTT_PROP_TOPIC_ALIAS, MQTT_PROP_TYPE_SHORT},
    {MQTT_PROP_MAXIMUM_QOS, MQTT_PROP_TYPE_BYTE},
    {MQTT_PROP_RETAIN_AVAILABLE, MQTT_PROP_TYPE_BYTE},
    {MQTT_PROP_USER_PROPERTY, MQTT_PROP_TYPE_STRING_PAIR},
    {MQTT_PROP_MAXIMUM_PACKET_SIZE, MQTT_PROP_TYPE_INT},
    {MQTT_PROP_WILDCARD_SUBSCRIPTION_AVAILABLE, MQTT_PROP_TYPE_BYTE},
    {MQTT_PROP_SUBSCRIPTION_IDENTIFIER_AVAILABLE, MQTT_PROP_TYPE_BYTE},
    {MQTT_PROP_SHARED_SUBSCRIPTION_AVAILABLE, MQTT_PROP_TYPE_BYTE},
}};

constexpr uint32_t kMaxVarInt = kMaxRemainingLength;

// The cast only satisfies mg_str's non-const pointer; the Writer just reads through it.
struct mg_str mg_str_n_local(std::string_view s) {
    return {const_cast<char*>(s.data()), s.size()};
}

// Appends fields; remembers when one could not be carried.
class Writer {
  public:
    void u8(uint32_t v) {
        out_.push_back(static_cast<uint8_t>(v));
    }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    // Seven bits per byte, lowest group first, with the top bit set while more follow: 321 becomes
    // C1 02. The loop tests at its end so that 0 still gives one byte.
    void varint(uint32_t v) {
        if(v > kMaxVarInt) {
            ok_ = false;
            return;
        }
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            u8(v != 0 ? (b | 0x80) : b);
        } while(v != 0);
    }
    // With n 0 the pointer is not used, so an empty view may have a null buf.
    void raw(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        if(n != 0) out_.insert(out_.end(), b, b + n);
    }
    // p must not be this writer's own buffer, since inserting a vector's range into itself is
    // undefined.
    void raw(const Packet& p) {
        out_.insert(out_.end(), p.begin(), p.end());
    }
    // A length-prefixed string or binary field.
    void field(struct mg_str s) {
        // Checked before anything is written, because the prefix has only 16 bits: 65536 would be
        // sent as 0 and its bytes read as the next fields.
        if(s.len > 0xFFFF) {
            ok_ = false;
            return;
        }
        u16(static_cast<uint32_t>(s.len));
        raw(s.buf, s.len);
    }
    void field(std::string_view s) {
        field(mg_str_n_local(s));
    }
    void fail() {
        ok_ = false;
    }
    bool ok() const {
        return ok_;
    }
    Packet& bytes() {
        return out_;
    }

  private:
    Packet out_;
    // Once false it stays false, while later writes still append. The bytes mean something only
    // while this is true, so it is checked at the end, not after each field.
    bool ok_ = true;
};

// The kind decides which members count: iv for numbers, val for strings and binary data, key and
// val for a pair. The others are ignored.
void write_property(Writer& w, const mg_mqtt_prop& p) {
    auto kind = property_kind(p.id);
    if(!kind) {
        w.fail();
        return;
    }
    w.u8(p.id);
    switch(*kind) {
    case MQTT_PROP_TYPE_BYTE:
        w.u8(p.iv);
        break;
    case MQTT_PROP_TYPE_SHORT:
        w.u16(p.iv);
        break;
    case MQTT_PROP_TYPE_INT:
        w.u32(p.iv);
        break;
    case MQTT_PROP_TYPE_VARIABLE_INT:
        w.varint(p.iv);
        break;
    case MQTT_PROP_TYPE_STRING_PAIR:
        w.field(p.key);
        w.field(p.val);
        break;
    default: // string and binary data share their form
        w.field(p.val);
        break;
    }
}

// The property block: its length, then the properties.
void write_properties(Writer& w, const mg_mqtt_prop* props, size_t count) {
    // The length comes first and its own size depends on the value, so the properties are built
    // apart. A count of 0 gives the single byte 00, which MQTT 5 requires where a block is
    // expected.
    Writer block;
    for(size_t i = 0; i < count; i++)
        write_property(block, props[i]);
    // The block has its own flag; without this line a bad property would vanish from a packet that
    // still goes out.
    if(!block.ok()) w.fail();
    w.varint(static_cast<uint32_t>(block.bytes().size()));
    w.raw(block.bytes());
}

// The header can only be made now that the body size is known. A body of 200 bytes gets a length
// of C8 01, so the packet has 203 bytes. The size is compared before the cast to 32 bits could cut
// it.
std::optional<Packet> finish(uint8_t cmd, uint8_t flags, Writer& body) {
    if(!body.ok() || body.bytes().size() > kMaxRemainingLength) return std::nullopt;
    Packet packet = encode_header(cmd, flags, static_cast<uint32_t>(body.bytes().size()));
    packet.insert(packet.end(), body.bytes().begin(), body.bytes().end());
    return packet;
}

// CONNECT flag bits.
constexpr uint8_t kConnectUser = 0x80;
constexpr uint8_t kConnectPass = 0x40;
constexpr uint8_t kConnectWillRetain = 0x20;
constexpr uint8_t kConnectWill = 0x04;
// Bits 3 and 4, which have no constant here, hold the will's QoS; bit 0 is reserved and stays 0.
constexpr uint8_t kConnectClean = 0x02;

} // namespace

std::optional<int> property_kind(uint8_t id) {
    for(const auto& k : kPropertyKinds) {
        if(k.id == id) return k.kind;
    }
    return std::nullopt;
}

Packet encode_header(uint8_t cmd, uint8_t flags, uint32_t len) {
    Writer w;
    w.u8(static_cast<uint8_t>((cmd << 4) | (flags & 0x0F)));
    // Our encoders never pass more; a caller's oversized length is its own fault.
    w.varint(len > kMaxRemainingLength ? kMaxRemainingLength : len);
    // bytes() returns a reference, so without the move the vector would be copied.
    return std::move(w.bytes());
}

std::optional<Packet> encode_connect(const mg_mqtt_opts& opts) {
    const uint8_t version = protocol_version(opts);
    // The topic alone decides whether there is a will; a message without a topic is not sent.
    const bool has_will = opts.topic.len > 0;
    uint8_t flags = 0;
    // The broker learns from these bits which fields follow, so each condition must match the one
    // at the write below. User, password, clean and a retained will of QoS 1 give EE.
    if(opts.user.len > 0) flags |= kConnectUser;
    if(opts.pass.len > 0) flags |= kConnectPass;
    if(has_will) {
        flags |= kConnectWill | static_cast<uint8_t>((opts.qos & 3) << 3);
        if(opts.retain) flags |= kConnectWillRetain;
    }
    if(opts.clean) flags |= kConnectClean;

    Writer w;
    constexpr std::string_view kName = "MQTT";
    w.field(kName);
    w.u8(version);
    w.u8(flags);
    w.u16(opts.keepalive);
    if(version == 5) write_properties(w, opts.props, opts.num_props);
    // The standard fixes the order: client id, will properties, will topic, will message, user,
    // password. The client id is written even when empty, as a zero length.
    w.field(opts.client_id);
    if(has_will) {
        if(version == 5) write_properties(w, opts.will_props, opts.num_will_props);
        w.field(opts.topic);
        w.field(opts.message);
    }
    if(opts.user.len > 0) w.field(opts.user);
    if(opts.pass.len > 0) w.field(opts.pass);
    return finish(MQTT_CMD_CONNECT, 0, w);
}

std::optional<Packet> encode_publish(const mg_mqtt_opts& opts, uint16_t id, uint8_t version) {
    const uint8_t qos = opts.qos & 3;
    if(qos == 3) return std::nullopt;
    uint8_t flags = static_cast<uint8_t>(qos << 1);
    if(opts.retain) flags |= 0x01;
    // The duplicate flag marks a retransmission and has no meaning at QoS 0. A retained QoS 1
    // message has flags 3, and its retransmission has B.
    if(opts.retransmit_id != 0 && qos > 0) flags |= 0x08;

    Writer w;
    w.field(opts.topic);
    // QoS 0 has no id field; a receiver would take these two bytes for properties or payload.
    if(qos > 0) w.u16(id);
    if(version == 5) write_properties(w, opts.props, opts.num_props);
    // The payload has no length of its own and runs to the end of the packet, so it must be
    // written last.
    w.raw(opts.message.buf, opts.message.len);
    return finish(MQTT_CMD_PUBLISH, flags, w);
}

std::optional<Packet> encode_subscribe(const mg_mqtt_opts& opts, uint16_t id, uint8_t version) {
    Writer w;
    w.u16(id);
    if(version == 5) write_properties(w, opts.props, opts.num_props);
    w.field(opts.topic);
    // Subscription options: the maximum QoS; no-local, retain-as-published and
    // retain handling stay at their defaults.
    w.u8(opts.qos & 3);
    // The fixed header's flags of SUBSCRIBE are reserved as 0b0010.
    return finish(MQTT_CMD_SUBSCRIBE, 0x02, w);
}

std::optional<Packet> encode_disconnect(const mg_mqtt_opts* opts, uint8_t version) {
    Writer w;
    // Otherwise the body stays empty, which in version 5 also means a normal disconnection. That
    // path cannot fail, and mg_mqtt_disconnect relies on it for its fallback.
    if(version == 5 && opts != nullptr && opts->num_props > 0) {
        w.u8(0); // normal disconnection
        write_properties(w, opts->props, opts->num_props);
    }
    return finish(MQTT_CMD_DISCONNECT, 0, w);
}

Packet encode_ack(uint8_t cmd, uint16_t id) {
    // PUBREL's fixed header flags are reserved as 0b0010.
    Packet p = encode_header(cmd, cmd == MQTT_CMD_PUBREL ? 0x02 : 0x00, 2);
    // High byte first, and exactly the two bytes announced in the header: PUBREL for id 10 is 62
    // 02 00 0A.
    p.push_back(static_cast<uint8_t>(id >> 8));
    p.push_back(static_cast<uint8_t>(id));
    return p;
}

} // namespace mqtt_wire

namespace {

// Reads fields of a received packet; every read is bounded by `end`.
class Reader {
  public:
    // end must not lie before p, or left() would wrap to a huge size and every bound would fail to
    // hold.
    Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
    size_t left() const {
        return static_cast<size_t>(end_ - p_);
    }
    const uint8_t* pos() const {
        return p_;
    }
    bool u8(uint32_t& v) {
        if(left() < 1) return false;
        v = *p_++;
        return true;
    }
    bool u16(uint32_t& v) {
        if(left() < 2) return false;
        v = static_cast<uint32_t>(p_[0] << 8 | p_[1]);
        p_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if(left() < 4) return false;
        // The casts come before the shifts because a byte of 80 or more shifted by 24 would
        // overflow a signed int.
        v = static_cast<uint32_t>(p_[0]) << 24 | static_cast<uint32_t>(p_[1]) << 16 |
            static_cast<uint32_t>(p_[2]) << 8 | p_[3];
        p_ += 4;
        return true;
    }
    // False also for a fifth continuation byte, which the standard forbids.
    bool varint(uint32_t& v) {
        v = 0;
        for(int i = 0; i < 4; i++) {
            if(left() < 1) return false;
            uint8_t b = *p_++;
            v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
            if((b & 0x80) == 0) return true;
        }
        return false;
    }
    // The result is a view into the packet, without a terminating NUL, and it dies with the
    // buffer's contents.
    bool field(struct mg_str& s) {
        uint32_t n = 0;
        if(!u16(n) || left() < n) return false;
        s.buf = const_cast<char*>(reinterpret_cast<const char*>(p_));
        s.len = n;
        p_ += n;
        return true;
    }
    bool skip(size_t n) {
        if(left() < n) return false;
        p_ += n;
        return true;
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

bool read_property(Reader& r, mg_mqtt_prop& prop) {
    uint32_t id = 0;
    if(!r.u8(id)) return false;
    auto kind = mqtt_wire::property_kind(static_cast<uint8_t>(id));
    // Without a kind the value's length is unknown, so the rest of the block cannot be read
    // either.
    if(!kind) return false;
    prop = mg_mqtt_prop{};
    prop.id = static_cast<uint8_t>(id);
    switch(*kind) {
    case MQTT_PROP_TYPE_BYTE:
        return r.u8(prop.iv);
    case MQTT_PROP_TYPE_SHORT:
        return r.u16(prop.iv);
    case MQTT_PROP_TYPE_INT:
        return r.u32(prop.iv);
    case MQTT_PROP_TYPE_VARIABLE_INT:
        return r.varint(prop.iv);
    case MQTT_PROP_TYPE_STRING_PAIR:
        return r.field(prop.key) && r.field(prop.val);
    default:
        return r.field(prop.val);
    }
}

// Reads the property block at the reader's position into the message, and
// checks that every property in it is whole.
bool read_properties(Reader& r, const uint8_t* packet_start, mg_mqtt_message& m) {
    uint32_t size = 0;
    if(!r.varint(size) || r.left() < size) return false;
    // Kept as an offset from the packet's first byte, which is where mg_mqtt_next_prop starts
    // counting from dgram.buf.
    m.props_start = static_cast<size_t>(r.pos() - packet_start);
    m.props_size = size;
    // A separate reader ends with the block, so a property with a false length fails here instead
    // of running into the payload.
    Reader block(r.pos(), r.pos() + size);
    while(block.left() > 0) {
        mg_mqtt_prop prop;
        if(!read_property(block, prop)) return false;
    }
    // r itself has not moved since the length, so this takes it past the block to the payload.
    return r.skip(size);
}

bool parse_publish(Reader& r, uint8_t version, const uint8_t* start, mg_mqtt_message& m) {
    if(m.qos == 3 || !r.field(m.topic)) return false;
    if(m.qos > 0) {
        uint32_t id = 0;
        if(!r.u16(id)) return false;
        m.id = static_cast<uint16_t>(id);
    }
    if(version == 5 && !read_properties(r, start, m)) return false;
    m.data.buf = const_cast<char*>(reinterpret_cast<const char*>(r.pos()));
    m.data.len = r.left();
    return true;
}

bool parse_body(Reader& r, uint8_t version, const uint8_t* start, mg_mqtt_message& m) {
    uint32_t v = 0;
    switch(m.cmd) {
    case MQTT_CMD_CONNACK:
        // Both reads go into v, and the second overwrites the flags with the code.
        if(!r.u8(v) || !r.u8(v)) return false; // flags, then the code
        m.ack = static_cast<uint8_t>(v);
        if(version == 5 && r.left() > 0) return read_properties(r, start, m);
        return true;
    case MQTT_CMD_PUBLISH:
        return parse_publish(r, version, start, m);
    case MQTT_CMD_PUBACK:
    case MQTT_CMD_PUBREC:
    case MQTT_CMD_PUBREL:
    case MQTT_CMD_PUBCOMP:
    case MQTT_CMD_SUBSCRIBE:
    case MQTT_CMD_SUBACK:
    case MQTT_CMD_UNSUBSCRIBE:
    case MQTT_CMD_UNSUBACK:
        // Only the id is taken; whatever follows it, such as the codes of a SUBACK, stays
        // reachable through dgram.
        if(!r.u16(v)) return false;
        m.id = static_cast<uint16_t>(v);
        return true;
    default:
        return true;
    }
}

} // namespace

// Looks at the first packet only and consumes nothing: the caller handles the message, then
// removes dgram.len bytes. On MQTT_INCOMPLETE it calls again with the same bytes and more.
extern "C" int mg_mqtt_parse(const uint8_t* buf, size_t len, uint8_t version, struct mg_mqtt_message* m) {
    *m = mg_mqtt_message{};
    if(len < 2) return MQTT_INCOMPLETE;
    m->cmd = static_cast<uint8_t>(buf[0] >> 4);
    // These bits are a QoS only in a PUBLISH; in other packets they are just header flags.
    m->qos = static_cast<uint8_t>((buf[0] >> 1) & 3);

    // The remaining length: at most four bytes; out of bytes before it ends
    // means wait for more, a fifth byte is a broken stream.
    uint32_t remaining = 0;
    size_t header_len = 1;
    for(;;) {
        // Tested before the shortage of bytes, so four length bytes that all announce another are
        // refused at once, without waiting for a fifth.
        if(header_len == 5) return MQTT_MALFORMED;
        if(header_len >= len) return MQTT_INCOMPLETE;
        uint8_t b = buf[header_len];
        remaining |= static_cast<uint32_t>(b & 0x7F) << (7 * (header_len - 1));
        header_len++;
        if((b & 0x80) == 0) break;
    }
    // header_len never exceeds len here, so the subtraction cannot wrap, whereas a sum on the
    // other side could on a 32-bit size_t.
    if(len - header_len < remaining) return MQTT_INCOMPLETE;

    m->dgram.buf = const_cast<char*>(reinterpret_cast<const char*>(buf));
    m->dgram.len = header_len + remaining;
    Reader body(buf + header_len, buf + header_len + remaining);
    if(!parse_body(body, version, buf, *m)) return MQTT_MALFORMED;
    return MQTT_OK;
}

// Start with ofs 0 and pass each result back in. A block holding a one-byte and a four-byte
// property gives 2, then 7, then 0. A malformed property also gives 0.
extern "C" size_t mg_mqtt_next_prop(struct mg_mqtt_message* msg, struct mg_mqtt_prop* prop, size_t ofs) {
    if(msg->dgram.buf == nullptr || ofs >= msg->props_size || msg->props_start + msg->props_size > msg->dgram.len) {
        return 0;
    }
    auto* block = reinterpret_cast<const uint8_t*>(msg->dgram.buf) + msg->props_start;
    Reader r(block + ofs, block + msg->props_size);
    if(!read_property(r, *prop)) return 0;
    // Counted from the block's start, not from ofs, so the result is the next offset itself.
    return static_cast<size_t>(r.pos() - block);
}
