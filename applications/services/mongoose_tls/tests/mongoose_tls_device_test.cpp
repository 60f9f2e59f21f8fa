// Client authentication with the device key held by the simulated
// co-processor, against `openssl s_server` that requires a certificate under
// the co-processor's test root. One case a process (the link, the storage
// service and the record "ca_storage" exist once a process).
#include "mongoose_tls/mongoose_tls.h"
#include "../mongoose_tls_device.h"

#include "coprocessor/coprocessor_tls_crypto.h"
#include "device_key_fixture.h"
#include "rova/testing/log_capture.h"
#include "tls_test_client.h"
#include "mongoose_tls/testing/tls_test_peers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tls_test;

class TlsDevice : public DeviceKeyTest {
  protected:
    // A server that requires a client certificate under the device root.
    std::vector<std::string> requiring(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-Verify", "1", "-CAfile", certs_.path("device-root.pem"),
                                         "-verify_return_error"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

TEST_F(TlsDevice, Tls13ServerAcceptsTheDeviceKeyAndRefusesAWrongOne) {
    Server server(certs_, "server.pem", "server.key", requiring({"-tls1_3"}));
    const TlsConfig device = config_of(TlsClientCertTypeDevice);
    const Outcome good = connect(server.port(), "https://localhost/", device);
    EXPECT_TRUE(accepted(good)) << good.error;

    // Signatures by another key than the certificate's: the server ends it.
    CoprocessorTlsCryptoScript wrong;
    wrong.wrong_key = true;
    coprocessor_tls_crypto_set_script(wrong);
    const Outcome refused = connect(server.port(), "https://localhost/", device);
    EXPECT_TRUE(refused.init_ok);
    EXPECT_FALSE(accepted(refused));
}

TEST_F(TlsDevice, Tls12ClientAuthenticationFails) {
    Server server(certs_, "server.pem", "server.key", requiring({"-tls1_2"}));
    LogCapture log;
    const Outcome outcome = connect(server.port(), "https://localhost/", config_of(TlsClientCertTypeDevice));
    EXPECT_FALSE(accepted(outcome));
    EXPECT_NE(outcome.error.find("TLS handshake: -0x7080"), std::string::npos) << outcome.error;
    EXPECT_NE(log.text().find("ECDSA_HW signs the TLS 1.3 CertificateVerify only"), std::string::npos);
}

TEST_F(TlsDevice, CertificateErrorsFailBeforeHandshake) {
    Server server(certs_, "server.pem", "server.key", requiring({"-tls1_3"}));
    struct Case {
        uint8_t status;
        const char* log;
    } cases[] = {
        {TlsCryptoStatusErrorTimeout, "Failed to get certificate from hw crypto: timeout"},
        {TlsCryptoStatusErrorInternal, "Failed to get certificate from hw crypto: internal error"},
    };
    for(const Case& c : cases) {
        CoprocessorTlsCryptoScript script;
        script.error = c.status;
        coprocessor_tls_crypto_set_script(script);
        LogCapture log;
        const Outcome outcome = connect(server.port(), "https://localhost/", config_of(TlsClientCertTypeDevice));
        EXPECT_FALSE(outcome.init_ok) << c.log;
        EXPECT_FALSE(outcome.tls_up) << c.log;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("Failed to load client certificates"), std::string::npos);
    }
}

TEST_F(TlsDevice, SigningChecksDigestRoomAndCoprocessorErrors) {
    const std::vector<uint8_t> message(130, 0x20);
    uint8_t sig[TLS_CRYPTO_SIGNATURE_SIZE];
    size_t sig_len = 0;
    LogCapture log;
    // Only SHA-256 (0x09 in the device library's ids); SHA-384 is 0x0A.
    EXPECT_EQ(mongoose_tls_pk_sign_with_hw_crypto(0x0A, message.data(), message.size(), sig, sizeof(sig), &sig_len),
              -0x7080);
    EXPECT_NE(log.text().find("Unsupported MD algorithm 0x0A"), std::string::npos);
    // A signature that does not fit the output area.
    EXPECT_EQ(mongoose_tls_pk_sign_with_hw_crypto(0x09, message.data(), message.size(), sig, 8, &sig_len), -0x6A00);
    ASSERT_EQ(mongoose_tls_pk_sign_with_hw_crypto(0x09, message.data(), message.size(), sig, sizeof(sig), &sig_len), 0);
    EXPECT_GT(sig_len, 8u);
    EXPECT_LE(sig_len, 72u);

    // The co-processor's failures in the device library's codes.
    struct Case {
        uint8_t status;
        int result;
        const char* log;
    } cases[] = {
        {TlsCryptoStatusErrorTimeout, -0x6800, "Failed to sign with hw crypto: timeout"},
        {TlsCryptoStatusErrorInternal, -0x6C00, "Failed to sign with hw crypto: internal error"},
    };
    for(const Case& c : cases) {
        CoprocessorTlsCryptoScript script;
        script.error = c.status;
        coprocessor_tls_crypto_set_script(script);
        EXPECT_EQ(mongoose_tls_pk_sign_with_hw_crypto(0x09, message.data(), message.size(), sig, sizeof(sig), &sig_len),
                  c.result);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.log;
    }
}

} // namespace
