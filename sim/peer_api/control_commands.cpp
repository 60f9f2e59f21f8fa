/*
 * Builds the two reply forms; only the error reason is escaped, the ok text goes out as given.
 */
#include "peer_api/control_commands.h"

#include <cstdint>

namespace board {
namespace {

std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for(const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside digits.
        const auto byte = uint8_t(c);
        if(byte >= 0x20 && byte < 0x7f) {
            out += c;
            continue;
        }
        out += "\\x";
        // High four bits first: a line feed, 0x0a, becomes \x0a.
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace

std::string control_reply_ok(std::string_view text) {
    return text.empty() ? std::string("ok") : "ok " + std::string(text);
}

std::string control_reply_error(std::string_view reason) {
    return "error " + printable(reason);
}

} // namespace board
