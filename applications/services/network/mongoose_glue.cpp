// The framework's port: level, clock, random source, log output and the
// choice of DNS server.
#include "mongoose_glue_internal.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_random.h"
#include "rova_hal/rova_hal_rtc.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

// Supplies the framework with its clocks, random bytes and log output from the core runtime, and
// decides which DNS server each manager asks. The address in the shared DNS cell becomes a URL
// string, which is copied to the heap and hung on the manager. The set of applied URLs records
// each such copy, so replacing or resetting a manager's URL frees only strings allocated here.
#define TAG "MongooseDns"

namespace {

struct LevelStyle {
    const char* colour;
    const char* letter;
};

// Framework levels 1..4; anything else gets the reset colour and a blank.
constexpr LevelStyle level_styles[] = {
    {"\033[0m", " "}, {"\033[0;31m", "E"}, {"\033[0;32m", "I"}, {"\033[0;34m", "D"}, {"\033[0;35m", "T"},
};

// The DNS URLs this port put into managers. A manager's URL is freed only
// when it is one of them: the framework's own default is a constant.
std::mutex applied_urls_lock;
// Keyed by address, not by text: two managers using the same server hold two separate copies.
std::unordered_set<const char*> applied_urls;

char* remember_url(const std::string& url) {
    char* copy = strdup(url.c_str());
    rova_check(copy);
    std::lock_guard<std::mutex> guard(applied_urls_lock);
    applied_urls.insert(copy);
    return copy;
}

// Whoever erases the entry owns the free, so one copy is not freed twice. Null and the default
// constant pass through untouched.
void forget_url(const char* url) {
    if(!url) return;
    {
        std::lock_guard<std::mutex> guard(applied_urls_lock);
        if(applied_urls.erase(url) == 0) return;
    }
    free(const_cast<char*>(url));
}

} // namespace

std::string mongoose_dns_url(uint32_t address) {
    if(address == 0) return MONGOOSE_DNS_DEFAULT_URL;
    uint8_t bytes[4];
    memcpy(bytes, &address, sizeof(bytes));
    char url[64];
    snprintf(url, sizeof(url), "udp://%hhu.%hhu.%hhu.%hhu:53", bytes[0], bytes[1], bytes[2], bytes[3]);
    return url;
}

std::string mg_log_prefix_text(uint32_t tick, int level, const char* function, int line) {
    const LevelStyle& style = level >= 1 && level <= 4 ? level_styles[level] : level_styles[0];
    char head[160];
    snprintf(head, sizeof(head), "%lu %s[%s][%s] \033[0m%s:%u ", static_cast<unsigned long>(tick), style.colour,
             style.letter, "Mongoose", function ? function : "", unsigned(line));
    return head;
}

extern "C" {

void mg_init_early(void) {
    mg_log_level = MG_LL_INFO;
}

uint64_t mg_millis(void) {
    return rova_get_tick();
}

uint64_t mg_unix_millis(void) {
    return rova_hal_rtc_get_timestamp_ms();
}

bool mg_random(void* buffer, size_t length) {
    if(length) rova_hal_random_fill_buf(static_cast<uint8_t*>(buffer), length);
    return true;
}

void mg_log_prefix(int level, const char*, int line, const char* function) {
    rova_log_puts(mg_log_prefix_text(rova_get_tick(), level, function, line).c_str());
}

void mg_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = mg_vmprintf(format, &args);
    va_end(args);
    // A failed allocation in the formatter leaves null here; the line end is still written, which
    // closes the head already printed by mg_log_prefix.
    std::string line = text ? text : "";
    free(text);
    line += "\r\n";
    rova_log_puts(line.c_str());
}

void mongoose_dns_init(struct mg_mgr* mgr) {
    rova_check(mgr);
    auto* cell = static_cast<MongooseDnsCell*>(rova_record_open(RECORD_MONGOOSE_DNS));
    uint32_t address = cell->load(std::memory_order_acquire);
    rova_record_close(RECORD_MONGOOSE_DNS);
    mongoose_dns_apply(mgr, address);
}

void mongoose_dns_deinit(struct mg_mgr* mgr) {
    rova_check(mgr);
    forget_url(mgr->dns4.url);
    // Back on the constant, a second call finds nothing of ours to free.
    mgr->dns4.url = MONGOOSE_DNS_DEFAULT_URL;
}

void mongoose_dns_apply(struct mg_mgr* mgr, uint32_t address) {
    rova_check(mgr);
    forget_url(mgr->dns4.url);
    mgr->dns4.url = remember_url(mongoose_dns_url(address));
    // An open resolver connection still talks to the old server. Marked as closing, it is dropped
    // by the manager's next poll, and with the pointer cleared the next lookup connects to the new
    // URL.
    if(mgr->dns4.c) {
        mgr->dns4.c->is_closing = 1;
        mgr->dns4.c = nullptr;
    }
    ROVA_LOG_D(TAG, "Applied DNS %s to mg_mgr 0x%p", mgr->dns4.url, static_cast<void*>(mgr));
}

} // extern "C"
