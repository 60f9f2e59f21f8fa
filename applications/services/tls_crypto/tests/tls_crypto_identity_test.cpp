// The co-processor's device identity through the service: the certificates
// chain to the test root, the device key signs the SHA-256 of the whole
// message, the identity survives a restart in the state directory, and the
// control row scripts the answers.
#include "tls_crypto/testing/tls_crypto_test_support.h"

#include "control_socket/control_socket.h"
#include "coprocessor/coprocessor_tls_crypto.h"
#include "board/testing/temporary_state_dir.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace {

// Checks the simulated co-processor's keys and certificates from the caller's side: results are
// fetched through the running service and then verified with OpenSSL or compared with the PEM text
// the co-processor gives out directly. The answer script lives outside the fixture, so it is reset
// both before the service starts and after each test; otherwise a scripted error or silence would
// carry over into the next test.
class TlsCryptoIdentityTest : public testing::Test {
  protected:
    void SetUp() override {
        coprocessor_tls_crypto_set_script({});
        tls_crypto = tls_crypto_test_start();
    }
    void TearDown() override {
        coprocessor_tls_crypto_set_script({});
    }

    // Uses EXPECT, so a wrong status is recorded but the test goes on with whatever was filled in,
    // a zeroed certificate if nothing was. Callers that parse the result therefore assert on it.
    TlsCryptoCertificate get(TlsCryptoKeyId key_id, TlsCryptoStatus expected = TlsCryptoStatusOk) {
        TlsCryptoCertificate certificate{};
        EXPECT_EQ(tls_crypto_get_certificate(tls_crypto, key_id, &certificate), expected);
        return certificate;
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so the
    // directory is there for the whole test.
    TemporaryStateDir state;
    TlsCrypto* tls_crypto = nullptr;
};

TEST_F(TlsCryptoIdentityTest, CertificatesChainToTheTestRoot) {
    X509* device = certificate_from_der(get(TlsCryptoKeyIdDevice));
    X509* intermediate = certificate_from_der(get(TlsCryptoKeyIdIntermediate));
    X509* root = certificate_from_pem(coprocessor_tls_crypto_root_pem());
    ASSERT_TRUE(device && intermediate && root);

    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference to the root, which is why the root is still freed
    // separately at the end.
    X509_STORE_add_cert(store, root);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // The stack only borrows the intermediate: sk_X509_free releases the stack and not its
    // elements, so the certificate must outlive the verification and is freed by hand.
    sk_X509_push(untrusted, intermediate);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, device, untrusted);
    // Makes verification also require that the device certificate may be used by a TLS client, not
    // only that the signatures chain.
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_CLIENT);
    // Only 1 means verified; 0 and negative values are both failures, so the result is compared
    // and not used as a truth value.
    EXPECT_EQ(X509_verify_cert(context), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    X509_STORE_free(store);

    // A P-256 key, and the same certificate the co-processor hands out.
    EVP_PKEY* key = X509_get0_pubkey(device);
    EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
    EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
    X509* expected = certificate_from_pem(coprocessor_tls_crypto_device_pem());
    EXPECT_EQ(X509_cmp(device, expected), 0);
    X509_free(expected);
    X509_free(root);
    X509_free(intermediate);
    X509_free(device);
}

TEST_F(TlsCryptoIdentityTest, DeviceKeySignsTheHashOfTheWholeMessage) {
    X509* device = certificate_from_der(get(TlsCryptoKeyIdDevice));
    ASSERT_TRUE(device);
    // Covers the shortest and the longest message the service accepts, 1 and 800 bytes, and one
    // length between them.
    for(size_t size : {size_t(1), size_t(130), size_t(TLS_CRYPTO_MESSAGE_SIZE)}) {
        std::vector<uint8_t> data(size);
        for(size_t i = 0; i < size; i++)
            data[i] = uint8_t(i * 7 + 1);
        TlsCryptoSignature signature{};
        ASSERT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data.data(), size, &signature), TlsCryptoStatusOk)
            << size;
        EXPECT_TRUE(signature_verifies(device, data, signature)) << size;
        // The last byte counts too: a changed one no longer verifies.
        data.back() ^= 1;
        // The signature was made over the unchanged data, so flipping one bit of the last byte
        // must break it. A signer that hashed only part of the message would pass the check above
        // and fail here.
        EXPECT_FALSE(signature_verifies(device, data, signature)) << size;
    }
    // The co-processor holds no private key of the intermediate.
    uint8_t byte = 1;
    TlsCryptoSignature signature{};
    // The service accepts this key id as an argument, so the request does reach the co-processor
    // and the refusal comes back as a status instead of stopping the system.
    EXPECT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdIntermediate, &byte, 1, &signature),
              TlsCryptoStatusErrorInternal);
    X509_free(device);
}

TEST_F(TlsCryptoIdentityTest, IdentityIsKeptInTheStateDirectory) {
    const std::string device = coprocessor_tls_crypto_device_pem();
    ASSERT_FALSE(device.empty());
    for(const char* name : {"coprocessor/tls_root_ca.pem", "coprocessor/tls_intermediate_cert.der",
                            "coprocessor/tls_device_cert.der", "coprocessor/tls_device_key.pem"})
        EXPECT_TRUE(state.exists(name)) << name;

    // A restart reads the same identity back.
    coprocessor_tls_crypto_set_state_dir(state.path("coprocessor"));
    EXPECT_EQ(coprocessor_tls_crypto_device_pem(), device);

    // A damaged key cannot sign for the certificate: a new identity is made.
    state.write("coprocessor/tls_device_key.pem", {'x'});
    coprocessor_tls_crypto_set_state_dir(state.path("coprocessor"));
    const std::string renewed = coprocessor_tls_crypto_device_pem();
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, device);
    // The damaged file held a single byte, so a larger size shows that the new key was written
    // back and not just kept in memory.
    EXPECT_GT(state.read("coprocessor/tls_device_key.pem").size(), 1u);
}

TEST_F(TlsCryptoIdentityTest, ControlRowScriptsTheAnswers) {
    std::string error;
    // Port 0 lets the system pick a free one. The rows are passed straight to handle_line, so
    // nothing has to connect.
    auto control = board::ControlSocket::open("tcp:127.0.0.1:0", error);
    ASSERT_TRUE(control) << error;
    coprocessor_tls_crypto_commands_add(*control);
    // Covers a missing or unknown word, a missing number, trailing characters and values out of
    // range. Error 0 would mean success, and 256 does not fit the one-byte status of the response.
    for(const char* bad : {"tls-crypto", "tls-crypto loud", "tls-crypto delay", "tls-crypto delay 5x",
                           "tls-crypto delay 60001", "tls-crypto error 0", "tls-crypto error 256"})
        EXPECT_TRUE(control->handle_line(bad).starts_with("error ")) << bad;

    // Fetched while the answers are still normal, since the signature checks below need the
    // genuine certificate.
    X509* device = certificate_from_der(get(TlsCryptoKeyIdDevice));
    ASSERT_TRUE(device);
    std::vector<uint8_t> data(64, 0x5A);
    TlsCryptoSignature signature{};

    ASSERT_EQ(control->handle_line("tls-crypto error 2"), "ok");
    EXPECT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data.data(), data.size(), &signature),
              TlsCryptoStatusErrorInternal);
    get(TlsCryptoKeyIdDevice, TlsCryptoStatusErrorInternal);

    ASSERT_EQ(control->handle_line("tls-crypto wrong-key"), "ok");
    // The service does not verify signatures, so the call itself succeeds; only checking against
    // the certificate reveals the wrong key.
    ASSERT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data.data(), data.size(), &signature),
              TlsCryptoStatusOk);
    EXPECT_FALSE(signature_verifies(device, data, signature));

    // A delay under the service's limit is waited out.
    ASSERT_EQ(control->handle_line("tls-crypto delay 300"), "ok");
    uint32_t start = rova_get_tick();
    get(TlsCryptoKeyIdDevice);
    EXPECT_GE(rova_get_tick() - start, rova_ms_to_ticks(300));

    // Silence ends in a time-out after the service's one-second wait.
    ASSERT_EQ(control->handle_line("tls-crypto silent"), "ok");
    start = rova_get_tick();
    get(TlsCryptoKeyIdDevice, TlsCryptoStatusErrorTimeout);
    EXPECT_GE(rova_get_tick() - start, rova_ms_to_ticks(1000));

    ASSERT_EQ(control->handle_line("tls-crypto normal"), "ok");
    // Succeeds only if the earlier error, delay and silence leave nothing behind that disturbs a
    // later request.
    ASSERT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data.data(), data.size(), &signature),
              TlsCryptoStatusOk);
    EXPECT_TRUE(signature_verifies(device, data, signature));
    X509_free(device);
}

} // namespace
