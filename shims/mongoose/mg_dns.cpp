// Name resolution over the manager's DNS server (mgr->dns4 / dns6 URL):
// one UDP connection per manager, requests matched by transaction id and
// ended by an answer, a failure answer or mgr->dnstimeout.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "mg_internal.h"

namespace {

struct DnsRequest {
    DnsRequest* next;
    unsigned long conn_id; // The connection waiting for the address
    uint16_t txnid;
    uint64_t expire;
    struct mg_dns* dns;
    char host[256];
};

DnsRequest*& requests(struct mg_mgr* mgr) {
    return *(DnsRequest**)&mgr->active_dns_requests;
}

struct mg_connection* find_conn(struct mg_mgr* mgr, unsigned long id) {
    for(struct mg_connection* c = mgr->conns; c != NULL; c = c->next) {
        if(c->id == id) return c;
    }
    return NULL;
}

void unlink_request(struct mg_mgr* mgr, DnsRequest* r) {
    for(DnsRequest** p = &requests(mgr); *p != NULL; p = &(*p)->next) {
        if(*p == r) {
            *p = r->next;
            break;
        }
    }
    free(r);
}

// Skips an encoded name (labels or a compression pointer); returns the offset
// after it, or 0 when it runs past the message.
size_t skip_name(const uint8_t* buf, size_t len, size_t ofs) {
    while(ofs < len) {
        uint8_t n = buf[ofs];
        if(n == 0) return ofs + 1;
        if((n & 0xC0) == 0xC0) return ofs + 2 <= len ? ofs + 2 : 0;
        if((n & 0xC0) != 0) return 0; // Reserved label types
        ofs += 1 + (size_t)n;
    }
    return 0;
}

uint16_t get16(const uint8_t* p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

} // namespace

// Parses a DNS response: its transaction id and the first address of the
// wanted family. False when the message is malformed or has no such answer.
bool mg_dns_parse_response(const uint8_t* buf, size_t len, bool want_ip6, uint16_t* txnid, struct mg_addr* addr) {
    if(len < 12) return false;
    *txnid = get16(buf);
    uint16_t flags = get16(buf + 2);
    if(!(flags & 0x8000) || (flags & 0x000F) != 0) return false; // Not a response, or an error code
    size_t questions = get16(buf + 4), answers = get16(buf + 6);
    size_t ofs = 12;
    for(size_t i = 0; i < questions; i++) {
        ofs = skip_name(buf, len, ofs);
        if(ofs == 0 || ofs + 4 > len) return false;
        ofs += 4;
    }
    for(size_t i = 0; i < answers; i++) {
        ofs = skip_name(buf, len, ofs);
        if(ofs == 0 || ofs + 10 > len) return false;
        uint16_t type = get16(buf + ofs), klass = get16(buf + ofs + 2), rdlen = get16(buf + ofs + 8);
        ofs += 10;
        if(ofs + rdlen > len) return false;
        if(klass == 1 && !want_ip6 && type == 1 && rdlen == 4) {
            memset(addr->ip, 0, sizeof(addr->ip));
            memcpy(addr->ip, buf + ofs, 4);
            addr->is_ip6 = false;
            return true;
        }
        if(klass == 1 && want_ip6 && type == 28 && rdlen == 16) {
            memcpy(addr->ip, buf + ofs, 16);
            addr->is_ip6 = true;
            return true;
        }
        ofs += rdlen;
    }
    return false;
}

// Builds a query for host; returns its length, 0 when the name is unusable.
size_t mg_dns_build_query(uint8_t* out, size_t size, uint16_t txnid, struct mg_str host, bool ip6) {
    if(host.len == 0 || host.len > 253 || size < 12 + host.len + 2 + 4) return 0;
    memset(out, 0, 12);
    out[0] = (uint8_t)(txnid >> 8), out[1] = (uint8_t)txnid;
    out[2] = 0x01; // Recursion desired
    out[5] = 1;    // One question
    size_t n = 12, start = 0;
    for(size_t i = 0; i <= host.len; i++) {
        if(i == host.len || host.buf[i] == '.') {
            size_t label = i - start;
            if(label == 0 && i == host.len && start > 0) break; // Trailing dot
            if(label == 0 || label > 63) return 0;
            out[n++] = (uint8_t)label;
            memcpy(out + n, host.buf + start, label);
            n += label;
            start = i + 1;
        }
    }
    out[n++] = 0;
    out[n++] = 0, out[n++] = ip6 ? 28 : 1; // Type A or AAAA
    out[n++] = 0, out[n++] = 1;            // Class IN
    return n;
}

// Run by every poll of the manager, so lookups end even when their resolver
// connection was closed under them (a change of DNS server).
void mg_dns_poll(struct mg_mgr* mgr, uint64_t now) {
    std::vector<std::pair<unsigned long, std::string>> expired;
    DnsRequest* next;
    for(DnsRequest* r = requests(mgr); r != NULL; r = next) {
        next = r->next;
        if(now < r->expire) continue;
        expired.emplace_back(r->conn_id, r->host);
        unlink_request(mgr, r);
    }
    for(auto& e : expired) {
        struct mg_connection* t = find_conn(mgr, e.first);
        if(t != NULL) mg_error(t, "%s DNS timeout", e.second.c_str());
    }
}

static void dns_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    struct mg_mgr* mgr = c->mgr;
    if(ev == MG_EV_READ) {
        uint16_t txnid = 0;
        struct mg_addr addr;
        memset(&addr, 0, sizeof(addr));
        bool found = mg_dns_parse_response(c->recv.buf, c->recv.len, mgr->use_dns6, &txnid, &addr);
        bool parsed = c->recv.len >= 12;
        if(parsed) txnid = get16(c->recv.buf);
        for(DnsRequest* r = requests(mgr); parsed && r != NULL; r = r->next) {
            if(r->txnid != txnid || r->dns != (struct mg_dns*)c->fn_data) continue;
            struct mg_connection* t = find_conn(mgr, r->conn_id);
            char host[sizeof(r->host)];
            memcpy(host, r->host, sizeof(host));
            unlink_request(mgr, r);
            if(t != NULL && found) {
                uint16_t port = t->rem.port;
                t->rem = addr;
                t->rem.port = port;
                MG_DEBUG(("%lu %s is %M", t->id, host, mg_print_ip, &t->rem));
                mg_connect_resolved(t);
            } else if(t != NULL) {
                mg_error(t, "%s DNS lookup failed", host);
            }
            break;
        }
        c->recv.len = 0; // One datagram per read
    } else if(ev == MG_EV_CLOSE) {
        struct mg_dns* dns = (struct mg_dns*)c->fn_data;
        if(dns->c == c) dns->c = NULL;
    }
}

void mg_resolve(struct mg_connection* c, const char* url) {
    struct mg_str host = mg_url_host(url);
    c->rem.port = mg_htons(mg_url_port(url));
    if(host.len == 0) {
        mg_error(c, "no host in %s", url);
        return;
    }
    if(mg_aton(host, &c->rem)) {
        mg_connect_resolved(c);
        return;
    }
    struct mg_mgr* mgr = c->mgr;
    struct mg_dns* dns = mgr->use_dns6 ? &mgr->dns6 : &mgr->dns4;
    if(dns->url == NULL) {
        mg_error(c, "DNS server URL is NULL. Call mg_mgr_init first");
        return;
    }
    if(dns->c == NULL) {
        dns->c = mg_connect(mgr, dns->url, dns_cb, dns);
        if(dns->c == NULL || dns->c->is_closing) {
            dns->c = NULL;
            mg_error(c, "resolver");
            return;
        }
    }
    uint8_t query[300];
    uint16_t txnid = 0;
    mg_random(&txnid, sizeof(txnid)); // Unpredictable, against forged answers
    size_t n = mg_dns_build_query(query, sizeof(query), txnid, host, mgr->use_dns6);
    if(n == 0) {
        mg_error(c, "bad host name");
        return;
    }
    DnsRequest* r = (DnsRequest*)calloc(1, sizeof(*r));
    if(r == NULL) {
        mg_error(c, "OOM");
        return;
    }
    r->conn_id = c->id;
    r->txnid = txnid;
    r->dns = dns;
    r->expire = mg_millis() + (uint64_t)(mgr->dnstimeout > 0 ? mgr->dnstimeout : 0);
    memcpy(r->host, host.buf, host.len < sizeof(r->host) - 1 ? host.len : sizeof(r->host) - 1);
    r->next = requests(mgr);
    requests(mgr) = r;
    c->is_resolving = 1;
    if(!mg_send(dns->c, query, n)) {
        MG_DEBUG(("%lu DNS query for %s not sent yet", c->id, r->host)); // The timeout ends it
    }
}

void mg_resolve_cancel(struct mg_connection* c) {
    struct mg_mgr* mgr = c->mgr;
    DnsRequest* next;
    for(DnsRequest* r = requests(mgr); r != NULL; r = next) {
        next = r->next;
        if(r->conn_id == c->id) unlink_request(mgr, r);
    }
}

void mg_dns_free_requests(struct mg_mgr* mgr) {
    while(requests(mgr) != NULL)
        unlink_request(mgr, requests(mgr));
}
