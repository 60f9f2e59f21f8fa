// https through the device's TLS layer.
#include "fetch_tls.h"

#include "mongoose_tls/mongoose_tls.h"

bool fetch_tls_setup(struct mg_connection* c, const char* url, const TlsConfig* config) {
    return mongoose_tls_init(c, url, config);
}
