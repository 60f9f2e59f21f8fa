// The service over the intercom link to the simulated co-processor, booted
// once a process, and OpenSSL helpers to check what the device key signed.
#pragma once

#include "tls_crypto/tls_crypto.h"
#include "intercom_protocol/tls_crypto_frame.h"

#include "coprocessor/coprocessor.h"
#include "intercom/intercom.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Boots the link and the service; the service's object.
inline TlsCrypto* tls_crypto_test_start() {
    static TlsCrypto* tls_crypto = [] {
        serial_board_once();
        Coprocessor& peer = Coprocessor::install();
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        rova_thread_start(rova_thread_alloc_service("TlsCryptoSrv", 3072, tls_crypto_srv, nullptr));
        auto* service = static_cast<TlsCrypto*>(rova_record_open(RECORD_TLS_CRYPTO));
        EXPECT_TRUE(peer.wait_linked(10000));
        EXPECT_TRUE(wait_for([&] { return (peer.mcu_ready_channels() & (1u << IntercomChannelIdTlsCrypto)) != 0; }));
        return service;
    }();
    return tls_crypto;
}

inline X509* certificate_from_der(const TlsCryptoCertificate& certificate) {
    const unsigned char* bytes = certificate.bytes;
    return d2i_X509(nullptr, &bytes, long(certificate.length));
}

inline X509* certificate_from_pem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

// Whether `signature` is the ECDSA signature of SHA-256 over `data` by the
// key of `cert`.
inline bool signature_verifies(X509* cert, const std::vector<uint8_t>& data, const TlsCryptoSignature& signature) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = key && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(context, signature.bytes, signature.length, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}
