// A scripted HTTP server on lwIP's loopback interface for the client's
// tests: it records the raw request bytes and answers with exactly the bytes
// it is given, then closes, stays silent, or keeps sending forever.
//
// fetch_test_environment() readies the records a fetch needs (once per
// process) and the calling thread's network.
#pragma once

#include "mongoose.h"
#include "network/mongoose_glue.h"
#include "network/testing/network_test_support.h"
#include "rova/testing/test_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

inline void fetch_test_environment() {
    network_test_start();
    static std::once_flag records;
    std::call_once(records, [] {
        rova_record_create("network", nullptr);
        network_test_publish_mongoose_dns();
    });
}

// A framework manager on a thread of its own, listening on lwIP's 127.0.0.1
// at a port the stack picks and polled every `poll_ms` until the holder goes;
// every connection gets `handler` and `fn_data`. Waits for the listener on
// construction and for the thread to end on destruction.
class LoopbackListener {
  public:
    LoopbackListener(mg_event_handler_t handler, void* fn_data, int poll_ms) {
        worker_ = new Worker([this, handler, fn_data, poll_ms] { serve(handler, fn_data, poll_ms); });
        wait_for([this] { return port_.load() != 0 || failed_.load(); });
    }
    ~LoopbackListener() {
        stop_ = true;
        // A thread that never ended is left running rather than hanging the run.
        if(worker_->wait_finished()) delete worker_;
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // 0 when the listener could not be opened.
    int port() const {
        return port_.load();
    }

  private:
    void serve(mg_event_handler_t handler, void* fn_data, int poll_ms) {
        network_test_start();
        struct mg_mgr mgr;
        mg_mgr_init(&mgr);
        struct mg_connection* listener = mg_listen(&mgr, "tcp://127.0.0.1:0", handler, fn_data);
        if(!listener) {
            failed_ = true;
            mg_mgr_free(&mgr);
            return;
        }
        port_ = mg_ntohs(listener->loc.port);
        while(!stop_)
            mg_mgr_poll(&mgr, poll_ms);
        mg_mgr_free(&mgr);
    }

    Worker* worker_;
    std::atomic<int> port_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
};

class FetchTestServer {
  public:
    enum class After {
        Close,   // close once the answer is sent
        Silent,  // keep the connection open, send nothing more
        Trickle, // keep sending body bytes on every poll
    };

    FetchTestServer(std::string answer, After after) : answer_(std::move(answer)), after_(after) {}
    FetchTestServer(const FetchTestServer&) = delete;
    FetchTestServer& operator=(const FetchTestServer&) = delete;

    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }
    std::string request() {
        std::lock_guard<std::mutex> guard(lock_);
        return request_;
    }
    int connections() const {
        return connections_.load();
    }
    // Trickled bytes sent so far.
    size_t trickled() const {
        return trickled_.load();
    }

  private:
    static void handler(struct mg_connection* c, int ev, void*) {
        auto* self = static_cast<FetchTestServer*>(c->fn_data);
        if(ev == MG_EV_ACCEPT) {
            self->connections_++;
        } else if(ev == MG_EV_READ) {
            {
                std::lock_guard<std::mutex> guard(self->lock_);
                self->request_.append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
            }
            c->recv.len = 0;
            if(!c->data[0] && self->request_complete()) {
                c->data[0] = 1; // answered
                mg_send(c, self->answer_.data(), self->answer_.size());
                if(self->after_ == After::Close) c->is_draining = 1;
            }
        } else if(ev == MG_EV_POLL && c->data[0] && self->after_ == After::Trickle && c->send.len < 4096) {
            static const std::string chunk(512, 't');
            mg_send(c, chunk.data(), chunk.size());
            self->trickled_ += chunk.size();
        }
    }

    // The head is in, and as many body bytes as it announces.
    bool request_complete() {
        std::lock_guard<std::mutex> guard(lock_);
        const size_t end = request_.find("\r\n\r\n");
        if(end == std::string::npos) return false;
        size_t length = 0;
        const size_t at = request_.find("Content-length: ");
        if(at != std::string::npos && at < end) length = std::stoul(request_.substr(at + 16));
        return request_.size() >= end + 4 + length;
    }

    const std::string answer_;
    const After after_;
    std::mutex lock_;
    std::string request_;
    std::atomic<int> connections_{0};
    std::atomic<size_t> trickled_{0};
    // Last: its thread calls the handler, so it starts after and stops
    // before everything the handler touches.
    LoopbackListener listener_{handler, this, 5};
};

// Accepts on lwIP's 127.0.0.1 and carries the bytes of each connection to
// and from a host TCP port.
class Relay {
  public:
    explicit Relay(int host_port) : host_port_(host_port) {}
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::string url(const std::string& path = "/") const {
        return "https://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }

  private:
    // The host socket of a connection, + 1 (0: none) in its user data.
    static int& host_fd(struct mg_connection* c) {
        return *reinterpret_cast<int*>(c->data);
    }

    static void handler(struct mg_connection* c, int ev, void*) {
        auto* self = static_cast<Relay*>(c->fn_data);
        if(ev == MG_EV_ACCEPT) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(self->host_port_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if(fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                if(fd >= 0) close(fd);
                c->is_closing = 1;
                return;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            host_fd(c) = fd + 1;
        } else if(ev == MG_EV_READ && host_fd(c)) {
            size_t sent = 0;
            while(sent < c->recv.len) {
                const ssize_t n = send(host_fd(c) - 1, c->recv.buf + sent, c->recv.len - sent, MSG_NOSIGNAL);
                if(n > 0) {
                    sent += size_t(n);
                } else if(n < 0 && errno != EAGAIN) {
                    c->is_closing = 1;
                    break;
                }
            }
            c->recv.len = 0;
        } else if(ev == MG_EV_POLL && host_fd(c) && !c->is_draining) {
            char buffer[4096];
            const ssize_t n = recv(host_fd(c) - 1, buffer, sizeof(buffer), 0);
            if(n > 0) {
                mg_send(c, buffer, size_t(n));
            } else if(n == 0 || errno != EAGAIN) {
                c->is_draining = 1;
            }
        } else if(ev == MG_EV_CLOSE && host_fd(c)) {
            close(host_fd(c) - 1);
            host_fd(c) = 0;
        }
    }

    const int host_port_;
    // Last: its thread calls the handler, which reads host_port_.
    LoopbackListener listener_{handler, this, 2};
};
