/*
 * Formats a model's error line and passes it to the sink, or to standard error when none is set.
 * Inside a deferring scope the line is queued, and the outermost scope's destructor emits the
 * queue in order. Depth and queue belong to the thread, so they need no lock.
 */
#include "sim_log/sim_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

std::atomic<SimLogSink> log_sink{nullptr};
std::atomic<void*> log_context{nullptr};

// The lines held back on this thread, and how many deferring scopes it is in.
thread_local unsigned deferred_depth = 0;
thread_local std::vector<std::pair<std::string, std::string>> deferred_lines;

void emit(const char* tag, const char* text) {
    if(SimLogSink sink = log_sink.load())
        sink(log_context.load(), tag, text);
    else
        fprintf(stderr, "E [%s] %s\n", tag, text);
}

} // namespace

SimLogDeferred::SimLogDeferred() {
    deferred_depth++;
}

SimLogDeferred::~SimLogDeferred() {
    if(--deferred_depth > 0) return;
    std::vector<std::pair<std::string, std::string>> lines;
    // Emptied before the first emit, so a sink that defers lines itself does not alter the list
    // being walked.
    lines.swap(deferred_lines);
    for(const auto& [tag, text] : lines)
        emit(tag.c_str(), text.c_str());
}

void sim_log_set_sink(SimLogSink sink, void* context) {
    log_context.store(context);
    log_sink.store(sink);
}

void sim_log_error(const char* tag, const char* format, ...) {
    // A longer line is cut to 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if(deferred_depth > 0)
        deferred_lines.emplace_back(tag, text);
    else
        emit(tag, text);
}
