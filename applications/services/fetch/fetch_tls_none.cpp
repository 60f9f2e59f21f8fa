// A build without the TLS layer: https exchanges fail at their start.
#include "fetch_tls.h"

bool fetch_tls_setup(struct mg_connection*, const char*, const TlsConfig*) {
    return false;
}
