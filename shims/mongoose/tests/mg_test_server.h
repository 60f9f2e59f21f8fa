// A manager polled on a thread of its own, and a raw loopback client, for the
// shim's protocol tests against host tools (curl) and hand-made requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mongoose.h"

namespace mgtest {

// The wall clock of the tests' port (Unix ms), 0 for none.
extern std::atomic<uint64_t> unix_millis;

// Runs `setup` on the server thread, then polls until destroyed.
class ServerThread {
  public:
    explicit ServerThread(std::function<void(struct mg_mgr*)> setup) {
        thread_ = std::thread([this, setup] {
            mg_mgr_init(&mgr_);
            setup(&mgr_);
            ready_ = true;
            while(!stop_)
                mg_mgr_poll(&mgr_, 20);
            mg_mgr_free(&mgr_);
        });
        while(!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServerThread() {
        stop_ = true;
        thread_.join();
    }
    struct mg_mgr* mgr() {
        return &mgr_;
    }

  private:
    struct mg_mgr mgr_;
    std::atomic<bool> ready_{false}, stop_{false};
    std::thread thread_;
};

// A blocking TCP client on 127.0.0.1.
class RawClient {
  public:
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, (struct sockaddr*)&sin, sizeof(sin)) == 0;
    }
    ~RawClient() {
        if(fd_ >= 0) ::close(fd_);
    }
    bool connected() const {
        return connected_;
    }
    void send(const std::string& s) {
        size_t off = 0;
        while(off < s.size()) {
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if(n <= 0) return;
            off += (size_t)n;
        }
    }
    // Reads until `done(data)` holds, the peer closes, or the limit passes.
    std::string read_until(std::function<bool(const std::string&)> done, int limit_ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while(!done(data_) && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd_, POLLIN, 0};
            if(::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            if(n <= 0) {
                closed_ = true;
                break;
            }
            data_.append(buf, (size_t)n);
        }
        return data_;
    }
    std::string read_all(int limit_ms = 5000) {
        return read_until([this](const std::string&) { return closed_; }, limit_ms);
    }
    void shutdown_write() {
        ::shutdown(fd_, SHUT_WR);
    }
    bool closed() const {
        return closed_;
    }
    void take(size_t n) {
        data_.erase(0, n);
    }

  private:
    int fd_ = -1;
    bool connected_ = false, closed_ = false;
    std::string data_;
};

// Runs a shell command and returns its standard output.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if(p == nullptr) return out;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline uint16_t port_of(struct mg_connection* c) {
    return mg_ntohs(c->loc.port);
}

} // namespace mgtest
