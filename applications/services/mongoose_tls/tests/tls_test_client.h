// A client over the host's sockets that sets TLS up with mongoose_tls_init
// and asks the server for "GET /".
#pragma once

#include "mongoose_tls/mongoose_tls.h"

#include <gtest/gtest.h>

#include <string>

namespace tls_test {

// Records how far one connection got. Each field is filled by a different event, so a test can
// tell a failed set-up from a failed handshake.
struct Outcome {
    bool init_ok = false;
    bool tls_up = false;
    std::string response; // what the server answered to "GET /"
    std::string error;
};

// Lives on the stack of connect() and reaches the callback through fn_data, so it must outlast the
// manager.
struct ClientRun {
    std::string tls_url;
    TlsConfig config;
    Outcome outcome;
    bool closed = false;
};

inline void client_events(struct mg_connection* c, int ev, void* ev_data) {
    auto* run = static_cast<ClientRun*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        run->outcome.init_ok = mongoose_tls_init(c, run->tls_url.c_str(), &run->config);
        // Closing raises MG_EV_CLOSE, which ends the poll loop in connect().
        if(!run->outcome.init_ok) c->is_closing = 1;
    } else if(ev == MG_EV_TLS_HS) {
        run->outcome.tls_up = true;
        mg_printf(c, "GET / HTTP/1.0\r\n\r\n");
    } else if(ev == MG_EV_READ) {
        run->outcome.response.append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
        // Without this the next read event would append the same bytes again.
        mg_iobuf_del(&c->recv, 0, c->recv.len);
    } else if(ev == MG_EV_ERROR) {
        run->outcome.error = static_cast<const char*>(ev_data);
    } else if(ev == MG_EV_CLOSE) {
        run->closed = true;
    }
}

// Connects over TCP to the server's port and sets TLS up for `tls_url`.
inline Outcome connect(int port, const std::string& tls_url, const TlsConfig& config) {
    ClientRun run{tls_url, config, {}, false};
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // The tcp scheme keeps mongoose from treating the link as TLS itself; client_events sets that
    // up.
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    EXPECT_NE(mg_connect(&mgr, address.c_str(), client_events, &run), nullptr);
    for(int i = 0; i < 1000 && !run.closed; i++)
        mg_mgr_poll(&mgr, 10);
    // Freed while run still exists, because closing leftover connections calls client_events once
    // more.
    mg_mgr_free(&mgr);
    EXPECT_TRUE(run.closed) << tls_url;
    return run.outcome;
}

// The HTTP answer is required because a TLS 1.3 client finishes its handshake before the server
// has judged the client certificate.
inline bool accepted(const Outcome& outcome) {
    return outcome.init_ok && outcome.tls_up && outcome.response.find("HTTP/1.0 200") != std::string::npos;
}

inline TlsConfig config_of(TlsClientCertType type, bool ignore_server = false, const char* cert = nullptr,
                           const char* key = nullptr) {
    TlsConfig config;
    tls_config_init(&config);
    config.client_cert_info.type = type;
    config.client_cert_info.paths = {cert, key};
    config.is_server_cert_ignored = ignore_server;
    return config;
}

} // namespace tls_test
