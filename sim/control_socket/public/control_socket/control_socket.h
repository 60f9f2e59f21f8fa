// The control socket: a door for tests and tools into the running device
// (and into build/coprocessor), on loopback only. One command a line, words
// separated by blanks; one reply line each, "ok" with an optional text or
// "error <reason>". Modules add their commands to the one table
// (board/control_commands.h).
#pragma once

#include "peer_api/control_commands.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace board {

struct ControlClient;

class ControlSocket final : public ControlCommandTable {
  public:
    // "unix:PATH" or "tcp:127.0.0.1:PORT" (port 0 picks a free one). Serves
    // on a host thread of its own until destroyed. Nothing with the reason
    // in `error` for a bad or refused address. `set_up` (adding the
    // commands) runs before the first line is answered: a client may
    // connect as soon as the address exists, and must not find a command
    // missing that comes a moment later.
    static std::unique_ptr<ControlSocket> open(std::string_view address, std::string& error,
                                               const std::function<void(ControlSocket&)>& set_up = {});
    ~ControlSocket();

    // Any thread, also while serving; a later row of the same name wins.
    void add(std::span<const ControlCommand> commands, void* context) override;
    // The reply to one line, as a client gets it (without the newline).
    // "help" is always there: the names of all commands.
    std::string handle_line(std::string_view line);
    // From a handler: `action` runs on the socket's thread once the reply
    // has gone out (a reset or power off that ends the process must not eat
    // its own reply). A later call replaces an earlier one.
    void after_reply(void (*action)());
    // The TCP port served, 0 for a Unix socket.
    uint16_t port() const {
        return port_;
    }

    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

  private:
    ControlSocket(int listen_fd, int wake_fd, uint16_t port, std::string unix_path);
    void serve();
    bool serve_input(ControlClient& client);
    std::string command_names();
    void run_after_reply();

    struct Row {
        std::string name;
        ControlHandler handler;
        void* context;
    };
    const int listen_fd_;
    const int wake_fd_;
    const uint16_t port_;
    const std::string unix_path_;
    std::mutex mutex_;
    std::vector<Row> rows_;
    void (*after_reply_)() = nullptr;
    std::thread thread_;
};

} // namespace board
