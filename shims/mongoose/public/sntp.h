// Our own SNTP client for the Mongoose stand-in: Mongoose's SNTP calls,
// written by us from the SNTP standard (RFC 4330) and Mongoose's documented
// names; it is not Mongoose.
//
// Included by mongoose.h; include mongoose.h rather than this file.
#pragma once

#include "mongoose.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens a UDP connection to the server ("udp://host:123"; NULL means
// "udp://time.google.com:123") and sends one request once it is connected.
// The handler gets MG_EV_SNTP_TIME (uint64_t* Unix milliseconds of the
// server's transmit time) for the answer to our request; the connection then
// closes by itself, since one connection serves one exchange. A reply that
// does not answer our request (another originate timestamp) is ignored; a
// server that says it is not synchronised, or a kiss-of-death, ends the
// connection with MG_EV_ERROR. Call on the manager's owner thread.
struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
// Queues a request on an SNTP connection (again); owner thread.
void mg_sntp_request(struct mg_connection* c);
// Pure: the server's transmit time of a reply in Unix milliseconds, or -1
// when buf is no usable server reply (short, wrong mode or version, alarm
// leap indicator, stratum 0 or above 15, no transmit time).
int64_t mg_sntp_parse(const unsigned char* buf, size_t len);

#ifdef __cplusplus
}
#endif
