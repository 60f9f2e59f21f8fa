/*
 * The TLS client configuration shared by the HTTP client, the cloud client
 * and the download command: which client certificate to present and whether
 * the server's certificate is checked.
 *
 * A value type; any thread. A NULL argument stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    TlsClientCertTypeNone = 0,
    TlsClientCertTypeDevice = 1, /* the device key held by the co-processor */
    TlsClientCertTypeCustom = 2, /* certificate and key files */
    TlsClientCertTypeInvalid = 3,
} TlsClientCertType;

typedef struct {
    const char* certificate; /* file paths */
    const char* private_key;
} TlsClientCertPaths;

typedef struct {
    TlsClientCertType type;
    TlsClientCertPaths paths;
} TlsClientCertInfo;

typedef struct {
    TlsClientCertInfo client_cert_info;
    bool is_server_cert_ignored;
} TlsConfig;

typedef enum : uint8_t {
    TlsConfigValidationStatusOk = 0,
    TlsConfigValidationStatusInvalidType = 1,
    TlsConfigValidationStatusClientCertNotSpecified = 2,
    TlsConfigValidationStatusPrivateKeyNotSpecified = 3,
} TlsConfigValidationStatus;

/* No client certificate; the server certificate is verified. */
void tls_config_init(TlsConfig* config);
TlsConfigValidationStatus tls_config_validate(const TlsConfig* config);

#ifdef __cplusplus
}
#endif
