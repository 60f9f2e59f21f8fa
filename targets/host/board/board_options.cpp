// Command line of build/ovrelta.
#include "board/board_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>

namespace board {
namespace {

// 4 << 20 is 4,194,304 bytes. Both readers of the option hold a size against this floor:
// board_options_parse refuses a smaller one, while board_options_early_arena_size quietly keeps
// the default.
constexpr size_t ArenaMin = size_t(4) << 20;
// Shared by the full parse and by the early scan of the process's raw command line, so that both
// look for the same spelling.
constexpr std::string_view ArenaOption = "--arena-size";
// The card's partition table counts 32-bit sectors; 1 TiB keeps well inside.
constexpr uint32_t ExtSizeMinMib = 16;
// 2^20 MiB at 2048 sectors of 512 bytes each come to 2^31 sectors, half the range of a 32-bit
// count.
constexpr uint32_t ExtSizeMaxMib = uint32_t(1) << 20;

// "64M", "1G", "33554432": bytes with an optional K, M or G suffix.
std::optional<size_t> parse_size(std::string_view text) {
    // back() below needs at least one character.
    if(text.empty()) return std::nullopt;
    size_t shift = 0;
    switch(text.back()) {
    case 'K':
    case 'k':
        shift = 10;
        break;
    case 'M':
    case 'm':
        shift = 20;
        break;
    case 'G':
    case 'g':
        shift = 30;
        break;
    default:
        break;
    }
    // A lone "M" becomes an empty text here, which from_chars then rejects as having no digits.
    if(shift) text.remove_suffix(1);
    size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be digits. "64MB" ends in no known suffix, so from_chars stops at the
    // M and the size is refused, as are "1.5G", a sign and a leading space.
    if(ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Checks before shifting, since the shift would silently drop high bits. With a 64-bit size_t
    // a G value may be at most 17,179,869,183. "64M" passes as 64 and returns 64 << 20 =
    // 67,108,864.
    if(shift && value > (SIZE_MAX >> shift)) return std::nullopt;
    return value << shift;
}

// Decimal only, 0 to 255. Reading into a wider type lets "256" arrive as a number and fail the
// range test. An empty text fails too, which parse_hw_version relies on to catch a missing number.
std::optional<uint8_t> parse_byte(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if(ec != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
    return uint8_t(value);
}

// "V.FT.BB.CC", the hardware version text: "2.F7.B1.C4".
bool parse_hw_version(std::string_view text, OtpProvisioning& otp) {
    // Same order as the numbers in the text; fields, separators and values are walked by one
    // index.
    uint8_t* fields[] = {&otp.hw_version, &otp.hw_target, &otp.hw_body, &otp.hw_connect};
    // The letters belong to the separators and are not hex digits: "2.F7.B1.C4" splits into 2,
    // then ".F" and 7, ".B" and 1, ".C" and 4. The first number has nothing before it, hence the
    // empty entry.
    constexpr std::string_view separators[] = {"", ".F", ".B", ".C"};
    uint8_t values[4];
    for(size_t i = 0; i < 4; i++) {
        if(!text.starts_with(separators[i])) return false;
        text.remove_prefix(separators[i].size());
        size_t digits = 0;
        // Measures the run of digits first, because parse_byte accepts no trailing characters and
        // the next separator still follows.
        while(digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            digits++;
        auto value = parse_byte(text.substr(0, digits));
        if(!value) return false;
        values[i] = *value;
        text.remove_prefix(digits);
    }
    // Anything left after the fourth number makes the version invalid.
    if(!text.empty()) return false;
    // Stored only once all four numbers have been read, so a bad text leaves otp as it was.
    for(size_t i = 0; i < 4; i++)
        *fields[i] = values[i];
    return true;
}

// Bytes as hex digits, with an optional separator after each byte but the
// last.
template <size_t N> std::optional<std::array<uint8_t, N>> parse_hex(std::string_view text, char separator) {
    // Left uninitialized: the array is returned only after the loop has filled each of its N
    // bytes.
    std::array<uint8_t, N> bytes;
    for(size_t i = 0; i < N; i++) {
        // A separator of 0 means the digits run on without a break. So six bytes with ':' take
        // exactly 17 characters, and 56 bytes with 0 take exactly 112.
        if(i && separator) {
            if(text.empty() || text[0] != separator) return std::nullopt;
            text.remove_prefix(1);
        }
        if(text.size() < 2) return std::nullopt;
        // from_chars is limited to two characters and must use both. For "4g" it stops after the
        // 4, so the end check refuses the pair; "0x" fails the same way, as from_chars takes no
        // base prefix.
        auto [end, ec] = std::from_chars(text.data(), text.data() + 2, bytes[i], 16);
        if(ec != std::errc() || end != text.data() + 2) return std::nullopt;
        text.remove_prefix(2);
    }
    if(!text.empty()) return std::nullopt;
    return bytes;
}

// board_options_parse sends just these names to parse_otp_option. A new OTP option needs an entry
// here and a branch there.
constexpr std::string_view OtpOptions[] = {
    "--otp-model", "--otp-hw-version", "--otp-usb-mac", "--otp-color", "--otp-region", "--otp-public-key",
};

bool is_otp_option(std::string_view name) {
    for(std::string_view option : OtpOptions)
        if(name == option) return true;
    return false;
}

// Expects a name that is_otp_option has accepted: the last branch tests no name and reads whatever
// remains as the public key. On false, otp may already have changed, as a bad MAC clears usb_mac,
// so the caller drops the whole set of options.
bool parse_otp_option(std::string_view name, std::string_view text, OtpProvisioning& otp) {
    if(name == "--otp-model") {
        // The limit counts bytes, not displayed characters.
        if(text.empty() || text.size() > 8) return false;
        otp.model = std::string(text);
    } else if(name == "--otp-hw-version") {
        return parse_hw_version(text, otp);
    } else if(name == "--otp-usb-mac") {
        otp.usb_mac = parse_hex<6>(text, ':');
        return otp.usb_mac.has_value();
    } else if(name == "--otp-color" || name == "--otp-region") {
        auto number = parse_byte(text);
        // Both options are one byte, but color stops at 1 while region may use the full 0 to 255.
        if(!number || (name == "--otp-color" && *number > 1)) return false;
        (name == "--otp-color" ? otp.color : otp.region) = *number;
    } else {
        otp.public_key = parse_hex<56>(text, 0);
        return otp.public_key.has_value();
    }
    return true;
}

} // namespace

// The limits and defaults in this text are typed by hand. When one changes in BoardOptions, in the
// constants above or in a check of the parser, it has to be changed here as well.
const char* board_options_usage() {
    return "usage: ovrelta [options]\n"
           "  --state DIR          device state directory (default ./ovrelta-state)\n"
           "  --headless           no terminal view of the displays\n"
           "  --log FILE           append the serial log console to FILE instead of standard error\n"
           "  --arena-size BYTES   size of the firmware heap, K/M/G suffix allowed (default 512M, at least 4M)\n"
           "  --ext-size MIB       user partition of a new storage card in MiB, 16 to 1048576 (default 1024;\n"
           "                       the backup partition is 256 MiB; ignored once the state directory has a card)\n"
           "  --card KIND          the storage device on SDMMC1: emmc (default), sd (high capacity), sd-sc\n"
           "                       (SD 2.0 standard capacity, up to 4 GiB) or sd-v1 (SD 1.x, up to 4 GiB)\n"
           "  --coprocessor=unix:PATH\n"
           "                       join the co-processor running as build/coprocessor PATH instead of\n"
           "                       starting one in this process\n"
           "  --control=ADDRESS    control socket for tests and tools: unix:PATH or tcp:127.0.0.1:PORT\n"
           "  --pace-usart1        carry the co-processor link at 11,250,000 baud (10 bits a byte)\n"
           "  --lux LUX            the light the ambient light sensor sees at power-up, 0 to 100000\n"
           "                       (default 400, an office's; the control socket's \"lux\" changes it)\n"
           "  --audio-wav FILE     write what the speaker plays to FILE as a WAV file (16-bit PCM at the\n"
           "                       rate the audio block runs; kept valid while playing, started anew at\n"
           "                       every power-up or reset)\n"
           "  --wifi-http-port PORT\n"
           "                       host loopback port forwarded to the device's port 80 over Wi-Fi\n"
           "                       (default 8080, 0 for none)\n"
           "  --wifi-telnet-port PORT\n"
           "                       host loopback port forwarded to the device's port 23 over Wi-Fi\n"
           "                       (default 2323, 0 for none)\n"
           "  --usb-net=unix:PATH  plug the USB network adapter into a host played by whatever sends\n"
           "                       datagrams to the socket PATH (Ethernet frames and bus events)\n"
           "  --usb-host           plug the USB network adapter into a simulated computer that forwards\n"
           "                       host loopback ports to the device over the cable (USB trust)\n"
           "  --usb-http-port PORT host loopback port forwarded to the device's port 80 over USB\n"
           "                       (default 8081, 0 for none)\n"
           "  --usb-telnet-port PORT\n"
           "                       host loopback port forwarded to the device's port 23 over USB\n"
           "                       (default 2324, 0 for none)\n"
           "OTP records of a fresh state directory (ignored once it holds otp.bin):\n"
           "  --otp-model TEXT     model code, up to 8 characters (default OR.1)\n"
           "  --otp-hw-version V   hardware version, target, body and connect as 2.F7.B1.C4\n"
           "                       (default 1.F7.B1.C1)\n"
           "  --otp-usb-mac MAC    USB MAC as 02:4f:56:12:34:56 (default derived from the unique id)\n"
           "  --otp-color N        0 unknown, 1 white (default 1)\n"
           "  --otp-region N       region number 0-255 (default 0)\n"
           "  --otp-public-key HEX secp224r1 public key, 112 hex digits (default none)\n"
           "  --help               this text\n";
}

// Walks the arguments once, left to right, filling a BoardOptions that starts with the defaults. A
// repeated option overwrites its earlier value. The first bad argument ends the parse, and the
// partly filled options are never returned. Checks that involve several options wait until the
// loop is done, so the order of the arguments does not matter to them.
std::optional<BoardOptions> board_options_parse(const std::vector<std::string_view>& args, std::string& error) {
    BoardOptions options;
    for(size_t i = 0; i < args.size(); i++) {
        std::string_view arg = args[i];
        auto value = [&]() -> std::optional<std::string_view> {
            if(i + 1 >= args.size()) {
                error = std::string(arg) + " needs a value";
                return std::nullopt;
            }
            // Moves the loop's own index, so the value is not looked at again as an option. arg is
            // a separate view and still names the option, which the error messages and the port
            // branch below depend on.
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
        } else if(arg == "--log") {
            auto file = value();
            if(!file) return std::nullopt;
            if(file->empty()) {
                error = "--log needs a file";
                return std::nullopt;
            }
            options.log_file = std::string(*file);
        } else if(arg == "--headless") {
            options.headless = true;
        } else if(arg == ArenaOption) {
            auto text = value();
            if(!text) return std::nullopt;
            auto size = parse_size(*text);
            // The early scan has already passed over a bad size without a word; this is where the
            // user hears of it.
            if(!size || *size < ArenaMin) {
                error = "--arena-size takes a size of at least 4M, not \"" + std::string(*text) + "\"";
                return std::nullopt;
            }
            options.arena_size = *size;
        } else if(arg == "--ext-size") {
            auto text = value();
            if(!text) return std::nullopt;
            uint32_t mib = 0;
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), mib);
            // mib starts at 0, and text without digits already fails through ec. The end check
            // refuses a suffix such as "1024M", since the number is in MiB already.
            if(ec != std::errc() || end != text->data() + text->size() || mib < ExtSizeMinMib || mib > ExtSizeMaxMib) {
                error = "--ext-size takes 16 to 1048576 MiB, not \"" + std::string(*text) + "\"";
                return std::nullopt;
            }
            options.ext_size_mib = mib;
        } else if(arg == "--card") {
            auto text = value();
            if(!text) return std::nullopt;
            if(*text != "emmc" && *text != "sd" && *text != "sd-sc" && *text != "sd-v1") {
                error = "--card takes emmc, sd, sd-sc or sd-v1, not \"" + std::string(*text) + "\"";
                return std::nullopt;
            }
            options.card_kind = std::string(*text);
        } else if(is_otp_option(arg)) {
            auto text = value();
            if(!text) return std::nullopt;
            if(!parse_otp_option(arg, *text, options.otp)) {
                error = std::string(arg) + " cannot take \"" + std::string(*text) + "\"";
                return std::nullopt;
            }
        } else if(arg.starts_with("--coprocessor=")) {
            // Cuts at the first '=', the one in the option's name, so a path may contain further
            // ones.
            std::string_view address = arg.substr(arg.find('=') + 1);
            // "unix:" is five characters long, so a size of 5 means that no path follows it.
            if(!address.starts_with("unix:") || address.size() == 5) {
                error = "--coprocessor takes unix:PATH, not \"" + std::string(address) + "\"";
                return std::nullopt;
            }
            options.coprocessor_socket = std::string(address.substr(5));
        } else if(arg.starts_with("--usb-net=")) {
            std::string_view address = arg.substr(arg.find('=') + 1);
            if(!address.starts_with("unix:") || address.size() == 5) {
                error = "--usb-net takes unix:PATH, not \"" + std::string(address) + "\"";
                return std::nullopt;
            }
            options.usb_net_socket = std::string(address.substr(5));
        } else if(arg.starts_with("--control=")) {
            // The address itself is checked when the socket opens.
            options.control_address = std::string(arg.substr(arg.find('=') + 1));
            if(options.control_address.empty()) {
                error = "--control needs an address";
                return std::nullopt;
            }
        } else if(arg == "--lux") {
            auto text = value();
            if(!text) return std::nullopt;
            uint32_t lux = 0;
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), lux);
            if(text->empty() || ec != std::errc() || end != text->data() + text->size() || lux > 100000) {
                error = "--lux takes 0 to 100000, not \"" + std::string(*text) + "\"";
                return std::nullopt;
            }
            options.lux = lux;
        } else if(arg == "--audio-wav") {
            auto file = value();
            if(!file) return std::nullopt;
            if(file->empty()) {
                error = "--audio-wav needs a file";
                return std::nullopt;
            }
            options.audio_wav = std::string(*file);
        } else if(arg == "--usb-host") {
            options.usb_host = true;
        } else if(arg == "--wifi-http-port" || arg == "--wifi-telnet-port" || arg == "--usb-http-port" ||
                  arg == "--usb-telnet-port") {
            auto text = value();
            if(!text) return std::nullopt;
            // The 16-bit type sets the upper limit: from_chars reports "65536" as out of range.
            uint16_t port = 0;
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
            if(text->empty() || ec != std::errc() || end != text->data() + text->size()) {
                error = std::string(arg) + " takes a port from 0 to 65535, not \"" + std::string(*text) + "\"";
                return std::nullopt;
            }
            if(arg == "--wifi-http-port") options.wifi_http_port = port;
            if(arg == "--wifi-telnet-port") options.wifi_telnet_port = port;
            if(arg == "--usb-http-port") options.usb_http_port = port;
            if(arg == "--usb-telnet-port") options.usb_telnet_port = port;
        } else if(arg == "--pace-usart1") {
            options.pace_usart1 = true;
        } else if(arg == "--help" || arg == "-h") {
            // Parsing goes on, so a bad argument after --help is still an error.
            options.help = true;
        } else {
            error = "unknown option \"" + std::string(arg) + "\"";
            return std::nullopt;
        }
    }
    // One host port can carry one forward only.
    const std::pair<const char*, uint16_t> forwards[] = {
        {"--wifi-http-port", options.wifi_http_port},
        {"--wifi-telnet-port", options.wifi_telnet_port},
        {"--usb-http-port", options.usb_host ? options.usb_http_port : uint16_t(0)},
        {"--usb-telnet-port", options.usb_host ? options.usb_telnet_port : uint16_t(0)},
    };
    // Compares each pair once. Port 0 means no forward and clashes with nothing, and the USB ports
    // count as 0 without --usb-host. So "--wifi-http-port 8081" alone is accepted, but with
    // --usb-host it meets the USB default 8081 and is refused.
    for(size_t i = 0; i < std::size(forwards); i++) {
        for(size_t j = i + 1; j < std::size(forwards); j++) {
            if(forwards[i].second && forwards[i].second == forwards[j].second) {
                error = std::string(forwards[i].first) + " and " + forwards[j].first + " cannot both be " +
                        std::to_string(forwards[i].second);
                return std::nullopt;
            }
        }
    }
    if(options.usb_host && !options.usb_net_socket.empty()) {
        error = "--usb-host and --usb-net both want the USB cable";
        return std::nullopt;
    }
    return options;
}

size_t board_options_early_arena_size() {
    // This builds a whole BoardOptions to read one default. As no heap may be used here, its
    // default strings have to stay short enough for std::string to hold them inside itself.
    size_t size = BoardOptions{}.arena_size;
    // /proc/self/cmdline holds the arguments separated by zero bytes.
    static char text[8192];
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return size;
    // One byte is kept back for the terminator added below, so at most 8191 bytes of the command
    // line are searched. The buffer is static because the heap does not exist yet.
    ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if(length <= 0) return size;
    // Ends the last argument even if the read cut it short, so that strlen and string_view stay
    // inside the buffer.
    text[length] = 0;
    const char* end = text + length;
    // Steps from string to string. For "ovrelta", "--arena-size", "64M" the strings begin at
    // offsets 0, 8 and 21, and the one at 21 goes to parse_size.
    for(const char* arg = text; arg < end; arg += strlen(arg) + 1) {
        if(std::string_view(arg) != ArenaOption) continue;
        const char* next = arg + strlen(arg) + 1;
        // The option came last with no value, so the default stands.
        if(next >= end) break;
        auto parsed = parse_size(next);
        // A bad value is reported by the full parse in main.
        if(parsed && *parsed >= ArenaMin) size = *parsed;
        break;
    }
    return size;
}

} // namespace board
