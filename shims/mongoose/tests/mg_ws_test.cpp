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

// Runs a WebSocket server on its own polling thread and talks to it from the test thread through a
// raw socket. frame() builds the client's bytes and next_frame() parses the answers, so both
// directions are checked at the level of single bytes. ws_handler runs on the server thread and
// records events in a Seen, which both threads access under its lock. Tests look at it only after
// a reply or a close shows that the server has got that far. The fixture holds one upgraded
// connection, while the table tests start a new server for each row.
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
            // The extra header ends up in the 101 response, where the handshake test expects it.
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
        // The low four bits of the flags are the opcode; masking drops the FIN bit, so a text
        // message is recorded as "1:" and not "129:".
        int op = wm->flags & 0x0F;
        {
            // Recording comes before the echo below, so a client that has its reply can rely on
            // the entry being there. The inner scope releases the lock before sending.
            std::lock_guard<std::mutex> g(seen->lock);
            (ev == MG_EV_WS_MSG ? seen->messages : seen->controls).push_back(std::to_string(op) + ":" + data);
        }
        if(ev == MG_EV_WS_MSG) {
            // The cast matters because toupper is undefined for negative values, which bytes of
            // 0x80 and above would be where char is signed.
            for(auto& ch : data)
                ch = (char)toupper((unsigned char)ch);
            mg_ws_send(c, data.data(), data.size(), op);
        }
    }
}

// Builds one frame as a client sends it. A text frame of "ping" starts with 0x81 (FIN and opcode
// 1) and 0x84 (mask bit and length 4). Only the 7-bit and 16-bit lengths are written, so the
// payload must stay below 65536 bytes. Clearing fin makes a fragment, and clearing masked breaks
// the rule that clients mask.
std::string frame(int op, const std::string& payload, bool fin = true, bool masked = true) {
    std::string f;
    f += (char)((fin ? 0x80 : 0) | op);
    uint8_t mask_bit = masked ? 0x80 : 0;
    if(payload.size() < 126) {
        f += (char)(mask_bit | payload.size());
    } else {
        // The value 126 announces a 16-bit length, high byte first: 300 bytes give 126, 0x01,
        // 0x2C.
        f += (char)(mask_bit | 126);
        f += (char)(payload.size() >> 8);
        f += (char)(payload.size() & 0xFF);
    }
    // A constant key keeps the bytes the same on each run. It repeats every four payload bytes,
    // hence the i & 3 below.
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    if(masked) f.append((const char*)mask, 4);
    for(size_t i = 0; i < payload.size(); i++)
        f += (char)(payload[i] ^ (masked ? mask[i & 3] : 0));
    return f;
}

// Reads one unmasked server frame from the front of `data`; false if incomplete.
bool next_frame(const std::string& data, int* op, std::string* payload, size_t* used) {
    if(data.size() < 2) return false;
    // h is the header size, 2 bytes here and 4 with the 16-bit length.
    size_t len = (uint8_t)data[1] & 0x7F, h = 2;
    if((uint8_t)data[1] & 0x80) return false; // Servers never mask
    if(len == 126) {
        if(data.size() < 4) return false;
        len = (size_t)((uint8_t)data[2] << 8 | (uint8_t)data[3]);
        h = 4;
    }
    // The outputs are written only after this check, so an incomplete frame leaves them untouched
    // and the caller can try again with more data.
    if(data.size() < h + len) return false;
    *op = (uint8_t)data[0];
    *payload = data.substr(h, len);
    *used = h + len;
    return true;
}

// Leaves each test with an upgraded connection whose handshake response has been taken off the
// client's buffer.
class WebSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The constructor returns only after the setup has run on the server thread, so port_ is
        // set before the client uses it.
        server_ = std::make_unique<ServerThread>([this](struct mg_mgr* mgr) {
            port_ = mgtest::port_of(mg_http_listen(mgr, "http://127.0.0.1:0", ws_handler, &seen_));
        });
        client_ = std::make_unique<RawClient>(port_);
        // The example key of RFC 6455 and its known answer
        client_->send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string head =
            client_->read_until([](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
        // The read may have gone past the blank line. Only the handshake is removed, so frames
        // behind it stay for reply().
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
        // read_until also returns on a timeout or a close, so the data is parsed once more to tell
        // a frame from a failure.
        if(!next_frame(d, &op, &payload, &used)) return "(none)";
        client_->take(used);
        return std::to_string(op) + ":" + payload;
    }

    // Declared before server_ and so destroyed after it: the server thread, joined in its
    // destructor, writes here until then.
    Seen seen_;
    uint16_t port_ = 0;
    std::unique_ptr<ServerThread> server_;
    std::unique_ptr<RawClient> client_;
    std::string handshake_;
};

} // namespace

TEST_F(WebSocketTest, HandshakeAnswersTheKey) {
    // Comparing the whole response fixes the order of the headers too, with the extra one last.
    EXPECT_EQ(handshake_, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Proto: t\r\n\r\n");
    client_->send(frame(WEBSOCKET_OP_TEXT, "ping"));
    EXPECT_EQ(reply(), "129:PING"); // 0x80 | text
    std::lock_guard<std::mutex> g(seen_.lock);
    EXPECT_EQ(seen_.opens, 1);
}

TEST_F(WebSocketTest, MessagesShortLongFragmentedAndInOneWrite) {
    // Long enough to need the 16-bit length in both directions.
    std::string big(300, 'x');
    // Several frames in one write; a fragmented message with a ping between
    client_->send(frame(WEBSOCKET_OP_BINARY, "b1") + frame(WEBSOCKET_OP_TEXT, big) +
                  frame(WEBSOCKET_OP_TEXT, "fr", false) + frame(WEBSOCKET_OP_PING, "p") +
                  frame(WEBSOCKET_OP_CONTINUE, "ag", false) + frame(WEBSOCKET_OP_CONTINUE, "ment"));
    EXPECT_EQ(reply(), "130:B1");
    EXPECT_EQ(reply(), "129:" + std::string(300, 'X'));
    // 138 is 0x80 | 10, the pong opcode, with the ping's payload returned.
    EXPECT_EQ(reply(), "138:p"); // The pong comes before the joined message
    EXPECT_EQ(reply(), "129:FRAGMENT");
    std::lock_guard<std::mutex> g(seen_.lock);
    // The joined message carries the opcode of its first fragment, 1, and not the 0 of the
    // continuations. The handler sees it once, when the last fragment is in.
    EXPECT_EQ(seen_.messages, (std::vector<std::string>{"2:b1", "1:" + big, "1:fragment"}));
    EXPECT_EQ(seen_.controls, (std::vector<std::string>{"9:p"}));
}

TEST_F(WebSocketTest, CloseIsEchoedAndTheConnectionEnds) {
    // The payload is the close code, high byte first: 0x03E8 is 1000. The reply's 136 is 0x80 | 8.
    client_->send(frame(WEBSOCKET_OP_CLOSE, std::string("\x03\xe8", 2)));
    EXPECT_EQ(reply(), "136:" + std::string("\x03\xe8", 2));
    // read_all returns on a close or at its time limit, so closed() has to be asked which it was.
    client_->read_all();
    EXPECT_TRUE(client_->closed());
}

TEST_F(WebSocketTest, ProtocolErrorsCloseTheConnection) {
    // A continuation is valid only after a fragment that left a message open, and none was sent.
    client_->send(frame(WEBSOCKET_OP_CONTINUE, "orphan"));
    client_->read_all();
    EXPECT_TRUE(client_->closed());
    std::lock_guard<std::mutex> g(seen_.lock);
    EXPECT_TRUE(seen_.messages.empty());
}

// Frames that break the framing rules: each fails the connection with a
// close frame of its code, and nothing of the frame reaches the handler.
TEST(WebSocketFraming, BrokenFramesCloseWithTheirCode) {
    // Replaces the first byte of a well-formed masked frame, so the flags and opcode are the only
    // thing wrong with it.
    auto with_flags = [](uint8_t first, const std::string& payload) {
        std::string f = frame(WEBSOCKET_OP_TEXT, payload);
        f[0] = (char)first;
        return f;
    };
    const std::string enable = "{\"enable\":true}";
    // Code 1002 stands for broken framing and 1007 for text that is not UTF-8. Close codes are
    // written as two bytes, so 999 is 0x03 0xE7 and 2999 is 0x0B 0xB7. "close 0" passes its length
    // because a zero byte would end the literal. In the row across fragments, 0xCE needs a
    // continuation byte and the next fragment brings "X", so the check has to carry its state from
    // one fragment to the next.
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"rsv1", with_flags(0x80 | 0x40 | WEBSOCKET_OP_TEXT, enable), 1002},
        {"rsv2", with_flags(0x80 | 0x20 | WEBSOCKET_OP_TEXT, enable), 1002},
        {"rsv3 on a ping", with_flags(0x80 | 0x10 | WEBSOCKET_OP_PING, "p"), 1002},
        {"unmasked", frame(WEBSOCKET_OP_TEXT, enable, true, false), 1002},
        {"ping of 126 bytes", frame(WEBSOCKET_OP_PING, std::string(126, 'p')), 1002},
        {"fragmented ping", frame(WEBSOCKET_OP_PING, "p", false), 1002},
        {"reserved data opcode", frame(3, enable), 1002},
        {"reserved control opcode", frame(11, ""), 1002},
        {"orphan continuation", frame(WEBSOCKET_OP_CONTINUE, enable), 1002},
        {"text inside a fragmented text", frame(WEBSOCKET_OP_TEXT, "a", false) + frame(WEBSOCKET_OP_TEXT, "b"), 1002},
        {"invalid utf-8", frame(WEBSOCKET_OP_TEXT, enable + "\xff"), 1007},
        {"overlong utf-8", frame(WEBSOCKET_OP_TEXT, "\xc0\xaf"), 1007},
        {"utf-8 surrogate", frame(WEBSOCKET_OP_TEXT, "\xed\xa0\x80"), 1007},
        {"above U+10FFFF", frame(WEBSOCKET_OP_TEXT, "\xf4\x90\x80\x80"), 1007},
        {"truncated utf-8", frame(WEBSOCKET_OP_TEXT, "ok\xe2\x82"), 1007},
        {"invalid utf-8 across fragments", frame(WEBSOCKET_OP_TEXT, "\xce", false) + frame(WEBSOCKET_OP_CONTINUE, "X"),
         1007},
        {"close of one byte", frame(WEBSOCKET_OP_CLOSE, "\x03"), 1002},
        {"close 0", frame(WEBSOCKET_OP_CLOSE, std::string("\x00\x00", 2)), 1002},
        {"close 999", frame(WEBSOCKET_OP_CLOSE, "\x03\xe7"), 1002},
        {"close 1004", frame(WEBSOCKET_OP_CLOSE, "\x03\xec"), 1002},
        {"close 1005", frame(WEBSOCKET_OP_CLOSE, "\x03\xed"), 1002},
        {"close 1006", frame(WEBSOCKET_OP_CLOSE, "\x03\xee"), 1002},
        {"close 1015", frame(WEBSOCKET_OP_CLOSE, "\x03\xf7"), 1002},
        {"close 2999", frame(WEBSOCKET_OP_CLOSE, "\x0b\xb7"), 1002},
        {"close 5000", frame(WEBSOCKET_OP_CLOSE, "\x13\x88"), 1002},
        {"close 65535", frame(WEBSOCKET_OP_CLOSE, "\xff\xff"), 1002},
        {"close reason not utf-8", frame(WEBSOCKET_OP_CLOSE, "\x03\xe8\xff"), 1007},
    };
    for(const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Declared ahead of the server, as port is, so that both outlive the thread that writes to
        // them.
        Seen seen;
        uint16_t port = 0;
        ServerThread server([&](struct mg_mgr* mgr) {
            port = mgtest::port_of(mg_http_listen(mgr, "http://127.0.0.1:0", ws_handler, &seen));
        });
        RawClient c(port);
        // The request and the bad frame go out together, so the server can find frame bytes
        // already waiting behind the headers when it upgrades.
        c.send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
               tc.bytes);
        std::string all = c.read_all();
        EXPECT_TRUE(c.closed());
        size_t head = all.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        std::string rest = all.substr(head + 4), payload;
        int op = 0;
        size_t used = 0;
        // Only the close frame; a fragmented message's first part is no message
        ASSERT_TRUE(next_frame(rest, &op, &payload, &used)) << rest.size();
        EXPECT_EQ(op, 0x80 | WEBSOCKET_OP_CLOSE);
        // Two bytes means the code alone, without a reason text.
        ASSERT_EQ(payload.size(), 2u);
        // Joins the bytes high first: 0x03 0xEA gives 1002.
        EXPECT_EQ((uint8_t)payload[0] << 8 | (uint8_t)payload[1], tc.code);
        // Nothing may follow the close frame.
        EXPECT_EQ(used, rest.size());
        std::lock_guard<std::mutex> g(seen.lock);
        EXPECT_TRUE(seen.messages.empty());
        EXPECT_TRUE(seen.controls.empty());
    }
}

// What may be sent is taken: the longest ping, every code a peer may close
// with (echoed), a close with a reason, and UTF-8 of every length.
TEST_F(WebSocketTest, LimitsOfTheRulesAreTaken) {
    // 125 bytes is the most a control frame may carry; the table above has 126 refused.
    client_->send(frame(WEBSOCKET_OP_PING, std::string(125, 'p')));
    EXPECT_EQ(reply(), "138:" + std::string(125, 'p'));
    // Characters of two, three and four bytes, then in the second fragment U+10FFFF, the last code
    // point. The next one, f4 90 80 80, is among the refused rows above.
    client_->send(frame(WEBSOCKET_OP_TEXT, "\xc2\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false) +
                  frame(WEBSOCKET_OP_CONTINUE, "\xf4\x8f\xbf\xbf"));
    EXPECT_EQ(reply(), "129:\xc2\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of \xa0.
    client_->send(frame(WEBSOCKET_OP_CLOSE, "\x0f\xa0"
                                            "bye \xc2\xa9")); // 4000
    // Only the code comes back; the reason is left out.
    EXPECT_EQ(reply(), "136:\x0f\xa0");
    // Each code needs a connection of its own, since a close ends it. 3000 and 4999 are the two
    // ends of the range left to libraries and applications.
    for(int code : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4999}) {
        SCOPED_TRACE(code);
        Seen seen;
        uint16_t port = 0;
        ServerThread server([&](struct mg_mgr* mgr) {
            port = mgtest::port_of(mg_http_listen(mgr, "http://127.0.0.1:0", ws_handler, &seen));
        });
        RawClient c(port);
        // 4999 becomes 0x13 0x87.
        std::string close = {(char)(code >> 8), (char)(code & 0xFF)};
        c.send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
               frame(WEBSOCKET_OP_CLOSE, close));
        std::string all = c.read_all();
        // 0x88 is FIN with the close opcode and 0x02 the length, so the answer must be the same
        // code and nothing more.
        EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), std::string("\x88\x02", 2) + close);
    }
}

// Handshakes the server refuses: 426 naming the version it speaks for
// another version, 400 for any other fault.
TEST(WebSocketUpgrade, BrokenHandshakesAreRefused) {
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string good = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    // The requests stop before the Host header and the blank line, which the loop adds. Each row
    // has one fault in an otherwise complete handshake. The 20-byte key is valid base64, but a key
    // must decode to 16 bytes.
    struct Case {
        const char* name;
        std::string request;
        std::string status;
    } cases[] = {
        {"version 8", "GET /ws HTTP/1.1\r\n" + good + key + "Sec-WebSocket-Version: 8\r\n", "426"},
        {"no version", "GET /ws HTTP/1.1\r\n" + good + key, "400"},
        {"no key", "GET /ws HTTP/1.1\r\n" + good + "Sec-WebSocket-Version: 13\r\n", "400"},
        {"3-byte key", "GET /ws HTTP/1.1\r\n" + good + "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n",
         "400"},
        {"key of 20 bytes",
         "GET /ws HTTP/1.1\r\n" + good +
             "Sec-WebSocket-Key: MDEyMzQ1Njc4OTAxMjM0NTY3ODk=\r\nSec-WebSocket-Version: 13\r\n",
         "400"},
        {"no upgrade", "GET /ws HTTP/1.1\r\nConnection: Upgrade\r\n" + key + "Sec-WebSocket-Version: 13\r\n", "400"},
        {"upgrade to another protocol",
         "GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + key + "Sec-WebSocket-Version: 13\r\n", "400"},
        {"no connection", "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n" + key + "Sec-WebSocket-Version: 13\r\n", "400"},
        {"http/1.0", "GET /ws HTTP/1.0\r\n" + good + key + "Sec-WebSocket-Version: 13\r\n", "400"},
    };
    for(const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Seen seen;
        uint16_t port = 0;
        ServerThread server([&](struct mg_mgr* mgr) {
            port = mgtest::port_of(mg_http_listen(mgr, "http://127.0.0.1:0", ws_handler, &seen));
        });
        RawClient c(port);
        c.send(tc.request + "Host: x\r\n\r\n");
        std::string all = c.read_all();
        // The first 12 characters are "HTTP/1.1 " and the three digits of the status.
        EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 " + tc.status);
        // One comparison checks both directions: the version header must be there with 426 and
        // must be absent with 400.
        EXPECT_EQ(all.find("Sec-WebSocket-Version: 13\r\n") != std::string::npos, tc.status == "426");
        EXPECT_TRUE(c.closed());
        std::lock_guard<std::mutex> g(seen.lock);
        // A refused handshake must not raise the open event.
        EXPECT_EQ(seen.opens, 0);
    }
    // Header values are token lists in any case
    Seen seen;
    uint16_t port = 0;
    ServerThread server([&](struct mg_mgr* mgr) {
        port = mgtest::port_of(mg_http_listen(mgr, "http://127.0.0.1:0", ws_handler, &seen));
    });
    RawClient c(port);
    c.send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: keep-alive, upgrade\r\n" + key +
           "Sec-WebSocket-Version: 13\r\n\r\n");
    // A successful upgrade stays open, so read_all would wait out its time limit here; reading
    // stops once the status has arrived.
    EXPECT_EQ(c.read_until([](const std::string& d) { return d.size() >= 12; }).substr(0, 12), "HTTP/1.1 101");
}
