// Makes the host's sockets the default backend (the shim's own test build).
#include "mongoose_io.h"

extern "C" const struct mg_io_ops* mg_io_default(void) {
    return &mg_io_host;
}
