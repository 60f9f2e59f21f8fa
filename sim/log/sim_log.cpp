#include "sim_log/sim_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace {

std::atomic<SimLogSink> log_sink{nullptr};
std::atomic<void*> log_context{nullptr};

} // namespace

void sim_log_set_sink(SimLogSink sink, void* context) {
    log_context.store(context);
    log_sink.store(sink);
}

void sim_log_error(const char* tag, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if(SimLogSink sink = log_sink.load())
        sink(log_context.load(), tag, text);
    else
        fprintf(stderr, "E [%s] %s\n", tag, text);
}
