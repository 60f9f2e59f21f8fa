// Fuzzes the response head parser: any bytes must parse or fail without
// leaving the buffer, and what it accepts keeps the line rules.
#include "http_headers/http_headers.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpHeaders* headers = http_headers_alloc();
    // A heap copy of exactly the input's size, so ASan sees any over-read.
    char* copy = static_cast<char*>(malloc(size ? size : 1));
    if(size) memcpy(copy, data, size);
    // A zero byte ends a text early, which the line rules below cannot see.
    const bool has_zero = size > 0 && memchr(copy, 0, size) != nullptr;
    if(http_headers_parse(headers, copy, size) && !has_zero) {
        if(http_headers_get_status(headers) > 999) abort();
        for(size_t i = 0; i < http_headers_get_header_count(headers); i++) {
            const HttpHeader* header = http_headers_get_header(headers, i);
            const char* value = rova_string_get_cstr(header->value);
            const size_t value_size = rova_string_size(header->value);
            // Keys are never empty; values never empty nor led or ended by
            // a blank.
            if(rova_string_empty(header->key) || value_size == 0) abort();
            if(value[0] == ' ' || value[0] == '\t') abort();
            if(value[value_size - 1] == ' ' || value[value_size - 1] == '\t') abort();
        }
    }
    free(copy);
    http_headers_free(headers);
    return 0;
}
