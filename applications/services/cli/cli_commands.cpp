// The commands of the command table that belong to no particular service.
#include "cli/cli_main.h"

#include "text/args.h"
#include "rova/core/memmgr_heap.h"

#include <cinttypes>
#include <stdio.h>

namespace {

constexpr uint32_t kLogPollMs = 100;
constexpr int32_t kTopDefaultIntervalMs = 1000;

uint32_t uptime_seconds() {
    return rova_get_tick() / rova_kernel_get_tick_frequency();
}

constexpr const char* kLogLevelHelp[] = {
    "<log> — start logging using the current level from the system settings\r",
    "<log error> — only critical errors and other important messages\r",
    "<log warn> — non-critical errors and warnings including <log error>\r",
    "<log info> — non-critical information including <log warn>\r",
    "<log default> — the default system log level (equivalent to <log info>)\r",
    "<log debug> — debug information including <log info> (may impact system performance)\r",
    "<log trace> — system traces including <log debug> (may impact system performance)\r",
};

// Said in place of the lines a full pipe did not take.
constexpr char kLogDroppedNote[] = "\033[0m[log lines dropped]\r\n";

// The log goes straight into the pipe, past the command's standard output.
// The handler runs on every thread that logs, with the log's lock held, so it
// never waits for a reader that does not read: a piece that does not fit is
// dropped with the rest of its line, and once there is room again a note
// says so. Only this handler writes into the pipe while the command streams.
struct LogToPipe {
    PipeSide* pipe;
    bool dropping_line; // the current line lost a piece: skip to its end
    bool line_open;     // part of the current line reached the pipe
    bool note_pending;
};

bool ends_line(const uint8_t* data, size_t size) {
    return size > 0 && data[size - 1] == '\n';
}

void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    auto* state = static_cast<LogToPipe*>(context);
    if(state->dropping_line) {
        state->dropping_line = !ends_line(data, size);
        return;
    }
    // A note after a cut line starts on a line of its own.
    const char* note = kLogDroppedNote;
    size_t note_size = sizeof(kLogDroppedNote) - 1;
    bool cut = state->note_pending && state->line_open;
    size_t prefix = state->note_pending ? note_size + (cut ? 2 : 0) : 0;
    if(pipe_spaces_available(state->pipe) < prefix + size) {
        state->dropping_line = !ends_line(data, size);
        state->note_pending = true;
        return;
    }
    if(state->note_pending) {
        if(cut) pipe_send(state->pipe, "\r\n", 2);
        pipe_send(state->pipe, note, note_size);
        state->note_pending = false;
    }
    pipe_send(state->pipe, data, size);
    state->line_open = !ends_line(data, size);
}

const char* log_level_name(RovaLogLevel level) {
    const char* name = "unknown";
    rova_log_level_to_string(level, &name);
    return name;
}

void print_thread_table(RovaThreadList* list, bool cursor_home) {
    if(cursor_home) printf("\033[1;1H");
    uint32_t uptime = uptime_seconds();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %" PRIu32 "h%" PRIu32 "m%" PRIu32 "s\033[0K\r\n",
           rova_thread_list_size(list), double(rova_thread_list_get_isr_time(list) * 100.0f), uptime / 3600,
           (uptime / 60) % 60, uptime % 60);
    if(memmgr_heap_in_use()) {
        printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
               memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
    } else {
        printf("Heap: not in use in this build\033[0K\r\n\033[0K\r\n");
    }
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio", "Stack start",
           "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < rova_thread_list_size(list); i++) {
        const RovaThreadListItem* item = rova_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08" PRIxPTR " %6" PRIu32 " %10" PRIu32 " %7zu %5.1f\033[0K\r\n",
               item->app_id ? item->app_id : "", item->name ? item->name : "", item->state ? item->state : "",
               int(item->priority), item->stack_address, item->stack_size, item->stack_min_free, item->heap,
               double(item->cpu));
    }
    printf("\033[0J");
    fflush(stdout);
}

} // namespace

void cli_command_uptime(PipeSide*, RovaString*, void*) {
    uint32_t seconds = uptime_seconds();
    printf("Uptime: %02" PRIu32 "d %02" PRIu32 "h %02" PRIu32 "m %02" PRIu32 "s", seconds / 86400,
           (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

void cli_command_echo(PipeSide*, RovaString* args, void*) {
    printf("%s\r\n", rova_string_get_cstr(args));
}

void cli_command_free(PipeSide*, RovaString*, void*) {
    if(!memmgr_heap_in_use()) {
        // The process allocator holds the memory (a sanitizer build): its
        // figures are not the firmware's to give
        printf("Heap: not in use in this build, no figures\r\n");
        printf("Pool free: %zu\r\n", memmgr_pool_get_free());
        printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
        return;
    }
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, RovaString*, void*) {
    memmgr_heap_printf_free_blocks();
}

void cli_command_log(PipeSide* pipe, RovaString* args, void*) {
    RovaLogLevel previous = rova_log_get_level();
    bool level_set = false;
    if(!rova_string_empty(args)) {
        RovaLogLevel level;
        if(!rova_log_level_from_string(rova_string_get_cstr(args), &level)) {
            for(const char* line : kLogLevelHelp)
                puts(line);
            return;
        }
        rova_log_set_level(level);
        level_set = true;
    }
    printf("Current log level: %s\r\n", log_level_name(rova_log_get_level()));

    LogToPipe state = {pipe, false, false, false};
    RovaLogHandler handler = {log_to_pipe, &state};
    rova_log_add_handler(handler);
    puts("Use <log ?> to list available log levels\r");
    puts("Press CTRL+C to stop...\r");
    fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe))
        rova_delay_ms(kLogPollMs);
    rova_log_remove_handler(handler);
    if(level_set) rova_log_set_level(previous);
}

void cli_command_top(PipeSide* pipe, RovaString* args, void*) {
    int interval = kTopDefaultIntervalMs;
    int given = 0;
    if(args_read_int_and_trim(args, &given)) interval = given;

    RovaThreadList* list = rova_thread_list_alloc();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        rova_thread_enumerate(list);
        print_thread_table(list, interval != 0);
        if(interval <= 0) break;
        rova_delay_ms(uint32_t(interval));
    }
    rova_thread_list_free(list);
}
