// The "log_dump" command.
#include "log_storage/log_storage.h"

#include "text/args.h"

#include <stdio.h>
#include <string.h>

namespace {

// puts adds the line feed itself, so each text ends in a carriage return to give the full line
// end.
void print_help() {
    puts("Usage: log_dump [-h] [path]\r");
    puts("Dump captured logs to <path>, or /ext/log.txt if omitted.\r");
    puts("  -h, --help    Show this help message\r");
}

bool is_help(const char* word) {
    return strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0;
}

} // namespace

// Takes words until a help flag or a second path turns up; either one prints the help and no dump
// is made. For "/ext/a.txt b", the first word becomes the path and "b" is reported as unexpected.
void log_storage_cli_command_entry(PipeSide*, RovaString* args, void*) {
    RovaString* word = rova_string_alloc();
    RovaString* path = nullptr;
    bool help = false;
    while(!help && args_read_string_and_trim(args, word)) {
        if(is_help(rova_string_get_cstr(word))) {
            help = true;
        } else if(!path) {
            path = rova_string_alloc_set(word);
        } else {
            printf("Unexpected argument: %s\r\n", rova_string_get_cstr(word));
            help = true;
        }
    }
    if(help) {
        print_help();
    } else {
        // Points into path when one was given, so path is freed only after the last use of target.
        const char* target = path ? rova_string_get_cstr(path) : LOG_STORAGE_DEFAULT_DUMP_PATH;
        auto* log_storage = static_cast<LogStorage*>(rova_record_open(RECORD_LOG_STORAGE));
        if(log_storage_dump(log_storage, target)) {
            printf("Log successfully saved to %s.\r\n", target);
        } else {
            puts("Failed to save log.\r");
        }
        rova_record_close(RECORD_LOG_STORAGE);
    }
    if(path) rova_string_free(path);
    rova_string_free(word);
}
