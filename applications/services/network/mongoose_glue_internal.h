/*
 * Inside the framework's port: the DNS cell behind the record
 * "mongoose_dns" and the log-line head, for the start-up hook and tests.
 */
#pragma once

#include "network/mongoose_glue.h"

#include <atomic>
#include <cstdint>
#include <string>

// The object of the record "mongoose_dns": the Wi-Fi DNS server (IPv4,
// network order, 0 = none). Written by the Wi-Fi state callback, read by the
// manager threads.
using MongooseDnsCell = std::atomic<uint32_t>;

// The DNS URL of `address`: "udp://a.b.c.d:53", or the default resolver for 0.
std::string mongoose_dns_url(uint32_t address);

// The head of one framework log line at `level` for `function`:`line`.
std::string mg_log_prefix_text(uint32_t tick, int level, const char* function, int line);
