// Real peers for the MQTT and SNTP client tests: a Mosquitto broker and a
// chronyd NTP server, each started by the test on a free loopback port with
// a configuration file of its own, and ended by its process id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace peers {

inline sockaddr_in loopback_address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A socket bound to a port of the kernel's choice on 127.0.0.1; *port gets
// the port.
inline int bind_loopback(int type, int* port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = loopback_address(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// A port nothing listens on. A TCP port stays bound here (address reuse,
// never listening) until the process ends, so that no other test running
// beside this one is handed it before its peer listens; the peers' listeners
// reuse the address and bind beside it. A UDP port is only free right now
// (a second bound UDP socket could take the peer's datagrams).
inline int free_port(int type) {
    int port = 0;
    if(type != SOCK_STREAM) {
        close(bind_loopback(type, &port));
        return port;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = loopback_address(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

inline bool tcp_port_open(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback_address(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

inline std::filesystem::path make_temp_dir(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data());
}

// A child process that lives as long as this object.
class Process {
  public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        stop();
    }

    // The child ends with the test process, even when that one dies
    // without running its destructors (a failed check, a crash). It runs in
    // `cwd` when one is given.
    bool start(std::vector<std::string> argv, const std::filesystem::path& log, const std::filesystem::path& cwd = {}) {
        std::vector<char*> args;
        for(auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const std::string log_path = log.string();
        const std::string cwd_path = cwd.string();
        const pid_t parent = getpid();
        pid_ = fork();
        if(pid_ == 0) {
            // Only calls that are safe between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if(getppid() != parent) _exit(127);
            if(!cwd_path.empty() && chdir(cwd_path.c_str()) != 0) _exit(127);
            int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if(fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execv(args[0], args.data());
            _exit(127);
        }
        return pid_ > 0;
    }

    bool running() {
        if(pid_ <= 0) return false;
        int status = 0;
        if(waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    void stop() {
        if(pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Runs a command to its end; its standard output, or nullopt-like empty
// text with ok false when it fails.
struct CommandResult {
    bool ok = false;
    std::string output;
};

inline CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if(p == nullptr) return r;
    char buf[512];
    size_t n = 0;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.output.append(buf, n);
    r.ok = pclose(p) == 0;
    return r;
}

template <typename Pred> bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while(!pred()) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What each peer has: a directory of its own, removed with it, a loopback
// port, and the process serving there.
class Peer {
  public:
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool up() const {
        return up_;
    }
    int port() const {
        return port_;
    }
    const std::filesystem::path& dir() const {
        return dir_;
    }

  protected:
    Peer(const char* stem, int type) : dir_(make_temp_dir(stem)), port_(free_port(type)) {}
    ~Peer() {
        process_.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string read_file(const char* name) const {
        std::ifstream in(dir_ / name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
    int port_ = 0;
    bool up_ = false;
    Process process_;
};

// Mosquitto 2 listening on 127.0.0.1 only; extra lines go into its config.
class Broker : public Peer {
  public:
    explicit Broker(const std::string& extra_config = "allow_anonymous true\n")
        : Peer("ovrelta-mosquitto", SOCK_STREAM) {
        // Run as ourselves (a broker started as root would otherwise switch to
        // its own user and lose our directory); log to a file it flushes.
        const passwd* me = getpwuid(geteuid());
        std::ofstream(dir_ / "mosquitto.conf") << "user " << (me != nullptr ? me->pw_name : "root") << "\n"
                                               << "listener " << port_ << " 127.0.0.1\n"
                                               << "persistence false\n"
                                               << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n"
                                               << "log_type all\n"
                                               << extra_config;
        if(!std::filesystem::exists("/usr/sbin/mosquitto")) return;
        if(!process_.start({"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()}, dir_ / "mosquitto.out")) {
            return;
        }
        up_ = wait_until([&] { return tcp_port_open(port_) || !process_.running(); }) && process_.running();
    }

    std::string url() const {
        return "mqtt://127.0.0.1:" + std::to_string(port_);
    }
    std::string log() const {
        return read_file("mosquitto.log");
    }
};

// chronyd serving its own clock (local stratum) on a loopback UDP port,
// without touching the host's clock and without its command port.
class NtpServer : public Peer {
  public:
    NtpServer() : Peer("ovrelta-chrony", SOCK_DGRAM) {
        std::ofstream(dir_ / "chrony.conf") << "port " << port_ << "\n"
                                            << "bindaddress 127.0.0.1\n"
                                            << "allow 127.0.0.1\n"
                                            << "local stratum 8\n"
                                            << "cmdport 0\n"
                                            << "pidfile " << (dir_ / "chronyd.pid").string() << "\n";
        if(!std::filesystem::exists("/usr/sbin/chronyd")) return;
        std::vector<std::string> argv{"/usr/sbin/chronyd", "-x", "-d", "-f", (dir_ / "chrony.conf").string()};
        if(geteuid() == 0) {
            argv.insert(argv.begin() + 3, {"-u", "root"});
        }
        if(!process_.start(argv, dir_ / "chronyd.log")) return;
        up_ = wait_until([&] { return answers() || !process_.running(); }) && process_.running();
    }

    std::string url() const {
        return "udp://127.0.0.1:" + std::to_string(port_);
    }
    std::string log() const {
        return read_file("chronyd.log");
    }

  private:
    // One plain client request with a short timeout: is it serving yet?
    bool answers() const {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        sockaddr_in a = loopback_address(port_);
        unsigned char req[48] = {0x23};
        req[47] = 1;
        sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        unsigned char reply[48];
        bool ok = recv(fd, reply, sizeof(reply), 0) == 48;
        close(fd);
        return ok;
    }
};

} // namespace peers
