// build/coprocessor: the simulated co-processor as a process of its own. It
// listens on a Unix socket for the firmware (build/ovrelta
// --coprocessor=unix:PATH) and speaks the wire protocol over it; a firmware
// that disconnects leaves it unpowered until the next one connects.
#include "control_socket/control_socket.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "coprocessor_socket_wire.h"
#include "coprocessor/coprocessor_crypto_backup.h"
#include "coprocessor/coprocessor_tls_crypto.h"
#include "coprocessor/coprocessor_wifi.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

// The 8080 and 2323 shown here repeat the starting values of http_port and telnet_port in main(),
// so change both places together.
constexpr const char* Usage = "usage: coprocessor [options] PATH\n"
                              "  PATH                 Unix socket the firmware connects to\n"
                              "  --state DIR          directory of the co-processor's own files (created if missing)\n"
                              "  --control=ADDRESS    control socket: unix:PATH or tcp:127.0.0.1:PORT\n"
                              "  --wifi-http-port N   loopback port forwarded to the device's port 80 (8080; 0 none)\n"
                              "  --wifi-telnet-port N loopback port forwarded to the device's port 23 (2323; 0 none)\n"
                              "  --help               this text\n";

// Ends the process with status 2, for bad arguments and for start-up failures alike. Since it
// never returns, the code after a failed check in main() can rely on the check having passed.
[[noreturn]] void fail(const std::string& reason) {
    fprintf(stderr, "coprocessor: %s\n%s", reason.c_str(), Usage);
    exit(2);
}

} // namespace

// Arguments are read left to right, and nothing is created or opened until all of them have
// passed. A repeated option keeps its last value, while a second path is an error.
int main(int argc, char** argv) {
    std::string socket_path, state_dir, control_address;
    uint16_t http_port = 8080, telnet_port = 2323;
    for(int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            fputs(Usage, stdout);
            return 0;
        } else if(arg == "--state") {
            // The count is tested first, so a trailing --state never reads past the arguments. An
            // empty name is refused because an empty state_dir means "no directory" below.
            if(i + 1 >= argc || !*argv[i + 1]) fail("--state needs a directory");
            state_dir = argv[++i];
        } else if(arg == "--wifi-http-port" || arg == "--wifi-telnet-port") {
            uint16_t port = 0;
            std::string_view text = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
            // The uint16_t target sets the range: 65535 passes, 65536 reports an overflow, and
            // "80x" parses as 80 but stops before the end of the text. A missing value arrives as
            // empty text and fails too.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if(text.empty() || ec != std::errc() || end != text.data() + text.size())
                fail(std::string(arg) + " takes a port from 0 to 65535");
            (arg == "--wifi-http-port" ? http_port : telnet_port) = port;
            i++;
        } else if(arg.starts_with("--control=")) {
            control_address = std::string(arg.substr(strlen("--control=")));
        } else if(arg.starts_with("-")) {
            fail("unknown option \"" + std::string(arg) + "\"");
        } else if(socket_path.empty()) {
            socket_path = std::string(arg);
        } else {
            fail("one socket path only");
        }
    }
    if(socket_path.empty()) fail("no socket path");
    coprocessor_wifi_set_forwards(http_port, telnet_port);
    // The directory holds the device key and certificates.
    if(!state_dir.empty() && mkdir(state_dir.c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot create \"" + state_dir + "\": " + strerror(errno));
    // Reached only once the directory was made or mkdir reported EEXIST. mkdir makes the last path
    // component only, so the parent must exist.
    if(!state_dir.empty()) coprocessor_tls_crypto_set_state_dir(state_dir);
    if(!state_dir.empty()) coprocessor_crypto_backup_set_state_dir(state_dir);

    std::string error;
    int listen_fd = coprocessor_link_listen(socket_path, error);
    if(listen_fd < 0) fail(error);
    // Static storage keeps both objects alive until after main()'s locals are destroyed, so the
    // control socket, whose callback refers to the co-processor, goes first on a normal return.
    static CoprocessorSocketWire wire(listen_fd);
    static Coprocessor coprocessor(wire);
    std::unique_ptr<board::ControlSocket> control;
    if(!control_address.empty()) {
        control = board::ControlSocket::open(control_address, error, [](board::ControlSocket& socket) {
            coprocessor_commands_add(socket, coprocessor);
        });
        if(!control) fail(error);
    }
    coprocessor.start();
    printf("coprocessor: listening on %s\n", socket_path.c_str());
    // Output to a pipe is buffered in full, so without the flush a program waiting for this line
    // might not see it while serve() runs.
    fflush(stdout);
    wire.serve(coprocessor);
}
