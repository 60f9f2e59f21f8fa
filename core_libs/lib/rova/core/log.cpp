/*
 * Formats log lines and passes raw bytes to the registered handlers. Text, numbers and formatted
 * lines all go through rova_log_tx, which holds the mutex while it calls the handlers, or goes
 * through tx_without_lock in interrupts and masked code. rova_log_print_format holds the same
 * recursive mutex around its several outputs, so one thread's line isn't split by another's. Call
 * rova_log_init first, as it creates the mutex.
 */
#include "rova/core/log.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/lock.h"
#include "rova/core/string.h"
#include "rova/core/thread.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <atomic>

extern "C" const RovaLogLevelDescription ROVA_LOG_LEVEL_DESCRIPTIONS[ROVA_LOG_LEVEL_COUNT] = {
    {"default", RovaLogLevelDefault}, {"none", RovaLogLevelNone}, {"error", RovaLogLevelError},
    {"warn", RovaLogLevelWarn},       {"info", RovaLogLevelInfo}, {"debug", RovaLogLevelDebug},
    {"trace", RovaLogLevelTrace},
};

namespace {

struct LevelStyle {
    const char* colour;
    const char* letter;
};

// Indexed by level.
constexpr std::array<LevelStyle, ROVA_LOG_LEVEL_COUNT> level_styles = {{
    {"\033[0m", " "},    // Default
    {"\033[0m", " "},    // None
    {"\033[0;31m", "E"}, // Error
    {"\033[0;33m", "W"}, // Warn
    {"\033[0;32m", "I"}, // Info
    {"\033[0;34m", "D"}, // Debug
    {"\033[0;35m", "T"}, // Trace
}};

struct HandlerNode {
    RovaLogHandler handler;
    HandlerNode* next;
};

// The list changes only under the mutex. Interrupts walk it without the
// mutex, so each change and each walk from an interrupt also happen inside a
// critical section: a node is never freed under an interrupt that reads it.
struct LogParams {
    // Atomic because it is read without the mutex; relaxed order is enough, as no other data
    // depends on it.
    std::atomic<uint8_t> log_level;
    RovaMutex* mutex;
    HandlerNode* tx_handlers;
};

LogParams rova_log = {};

// One callback with two contexts counts as two handlers.
bool same_handler(const RovaLogHandler& a, const RovaLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

uint32_t log_lock_wait() {
    // Before the scheduler starts nobody else can hold it, and nothing may wait.
    return rova_kernel_is_running() ? uint32_t(RovaWaitForever) : 0U;
}

// Leaves the section on every return path, including the early one in tx_without_lock.
class CriticalSection {
  public:
    CriticalSection() : info_(__rova_critical_enter()) {}
    ~CriticalSection() {
        __rova_critical_exit(info_);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

  private:
    __RovaCriticalInfo info_;
};

// Newest handler first, as additions go to the front. Handlers can be called in an interrupt or
// critical section, so they must not block.
void call_handlers(const uint8_t* data, size_t size) {
    for(HandlerNode* node = rova_log.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// Raw output from an interrupt or masked code, where no wait is possible.
// When the caller itself holds the mutex (a crash inside a handler), its
// output must still get out.
void tx_without_lock(const uint8_t* data, size_t size) {
    if(rova_log.mutex == nullptr) return; // no handler can exist yet
    CriticalSection critical;
    RovaThreadId owner = rova_mutex_get_owner(rova_log.mutex);
    // Another thread is using the handlers, and waiting is impossible here, so the output is
    // dropped.
    if(owner != nullptr && owner != rova_thread_get_current_id()) return;
    call_handlers(data, size);
}

void tx_text(const RovaString* text) {
    rova_log_tx(reinterpret_cast<const uint8_t*>(rova_string_get_cstr(text)), rova_string_size(text));
}

void put_digits(uint64_t value, unsigned base) {
    // Filled from the end: 305 stores 5, then 0, then 3, and the output starts at the 3. The loop
    // body runs at least once, so 0 prints as one digit.
    std::array<char, 20> digits; // UINT64_MAX in decimal
    size_t first = digits.size();
    do {
        digits[--first] = "0123456789abcdef"[value % base];
        value /= base;
    } while(value != 0);
    rova_log_tx(reinterpret_cast<const uint8_t*>(digits.data() + first), digits.size() - first);
}

} // namespace

extern "C" {

void rova_log_init(void) {
    rova_log.log_level = RovaLogLevelInfo;
    // Recursive, because rova_log_print_format still holds it when rova_log_tx takes it again.
    rova_log.mutex = rova_mutex_alloc(RovaMutexTypeRecursive);
    rova_log.tx_handlers = nullptr;
}

void rova_log_print_format(RovaLogLevel level, const char* tag, const char* format, ...) {
    // A larger number means more detail: at Info, Warn passes and Debug stops here, before any
    // formatting is done.
    if(unsigned(level) > rova_log.log_level.load(std::memory_order_relaxed)) return;
    // Formatted lines are dropped here, whereas raw output through rova_log_tx still gets out.
    if(rova_kernel_is_irq_or_masked()) return;
    RovaMutexTryLock lock(rova_log.mutex);
    if(!lock.acquire(log_lock_wait())) return;

    // A level outside the table gets the default style.
    const LevelStyle& style = unsigned(level) < level_styles.size() ? level_styles[level] : level_styles[0];
    RovaString* text = rova_string_alloc();
    // Gives, say, "1234 [I][Main] " with the colour on the bracketed part only.
    rova_string_printf(text, "%" PRIu32 " %s[%s][%s] \033[0m", rova_get_tick(), style.colour, style.letter, tag);
    tx_text(text);

    rova_string_reset(text);
    va_list args;
    va_start(args, format);
    rova_string_vprintf(text, format, args);
    va_end(args);
    tx_text(text);

    rova_string_free(text);
    // Still under the lock, which ends on return, so the line end stays with its text.
    rova_log_puts("\r\n");
}

void rova_log_tx(const uint8_t* data, size_t size) {
    if(rova_kernel_is_irq_or_masked()) {
        tx_without_lock(data, size);
        return;
    }
    RovaMutexLock lock(rova_log.mutex, log_lock_wait());
    call_handlers(data, size);
}

void rova_log_puts(const char* str) {
    rova_check(str);
    rova_log_tx(reinterpret_cast<const uint8_t*>(str), strlen(str));
}

void rova_log_putu32(uint32_t value) {
    put_digits(value, 10);
}

void rova_log_puthex32(uint32_t value) {
    put_digits(value, 16);
}

void rova_log_puthex64(uint64_t value) {
    put_digits(value, 16);
}

bool rova_log_add_handler(RovaLogHandler handler) {
    rova_check(handler.callback);
    RovaMutexLock lock(rova_log.mutex, log_lock_wait());
    for(HandlerNode* node = rova_log.tx_handlers; node; node = node->next) {
        if(same_handler(node->handler, handler)) return false;
    }
    // Allocated before the critical section, to keep that short.
    auto* added = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
    if(added == nullptr) rova_crash("out of memory");
    added->handler = handler;
    CriticalSection critical;
    // Linked to the old head first; an interrupt then sees either the old list or the complete new
    // one.
    added->next = rova_log.tx_handlers;
    rova_log.tx_handlers = added;
    return true;
}

bool rova_log_remove_handler(RovaLogHandler handler) {
    RovaMutexLock lock(rova_log.mutex, log_lock_wait());
    // Collects the unlinked nodes, so that they can be freed after the section ends.
    HandlerNode* removed = nullptr;
    {
        CriticalSection critical;
        // Points at the link itself, so the head is removed in the same way as a later node.
        HandlerNode** link = &rova_log.tx_handlers;
        while(HandlerNode* node = *link) {
            if(same_handler(node->handler, handler)) {
                *link = node->next;
                node->next = removed;
                removed = node;
            } else {
                // Moves on only past a node that stays; after a removal the link already leads to
                // the next one.
                link = &node->next;
            }
        }
    }
    const bool found = removed != nullptr;
    // Freed outside the critical section: the heap may take its own lock.
    while(removed) {
        HandlerNode* next = removed->next;
        free(removed);
        removed = next;
    }
    return found;
}

void rova_log_set_level(RovaLogLevel level) {
    rova_check(unsigned(level) <= RovaLogLevelTrace);
    // Default is stored as Info, since its own number would hide even errors.
    if(level == RovaLogLevelDefault) level = RovaLogLevelInfo;
    rova_log.log_level.store(uint8_t(level), std::memory_order_relaxed);
}

RovaLogLevel rova_log_get_level(void) {
    return RovaLogLevel(rova_log.log_level.load(std::memory_order_relaxed));
}

// On an unknown level it returns false and leaves the output untouched.
bool rova_log_level_to_string(RovaLogLevel level, const char** str) {
    for(const RovaLogLevelDescription& description : ROVA_LOG_LEVEL_DESCRIPTIONS) {
        if(description.level == level) {
            *str = description.str;
            return true;
        }
    }
    return false;
}

// The name must match exactly, in lower case as in the table; otherwise the output stays as it
// was.
bool rova_log_level_from_string(const char* str, RovaLogLevel* level) {
    for(const RovaLogLevelDescription& description : ROVA_LOG_LEVEL_DESCRIPTIONS) {
        if(strcmp(description.str, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}

} // extern "C"
