/*
 * The TLS crypto service (record "tls_crypto"): the door to the device's TLS
 * client identity held by the radio co-processor. It fetches the device and
 * intermediate certificates and has messages signed with the device key,
 * whose private half never leaves the co-processor. One request at a time
 * over the intercom channel TlsCrypto.
 */
#pragma once

#include "intercom_protocol/tls_crypto_frame.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TLS_CRYPTO "tls_crypto"

typedef struct TlsCrypto TlsCrypto;

/* The service thread's body (row "TlsCryptoSrv" of the service table):
 * creates the service, publishes the record and serves requests forever. */
int32_t tls_crypto_srv(void* context);

/* Any thread; blocks. The DER bytes of the certificate of `key_id` (0 or 1).
 * Timeout when the service stays busy for 1000 ms or the co-processor does
 * not answer; Internal for the co-processor's failures and for an answer
 * whose length exceeds the field (then *certificate is left untouched).
 * A NULL service or output, or another key id, stops the system. */
TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id,
                                           TlsCryptoCertificate* certificate);

/* Any thread; blocks. The co-processor hashes the whole of `data` with
 * SHA-256 and signs the digest with the key `key_id`. Statuses as above.
 * NULL arguments, another key id, or data_len outside 1..800 stop the
 * system. */
TlsCryptoStatus tls_crypto_sign(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, const uint8_t* data, size_t data_len,
                                TlsCryptoSignature* signature);

#ifdef __cplusplus
}
#endif
