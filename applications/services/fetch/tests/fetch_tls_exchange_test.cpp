// https exchanges against `openssl s_server` on the host's loopback (its
// status page, or files it serves), reached from lwIP's loopback through a
// byte relay of the test's own. The
// storage service and the record "ca_storage" exist once a process, so each
// case runs in one of its own (as ctest runs them).
#include "fetch/fetch.h"
#include "fetch/fetch_loader.h"

#include "mongoose_tls/ca_storage.h"
#include "fetch/testing/fetch_test_server.h"
#include "storage/testing/storage_test_support.h"
#include "storage_utils/temp_file.h"
#include "mongoose_tls/testing/tls_test_peers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using storage_test::StorageService;

struct Seen {
    std::string head;
    std::string body;
    std::vector<std::string> errors;
};

FetchStatus fetch_url(const std::string& url, bool ignore_server_certificate, Seen* seen,
                      const TlsConfig* config = nullptr) {
    Fetch* fetch = fetch_alloc();
    fetch_set_callback_context(fetch, seen);
    fetch_set_header_callback(fetch, [](const char* head, size_t size, void* context) {
        static_cast<Seen*>(context)->head.assign(head, size);
    });
    fetch_set_rx_data_callback(fetch, [](const uint8_t* data, size_t size, void* context) {
        static_cast<Seen*>(context)->body.append(reinterpret_cast<const char*>(data), size);
    });
    fetch_set_error_callback(
        fetch, [](const char* error, void* context) { static_cast<Seen*>(context)->errors.emplace_back(error); });
    FetchRequest request = {};
    request.url = url.c_str();
    tls_config_init(&request.tls_config);
    request.tls_config.is_server_cert_ignored = ignore_server_certificate;
    if(config) request.tls_config = *config;
    const FetchStatus status = fetch_run(fetch, &request);
    fetch_free(fetch);
    return status;
}

class FetchHttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fetch_test_environment();
        // A temp file makes the bundle's parent directories.
        const std::string bundle = certs_.read("ca.pem");
        TempFile* file = temp_file_alloc(service_.storage());
        ASSERT_TRUE(temp_file_create(file, CA_STORAGE_BUNDLE_PATH));
        ASSERT_TRUE(temp_file_write(file, bundle.data(), bundle.size()));
        temp_file_free(file);
        rova_record_create(RECORD_CA_STORAGE, ca_storage_alloc());
    }

    StorageService service_;
    tls_test::Certificates certs_;
};

TEST_F(FetchHttpsTest, TrustedServerAnswersOverTls) {
    tls_test::Server server(certs_, "server.pem", "server.key");
    Relay relay(server.port());
    Seen seen;
    EXPECT_EQ(fetch_url(relay.url(), false, &seen), FetchStatusOk);
    EXPECT_TRUE(seen.errors.empty()) << seen.errors[0];
    EXPECT_EQ(seen.head.rfind("HTTP/1.0 200", 0), 0u) << seen.head;
    EXPECT_FALSE(seen.body.empty());
}

TEST_F(FetchHttpsTest, UntrustedServerOnlyWithVerificationOff) {
    tls_test::Server server(certs_, "rogue.pem", "rogue.key");
    Relay relay(server.port());
    Seen refused;
    EXPECT_EQ(fetch_url(relay.url(), false, &refused), FetchStatusError);
    EXPECT_EQ(refused.errors.size(), 1u);
    EXPECT_TRUE(refused.head.empty());

    Seen accepted;
    EXPECT_EQ(fetch_url(relay.url(), true, &accepted), FetchStatusOk);
    EXPECT_EQ(accepted.head.rfind("HTTP/1.0 200", 0), 0u) << accepted.head;
}

// A TLS set-up that fails (client certificate files that are not there)
// ends the exchange before any request byte is sent.
TEST_F(FetchHttpsTest, TlsSetUpFailureEndsTheExchange) {
    tls_test::Server server(certs_, "server.pem", "server.key");
    Relay relay(server.port());
    TlsConfig config;
    tls_config_init(&config);
    config.client_cert_info.type = TlsClientCertTypeCustom;
    config.client_cert_info.paths = {"/ext/missing/cert.pem", "/ext/missing/key.pem"};
    Seen seen;
    EXPECT_EQ(fetch_url(relay.url(), false, &seen, &config), FetchStatusError);
    EXPECT_EQ(seen.errors, std::vector<std::string>{"Failed to establish TLS connection"});
    EXPECT_TRUE(seen.head.empty());
}

// A file served over TLS arrives whole in a file of the device's storage.
TEST_F(FetchHttpsTest, LoaderDownloadsAFileOverTls) {
    const std::filesystem::path files = certs_.path("files");
    std::filesystem::create_directories(files);
    std::string content(200 * 1024, '\0');
    std::mt19937 random(7);
    for(char& c : content)
        c = char(random());
    std::ofstream(files / "firmware.bin", std::ios::binary) << content;
    tls_test::Server server(certs_, "server.pem", "server.key", {}, files);
    Relay relay(server.port());

    FetchLoader* loader = fetch_loader_alloc();
    static std::atomic<int> done{-1};
    done = -1;
    fetch_loader_set_done_callback(loader, [](FetchStatus status, void*) { done = int(status); });
    fetch_loader_start(loader, relay.url("/firmware.bin").c_str(), "/ext/downloads/firmware.bin");
    EXPECT_TRUE(wait_for([] { return done.load() >= 0; }, 20000));
    EXPECT_EQ(done.load(), int(FetchStatusOk));
    EXPECT_EQ(fetch_loader_get_http_status(loader), 200);
    fetch_loader_free(loader);
    EXPECT_TRUE(service_.card().read("ext/downloads/firmware.bin") == content);
}

} // namespace
