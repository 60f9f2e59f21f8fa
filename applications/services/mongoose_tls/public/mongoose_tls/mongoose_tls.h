/*
 * TLS for the device's outgoing connections over the web framework: TLS 1.2
 * to 1.3, the CA bundle of the record "ca_storage", the server's name for
 * SNI and the certificate check, and the client certificate the
 * configuration chooses (none, the device's, or one from files).
 */
#pragma once

#include "mongoose.h"
#include "tls_config/tls_config.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The manager's thread, for a client connection whose TCP connection is up
 * (MG_EV_CONNECT). Sets up the connection's TLS record from `url`'s host and
 * `config`, installs this layer as the manager's TLS hook and starts the
 * handshake; MG_EV_TLS_HS follows when it is done. With the device
 * certificate it blocks on the co-processor. On failure the record is freed
 * and false returned: the caller closes the connection. Waits for the record
 * "ca_storage" (and "storage" for certificate files). */
bool mongoose_tls_init(struct mg_connection* connection, const char* url, const TlsConfig* config);

#ifdef __cplusplus
}
#endif
