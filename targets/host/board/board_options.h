// The command line of build/ovrelta, in one place with its help text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct BoardOptions {
    std::string state_dir = "./ovrelta-state";
    bool headless = false;
    // The host's libraries need far more than the device's 2,251,296 bytes.
    size_t arena_size = size_t(512) << 20;
    bool help = false;
};

// Parses the arguments after the program name. On a bad argument returns
// nothing and puts the reason into `error`.
std::optional<BoardOptions> board_options_parse(const std::vector<std::string_view>& args, std::string& error);

// The usage text, one option a line.
const char* board_options_usage();

// The arena size as given on this process's own command line, read before
// main runs (the heap is set up on the first allocation). Uses no heap.
size_t board_options_early_arena_size();

} // namespace board
