// The port functions the firmware's network service supplies, for tests of
// the shim on its own: steady clock, the host's random source, log to stderr.
#include <stdio.h>
#include <sys/random.h>

#include <atomic>
#include <chrono>

#include "mongoose.h"

uint64_t mg_millis(void) {
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace mgtest {
std::atomic<uint64_t> unix_millis{0};
}

// No clock unless a test sets one: replies then carry no Date, and stay
// byte for byte the same from run to run.
uint64_t mg_unix_millis(void) {
    return mgtest::unix_millis.load();
}

bool mg_random(void* buf, size_t len) {
    auto* p = (unsigned char*)buf;
    while(len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if(n <= 0) return false;
        p += n, len -= (size_t)n;
    }
    return true;
}

void mg_log_prefix(int ll, const char* file, int line, const char* fname) {
    (void)file;
    fprintf(stderr, "mg %d %s:%d ", ll, fname, line);
}

void mg_log(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    mg_vsnprintf(buf, sizeof(buf), fmt, &ap);
    va_end(ap);
    fprintf(stderr, "%s\n", buf);
}
