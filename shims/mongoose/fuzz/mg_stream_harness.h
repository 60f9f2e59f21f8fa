// A server connection without a socket: bytes go into its receive buffer
// in pieces of a chosen size and its replies are thrown away, so the HTTP
// and WebSocket framing of the server side sees outside input exactly as a
// client's segments would deliver it. Shared by the fuzz targets and the
// seed replay test.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../mg_internal.h"
#include "mongoose.h"

namespace mgfuzz {

// A small site under /files/ served by the handler below: a plain file, a
// gzip variant and a directory with an index, in a scratch directory made
// once.
inline const std::string& site_root() {
    static const std::string root = [] {
        char tmpl[] = "/tmp/mg_stream_fuzz_XXXXXX";
        std::string dir = mkdtemp(tmpl);
        mkdir((dir + "/files").c_str(), 0755);
        mkdir((dir + "/files/sub").c_str(), 0755);
        std::ofstream(dir + "/files/a.txt") << "0123456789";
        std::ofstream(dir + "/files/page.html") << "<p>plain</p>";
        std::ofstream(dir + "/files/page.html.gz") << "GZIPBYTES";
        std::ofstream(dir + "/files/sub/index.html") << "<p>index</p>";
        return dir;
    }();
    return root;
}

inline void site_handler(struct mg_connection* c, int ev, void* ev_data) {
    if(ev == MG_EV_HTTP_HDRS) {
        auto* hm = (struct mg_http_message*)ev_data;
        if(mg_match(hm->uri, mg_str("/raw"), NULL)) {
            // Taken over at the header stage, as uploads are
            mg_iobuf_del(&c->recv, 0, hm->head.len);
            c->pfn = NULL;
            c->data[0] = 'R';
        }
    } else if(ev == MG_EV_READ && c->data[0] == 'R') {
        c->recv.len = 0;
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = (struct mg_http_message*)ev_data;
        char var[16];
        static const char* const kNames[] = {"a", "x-api-token", "key", "", "mode"};
        for(const char* name : kNames)
            mg_http_get_var(&hm->query, name, var, sizeof(var));
        mg_http_get_header(hm, "Accept-Encoding");
        if(mg_match(hm->uri, mg_str("/ws"), NULL) && mg_http_get_header(hm, "Sec-WebSocket-Key") != NULL) {
            mg_ws_upgrade(c, hm, NULL);
        } else if(mg_match(hm->uri, mg_str("/files/#"), NULL)) {
            struct mg_http_serve_opts opts = {};
            std::string root = site_root();
            opts.root_dir = root.c_str();
            opts.mime_types = "bin=application/octet-stream,,=x";
            mg_http_serve_dir(c, hm, &opts);
        } else {
            mg_http_reply(c, 200, "", "%.*s", (int)hm->body.len, hm->body.buf);
        }
    } else if(ev == MG_EV_WS_MSG) {
        auto* wm = (struct mg_ws_message*)ev_data;
        mg_ws_send(c, wm->data.buf, wm->data.len, WEBSOCKET_OP_BINARY);
    }
}

class Stream {
  public:
    Stream() {
        mg_mgr_init(&mgr_);
        c_ = mg_alloc_conn(&mgr_);
        c_->is_accepted = 1;
        c_->fn = site_handler;
        mg_http_restore_handler(c_);
    }
    ~Stream() {
        mg_close_conn(c_);
        mg_mgr_free(&mgr_);
    }
    // Feeds data in pieces of `piece` bytes (0: all at once), giving the
    // connection a read, a write and a poll event after each piece, as the
    // manager would. Stops once the connection is closing or draining.
    void feed(const uint8_t* data, size_t size, size_t piece) {
        if(piece == 0) piece = size == 0 ? 1 : size;
        for(size_t ofs = 0; ofs < size && alive(); ofs += piece) {
            size_t n = size - ofs < piece ? size - ofs : piece;
            mg_iobuf_add(&c_->recv, c_->recv.len, data + ofs, n);
            long got = (long)n;
            mg_call(c_, MG_EV_READ, &got);
            drain();
        }
    }
    bool alive() const {
        return !c_->is_closing && !c_->is_draining;
    }
    struct mg_connection* conn() {
        return c_;
    }

  private:
    void drain() {
        for(int i = 0; i < 4 && alive(); i++) {
            long sent = (long)c_->send.len;
            c_->send.len = 0;
            mg_call(c_, MG_EV_WRITE, &sent);
            uint64_t now = mg_millis();
            mg_call(c_, MG_EV_POLL, &now);
        }
        c_->send.len = 0;
    }

    struct mg_mgr mgr_;
    struct mg_connection* c_;
};

// One input through the HTTP server in every piece size up to 16 and whole.
inline void http_stream_all_pieces(const uint8_t* data, size_t size) {
    for(size_t piece = 0; piece <= 16; piece++) {
        Stream s;
        s.feed(data, size, piece);
    }
}

// One input as WebSocket frames after an upgrade, in the same pieces.
inline void ws_stream_all_pieces(const uint8_t* data, size_t size) {
    static const char kUpgrade[] = "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    for(size_t piece = 0; piece <= 16; piece++) {
        Stream s;
        s.feed((const uint8_t*)kUpgrade, sizeof(kUpgrade) - 1, 0);
        s.feed(data, size, piece);
    }
}

} // namespace mgfuzz
