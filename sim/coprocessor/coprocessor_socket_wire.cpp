#include "coprocessor_socket_wire.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the co-processor holds of the MCU's bytes before it stops reading
// the socket, so that the stream holds the MCU back.
constexpr size_t FromMcuLimit = 64 * 1024;

} // namespace

CoprocessorSocketWire::CoprocessorSocketWire(int listen_fd) : listen_fd_(listen_fd) {}

void CoprocessorSocketWire::serve(Coprocessor& coprocessor) {
    for(;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) {
            if(errno != EINTR) usleep(10000);
            continue;
        }
        serve_connection(fd, coprocessor);
    }
}

void CoprocessorSocketWire::serve_connection(int fd, Coprocessor& coprocessor) {
    {
        std::lock_guard lock(send_mutex_);
        fd_ = fd;
        coprocessor_link_send_line(fd, CoprocessorLinkTypeCts, cts_ready_);
    }
    // A firmware that connects has just powered us.
    coprocessor.set_reset_line(false);

    CoprocessorLinkDecoder decoder;
    auto on_data = [&](const uint8_t* data, size_t size) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return from_mcu_.size() < FromMcuLimit; });
        from_mcu_.insert(from_mcu_.end(), data, data + size);
        changed_.notify_all();
    };
    bool ok = true;
    auto on_line = [&](CoprocessorLinkType type, bool level) {
        if(type == CoprocessorLinkTypeReset)
            coprocessor.set_reset_line(level);
        else
            ok = false; // only the co-processor drives CTS
    };
    uint8_t buffer[4096];
    while(ok) {
        ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if(got < 0 && errno == EINTR) continue;
        if(got <= 0) break;
        ok = decoder.feed(buffer, size_t(got), on_data, on_line);
    }
    if(!ok) fprintf(stderr, "coprocessor: the firmware broke the link protocol, dropping it\n");

    // Wakes a sender blocked on the dead stream before the close.
    shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard lock(send_mutex_);
        close(fd);
        fd_ = -1;
    }
    coprocessor.set_reset_line(true);
    std::lock_guard lock(mutex_);
    from_mcu_.clear();
    changed_.notify_all();
}

size_t CoprocessorSocketWire::read(uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if(!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !from_mcu_.empty(); })) return 0;
    size_t count = 0;
    while(count < size && !from_mcu_.empty()) {
        buffer[count++] = from_mcu_.front();
        from_mcu_.pop_front();
    }
    changed_.notify_all();
    return count;
}

bool CoprocessorSocketWire::writable(int fd, uint32_t timeout_ms) {
    pollfd entry{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&entry, 1, int(timeout_ms));
    } while(ready < 0 && errno == EINTR);
    return ready == 1 && (entry.revents & POLLOUT);
}

size_t CoprocessorSocketWire::write(const uint8_t* data, size_t size, uint32_t timeout_ms) {
    std::lock_guard lock(send_mutex_);
    // Nobody on the line: the bytes are lost, as on an unpowered board.
    if(fd_ < 0) return 0;
    // A message once begun is finished, or the stream would lose its frame.
    if(!writable(fd_, timeout_ms)) return 0;
    return coprocessor_link_send_data(fd_, data, size) ? size : 0;
}

void CoprocessorSocketWire::set_cts(bool ready) {
    std::lock_guard lock(send_mutex_);
    cts_ready_ = ready;
    if(fd_ >= 0) coprocessor_link_send_line(fd_, CoprocessorLinkTypeCts, ready);
}
