/* The records of the intercom channel TlsCrypto, shared by both ends: the
 * structures' own layouts (little-endian, padding included). */
#pragma once

#include "tls_crypto.h"

#include <stddef.h>
#include <stdint.h>

/* Defines the fixed-size request and response that cross the channel as raw memory. The type
   selects the union member, and a response repeats the request's type and id so that the two can
   be paired. */
typedef uint8_t TlsCryptoRequestType;
enum {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
};

typedef struct {
    TlsCryptoRequestType type;
    uint8_t padding;
    uint16_t id;
    union {
        struct {
            TlsCryptoKeyId key_id;
        } get_certificate;
        struct {
            TlsCryptoKeyId key_id;
            /* Fills bytes 5 to 7, so that the message starts at offset 8. */
            uint8_t padding[3];
            TlsCryptoMessage message;
        } sign_message;
    };
} TlsCryptoRequest;

typedef struct {
    TlsCryptoRequestType type;
    TlsCryptoStatus status;
    uint16_t id;
    union {
        struct {
            TlsCryptoCertificate certificate;
        } get_certificate;
        struct {
            TlsCryptoSignature signature;
        } sign_message;
    };
} TlsCryptoResponse;

#define TLS_CRYPTO_REQUEST_SIZE 812
#define TLS_CRYPTO_RESPONSE_SIZE 808

#ifdef __cplusplus
/* Both ends copy these structures byte for byte, so a changed size or offset has to stop the
   build. */
static_assert(sizeof(TlsCryptoRequest) == TLS_CRYPTO_REQUEST_SIZE);
static_assert(sizeof(TlsCryptoResponse) == TLS_CRYPTO_RESPONSE_SIZE);
static_assert(offsetof(TlsCryptoRequest, sign_message.message) == 8);
static_assert(offsetof(TlsCryptoResponse, get_certificate.certificate) == 4);
#endif
