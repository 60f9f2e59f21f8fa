// WebSocket (RFC 6455) on HTTP connections: the upgrade, framing both ways,
// fragmented messages joined, pings answered and closes echoed. A frame
// that breaks the framing rules fails the connection with a close frame
// carrying the reason's code, so the peer learns why.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mg_internal.h"

namespace {

// Switches an HTTP connection to WebSocket and carries messages over it. mg_ws_upgrade checks the
// handshake, queues the 101 reply and installs ws_protocol with a new WsState in pfn_data. From
// then on read events run ws_process, which takes complete frames off the receive buffer, checks
// and unmasks them and passes messages to the event handler; ws_fail ends the connection when a
// rule is broken. Outgoing frames, pongs and closes included, are built by mg_ws_send for both the
// client and the server role. The state is deleted on the close event.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Close codes sent when this side fails the connection
constexpr uint16_t kCloseProtocolError = 1002;
// For text messages and close reasons that are not UTF-8.
constexpr uint16_t kCloseInvalidData = 1007;
// For a single frame or a joined message above MG_MAX_RECV_SIZE.
constexpr uint16_t kCloseTooBig = 1009;
// The largest length the 7-bit field can hold itself; 126 and 127 there announce a longer length
// field.
constexpr size_t kMaxControlPayload = 125;

// The two fields belong together: a first frame without FIN sets both, and the last continuation
// resets both before the handler runs.
struct WsState {
    std::string fragments; // A message arriving in pieces
    uint8_t opcode = 0;    // Its opcode, 0 when none is open
};

struct Frame {
    uint8_t flags; // FIN and opcode, as on the wire
    // Offset of the payload, with the extended length and the mask counted in.
    size_t header_len;
    size_t payload_len;
    bool masked;
    // Filled in only when masked is true.
    uint8_t mask[4];
};

// 0 when the frame is not all there yet, -1 when too large, else its size.
long parse_frame(const uint8_t* p, size_t len, Frame* f) {
    // A header can arrive split, so each length check stands before the read of the bytes it
    // covers.
    if(len < 2) return 0;
    f->flags = p[0];
    f->masked = p[1] & 0x80;
    // Seven bits of length beside the mask bit. 0x85 means masked with 5 bytes: 2 of header, 4 of
    // mask and 5 of payload, 11 in total. 0x7E followed by 01 00 means 256 unmasked bytes after a
    // 4-byte header.
    uint64_t n = p[1] & 0x7F;
    size_t h = 2;
    if(n == 126) {
        if(len < 4) return 0;
        n = (uint64_t)p[2] << 8 | p[3];
        h = 4;
    } else if(n == 127) {
        if(len < 10) return 0;
        n = 0;
        for(int i = 0; i < 8; i++)
            n = n << 8 | p[2 + i];
        h = 10;
    }
    // Tested before waiting for the payload, so an oversized frame is refused on its header alone.
    // It also bounds n before the sum and the casts below.
    if(n > MG_MAX_RECV_SIZE) return -1;
    if(f->masked) {
        if(len < h + 4) return 0;
        memcpy(f->mask, p + h, 4);
        h += 4;
    }
    // The checks above make len at least h, so the subtraction cannot wrap.
    if(len - h < n) return 0;
    f->header_len = h;
    f->payload_len = (size_t)n;
    return (long)(h + n);
}

// Whether `p` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool utf8_valid(const uint8_t* p, size_t n) {
    size_t i = 0;
    while(i < n) {
        uint8_t b = p[i];
        size_t more;
        // The code point, built up six bits at a time. For E2 82 AC the lead byte gives 2, the
        // next byte makes 0x82 and the last 0x20AC, which is not below 0x800 and so passes.
        uint32_t cp;
        if(b < 0x80) {
            i++;
            continue;
        } else if(b >= 0xC2 && b <= 0xDF) {
            more = 1, cp = b & 0x1F;
        } else if(b >= 0xE0 && b <= 0xEF) {
            more = 2, cp = b & 0x0F;
        } else if(b >= 0xF0 && b <= 0xF4) {
            more = 3, cp = b & 0x07;
        } else {
            return false;
        }
        // A character cut off by the end of the text makes it invalid, and the loop below stays
        // inside the buffer.
        if(n - i <= more) return false;
        for(size_t k = 1; k <= more; k++) {
            if((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // E0 80 80 decodes to 0, which fits in one byte, so it is refused as overlong. Two-byte
        // forms need no such test, because the lead bytes C0 and C1 were refused above.
        if((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// The codes a peer may send in a close frame: the defined ones that are
// not reserved for local use, and the ranges for libraries and
// applications.
bool close_code_valid(uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Fails the connection: a close frame with `code`, then nothing more is
// read and the connection goes once the frame is out.
void ws_fail(struct mg_connection* c, uint16_t code, const char* why) {
    MG_ERROR(("%lu WebSocket %s, closing with %u", c->id, why, (unsigned)code));
    // High byte first: 1002 is 0x03EA and goes out as 03 EA.
    uint8_t payload[2] = {(uint8_t)(code >> 8), (uint8_t)code};
    mg_ws_send(c, payload, sizeof(payload), WEBSOCKET_OP_CLOSE);
    c->is_draining = 1;
    // Drops the remaining input, the offending frame included. The callers return right after, as
    // their payload pointers no longer refer to valid input.
    c->recv.len = 0;
}

// Declared ahead because ws_process compares c->pfn with it.
void ws_protocol(struct mg_connection* c, int ev, void* ev_data);

void ws_process(struct mg_connection* c) {
    auto* st = (WsState*)c->pfn_data;
    // The event handler called below may close the connection or install another protocol, so both
    // are tested again before the next frame.
    while(c->recv.len > 0 && !c->is_closing && c->pfn == ws_protocol) {
        Frame f;
        long total = parse_frame(c->recv.buf, c->recv.len, &f);
        // The partial frame stays at the front of the buffer, still masked, and is parsed afresh
        // on the next read.
        if(total == 0) return;
        if(total < 0) {
            ws_fail(c, kCloseTooBig, "frame too large");
            return;
        }
        uint8_t* payload = c->recv.buf + f.header_len;
        uint8_t op = f.flags & 0x0F;
        bool fin = f.flags & 0x80;
        // No extension is ever agreed, so the reserved bits stay clear; a
        // client masks every frame and a server none.
        if(f.flags & 0x70) {
            ws_fail(c, kCloseProtocolError, "frame with reserved bits");
            return;
        }
        // A server expects masked frames and a client unmasked ones, so masked being equal to
        // is_client is the error in both roles.
        if(f.masked == (bool)c->is_client) {
            ws_fail(c, kCloseProtocolError, c->is_client ? "masked server frame" : "unmasked client frame");
            return;
        }
        if(op >= 8 && (!fin || f.payload_len > kMaxControlPayload)) {
            ws_fail(c, kCloseProtocolError, "control frame fragmented or too long");
            return;
        }
        // Unmasks in place, which must happen once per frame: a second pass would scramble it
        // again. The frame is complete here and leaves the buffer at the end of the round. Payload
        // byte 5 uses mask[1].
        if(f.masked) {
            for(size_t i = 0; i < f.payload_len; i++)
                payload[i] ^= f.mask[i & 3];
        }
        // Its data points into the receive buffer, or for a joined message into a local string, so
        // a handler has to copy what it wants to keep.
        struct mg_ws_message wm;
        wm.data = mg_str_n((char*)payload, f.payload_len);
        wm.flags = f.flags;
        switch(op) {
        case WEBSOCKET_OP_CONTINUE:
            if(st->opcode == 0) {
                ws_fail(c, kCloseProtocolError, "continuation without a start");
                return;
            }
            // Limits the sum, as small frames could otherwise add up without end.
            if(st->fragments.size() + f.payload_len > MG_MAX_RECV_SIZE) {
                ws_fail(c, kCloseTooBig, "message too large");
                return;
            }
            st->fragments.append((char*)payload, f.payload_len);
            if(fin) {
                std::string whole;
                // Empties the stored message while whole keeps the bytes alive through the handler
                // call.
                whole.swap(st->fragments);
                // Tested on the joined text, because a character may be split between two frames.
                if(st->opcode == WEBSOCKET_OP_TEXT && !utf8_valid((const uint8_t*)whole.data(), whole.size())) {
                    ws_fail(c, kCloseInvalidData, "text message not UTF-8");
                    return;
                }
                wm.data = mg_str_n(whole.data(), whole.size());
                // Presents the message as one unfragmented frame; for text this is 0x80 | 1 =
                // 0x81.
                wm.flags = (uint8_t)(0x80 | st->opcode);
                st->opcode = 0;
                mg_call(c, MG_EV_WS_MSG, &wm);
            }
            break;
        case WEBSOCKET_OP_TEXT:
        case WEBSOCKET_OP_BINARY:
            // Control frames may come between fragments, and their cases leave st alone; a new
            // message may not.
            if(st->opcode != 0) {
                ws_fail(c, kCloseProtocolError, "message inside a fragmented one");
                return;
            }
            if(fin) {
                if(op == WEBSOCKET_OP_TEXT && !utf8_valid(payload, f.payload_len)) {
                    ws_fail(c, kCloseInvalidData, "text message not UTF-8");
                    return;
                }
                mg_call(c, MG_EV_WS_MSG, &wm);
            } else {
                st->opcode = op;
                st->fragments.assign((char*)payload, f.payload_len);
            }
            break;
        case WEBSOCKET_OP_PING:
            // Returns the ping's payload, already unmasked. In the client role mg_ws_send masks
            // its own copy, so the handler below still sees the plain bytes.
            mg_ws_send(c, payload, f.payload_len, WEBSOCKET_OP_PONG);
            mg_call(c, MG_EV_WS_CTL, &wm);
            break;
        case WEBSOCKET_OP_PONG:
            mg_call(c, MG_EV_WS_CTL, &wm);
            break;
        case WEBSOCKET_OP_CLOSE: {
            // A close carries nothing, or a code that may be sent and a
            // UTF-8 reason
            uint16_t code = f.payload_len >= 2 ? (uint16_t)(payload[0] << 8 | payload[1]) : 0;
            if(f.payload_len == 1 || (f.payload_len >= 2 && !close_code_valid(code))) {
                ws_fail(c, kCloseProtocolError, "close with an invalid code");
                return;
            }
            if(f.payload_len > 2 && !utf8_valid(payload + 2, f.payload_len - 2)) {
                ws_fail(c, kCloseInvalidData, "close reason not UTF-8");
                return;
            }
            // The handler runs before the echo, so frames it sends still precede the close frame.
            mg_call(c, MG_EV_WS_CTL, &wm);
            // Echo the status code, then go once it is out
            mg_ws_send(c, payload, f.payload_len >= 2 ? 2 : 0, WEBSOCKET_OP_CLOSE);
            c->is_draining = 1;
            c->recv.len = 0;
            return;
        }
        default:
            ws_fail(c, kCloseProtocolError, "reserved opcode");
            return;
        }
        // Comes last, because payload and wm.data point at these bytes until the handler has
        // returned.
        mg_iobuf_del(&c->recv, 0, (size_t)total);
    }
}

void ws_protocol(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if(ev == MG_EV_READ) {
        ws_process(c);
    } else if(ev == MG_EV_CLOSE) {
        delete(WsState*)c->pfn_data;
        c->pfn_data = NULL;
    }
}

} // namespace

namespace {

// Whether the comma-separated list in header `name` holds `token`, in any case.
bool header_has_token(struct mg_http_message* hm, const char* name, const char* token) {
    struct mg_str* v = mg_http_get_header(hm, name);
    if(v == NULL) return false;
    struct mg_str rest = *v, item;
    // Goes through the list item by item: "keep-alive, Upgrade" holds "upgrade" as its second item
    // once the space is trimmed.
    while(mg_span(rest, &item, &rest, ',')) {
        while(item.len > 0 && (item.buf[0] == ' ' || item.buf[0] == '\t'))
            item.buf++, item.len--;
        while(item.len > 0 && (item.buf[item.len - 1] == ' ' || item.buf[item.len - 1] == '\t'))
            item.len--;
        if(mg_strcasecmp(item, mg_str(token)) == 0) return true;
    }
    return false;
}

// A key is 16 random bytes in base64: 24 characters, the last two "==".
bool key_valid(const struct mg_str* key) {
    if(key == NULL || key->len != 24 || key->buf[22] != '=' || key->buf[23] != '=') return false;
    for(size_t i = 0; i < 22; i++) {
        char ch = key->buf[i];
        if(!isalnum((unsigned char)ch) && ch != '+' && ch != '/') return false;
    }
    return true;
}

} // namespace

// The order decides the answer. The version is compared last, so 426 goes to a request that passed
// the other checks, while a missing version header counts as 400.
int mg_ws_handshake_status(struct mg_http_message* hm) {
    if(mg_strcasecmp(hm->proto, mg_str("HTTP/1.1")) != 0) return 400;
    if(!header_has_token(hm, "Upgrade", "websocket") || !header_has_token(hm, "Connection", "upgrade")) return 400;
    if(!key_valid(mg_http_get_header(hm, "Sec-WebSocket-Key"))) return 400;
    struct mg_str* version = mg_http_get_header(hm, "Sec-WebSocket-Version");
    if(version == NULL) return 400;
    if(mg_strcmp(*version, mg_str("13")) != 0) return 426;
    return 101;
}

bool mg_ws_handshake_acceptable(struct mg_http_message* hm) {
    return mg_ws_handshake_status(hm) == 101;
}

// Refuses with 426 or 400 and drains the connection, or switches it over. fmt may be NULL;
// otherwise it adds header lines to the 101 reply, which must each end in \r\n.
void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...) {
    // May be NULL at this point. It is used after a status of 101, which requires that key_valid
    // accepted it.
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    int status = mg_ws_handshake_status(hm);
    if(status == 426) {
        mg_http_reply(c, 426, MG_WS_VERSION_HEADER, "WS version 13 expected\n");
        c->is_draining = 1;
        return;
    }
    if(status != 101) {
        mg_http_reply(c, 400, "", "WS upgrade expected\n");
        c->is_draining = 1;
        return;
    }
    // Allocated before the 101 is queued, so that running out of memory cannot follow a promised
    // switch.
    auto* st = new(std::nothrow) WsState();
    if(st == NULL) {
        mg_error(c, "oom");
        return;
    }
    unsigned char digest[20];
    mg_sha1_ctx ctx;
    mg_sha1_init(&ctx);
    mg_sha1_update(&ctx, (const unsigned char*)key->buf, key->len);
    // The hash covers the key's text as received, not decoded, then the constant without its
    // terminating NUL.
    mg_sha1_update(&ctx, (const unsigned char*)kGuid, sizeof(kGuid) - 1);
    mg_sha1_final(digest, &ctx);
    // 20 bytes make 28 base64 characters, plus the NUL.
    char accept[32];
    mg_base64_encode(digest, sizeof(digest), accept, sizeof(accept));
    mg_printf(c,
              "HTTP/1.1 101 Switching Protocols\r\n%sUpgrade: websocket\r\nConnection: "
              "Upgrade\r\nSec-WebSocket-Accept: %s\r\n",
              mg_http_date_header().text, accept);
    if(fmt != NULL) {
        va_list ap;
        va_start(ap, fmt);
        mg_vprintf(c, fmt, &ap);
        va_end(ap);
    }
    // The empty line ends the head, so it has to follow the caller's headers.
    mg_send(c, "\r\n", 2);
    // Handler and state are in place before the open event, so the event handler may send frames
    // at once; they queue up behind the 101.
    c->pfn = ws_protocol;
    c->pfn_data = st;
    c->is_websocket = 1;
    c->is_resp = 0;
    mg_call(c, MG_EV_WS_OPEN, hm);
}

// Queues one frame and returns the number of bytes added, header included. FIN is set on each
// frame, so a call sends a whole message and not a fragment.
size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op) {
    // Room for the longest header: 2 bytes, 8 of extended length and 4 of mask.
    uint8_t header[14];
    size_t h = 0;
    header[h++] = (uint8_t)(0x80 | (op & 0x0F));
    uint8_t mask_bit = c->is_client ? 0x80 : 0; // Clients mask, servers do not
    if(len < 126) {
        header[h++] = (uint8_t)(mask_bit | len);
    } else if(len < 65536) {
        header[h++] = (uint8_t)(mask_bit | 126);
        // High byte first: a length of 300 is written as 126, then 01 2C.
        header[h++] = (uint8_t)(len >> 8), header[h++] = (uint8_t)len;
    } else {
        header[h++] = (uint8_t)(mask_bit | 127);
        for(int i = 7; i >= 0; i--)
            header[h++] = (uint8_t)((uint64_t)len >> (8 * i));
    }
    uint8_t mask[4] = {0, 0, 0, 0};
    if(mask_bit) {
        mg_random(mask, sizeof(mask));
        memcpy(header + h, mask, 4);
        h += 4;
    }
    // Kept as offsets and not pointers, because mg_send may move the buffer when it grows.
    size_t start = c->send.len;
    mg_send(c, header, h);
    size_t body = c->send.len;
    mg_send(c, buf, len);
    if(mask_bit) {
        // Masks the queued copy and leaves the caller's buffer as it was. The second bound covers
        // an mg_send that queued less than len.
        for(size_t i = 0; i < len && body + i < c->send.len; i++)
            c->send.buf[body + i] ^= mask[i & 3];
    }
    return c->send.len - start;
}

// Formats into a temporary buffer first, because the frame header states the length ahead of the
// payload. Once mg_ws_send has queued the bytes the buffer is freed.
size_t mg_ws_vprintf(struct mg_connection* c, int op, const char* fmt, va_list* ap) {
    struct mg_iobuf msg = {NULL, 0, 0, 256};
    mg_vxprintf(mg_pfn_iobuf, &msg, fmt, ap);
    size_t n = mg_ws_send(c, msg.buf, msg.len, op);
    mg_iobuf_free(&msg);
    return n;
}

size_t mg_ws_printf(struct mg_connection* c, int op, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_ws_vprintf(c, op, fmt, &ap);
    va_end(ap);
    return n;
}
