// Command line of build/ovrelta.
#include "board_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace board {
namespace {

constexpr size_t ArenaMin = size_t(4) << 20;
constexpr std::string_view ArenaOption = "--arena-size";

// "64M", "1G", "33554432": bytes with an optional K, M or G suffix.
std::optional<size_t> parse_size(std::string_view text) {
    if(text.empty()) return std::nullopt;
    size_t shift = 0;
    switch(text.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: break;
    }
    if(shift) text.remove_suffix(1);
    size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if(ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if(shift && value > (SIZE_MAX >> shift)) return std::nullopt;
    return value << shift;
}

} // namespace

const char* board_options_usage() {
    return "usage: ovrelta [options]\n"
           "  --state DIR          device state directory (default ./ovrelta-state)\n"
           "  --headless           no terminal view of the displays\n"
           "  --arena-size BYTES   size of the firmware heap, K/M/G suffix allowed (default 512M, at least 4M)\n"
           "  --help               this text\n";
}

std::optional<BoardOptions> board_options_parse(const std::vector<std::string_view>& args, std::string& error) {
    BoardOptions options;
    for(size_t i = 0; i < args.size(); i++) {
        std::string_view arg = args[i];
        auto value = [&]() -> std::optional<std::string_view> {
            if(i + 1 >= args.size()) {
                error = std::string(arg) + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        if(arg == "--state") {
            auto dir = value();
            if(!dir) return std::nullopt;
            if(dir->empty()) {
                error = "--state needs a directory";
                return std::nullopt;
            }
            options.state_dir = std::string(*dir);
        } else if(arg == "--headless") {
            options.headless = true;
        } else if(arg == ArenaOption) {
            auto text = value();
            if(!text) return std::nullopt;
            auto size = parse_size(*text);
            if(!size || *size < ArenaMin) {
                error = "--arena-size takes a size of at least 4M, not \"" + std::string(*text) + "\"";
                return std::nullopt;
            }
            options.arena_size = *size;
        } else if(arg == "--help" || arg == "-h") {
            options.help = true;
        } else {
            error = "unknown option \"" + std::string(arg) + "\"";
            return std::nullopt;
        }
    }
    return options;
}

size_t board_options_early_arena_size() {
    size_t size = BoardOptions{}.arena_size;
    // /proc/self/cmdline holds the arguments separated by zero bytes.
    static char text[8192];
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return size;
    ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if(length <= 0) return size;
    text[length] = 0;
    const char* end = text + length;
    for(const char* arg = text; arg < end; arg += strlen(arg) + 1) {
        if(std::string_view(arg) != ArenaOption) continue;
        const char* next = arg + strlen(arg) + 1;
        if(next >= end) break;
        auto parsed = parse_size(next);
        // A bad value is reported by the full parse in main.
        if(parsed && *parsed >= ArenaMin) size = *parsed;
        break;
    }
    return size;
}

} // namespace board
