// Lines go into a transmit queue that a thread of the chip's own sends at
// the line's pace, as the chip's UART does: a burst neither waits for the
// reader nor arrives faster than the MCU's side would take it off the wire.
#include "coprocessor/coprocessor_debug_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kLineSize = 256;
// Text beyond this waits nowhere: it is lost, as on a full UART buffer.
constexpr size_t kQueueLimit = 8192;
// About 230400 baud: 23 bytes a millisecond.
constexpr size_t kBytesPerSlice = 16;
constexpr auto kSlice = std::chrono::milliseconds(1);

struct DebugLine {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<uint8_t> pending;
    CoprocessorDebugSink sink = nullptr;
    void* context = nullptr;
    bool sender_started = false;
};

DebugLine& line_state() {
    static DebugLine* state = new DebugLine(); // lives as long as the process
    return *state;
}

uint64_t uptime_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void run_sender(DebugLine& state) {
    std::unique_lock lock(state.mutex);
    for(;;) {
        state.queued.wait(lock, [&] { return !state.pending.empty(); });
        uint8_t slice[kBytesPerSlice];
        size_t size = std::min(state.pending.size(), kBytesPerSlice);
        std::copy_n(state.pending.begin(), size, slice);
        state.pending.erase(state.pending.begin(), state.pending.begin() + long(size));
        CoprocessorDebugSink sink = state.sink;
        void* context = state.context;
        lock.unlock();
        if(sink) sink(slice, size, context);
        std::this_thread::sleep_for(kSlice);
        lock.lock();
    }
}

} // namespace

void coprocessor_debug_log_set_sink(CoprocessorDebugSink sink, void* context) {
    DebugLine& state = line_state();
    std::lock_guard lock(state.mutex);
    state.sink = sink;
    state.context = context;
    if(sink && !state.sender_started) {
        state.sender_started = true;
        std::thread([&state] { run_sender(state); }).detach();
    }
}

void coprocessor_debug_log(const char* format, ...) {
    char line[kLineSize];
    int head = snprintf(line, sizeof(line), "%llu [917] ", static_cast<unsigned long long>(uptime_ms()));
    va_list args;
    va_start(args, format);
    int text = vsnprintf(line + head, sizeof(line) - size_t(head) - 2, format, args);
    va_end(args);
    size_t size = size_t(head) + (text < 0 ? 0 : std::min(size_t(text), sizeof(line) - size_t(head) - 3));
    line[size++] = '\r';
    line[size++] = '\n';

    DebugLine& state = line_state();
    std::lock_guard lock(state.mutex);
    if(!state.sink || state.pending.size() + size > kQueueLimit) return;
    state.pending.insert(state.pending.end(), line, line + size);
    state.queued.notify_one();
}
