// A manager with one MQTT connection that records what its handler sees, for
// the MQTT client tests. Everything runs on the test's thread.
#pragma once

#include "mongoose.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mqtt_test {

inline struct mg_str s(std::string_view v) {
    return {const_cast<char*>(v.data()), v.size()};
}
inline std::string text(struct mg_str v) {
    return {v.buf, v.len};
}

struct Received {
    std::string topic;
    std::string payload;
    uint8_t qos = 0;
    uint16_t id = 0;
    uint32_t expiry = 0;
    bool has_expiry = false;
    std::string response_topic;
    std::string correlation;
};

struct Command {
    uint8_t cmd;
    uint16_t id;
    uint8_t last_byte;
};

class Recorder {
  public:
    Recorder() {
        mg_mgr_init(&mgr_);
    }
    ~Recorder() {
        mg_mgr_free(&mgr_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    mg_connection* connect(const std::string& url, const mg_mqtt_opts& opts) {
        conn_ = mg_mqtt_connect(&mgr_, url.c_str(), &opts, &Recorder::handler, this);
        return conn_;
    }

    // Polls until pred holds; false after the timeout (generous: a loaded
    // machine under a sanitizer may be slow, a passing test never waits long).
    bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while(!pred()) {
            if(std::chrono::steady_clock::now() > deadline) return false;
            mg_mgr_poll(&mgr_, 20);
        }
        return true;
    }
    void poll_for(std::chrono::milliseconds d) {
        auto end = std::chrono::steady_clock::now() + d;
        while(std::chrono::steady_clock::now() < end)
            mg_mgr_poll(&mgr_, 20);
    }

    // Subscribes and waits for the SUBACK; returns its reason code, or -1
    // when none came.
    int subscribe(std::string_view topic, uint8_t qos) {
        mg_mqtt_opts o{};
        o.topic = s(topic);
        o.qos = qos;
        size_t before = count_commands(MQTT_CMD_SUBACK);
        mg_mqtt_sub(conn_, &o);
        if(!poll_until([&] { return count_commands(MQTT_CMD_SUBACK) > before; })) return -1;
        return commands.back().last_byte;
    }

    bool has_command(uint8_t cmd, uint16_t id) const {
        for(const auto& c : commands) {
            if(c.cmd == cmd && c.id == id) return true;
        }
        return false;
    }
    size_t count_commands(uint8_t cmd) const {
        size_t n = 0;
        for(const auto& c : commands)
            n += c.cmd == cmd;
        return n;
    }

    mg_mgr& mgr() {
        return mgr_;
    }
    mg_connection* conn() {
        return conn_;
    }

    int open_code = -1;
    bool closed = false;
    std::vector<std::string> errors;
    std::vector<Command> commands;
    std::vector<Received> messages;
    // Called on every PINGREQ from the peer (the firmware answers itself).
    bool answer_pings = true;
    // Every event number in order, for checks of the event order.
    std::vector<int> events;
    // Sees every event before the record does, for what a test adds on top
    // of the plain client (setting TLS up once the socket is connected).
    std::function<void(mg_connection* c, int ev, void* ev_data)> on_event;

  private:
    static void handler(mg_connection* c, int ev, void* ev_data) {
        auto* self = static_cast<Recorder*>(c->fn_data);
        if(self->on_event) self->on_event(c, ev, ev_data);
        if(ev != MG_EV_POLL) self->events.push_back(ev);
        switch(ev) {
        case MG_EV_MQTT_OPEN:
            self->open_code = *static_cast<int*>(ev_data);
            break;
        case MG_EV_MQTT_CMD: {
            auto* mm = static_cast<mg_mqtt_message*>(ev_data);
            self->commands.push_back({mm->cmd, mm->id, static_cast<uint8_t>(mm->dgram.buf[mm->dgram.len - 1])});
            if(mm->cmd == MQTT_CMD_PINGREQ && self->answer_pings) mg_mqtt_pong(c);
            break;
        }
        case MG_EV_MQTT_MSG:
            self->messages.push_back(decode(static_cast<mg_mqtt_message*>(ev_data)));
            break;
        case MG_EV_ERROR:
            self->errors.emplace_back(static_cast<char*>(ev_data));
            break;
        case MG_EV_CLOSE:
            self->closed = true;
            if(self->conn_ == c) self->conn_ = nullptr;
            break;
        default:
            break;
        }
    }

    static Received decode(mg_mqtt_message* mm) {
        Received r;
        r.topic = text(mm->topic);
        r.payload = text(mm->data);
        r.qos = mm->qos;
        r.id = mm->id;
        mg_mqtt_prop p{};
        for(size_t ofs = mg_mqtt_next_prop(mm, &p, 0); ofs != 0; ofs = mg_mqtt_next_prop(mm, &p, ofs)) {
            if(p.id == MQTT_PROP_MESSAGE_EXPIRY_INTERVAL) {
                r.expiry = p.iv;
                r.has_expiry = true;
            } else if(p.id == MQTT_PROP_RESPONSE_TOPIC) {
                r.response_topic = text(p.val);
            } else if(p.id == MQTT_PROP_CORRELATION_DATA) {
                r.correlation = text(p.val);
            }
        }
        return r;
    }

    mg_mgr mgr_{};
    mg_connection* conn_ = nullptr;
};

// Client options of an MQTT 5 session as the firmware opens it.
inline mg_mqtt_opts v5_opts(std::string_view client_id) {
    mg_mqtt_opts o{};
    o.client_id = s(client_id);
    o.version = 5;
    o.keepalive = 600;
    o.clean = true;
    return o;
}

} // namespace mqtt_test
