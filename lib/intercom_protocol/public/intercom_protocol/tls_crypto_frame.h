/* The records of the intercom channel TlsCrypto, shared by both ends: the
 * structures' own layouts (little-endian, padding included). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out the two records that fetch a certificate or have a message signed over the link. In
   both, type tells which union arm applies and id sits at offset 2. The structures are not packed,
   so the assertions at the end pin the sizes and offsets that both ends rely on. */
#define TLS_CRYPTO_CERTIFICATE_SIZE 800
#define TLS_CRYPTO_MESSAGE_SIZE 800
#define TLS_CRYPTO_SIGNATURE_SIZE 80

typedef uint8_t TlsCryptoKeyId;
enum {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
};

typedef uint8_t TlsCryptoStatus;
enum {
    TlsCryptoStatusOk = 0,
    TlsCryptoStatusErrorTimeout = 1,
    TlsCryptoStatusErrorInternal = 2,
};

typedef struct {
    uint8_t bytes[TLS_CRYPTO_CERTIFICATE_SIZE];
    uint32_t length;
} TlsCryptoCertificate;

typedef struct {
    uint8_t bytes[TLS_CRYPTO_MESSAGE_SIZE];
    uint32_t length;
} TlsCryptoMessage;

/* A DER-encoded ECDSA signature. */
typedef struct {
    uint8_t bytes[TLS_CRYPTO_SIGNATURE_SIZE];
    uint32_t length;
} TlsCryptoSignature;

typedef uint8_t TlsCryptoRequestType;
enum {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
};

typedef struct {
    TlsCryptoRequestType type;
    uint8_t padding;
    uint16_t id;
    /* The larger arm sets the size for both: 4 header bytes, key_id, 3 padding bytes, 800 message
       bytes and a 4-byte length make 812, though a certificate request uses one byte of the union. */
    union {
        struct {
            TlsCryptoKeyId key_id;
        } get_certificate;
        struct {
            TlsCryptoKeyId key_id;
            /* Names the gap that brings message to offset 8, since its uint32_t length needs
               4-byte alignment. */
            uint8_t padding[3];
            TlsCryptoMessage message;
        } sign_message;
    };
} TlsCryptoRequest;

typedef struct {
    TlsCryptoRequestType type;
    TlsCryptoStatus status;
    uint16_t id;
    /* The certificate arm (800 + 4) outweighs the signature arm (80 + 4), so a response takes 4 +
       804 = 808 bytes. */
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
static_assert(sizeof(TlsCryptoRequest) == TLS_CRYPTO_REQUEST_SIZE);
static_assert(sizeof(TlsCryptoResponse) == TLS_CRYPTO_RESPONSE_SIZE);
static_assert(offsetof(TlsCryptoRequest, sign_message.message) == 8);
static_assert(offsetof(TlsCryptoResponse, get_certificate.certificate) == 4);
#endif

#ifdef __cplusplus
}
#endif
