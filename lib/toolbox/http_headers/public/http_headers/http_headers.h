/*
 * The head of an HTTP/1.x response (status line and header lines) parsed
 * from a byte buffer into the status code, the reason text and the header
 * lines in their order, keys and values exactly as sent.
 *
 * An object belongs to one thread at a time; no call waits. Parsing
 * allocates. A NULL argument or an index out of range stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    RovaString* key; /* owned by the HttpHeaders */
    RovaString* value;
} HttpHeader;

typedef struct HttpHeaders HttpHeaders;

HttpHeaders* http_headers_alloc(void);
void http_headers_free(HttpHeaders* headers);

/* True when the status line and every header line read parse. A head that
 * ends before its empty line keeps the complete lines read so far. A new
 * parse replaces what an earlier one found. */
bool http_headers_parse(HttpHeaders* headers, const char* data, size_t size);

uint32_t http_headers_get_status(const HttpHeaders* headers);
const RovaString* http_headers_get_status_text(const HttpHeaders* headers);
size_t http_headers_get_header_count(const HttpHeaders* headers);
const HttpHeader* http_headers_get_header(const HttpHeaders* headers, size_t index);

#ifdef __cplusplus
}
#endif
