// Validation of the TLS client configuration.
#include "tls_config/tls_config.h"

#include <gtest/gtest.h>

namespace {

TEST(TlsConfig, InitIsNoClientCertificateAndAVerifiedServer) {
    TlsConfig config;
    // Non-zero bytes everywhere, so a field that init failed to set would show up in the checks
    // below.
    memset(&config, 0xA5, sizeof(config));
    tls_config_init(&config);
    EXPECT_EQ(config.client_cert_info.type, TlsClientCertTypeNone);
    EXPECT_FALSE(config.is_server_cert_ignored);
    EXPECT_EQ(config.client_cert_info.paths.certificate, nullptr);
    EXPECT_EQ(tls_config_validate(&config), TlsConfigValidationStatusOk);
}

// For a custom certificate the certificate path is checked before the key: with both missing, the
// result names the certificate. An invalid type is refused even when both paths are given.
TEST(TlsConfig, Validate) {
    struct Case {
        // A plain byte rather than the enum, so that a row can hold 200, which is no enumerator.
        uint8_t type;
        const char* certificate;
        const char* key;
        TlsConfigValidationStatus status;
    } cases[] = {
        {TlsClientCertTypeNone, nullptr, nullptr, TlsConfigValidationStatusOk},
        {TlsClientCertTypeDevice, nullptr, nullptr, TlsConfigValidationStatusOk},
        {TlsClientCertTypeCustom, "/ext/c.pem", "/ext/k.pem", TlsConfigValidationStatusOk},
        {TlsClientCertTypeCustom, "", "/ext/k.pem", TlsConfigValidationStatusClientCertNotSpecified},
        {TlsClientCertTypeCustom, nullptr, nullptr, TlsConfigValidationStatusClientCertNotSpecified},
        {TlsClientCertTypeCustom, "/ext/c.pem", "", TlsConfigValidationStatusPrivateKeyNotSpecified},
        {TlsClientCertTypeCustom, "/ext/c.pem", nullptr, TlsConfigValidationStatusPrivateKeyNotSpecified},
        {TlsClientCertTypeInvalid, "/ext/c.pem", "/ext/k.pem", TlsConfigValidationStatusInvalidType},
        {200, nullptr, nullptr, TlsConfigValidationStatusInvalidType},
    };
    for(const Case& c : cases) {
        TlsConfig config;
        tls_config_init(&config);
        // The enum has uint8_t as its fixed underlying type, so it can hold 200 as well.
        config.client_cert_info.type = TlsClientCertType(c.type);
        config.client_cert_info.paths = {c.certificate, c.key};
        // The unary plus promotes the byte to int, so a failure prints a number and not a
        // character.
        EXPECT_EQ(tls_config_validate(&config), c.status) << +c.type;
    }
}

} // namespace
