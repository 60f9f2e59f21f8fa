// Fuzzes the MQTT packet parser with any broker stream, as 3.1.1 and as 5:
// every packet it accepts, and every field and property of it, must lie
// inside the input, and splitting the stream must go on to its end.
#include "mongoose.h"

#include <cstdlib>

namespace {

void check_inside(const struct mg_str& s, const uint8_t* begin, const uint8_t* end) {
    if(s.len == 0) return;
    auto* p = reinterpret_cast<const uint8_t*>(s.buf);
    if(p < begin || p + s.len > end) std::abort();
}

void parse_stream(const uint8_t* data, size_t size, uint8_t version) {
    size_t ofs = 0;
    while(ofs < size) {
        mg_mqtt_message m{};
        const uint8_t* begin = data + ofs;
        if(mg_mqtt_parse(begin, size - ofs, version, &m) != MQTT_OK) return;
        if(m.dgram.len == 0 || m.dgram.len > size - ofs) std::abort();
        const uint8_t* packet_end = begin + m.dgram.len;
        check_inside(m.topic, begin, packet_end);
        check_inside(m.data, begin, packet_end);
        if(m.props_start + m.props_size > m.dgram.len) std::abort();
        mg_mqtt_prop p{};
        size_t count = 0;
        for(size_t at = mg_mqtt_next_prop(&m, &p, 0); at != 0; at = mg_mqtt_next_prop(&m, &p, at)) {
            check_inside(p.key, begin, packet_end);
            check_inside(p.val, begin, packet_end);
            if(++count > m.props_size) std::abort(); // each property takes a byte at least
        }
        ofs += m.dgram.len;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    parse_stream(data, size, 4);
    parse_stream(data, size, 5);
    int64_t t = mg_sntp_parse(data, size);
    (void)t;
    return 0;
}
