// The control socket's server: one host thread polls the listening socket
// and every client. A line longer than LineMax gets an error; a client whose
// replies have not gone out yet is not read from until they have, so one
// that does not read neither stalls the others nor loses a reply; a client
// beyond ClientMax is told why and closed.
#include "control_socket/control_socket.h"

#include "host_socket/host_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace board {
namespace {

// Answers text commands from local clients, one reply line for each input line. Opening parses the
// address, creates the listening socket, lets the caller add commands and only then starts the
// thread that runs serve. That thread gathers bytes into lines, looks the first word up in the
// command table, and queues the handler's reply in the client's out buffer until the socket takes
// it. Other threads may add commands meanwhile, so mutex_ guards the table and the pending
// after-reply action; the client list belongs to the serving thread alone. Destruction wakes the
// thread through an eventfd and joins it before closing anything.
constexpr size_t LineMax = 1024;
constexpr size_t ClientMax = 8;

// Runs of blanks count as one separator and give no empty words: "  echo  a\tb " yields echo, a
// and b. The words are views into the line, so they are valid only as long as its text is.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while(at < line.size()) {
        while(at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            at++;
        size_t end = at;
        while(end < line.size() && line[end] != ' ' && line[end] != '\t')
            end++;
        if(end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// The address is built here only to tell a bad path from a failure to listen.
int listen_unix(const std::string& path, std::string& error) {
    sockaddr_un address;
    if(!host_socket_unix_address(path, address)) {
        error = "control socket path is empty or too long";
        return -1;
    }
    return host_socket_listen_unix(path, int(ClientMax), error);
}

int listen_loopback(std::string_view host_port, uint16_t& port, std::string& error) {
    size_t colon = host_port.rfind(':');
    if(colon == std::string_view::npos) {
        error = "tcp address needs HOST:PORT";
        return -1;
    }
    std::string_view host = host_port.substr(0, colon);
    std::string_view digits = host_port.substr(colon + 1);
    // Compared as text with no name lookup, so "localhost" is refused too.
    if(host != "127.0.0.1") {
        error = "the control socket listens on 127.0.0.1 only, not \"" + std::string(host) + "\"";
        return -1;
    }
    // Wider than a port, so that 70000 parses and is then caught by the range check instead of
    // being cut to 16 bits. Comparing end with the end of the text rejects trailing characters, as
    // in "80x".
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if(digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
        error = "bad port \"" + std::string(digits) + "\"";
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets a restarted process bind the same port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(value));
    socklen_t length = sizeof(address);
    // getsockname fills in the real port, which matters when port 0 asked the system to pick one.
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, int(ClientMax)) != 0 ||
       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::string(digits) + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A client beyond the limit hears why before the socket closes.
void refuse_client(int fd) {
    // A single non-blocking send: a refused client that does not read cannot hold up the serving
    // thread.
    const std::string text =
        control_reply_error("too many clients: at most " + std::to_string(ClientMax) + " at once") + "\n";
    (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

} // namespace

// One connected client: its partial line and its unsent replies.
struct ControlClient {
    // Set to -1 once closed, which marks the client for removal at the end of the poll round.
    int fd;
    // Kept between reads, as a line may arrive in several pieces.
    std::string line;
    // Set when characters of the current line had to be dropped; cleared at its newline.
    bool overlong = false;
    // Reply bytes the client has not taken yet.
    std::string out;
};

// Sends what the socket takes now; false when the client is gone.
static bool flush_replies(ControlClient& client) {
    while(!client.out.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if(sent < 0 && errno == EINTR) continue;
        // True with bytes still in out: serve then polls this client for POLLOUT and continues
        // from there.
        if(sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if(sent <= 0) return false;
        client.out.erase(0, size_t(sent));
    }
    return true;
}

std::unique_ptr<ControlSocket> ControlSocket::open(std::string_view address, std::string& error,
                                                   const std::function<void(ControlSocket&)>& set_up) {
    int fd = -1;
    uint16_t port = 0;
    std::string unix_path;
    if(address.starts_with("unix:")) {
        unix_path = std::string(address.substr(5));
        fd = listen_unix(unix_path, error);
    } else if(address.starts_with("tcp:")) {
        fd = listen_loopback(address.substr(4), port, error);
    } else {
        error = "control address must be unix:PATH or tcp:127.0.0.1:PORT, not \"" + std::string(address) + "\"";
    }
    if(fd < 0) return nullptr;
    // Gives the destructor a descriptor to write to, since poll waits without a timeout.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(wake < 0) {
        error = std::string("eventfd: ") + strerror(errno);
        close(fd);
        return nullptr;
    }
    std::unique_ptr<ControlSocket> socket(new ControlSocket(fd, wake, port, std::move(unix_path)));
    // Connections wait in the listen queue meanwhile.
    if(set_up) set_up(*socket);
    // The raw pointer stays valid when the unique_ptr is moved, and the destructor joins the
    // thread before the object goes away.
    socket->thread_ = std::thread([raw = socket.get()] { raw->serve(); });
    return socket;
}

ControlSocket::ControlSocket(int listen_fd, int wake_fd, uint16_t port, std::string unix_path)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port), unix_path_(std::move(unix_path)) {}

// The order matters: the thread polls both descriptors, so they are closed only after the join.
// The join also waits for a handler that is still running. A Unix socket's file is removed last;
// for TCP the path is empty.
ControlSocket::~ControlSocket() {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof(one));
    thread_.join();
    close(listen_fd_);
    close(wake_fd_);
    if(!unix_path_.empty()) unlink(unix_path_.c_str());
}

// The context pointer is stored as it is and handed to the handler on each call, so what it points
// to must outlive its use by the commands.
void ControlSocket::add(std::span<const ControlCommand> commands, void* context) {
    std::lock_guard lock(mutex_);
    for(const ControlCommand& command : commands) {
        std::erase_if(rows_, [&](const Row& row) { return row.name == command.name; });
        rows_.push_back(Row{command.name, command.handler, context});
    }
}

std::string ControlSocket::handle_line(std::string_view line) {
    std::vector<std::string_view> words = split_words(line);
    if(words.empty()) return control_reply_error("empty command");
    // Only a bare "help" is built in; with arguments it is looked up in the table like other
    // words.
    if(words[0] == "help" && words.size() == 1) return control_reply_ok(command_names());
    Row row{};
    {
        std::lock_guard lock(mutex_);
        // The row is copied out under the lock and its handler called after release, so a handler
        // can itself call after_reply or add, which take the same mutex.
        for(const Row& candidate : rows_)
            if(candidate.name == words[0]) row = candidate;
    }
    if(!row.handler) return control_reply_error("unknown command \"" + std::string(words[0]) + "\"");
    return row.handler(std::span(words).subspan(1), row.context);
}

std::string ControlSocket::command_names() {
    std::vector<std::string> names = {"help"};
    {
        std::lock_guard lock(mutex_);
        for(const Row& row : rows_)
            names.push_back(row.name);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for(const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

void ControlSocket::after_reply(void (*action)()) {
    std::lock_guard lock(mutex_);
    after_reply_ = action;
}

void ControlSocket::run_after_reply() {
    void (*action)() = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Taking the action out of the slot makes it run once. It is called without the lock, so
        // it may ask for another.
        action = std::exchange(after_reply_, nullptr);
    }
    if(action) action();
}

void ControlSocket::serve() {
    std::vector<ControlClient> clients;
    for(;;) {
        // Rebuilt each round with the wake and listening descriptors first, so client i is at
        // index i + 2.
        std::vector<pollfd> polled = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        // A client with unsent replies is polled for writing only, which is what stops reading
        // from it.
        for(const ControlClient& client : clients)
            polled.push_back({client.fd, short(client.out.empty() ? POLLIN : POLLOUT), 0});
        if(poll(polled.data(), polled.size(), -1) < 0) {
            if(errno == EINTR) continue;
            break;
        }
        if(polled[0].revents) break;
        // A client accepted now is polled from the next round on.
        const size_t polled_clients = clients.size();
        if(polled[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if(fd >= 0 && clients.size() < ClientMax)
                clients.push_back(ControlClient{fd, {}, false, {}});
            else if(fd >= 0)
                refuse_client(fd);
        }
        for(size_t i = 0; i < polled_clients; i++) {
            // poll reports hang-ups and errors unasked, so a vanished client gets here too and
            // fails in its send or recv.
            if(!polled[i + 2].revents) continue;
            ControlClient& client = clients[i];
            bool keep = true;
            if(!client.out.empty()) {
                keep = flush_replies(client);
                if(keep && client.out.empty()) run_after_reply();
            } else {
                keep = serve_input(client);
            }
            if(!keep) {
                close(client.fd);
                // Only marked here: erasing inside the loop would shift later clients away from
                // their poll entries.
                client.fd = -1;
            }
        }
        std::erase_if(clients, [](const ControlClient& client) { return client.fd < 0; });
    }
    for(const ControlClient& client : clients)
        close(client.fd);
}

bool ControlSocket::serve_input(ControlClient& client) {
    char buffer[512];
    // Called only after poll reported something for this client. A result of 0 means the peer
    // closed, and an unfinished line is dropped with it.
    ssize_t got = recv(client.fd, buffer, sizeof(buffer), 0);
    if(got <= 0) return false;
    for(ssize_t at = 0; at < got; at++) {
        char c = buffer[at];
        if(c != '\n') {
            // The 1024th character still fits and the 1025th marks the line overlong; a trailing
            // CR counts. The rest is skipped up to the newline, where the next line starts afresh.
            if(client.line.size() < LineMax)
                client.line += c;
            else
                client.overlong = true;
            continue;
        }
        // A view into client.line, so the reply must be made before the line is cleared.
        std::string_view line = client.line;
        if(line.ends_with('\r')) line.remove_suffix(1);
        // One read can hold several lines; their replies collect here in order and are sent
        // together after the loop.
        client.out += (client.overlong ? control_reply_error("line too long") : handle_line(line)) + "\n";
        client.line.clear();
        client.overlong = false;
    }
    const bool keep = flush_replies(client);
    // A command that ends or restarts the process runs once its reply is out.
    if(keep && client.out.empty()) run_after_reply();
    return keep;
}
} // namespace board
