// Outgoing TLS against `openssl s_server` on loopback: the server's trust
// and name, the verify switch, protocol versions and client certificates
// from files. The storage service and the record "ca_storage" exist once a
// process, so each case runs in one of its own (as ctest runs them).
#include "mongoose_tls/ca_storage.h"
#include "mongoose_tls/mongoose_tls.h"

#include "rova/testing/log_capture.h"
#include "storage/testing/storage_test_support.h"
#include "tls_test_client.h"
#include "mongoose_tls/testing/tls_test_peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using storage_test::StorageService;
using storage_test::write_file;
using namespace tls_test;

// Each case gets its own storage service and its own freshly made certificates. The CA bundle
// holds only ca.pem, so a server is trusted exactly when its certificate was signed by the test
// root.
class TlsConnect : public ::testing::Test {
  protected:
    // The directory comes before the bundle, and the bundle before ca_storage_on_system_start, so
    // the CA storage starts with the test root already in place.
    void SetUp() override {
        ASSERT_TRUE(storage_simply_mkpath(service_.storage(), "/ext/apps_assets/shared/ca"));
        ASSERT_TRUE(write_file(service_.storage(), CA_STORAGE_BUNDLE_PATH, certs_.read("ca.pem")));
        ca_storage_on_system_start();
    }
    // The ASSERT returns only from this helper. After a failed write the calling test is marked as
    // failed but still runs on.
    void put(const char* path, const std::string& content) {
        ASSERT_TRUE(write_file(service_.storage(), path, content));
    }

    StorageService service_;
    tls_test::Certificates certs_;
};

TEST_F(TlsConnect, ServerTrustNameAndVersions) {
    tls_test::Server trusted(certs_, "server.pem", "server.key");
    tls_test::Server tls12(certs_, "server.pem", "server.key", {"-tls1_2"});
    tls_test::Server rogue(certs_, "rogue.pem", "rogue.key");
    // The port picks the server that is really dialled, while the URL only supplies the name to
    // check. The first row shows it: its URL says port 1, yet the connection goes to the trusted
    // server's own port.
    struct Case {
        const char* what;
        int port;
        const char* url;
        bool ignore_server;
        bool accepted;
    } cases[] = {
        {"trusted, by name", trusted.port(), "https://localhost:1/x", false, true},
        {"trusted, by address", trusted.port(), "https://127.0.0.1/", false, true},
        {"TLS 1.2 only", tls12.port(), "mqtts://localhost", false, true},
        {"name not in the certificate", trusted.port(), "https://otherhost/", false, false},
        {"untrusted", rogue.port(), "https://localhost/", false, false},
        {"untrusted, verify off", rogue.port(), "https://localhost/", true, true},
    };
    // TLS set-up must succeed in each row, since a wrong name or root shows only in the handshake.
    // The rogue certificate also names localhost, so trust alone refuses it, and the last row
    // reaches that same server with the check switched off.
    for(const Case& c : cases) {
        const Outcome outcome = connect(c.port, c.url, config_of(TlsClientCertTypeNone, c.ignore_server));
        EXPECT_TRUE(outcome.init_ok) << c.what;
        EXPECT_EQ(accepted(outcome), c.accepted) << c.what << ": " << outcome.error;
        if(!c.accepted) {
            EXPECT_NE(outcome.error.find("TLS handshake"), std::string::npos) << c.what;
        }
    }
}

// The host part between the slashes is empty, so there is no name to verify and mongoose_tls_init
// fails. The client then closes without starting a handshake.
TEST_F(TlsConnect, UrlWithoutHostFailsBeforeHandshake) {
    tls_test::Server trusted(certs_, "server.pem", "server.key");
    LogCapture log;
    const Outcome outcome = connect(trusted.port(), "https:///path", config_of(TlsClientCertTypeNone));
    EXPECT_FALSE(outcome.init_ok);
    EXPECT_FALSE(outcome.tls_up);
    EXPECT_NE(log.text().find("Failed to determine hostname"), std::string::npos);
}

TEST_F(TlsConnect, ClientCertificateFromFiles) {
    // The capital -Verify makes the client certificate mandatory, and -verify_return_error makes
    // s_server end the handshake on a bad one instead of only printing the problem.
    tls_test::Server server(certs_, "server.pem", "server.key",
                            {"-Verify", "1", "-CAfile", certs_.path("ca.pem"), "-verify_return_error"});
    put("/ext/client.crt", certs_.read("client.pem"));
    put("/ext/client.key", certs_.read("client.key"));
    put("/ext/rogue.key", certs_.read("rogue.key"));
    // A valid certificate followed by as many newlines as the limit allows in total: the file
    // exceeds the limit by the certificate's own length, so only its size can be the reason for
    // refusal.
    put("/ext/big.crt", certs_.read("client.pem") + std::string(CA_STORAGE_BUNDLE_MAX_SIZE, '\n'));
    // Two verdicts are kept apart. Unusable files stop at init_ok, before any handshake, while a
    // client with no certificate sets TLS up properly and is turned away by the server.
    struct Case {
        const char* what;
        TlsConfig config;
        bool init_ok;
        bool accepted;
        const char* log;
    } cases[] = {
        {"none", config_of(TlsClientCertTypeNone), true, false, ""},
        {"custom", config_of(TlsClientCertTypeCustom, false, "/ext/client.crt", "/ext/client.key"), true, true, ""},
        {"key file missing", config_of(TlsClientCertTypeCustom, false, "/ext/client.crt", "/ext/none.key"), false,
         false, "Failed to open file for reading: "},
        {"key of another certificate", config_of(TlsClientCertTypeCustom, false, "/ext/client.crt", "/ext/rogue.key"),
         false, false, "mbedtls_ssl_conf_own_cert() failed: -"},
        {"key file as certificate", config_of(TlsClientCertTypeCustom, false, "/ext/client.key", "/ext/client.key"),
         false, false, "Cert parse error -0x"},
        {"certificate file missing", config_of(TlsClientCertTypeCustom, false, "/ext/none.crt", "/ext/client.key"),
         false, false, "Failed to load client certificates"},
        {"certificate file too large", config_of(TlsClientCertTypeCustom, false, "/ext/big.crt", "/ext/client.key"),
         false, false, "File size exceeds 350 KB: /ext/big.crt"},
        {"unknown type", config_of(TlsClientCertTypeInvalid), false, false, "Failed to load client certificates"},
    };
    for(const Case& c : cases) {
        // A fresh capture for each row, so a message logged by an earlier row cannot satisfy a
        // later one.
        LogCapture log;
        const Outcome outcome = connect(server.port(), "https://localhost/", c.config);
        EXPECT_EQ(outcome.init_ok, c.init_ok) << c.what;
        EXPECT_EQ(accepted(outcome), c.accepted) << c.what << ": " << outcome.error;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << ": " << log.text();
    }
}

} // namespace
