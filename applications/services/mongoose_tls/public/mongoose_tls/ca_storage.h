/*
 * The trusted CA bundle of outgoing TLS connections (record "ca_storage"):
 * one certificate chain parsed from the bundle file and shared read-only by
 * the connections; read at start-up, and again by the next connection after
 * the file has changed (its size or its time stamp).
 */
#pragma once

#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CA_STORAGE "ca_storage"

#define CA_STORAGE_BUNDLE_PATH "/ext/apps_assets/shared/ca/cacert.pem"
/* Larger bundles are refused whole. */
#define CA_STORAGE_BUNDLE_MAX_SIZE 350000ULL

typedef struct CaStorage CaStorage;

/* Start-up hook: builds the chain and publishes the record. Waits for the
 * record "storage". */
void ca_storage_on_system_start(void);

/* Reads and parses the bundle file through the storage service. Never
 * fails: a missing, oversized or unreadable bundle leaves the chain empty,
 * so no server verifies. Certificates that do not parse are left out. */
CaStorage* ca_storage_alloc(void);
void ca_storage_free(CaStorage* storage);

/* Any thread: the chain of the bundle as the file holds it now (read again
 * first when it changed). The store is shared and must not be changed; it
 * comes with a reference of the caller's, given back with X509_STORE_free.
 * A NULL storage stops the system. */
X509_STORE* ca_storage_get_cert_chain(CaStorage* storage);

#ifdef __cplusplus
}
#endif
