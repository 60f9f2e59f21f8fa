// A scripted HTTP server on lwIP's loopback interface for the client's
// tests: it records the raw request bytes and answers with exactly the bytes
// it is given, then closes, stays silent, or keeps sending forever.
//
// fetch_test_environment() readies the records a fetch needs (once per
// process) and the calling thread's network.
#pragma once

#include "mongoose.h"
#include "mongoose_glue_internal.h"
#include "network_test_support.h"
#include "test_support.h"

#include <atomic>
#include <mutex>
#include <string>

inline void fetch_test_environment() {
    network_test_start();
    static std::once_flag records;
    std::call_once(records, [] {
        static MongooseDnsCell cell{0};
        rova_record_create("network", nullptr);
        rova_record_create(RECORD_MONGOOSE_DNS, &cell);
    });
}

class FetchTestServer {
  public:
    enum class After {
        Close,   // close once the answer is sent
        Silent,  // keep the connection open, send nothing more
        Trickle, // keep sending body bytes on every poll
    };

    FetchTestServer(std::string answer, After after) : answer_(std::move(answer)), after_(after) {
        worker_ = new Worker([this] { serve(); });
        wait_for([this] { return port_.load() != 0 || failed_.load(); });
    }
    ~FetchTestServer() {
        stop_ = true;
        if(worker_->wait_finished()) delete worker_;
    }
    FetchTestServer(const FetchTestServer&) = delete;
    FetchTestServer& operator=(const FetchTestServer&) = delete;

    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_.load()) + path;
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

    void serve() {
        network_test_start();
        struct mg_mgr mgr;
        mg_mgr_init(&mgr);
        struct mg_connection* listener = mg_listen(&mgr, "tcp://127.0.0.1:0", handler, this);
        if(!listener) {
            failed_ = true;
            mg_mgr_free(&mgr);
            return;
        }
        port_ = mg_ntohs(listener->loc.port);
        while(!stop_)
            mg_mgr_poll(&mgr, 5);
        mg_mgr_free(&mgr);
    }

    const std::string answer_;
    const After after_;
    Worker* worker_;
    std::mutex lock_;
    std::string request_;
    std::atomic<int> port_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<size_t> trickled_{0};
};
