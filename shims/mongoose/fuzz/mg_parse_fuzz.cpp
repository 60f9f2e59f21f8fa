// Outside input through the shim's parsers: HTTP heads, JSON look-ups, DNS
// answers and URL decoding.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "../mg_internal.h"
#include "mongoose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in((const char*)data, size);
    struct mg_http_message hm;
    if(mg_http_parse(in.data(), in.size(), &hm) > 0) {
        mg_http_get_header(&hm, "Content-Type");
        char var[16];
        mg_http_get_var(&hm.query, "a", var, sizeof(var));
    }
    struct mg_str json = mg_str_n(in.data(), in.size());
    int len = 0;
    mg_json_get(json, "$.a[1].b", &len);
    free(mg_json_get_str(json, "$.s"));
    struct mg_str key, val;
    for(size_t ofs = 0; (ofs = mg_json_next(json, ofs, &key, &val)) > 0;) {
    }
    uint16_t id;
    struct mg_addr addr;
    mg_dns_parse_response(data, size, size % 2 == 0, &id, &addr);
    char out[64];
    mg_url_decode(in.data(), in.size(), out, sizeof(out), 1);
    mg_aton(json, &addr);
    return 0;
}
