// Certificates made by the test with the openssl tool, and `openssl
// s_server` on a free loopback port, for the TLS layer's tests.
#pragma once

#include "mongoose/testing/mqtt_sntp_peers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tls_test {

// A test root with a server certificate for "localhost" and a client
// certificate under it, and a self-signed server nobody trusts.
class Certificates {
  public:
    // Runs one shell script in the temporary directory. The root is made first because its key
    // signs the server and client requests; the rogue certificate signs itself and so has no path
    // to that root.
    Certificates() : dir_(peers::make_temp_dir("ovrelta-tls")) {
        const std::string d = dir_.string();
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        // The script is later wrapped in single quotes for sh -c, so the quotes around the
        // subjectAltName text end and reopen that wrapping. This works only while the text between
        // them has no spaces or characters special to the shell.
        const std::string script =
            "cd " + d +
            " && exec >make.log 2>&1 && set -e"
            " && openssl req -x509 " +
            ec +
            " -keyout ca.key -out ca.pem -subj /CN=TestRoot -days 2"
            " && openssl req " +
            ec +
            " -keyout server.key -out server.csr -subj /CN=localhost"
            " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1' > san.ext"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            "    -extfile san.ext -out server.pem"
            " && openssl req " +
            ec +
            " -keyout client.key -out client.csr -subj /CN=client"
            " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem"
            " && openssl req -x509 " +
            ec +
            " -keyout rogue.key -out rogue.pem -subj /CN=localhost -days 2"
            "    -addext subjectAltName=DNS:localhost";
        // The steps are chained with &&, so the status is zero only when each of them worked.
        made_ = std::system(("sh -c '" + script + "'").c_str()) == 0;
        // An ASSERT cannot be used in a constructor because it returns a value, hence EXPECT. The
        // log it prints was written by the script's own redirection.
        EXPECT_TRUE(made_) << read("make.log");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Certificates() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const {
        return (dir_ / name).string();
    }
    // A file that cannot be opened reads as an empty string, with no error of its own.
    std::string read(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path dir_;
    bool made_ = false;
};

// `openssl s_server` on 127.0.0.1: answers "GET /" with a status page, or,
// given a directory, serves its files as they are ("GET /name").
class Server {
  public:
    // Returns once the server accepts connections, so a test can connect straight after
    // construction.
    Server(const Certificates& certs, const std::string& cert, const std::string& key,
           std::vector<std::string> extra = {}, const std::filesystem::path& files = {}) {
        // Chosen before the start because both the -accept argument and the log's name are built
        // from it. With a log for each port, several servers can share one certificate directory.
        port_ = peers::free_port(SOCK_STREAM);
        std::vector<std::string> argv = {"/usr/bin/openssl",
                                         "s_server",
                                         "-accept",
                                         "127.0.0.1:" + std::to_string(port_),
                                         "-cert",
                                         certs.path(cert),
                                         "-key",
                                         certs.path(key),
                                         "-quiet"};
        if(files.empty()) {
            argv.push_back("-www");
        } else {
            argv.push_back("-WWW");
            argv.push_back("-http_server_binmode");
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_TRUE(process_.start(argv, certs.path("server-" + std::to_string(port_) + ".log"), files));
        // Polls every 10 ms, at most 500 times, which gives openssl about five seconds to start
        // listening.
        for(int i = 0; i < 500 && !peers::tcp_port_open(port_); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int port() const {
        return port_;
    }

  private:
    int port_ = 0;
    peers::Process process_;
};

} // namespace tls_test
