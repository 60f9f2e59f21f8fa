// The service's object, for its own sources and tests.
#pragma once

#include "intercom/intercom.h"
#include "rova/rova.h"
#include "tls_crypto/tls_crypto.h"
#include "intercom_protocol/tls_crypto_frame.h"

#include <stdint.h>

struct TlsCrypto {
    RovaMessageQueue* api_queue;      // one TlsCryptoApiMessage
    RovaMessageQueue* response_queue; // one TlsCryptoResponse
    IntercomChannel* intercom_ch;
    uint16_t current_request_id; // of the next request, wrapping
};

// A request of the API to the service thread.
typedef uint8_t TlsCryptoApiMessageType;
enum {
    TlsCryptoApiMessageTypeGetCertificate = 0,
    TlsCryptoApiMessageTypeSignMessage = 1,
};

struct TlsCryptoApiMessage {
    TlsCryptoApiMessageType type;
    TlsCryptoStatus* status;
    RovaEventFlag* lock;
    union {
        struct {
            TlsCryptoKeyId key_id;
            TlsCryptoCertificate* certificate;
        } get_certificate;
        struct {
            TlsCryptoKeyId key_id;
            const uint8_t* data;
            size_t data_len;
            TlsCryptoSignature* signature;
        } sign_message;
    };
};

// Hands a response to the request's caller: its certificate or signature,
// and its status; a length past its field is refused.
TlsCryptoStatus tls_crypto_take_result(const TlsCryptoApiMessage& message, const TlsCryptoResponse& response);

// Opens the channel TlsCrypto (waiting for the link) and returns the service
// object; serve it with tls_crypto_serve_one.
TlsCrypto* tls_crypto_alloc(Intercom* intercom);
// One API message, taken waiting without limit, sent and answered.
void tls_crypto_serve_one(TlsCrypto* tls_crypto);
// The channel's receive callback.
void tls_crypto_receive(const uint8_t* data, size_t size, void* context);
