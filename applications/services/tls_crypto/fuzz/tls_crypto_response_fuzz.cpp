// Fuzzes what the TLS crypto service takes from a co-processor's answer:
// whatever the 808 bytes hold, a certificate or signature handed to the
// caller as good has a length within its bytes.
//
// Input: the response, zero-padded; byte 0 of it (the type) also picks the
// request it answers.
#include "../tls_crypto_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TlsCryptoResponse response{};
    memcpy(&response, data, size < sizeof(response) ? size : sizeof(response));
    TlsCryptoCertificate certificate{};
    TlsCryptoSignature signature{};
    TlsCryptoApiMessage message{};
    if(response.type == TlsCryptoRequestTypeGetCertificate) {
        message.type = TlsCryptoApiMessageTypeGetCertificate;
        message.get_certificate.certificate = &certificate;
    } else {
        message.type = TlsCryptoApiMessageTypeSignMessage;
        message.sign_message.signature = &signature;
    }
    if(tls_crypto_take_result(message, response) != TlsCryptoStatusOk) return 0;
    if(certificate.length > sizeof(certificate.bytes) || signature.length > sizeof(signature.bytes)) abort();
    return 0;
}
