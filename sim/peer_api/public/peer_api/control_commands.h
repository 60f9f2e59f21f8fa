// The control socket's command table as its contributors see it: rows of a
// name and a handler, and the two reply forms. A module that adds commands
// (the simulated co-processor, for one) needs only this, not the
// socket's server; board/control_socket.h is the table's one implementation.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace board {

// `args` are the words after the command's name. Returns the whole reply
// line, made with control_reply_ok or control_reply_error. Runs on the
// socket's thread, one line at a time.
using ControlHandler = std::string (*)(std::span<const std::string_view> args, void* context);

struct ControlCommand {
    const char* name;
    ControlHandler handler;
};

// "ok" with an optional text.
std::string control_reply_ok(std::string_view text = {});
// "error <reason>", the reason's control and non-ASCII bytes as \xHH so the
// reply stays one printable line (reasons often quote outside input).
std::string control_reply_error(std::string_view reason);

class ControlCommandTable {
  public:
    // Any thread, also while serving; a later row of the same name wins.
    // `commands` and `context` outlive the table.
    virtual void add(std::span<const ControlCommand> commands, void* context) = 0;

  protected:
    ~ControlCommandTable() = default;
};

} // namespace board
