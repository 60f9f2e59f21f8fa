// TLS for an https exchange, set up on the connected connection.
#pragma once

#include "mongoose.h"
#include "tls_config/tls_config.h"

// False when TLS cannot be set up; the caller closes the connection.
bool fetch_tls_setup(struct mg_connection* c, const char* url, const TlsConfig* config);
