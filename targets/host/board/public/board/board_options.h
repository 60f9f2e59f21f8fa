// The command line of build/ovrelta, in one place with its help text.
#pragma once

#include "peripherals/host_otp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct BoardOptions {
    std::string state_dir = "./ovrelta-state";
    bool headless = false;
    // Where the log console (USART6) writes; empty means standard error.
    std::string log_file;
    // The host's libraries need far more than the device's 2,251,296 bytes.
    size_t arena_size = size_t(512) << 20;
    // The storage card's user partition ("/ext") in MiB, used when the state
    // directory holds no card yet; the backup partition is always 256 MiB.
    uint32_t ext_size_mib = 1024;
    // What kind of card sits on SDMMC1: "emmc" (the board's own), or an SD
    // card in its place: "sd" (high capacity), "sd-sc" (2.0, standard
    // capacity), "sd-v1" (1.x).
    std::string card_kind = "emmc";
    OtpProvisioning otp;
    // The co-processor's Unix socket (build/coprocessor PATH); empty for the
    // co-processor in this process.
    std::string coprocessor_socket;
    // "unix:PATH" or "tcp:127.0.0.1:PORT"; empty for no control socket.
    std::string control_address;
    // USART1 at the wire's own speed instead of as fast as both ends go.
    bool pace_usart1 = false;
    // The light the ambient light sensor sees at power-up, in lux: an
    // office's, so that the panels are readable at once (the control
    // socket's "lux" changes it while the device runs).
    uint32_t lux = 400;
    // Where the speaker's samples go as a WAV file; empty for none.
    std::string audio_wav;
    // Host loopback ports the co-processor's Wi-Fi network forwards to the
    // device's ports 80 and 23; 0 forwards none.
    uint16_t wifi_http_port = 8080;
    uint16_t wifi_telnet_port = 2323;
    // The USB network adapter's cable: a datagram socket path the board
    // binds for a program playing the USB host; empty for no cable.
    std::string usb_net_socket;
    // "--usb-host": a simulated computer on the USB cable, with host
    // loopback ports forwarded to the device's ports 80 and 23 over it.
    bool usb_host = false;
    uint16_t usb_http_port = 8081;
    uint16_t usb_telnet_port = 2324;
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
