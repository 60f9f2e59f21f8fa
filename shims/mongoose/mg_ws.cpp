// WebSocket (RFC 6455) on HTTP connections: the upgrade, framing both ways,
// fragmented messages joined, pings answered and closes echoed.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mg_internal.h"

namespace {

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

struct WsState {
    std::string fragments; // A message arriving in pieces
    uint8_t opcode = 0;    // Its opcode, 0 when none is open
};

struct Frame {
    uint8_t flags; // FIN and opcode, as on the wire
    size_t header_len;
    size_t payload_len;
    bool masked;
    uint8_t mask[4];
};

// 0 when the frame is not all there yet, -1 when too large, else its size.
long parse_frame(const uint8_t* p, size_t len, Frame* f) {
    if(len < 2) return 0;
    f->flags = p[0];
    f->masked = p[1] & 0x80;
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
    if(n > MG_MAX_RECV_SIZE) return -1;
    if(f->masked) {
        if(len < h + 4) return 0;
        memcpy(f->mask, p + h, 4);
        h += 4;
    }
    if(len - h < n) return 0;
    f->header_len = h;
    f->payload_len = (size_t)n;
    return (long)(h + n);
}

void ws_protocol(struct mg_connection* c, int ev, void* ev_data);

void ws_process(struct mg_connection* c) {
    auto* st = (WsState*)c->pfn_data;
    while(c->recv.len > 0 && !c->is_closing && c->pfn == ws_protocol) {
        Frame f;
        long total = parse_frame(c->recv.buf, c->recv.len, &f);
        if(total == 0) return;
        if(total < 0) {
            mg_error(c, "WebSocket frame too large");
            return;
        }
        uint8_t* payload = c->recv.buf + f.header_len;
        if(f.masked) {
            for(size_t i = 0; i < f.payload_len; i++)
                payload[i] ^= f.mask[i & 3];
        }
        uint8_t op = f.flags & 0x0F;
        bool fin = f.flags & 0x80;
        struct mg_ws_message wm;
        wm.data = mg_str_n((char*)payload, f.payload_len);
        wm.flags = f.flags;
        switch(op) {
        case WEBSOCKET_OP_CONTINUE:
            if(st->opcode == 0) {
                mg_error(c, "WebSocket continuation without a start");
                return;
            }
            if(st->fragments.size() + f.payload_len > MG_MAX_RECV_SIZE) {
                mg_error(c, "WebSocket message too large");
                return;
            }
            st->fragments.append((char*)payload, f.payload_len);
            if(fin) {
                std::string whole;
                whole.swap(st->fragments);
                wm.data = mg_str_n(whole.data(), whole.size());
                wm.flags = (uint8_t)(0x80 | st->opcode);
                st->opcode = 0;
                mg_call(c, MG_EV_WS_MSG, &wm);
            }
            break;
        case WEBSOCKET_OP_TEXT:
        case WEBSOCKET_OP_BINARY:
            if(st->opcode != 0) {
                mg_error(c, "WebSocket message inside a fragmented one");
                return;
            }
            if(fin) {
                mg_call(c, MG_EV_WS_MSG, &wm);
            } else {
                st->opcode = op;
                st->fragments.assign((char*)payload, f.payload_len);
            }
            break;
        case WEBSOCKET_OP_PING:
            mg_ws_send(c, payload, f.payload_len, WEBSOCKET_OP_PONG);
            mg_call(c, MG_EV_WS_CTL, &wm);
            break;
        case WEBSOCKET_OP_PONG:
            mg_call(c, MG_EV_WS_CTL, &wm);
            break;
        case WEBSOCKET_OP_CLOSE:
            mg_call(c, MG_EV_WS_CTL, &wm);
            // Echo the status code, then go once it is out
            mg_ws_send(c, payload, f.payload_len >= 2 ? 2 : 0, WEBSOCKET_OP_CLOSE);
            c->is_draining = 1;
            c->recv.len = 0;
            return;
        default:
            mg_error(c, "WebSocket opcode %d", op);
            return;
        }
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

bool mg_ws_handshake_acceptable(struct mg_http_message* hm) {
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    return key != NULL && key->len > 0 && key->len <= 64;
}

void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...) {
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    if(!mg_ws_handshake_acceptable(hm)) {
        mg_http_reply(c, 426, "", "WS upgrade expected\n");
        c->is_draining = 1;
        return;
    }
    auto* st = new(std::nothrow) WsState();
    if(st == NULL) {
        mg_error(c, "oom");
        return;
    }
    unsigned char digest[20];
    mg_sha1_ctx ctx;
    mg_sha1_init(&ctx);
    mg_sha1_update(&ctx, (const unsigned char*)key->buf, key->len);
    mg_sha1_update(&ctx, (const unsigned char*)kGuid, sizeof(kGuid) - 1);
    mg_sha1_final(digest, &ctx);
    char accept[32];
    mg_base64_encode(digest, sizeof(digest), accept, sizeof(accept));
    mg_printf(
        c,
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n",
        accept);
    if(fmt != NULL) {
        va_list ap;
        va_start(ap, fmt);
        mg_vprintf(c, fmt, &ap);
        va_end(ap);
    }
    mg_send(c, "\r\n", 2);
    c->pfn = ws_protocol;
    c->pfn_data = st;
    c->is_websocket = 1;
    c->is_resp = 0;
    mg_call(c, MG_EV_WS_OPEN, hm);
}

size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op) {
    uint8_t header[14];
    size_t h = 0;
    header[h++] = (uint8_t)(0x80 | (op & 0x0F));
    uint8_t mask_bit = c->is_client ? 0x80 : 0; // Clients mask, servers do not
    if(len < 126) {
        header[h++] = (uint8_t)(mask_bit | len);
    } else if(len < 65536) {
        header[h++] = (uint8_t)(mask_bit | 126);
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
    size_t start = c->send.len;
    mg_send(c, header, h);
    size_t body = c->send.len;
    mg_send(c, buf, len);
    if(mask_bit) {
        for(size_t i = 0; i < len && body + i < c->send.len; i++)
            c->send.buf[body + i] ^= mask[i & 3];
    }
    return c->send.len - start;
}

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
