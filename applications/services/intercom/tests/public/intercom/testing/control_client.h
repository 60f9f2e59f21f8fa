// A test's side of a control socket: one request, one reply line.
#pragma once

#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Connects (waiting up to 10 s for the socket to appear), sends `line` and
// returns the reply without its newline; "<no reply>" when there was none.
inline std::string control_request(const std::string& path, const std::string& line) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    int fd = -1;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for(;;) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
        close(fd);
        if(std::chrono::steady_clock::now() > give_up) return "<no reply>";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string text = line + "\n";
    std::string reply;
    if(send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size())) {
        char c;
        while(recv(fd, &c, 1, 0) == 1 && c != '\n')
            reply += c;
    }
    close(fd);
    return reply.empty() ? "<no reply>" : reply;
}
