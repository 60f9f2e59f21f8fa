/*
 * Adds a control socket command that reads one number strictly and hands it to the light sensor's
 * model.
 */
#include "chips_commands.h"

#include "host_chips.h"

#include <charconv>
#include <cmath>

namespace {

// Beyond full sunlight the sensor saturates anyway.
constexpr double MaxLux = 100000.0;

std::string lux(std::span<const std::string_view> args, void*) {
    if(args.size() != 1) return board::control_reply_error("usage: lux VALUE");
    double value = 0;
    const std::string_view text = args[0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text such as "12x". The isfinite test is needed for "nan",
    // which compares false with both limits and would otherwise pass.
    if(error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
       value > MaxLux) {
        return board::control_reply_error("lux must be a number from 0 to 100000, not \"" + std::string(text) + "\"");
    }
    host_chips_bh1730().set_lux(float(value));
    return board::control_reply_ok();
}

constexpr board::ControlCommand commands[] = {
    {"lux", lux},
};

} // namespace

void chips_commands_add(board::ControlSocket& socket) {
    socket.add(commands, nullptr);
}
