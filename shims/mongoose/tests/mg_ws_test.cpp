// The WebSocket server against a small client of our own on the loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mg_test_server.h"
#include "mongoose.h"

using mgtest::RawClient;
using mgtest::ServerThread;

namespace {

struct Seen {
    std::mutex lock;
    std::vector<std::string> messages; // "op:data"
    std::vector<std::string> controls;
    int opens = 0;
};

// Upgrades /ws and echoes every message back upper-cased, same opcode.
void ws_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* seen = (Seen*)c->fn_data;
    if(ev == MG_EV_HTTP_MSG) {
        auto* hm = (struct mg_http_message*)ev_data;
        if(mg_match(hm->uri, mg_str("/ws"), NULL)) {
            mg_ws_upgrade(c, hm, "X-Proto: %s\r\n", "t");
        } else {
            mg_http_reply(c, 404, "", "");
        }
    } else if(ev == MG_EV_WS_OPEN) {
        std::lock_guard<std::mutex> g(seen->lock);
        seen->opens++;
    } else if(ev == MG_EV_WS_MSG || ev == MG_EV_WS_CTL) {
        auto* wm = (struct mg_ws_message*)ev_data;
        std::string data(wm->data.buf, wm->data.len);
        int op = wm->flags & 0x0F;
        {
            std::lock_guard<std::mutex> g(seen->lock);
            (ev == MG_EV_WS_MSG ? seen->messages : seen->controls).push_back(std::to_string(op) + ":" + data);
        }
        if(ev == MG_EV_WS_MSG) {
            for(auto& ch : data)
                ch = (char)toupper((unsigned char)ch);
            mg_ws_send(c, data.data(), data.size(), op);
        }
    }
}

std::string frame(int op, const std::string& payload, bool fin = true, bool masked = true) {
    std::string f;
    f += (char)((fin ? 0x80 : 0) | op);
    uint8_t mask_bit = masked ? 0x80 : 0;
    if(payload.size() < 126) {
        f += (char)(mask_bit | payload.size());
    } else {
        f += (char)(mask_bit | 126);
        f += (char)(payload.size() >> 8);
        f += (char)(payload.size() & 0xFF);
    }
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    if(masked) f.append((const char*)mask, 4);
    for(size_t i = 0; i < payload.size(); i++)
        f += (char)(payload[i] ^ (masked ? mask[i & 3] : 0));
    return f;
}

// Reads one unmasked server frame from the front of `data`; false if incomplete.
bool next_frame(const std::string& data, int* op, std::string* payload, size_t* used) {
    if(data.size() < 2) return false;
    size_t len = (uint8_t)data[1] & 0x7F, h = 2;
    if((uint8_t)data[1] & 0x80) return false; // Servers never mask
    if(len == 126) {
        if(data.size() < 4) return false;
        len = (size_t)((uint8_t)data[2] << 8 | (uint8_t)data[3]);
        h = 4;
    }
    if(data.size() < h + len) return false;
    *op = (uint8_t)data[0];
    *payload = data.substr(h, len);
    *used = h + len;
    return true;
}

class WebSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<ServerThread>([this](struct mg_mgr* mgr) {
            port_ = mgtest::port_of(mg_http_listen(mgr, "http://127.0.0.1:0", ws_handler, &seen_));
        });
        client_ = std::make_unique<RawClient>(port_);
        // The example key of RFC 6455 and its known answer
        client_->send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string head =
            client_->read_until([](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
        handshake_ = head.substr(0, head.find("\r\n\r\n") + 4);
        client_->take(handshake_.size());
    }
    // Next server frame as "op:payload", op with the FIN bit.
    std::string reply() {
        int op = 0;
        std::string payload;
        size_t used = 0;
        std::string d =
            client_->read_until([&](const std::string& data) { return next_frame(data, &op, &payload, &used); });
        if(!next_frame(d, &op, &payload, &used)) return "(none)";
        client_->take(used);
        return std::to_string(op) + ":" + payload;
    }

    Seen seen_;
    uint16_t port_ = 0;
    std::unique_ptr<ServerThread> server_;
    std::unique_ptr<RawClient> client_;
    std::string handshake_;
};

} // namespace

TEST_F(WebSocketTest, HandshakeAnswersTheKey) {
    EXPECT_EQ(handshake_, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Proto: t\r\n\r\n");
    client_->send(frame(WEBSOCKET_OP_TEXT, "ping"));
    EXPECT_EQ(reply(), "129:PING"); // 0x80 | text
    std::lock_guard<std::mutex> g(seen_.lock);
    EXPECT_EQ(seen_.opens, 1);
}

TEST_F(WebSocketTest, MessagesShortLongFragmentedAndInOneWrite) {
    std::string big(300, 'x');
    // Several frames in one write; a fragmented message with a ping between
    client_->send(frame(WEBSOCKET_OP_BINARY, "b1") + frame(WEBSOCKET_OP_TEXT, big) +
                  frame(WEBSOCKET_OP_TEXT, "fr", false) + frame(WEBSOCKET_OP_PING, "p") +
                  frame(WEBSOCKET_OP_CONTINUE, "ag", false) + frame(WEBSOCKET_OP_CONTINUE, "ment"));
    EXPECT_EQ(reply(), "130:B1");
    EXPECT_EQ(reply(), "129:" + std::string(300, 'X'));
    EXPECT_EQ(reply(), "138:p"); // The pong comes before the joined message
    EXPECT_EQ(reply(), "129:FRAGMENT");
    std::lock_guard<std::mutex> g(seen_.lock);
    EXPECT_EQ(seen_.messages, (std::vector<std::string>{"2:b1", "1:" + big, "1:fragment"}));
    EXPECT_EQ(seen_.controls, (std::vector<std::string>{"9:p"}));
}

TEST_F(WebSocketTest, CloseIsEchoedAndTheConnectionEnds) {
    client_->send(frame(WEBSOCKET_OP_CLOSE, std::string("\x03\xe8", 2)));
    EXPECT_EQ(reply(), "136:" + std::string("\x03\xe8", 2));
    client_->read_all();
    EXPECT_TRUE(client_->closed());
}

TEST_F(WebSocketTest, ProtocolErrorsCloseTheConnection) {
    client_->send(frame(WEBSOCKET_OP_CONTINUE, "orphan"));
    client_->read_all();
    EXPECT_TRUE(client_->closed());
    std::lock_guard<std::mutex> g(seen_.lock);
    EXPECT_TRUE(seen_.messages.empty());
}

TEST(WebSocketUpgrade, WithoutKeyGets426) {
    Seen seen;
    uint16_t port = 0;
    ServerThread server([&](struct mg_mgr* mgr) {
        port = mgtest::port_of(mg_http_listen(mgr, "http://127.0.0.1:0", ws_handler, &seen));
    });
    RawClient c(port);
    c.send("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n");
    EXPECT_EQ(c.read_all().substr(0, 12), "HTTP/1.1 426");
    EXPECT_TRUE(c.closed());
}
