/*
 * The firmware's port of the web framework: its start-up level, the file
 * table over the storage service, and the choice of DNS server.
 *
 * A manager is never shared: mongoose_dns_init, _deinit and _apply run on
 * the thread that owns and polls the manager.
 */
#pragma once

#include "mongoose.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MONGOOSE_DNS "mongoose_dns"

/* The resolver a manager uses while no DNS server is known. */
#define MONGOOSE_DNS_DEFAULT_URL "udp://8.8.8.8:53"

/* Once, from the network start-up hook: the framework logs at Info. */
void mg_init_early(void);

/* The framework's file table over the storage service ("mg_fs_quorrel").
 * Its operations block until the service answers. */
struct mg_fs* http_fs_get(void);

/* From the network start-up hook: allocates the DNS cell, follows the Wi-Fi
 * state into it and publishes it as the record "mongoose_dns". Waits for the
 * record "wifi". */
void mongoose_dns_startup(void);

/* Applies the DNS server the Wi-Fi state last gave (or the default resolver)
 * to `mgr`. Waits for the record "mongoose_dns". */
void mongoose_dns_init(struct mg_mgr* mgr);
/* Frees the DNS URL this port gave `mgr` and puts the default back. */
void mongoose_dns_deinit(struct mg_mgr* mgr);
/* Makes `address` (IPv4, network order, 0 = unknown) the manager's DNS
 * server and closes its open DNS connection, so the next lookup uses it. */
void mongoose_dns_apply(struct mg_mgr* mgr, uint32_t address);

#ifdef __cplusplus
}
#endif
