// A log handler that keeps everything it receives, for tests.
#pragma once

#include "rova/rova.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
  public:
    LogCapture() {
        rova_log_add_handler(handler());
    }
    ~LogCapture() {
        rova_log_remove_handler(handler());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Waits, with a limit, until `needle` was logged: a line comes after the
    // state change it reports, so a test checks for the line itself.
    bool wait_for_text(const std::string& needle, uint32_t limit_ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return logged_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                [&] { return text_.find(needle) != std::string::npos; });
    }
    // Each handler call as it came.
    std::vector<std::string> pieces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }

  private:
    RovaLogHandler handler() {
        return RovaLogHandler{receive, this};
    }
    static void receive(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
        self->pieces_.emplace_back(reinterpret_cast<const char*>(data), size);
        self->logged_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable logged_;
    std::string text_;
    std::vector<std::string> pieces_;
};
