// The control socket's line protocol over both kinds of address, and the
// addresses it refuses.
#include "control_socket/control_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>
#include <string>

namespace {

using board::ControlCommand;
using board::ControlSocket;

std::string echo(std::span<const std::string_view> args, void* context) {
    std::string text = static_cast<const char*>(context);
    for(std::string_view arg : args)
        text += "|" + std::string(arg);
    return board::control_reply_ok(text);
}

std::string refuse(std::span<const std::string_view>, void*) {
    return board::control_reply_error("not now");
}

std::string temp_path(const char* name) {
    return "/tmp/ovrelta-control-" + std::to_string(getpid()) + "-" + name;
}

// A blocking client with a receive timeout, reading whole lines.
class Client {
  public:
    explicit Client(int fd) : fd_(fd) {
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~Client() {
        if(fd_ >= 0) close(fd_);
    }
    static Client unix_socket(const std::string& path) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return Client(fd);
    }
    static Client loopback(uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return Client(fd);
    }
    Client(Client&& other) : fd_(other.fd_) {
        other.fd_ = -1;
    }

    void send_text(const std::string& text) {
        ASSERT_EQ(send(fd_, text.data(), text.size(), 0), ssize_t(text.size()));
    }
    std::string line() {
        for(;;) {
            size_t end = pending_.find('\n');
            if(end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            char buffer[256];
            ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
            if(got <= 0) return "<closed>";
            pending_.append(buffer, size_t(got));
        }
    }

  private:
    int fd_;
    std::string pending_;
};

constexpr ControlCommand commands[] = {{"echo", echo}, {"refuse", refuse}};

TEST(ControlSocketTest, RepliesLineByLine) {
    std::string error;
    std::string path = temp_path("lines");
    auto control = ControlSocket::open("unix:" + path, error);
    ASSERT_TRUE(control) << error;
    control->add(commands, const_cast<char*>("first"));

    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"echo", "ok first"},
        {"  echo  a\tb ", "ok first|a|b"},
        {"refuse x", "error not now"},
        {"Echo", "error unknown command \"Echo\""},
        {"", "error empty command"},
        {"help", "ok echo help refuse"},
        // Outside bytes come back printable, the reply stays one line.
        {"e\x1b[2Jx\x7f\xc3\xa9", "error unknown command \"e\\x1b[2Jx\\x7f\\xc3\\xa9\""},
    };
    for(const Case& c : cases)
        EXPECT_EQ(control->handle_line(c.line), c.reply) << c.line;

    // The socket: CR LF or LF ends a line, every line gets a reply (blank
    // ones too), an overlong line is refused and the client may go on.
    Client client = Client::unix_socket(path);
    client.send_text("echo 1\r\n\n   \nnope\n" + std::string(5000, 'x') + "\necho 2\n");
    EXPECT_EQ(client.line(), "ok first|1");
    EXPECT_EQ(client.line(), "error empty command");
    EXPECT_EQ(client.line(), "error empty command");
    EXPECT_EQ(client.line(), "error unknown command \"nope\"");
    EXPECT_EQ(client.line(), "error line too long");
    EXPECT_EQ(client.line(), "ok first|2");

    // Rows added later replace earlier ones of the same name.
    const ControlCommand replacement[] = {{"echo", echo}};
    control->add(replacement, const_cast<char*>("second"));
    client.send_text("echo\n");
    EXPECT_EQ(client.line(), "ok second");

    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    control.reset();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(ControlSocketTest, ServesLoopbackTcp) {
    std::string error;
    auto control = ControlSocket::open("tcp:127.0.0.1:0", error);
    ASSERT_TRUE(control) << error;
    control->add(commands, const_cast<char*>("tcp"));
    ASSERT_NE(control->port(), 0);
    Client first = Client::loopback(control->port());
    Client second = Client::loopback(control->port());
    second.send_text("echo b\n");
    first.send_text("echo a\n");
    EXPECT_EQ(second.line(), "ok tcp|b");
    EXPECT_EQ(first.line(), "ok tcp|a");
}

std::string big(std::span<const std::string_view>, void*) {
    return board::control_reply_ok(std::string(60000, 'b'));
}

std::atomic<int> after_reply_runs{0};

std::string later(std::span<const std::string_view>, void* context) {
    static_cast<ControlSocket*>(context)->after_reply([] { after_reply_runs++; });
    return board::control_reply_ok("later");
}

// Eight clients at once; a ninth hears why it is closed. A client that
// does not read its replies keeps them all and stalls nobody else. An
// action asked for by a handler runs only once its reply is out.
TEST(ControlSocketTest, LimitsClientsAndKeepsRepliesOfSlowOnes) {
    std::string error;
    std::string path = temp_path("limits");
    auto control = ControlSocket::open("unix:" + path, error);
    ASSERT_TRUE(control) << error;
    control->add(commands, const_cast<char*>("x"));
    const ControlCommand rows[] = {{"big", big}};
    control->add(rows, nullptr);
    const ControlCommand later_rows[] = {{"later", later}};
    control->add(later_rows, control.get());

    std::vector<Client> clients;
    for(int i = 0; i < 8; i++) {
        clients.push_back(Client::unix_socket(path));
        clients.back().send_text("echo\n");
        EXPECT_EQ(clients.back().line(), "ok x"); // accepted before the next one connects
    }
    Client ninth = Client::unix_socket(path);
    EXPECT_EQ(ninth.line(), "error too many clients: at most 8 at once");
    EXPECT_EQ(ninth.line(), "<closed>");

    // The slow one asks for far more than a socket buffer and reads nothing.
    std::string many;
    for(int i = 0; i < 40; i++)
        many += "big\n";
    clients[0].send_text(many);
    clients[1].send_text("later\n");
    EXPECT_EQ(clients[1].line(), "ok later");
    for(int i = 0; i < 40; i++)
        ASSERT_EQ(clients[0].line().size(), 60003u) << i;
    // Ran once the reply had gone, on the socket's thread.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(after_reply_runs == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(after_reply_runs, 1);
}

TEST(ControlSocketTest, RefusesOtherAddresses) {
    std::string regular = temp_path("regular");
    std::ofstream(regular) << "keep";
    const std::string refused[] = {
        "tcp:0.0.0.0:4000",   "tcp:192.168.1.2:4000",
        "tcp:localhost:4000", "tcp:127.0.0.1:70000",
        "tcp:127.0.0.1:",     "tcp:127.0.0.1",
        "udp:127.0.0.1:4000", "unix:",
        "unix:" + regular,    "unix:/tmp/" + std::string(200, 'p'),
    };
    for(const std::string& address : refused) {
        std::string error;
        EXPECT_FALSE(ControlSocket::open(address, error)) << address;
        EXPECT_FALSE(error.empty()) << address;
    }
    // A file that is not a socket is never replaced.
    std::ifstream kept(regular);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    unlink(regular.c_str());
}

} // namespace
