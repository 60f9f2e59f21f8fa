// Shared between the sources of the shim; not part of its interface.
#pragma once

#include <sys/socket.h>

#include "mongoose.h"

#define MG_DEFAULT_DNS4 "udp://8.8.8.8:53"
#define MG_DEFAULT_DNS6 "udp://[2001:4860:4860::8888]:53"

int mg_conn_fd(const struct mg_connection* c);
socklen_t mg_to_sockaddr(const struct mg_addr* a, struct sockaddr_storage* ss);
void mg_from_sockaddr(const struct sockaddr_storage* ss, struct mg_addr* a);

// DNS (mg_dns.cpp)
void mg_resolve_cancel(struct mg_connection* c);
void mg_dns_free_requests(struct mg_mgr* mgr);
void mg_dns_poll(struct mg_mgr* mgr, uint64_t now);
bool mg_dns_parse_response(const uint8_t* buf, size_t len, bool want_ip6, uint16_t* txnid, struct mg_addr* addr);
size_t mg_dns_build_query(uint8_t* out, size_t size, uint16_t txnid, struct mg_str host, bool ip6);
void mg_http_restore_handler(struct mg_connection* c); // Back to HTTP after a streamed reply
// "Date: <IMF-fixdate>\r\n" of the wall clock, for every reply's head.
struct MgDateHeader {
    char text[48];
};
MgDateHeader mg_http_date_header(void);
