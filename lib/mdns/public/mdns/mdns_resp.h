/*
 * Our own mDNS / DNS-SD responder behind the calls of lwIP's responder
 * (apps/mdns.h), which the installed lwIP does not have: one host name per
 * interface in ".local", services with SRV, TXT and PTR records, answers to
 * queries (multicast, and unicast for one-shot resolvers), announcements.
 *
 * Every call is made holding lwIP's core lock (or on the lwIP thread).
 */
#pragma once

#include <lwip/err.h>
#include <lwip/netif.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MDNS_LABEL_MAXLEN 63

enum mdns_sd_proto {
    DNSSD_PROTO_UDP = 0,
    DNSSD_PROTO_TCP = 1,
};

struct mdns_service;

/* Builds a service's TXT items, each time its records are sent. */
typedef void (*service_get_txt_fn_t)(struct mdns_service* service, void* txt_userdata);

/* The UDP socket on port 5353; once. */
void mdns_resp_init(void);
/* Answers for `hostname`.local on `netif`; probes the name, then announces. */
err_t mdns_resp_add_netif(struct netif* netif, const char* hostname);
err_t mdns_resp_rename_netif(struct netif* netif, const char* hostname);
/* The service's slot number (>= 0) or a negative error. */
int8_t mdns_resp_add_service(struct netif* netif, const char* name, const char* service, enum mdns_sd_proto proto,
                             uint16_t port, service_get_txt_fn_t txt_fn, void* txt_userdata);
/* From a TXT callback: one item. */
err_t mdns_resp_add_service_txtitem(struct mdns_service* service, const char* txt, uint8_t txt_len);
/* Sends every record of `netif` unsolicited, twice, a second apart (a
 * series under way starts again); while the name is probed, once it is won. */
void mdns_resp_announce(struct netif* netif);

/* The host name `netif` answers for now ("" when none): after a conflict
 * found by probing it carries a "-2" style suffix. */
const char* mdns_resp_hostname(struct netif* netif);

#ifdef __cplusplus
}
#endif
