// The co-processor's end of the socket wire (coprocessor_link.h): takes one
// firmware connection at a time. A connection powers the co-processor on; its
// end holds it in reset until the next one.
#pragma once

#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_link.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class CoprocessorSocketWire final : public CoprocessorWire {
  public:
    // Takes the listening socket.
    explicit CoprocessorSocketWire(int listen_fd);

    // Accepts and serves connections for ever, on the calling thread.
    [[noreturn]] void serve(Coprocessor& coprocessor);

    size_t read(uint8_t* buffer, size_t size, uint32_t timeout_ms) override;
    size_t write(const uint8_t* data, size_t size, uint32_t timeout_ms) override;
    void set_cts(bool ready) override;

  private:
    void serve_connection(int fd, Coprocessor& coprocessor);
    bool writable(int fd, uint32_t timeout_ms);

    const int listen_fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> from_mcu_;
    // Sends of one message at a time; the connection changes only with it.
    std::mutex send_mutex_;
    int fd_ = -1;
    bool cts_ready_ = false;
};
