// Our SNTP client: one request, one answer per connection.

#include "mongoose.h"
#include "sntp_internal.h"

#include <memory>

namespace {

struct SntpState {
    sntp_wire::Nonce nonce{};
    bool is_requested = false;
};

SntpState* state_of(mg_connection* c) {
    return static_cast<SntpState*>(c->pfn_data);
}

void handle_datagram(mg_connection* c, SntpState& state) {
    const unsigned char* buf = c->recv.buf;
    const size_t len = c->recv.len;
    if(!state.is_requested || !sntp_wire::answers(buf, len, state.nonce)) {
        MG_DEBUG(("%lu SNTP: ignoring a datagram that answers no request of ours", c->id));
        return;
    }
    int64_t unix_ms = 0;
    switch(sntp_wire::check_reply(buf, len, &unix_ms)) {
    case sntp_wire::Reply::Time: {
        state.is_requested = false;
        uint64_t epoch_ms = static_cast<uint64_t>(unix_ms);
        mg_call(c, MG_EV_SNTP_TIME, &epoch_ms);
        c->is_draining = 1;
        break;
    }
    case sntp_wire::Reply::KissOfDeath:
        mg_error(c, "SNTP: server refused (kiss-of-death)");
        break;
    case sntp_wire::Reply::Unsynchronised:
        mg_error(c, "SNTP: server not synchronised");
        break;
    case sntp_wire::Reply::NotAReply:
        MG_DEBUG(("%lu SNTP: ignoring a datagram that is no server reply", c->id));
        break;
    }
}

void sntp_protocol(mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    SntpState* state = state_of(c);
    if(state == nullptr) return;
    if(ev == MG_EV_CONNECT) {
        mg_sntp_request(c);
    } else if(ev == MG_EV_READ && c->recv.len > 0) {
        handle_datagram(c, *state);
        c->recv.len = 0; // one datagram per read; never mix two
    } else if(ev == MG_EV_CLOSE) {
        std::unique_ptr<SntpState> owner(state);
        c->pfn_data = nullptr;
    }
}

} // namespace

extern "C" {

struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    if(url == nullptr) url = "udp://time.google.com:123";
    mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c == nullptr) return nullptr;
    auto state = std::make_unique<SntpState>();
    c->pfn = sntp_protocol;
    c->pfn_data = state.release();
    // A numeric address connects a UDP socket inside mg_connect, before our
    // handler was in place to see MG_EV_CONNECT: ask now.
    if(!c->is_resolving && !c->is_connecting && !c->is_closing && c->fd != nullptr) {
        mg_sntp_request(c);
    }
    return c;
}

void mg_sntp_request(struct mg_connection* c) {
    SntpState* state = state_of(c);
    if(state == nullptr) return;
    if(!mg_random(state->nonce.data(), state->nonce.size())) {
        mg_error(c, "SNTP: no random source");
        return;
    }
    // A zero originate would match a server's "no originate" field.
    state->nonce[0] |= 0x01;
    auto request = sntp_wire::make_request(state->nonce);
    // A datagram goes out at once or not at all; unsent, no answer would come.
    if(!mg_send(c, request.data(), request.size())) {
        mg_error(c, "SNTP: request not sent");
        return;
    }
    state->is_requested = true;
}

} // extern "C"
