/*
 * Builds the main command registry at start-up. The lock pair is set first, then the command table
 * is copied in row by row, and the finished registry is published as a record. The debug commands
 * come last because adding them opens that record.
 */
#include "cli/cli_main.h"

#include "loader/loader.h"
#include "quorrel/quorrel_tables.h"

namespace {

// The loader's lock for ParallelUnsafe commands. The record is opened at
// each call: the loader starts after the command line.
bool loader_exclusive_lock(void*) {
    auto* loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    const bool locked = loader_lock(loader);
    // Closing the record does not give up the loader's lock; that is left to
    // loader_exclusive_unlock.
    rova_record_close(RECORD_LOADER);
    return locked;
}

void loader_exclusive_unlock(void*) {
    auto* loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    loader_unlock(loader);
    rova_record_close(RECORD_LOADER);
}

} // namespace

void cli_commands_init(CliRegistry* registry) {
    rova_check(registry);
    for(size_t i = 0; i < QUORREL_CLI_COMMANDS_COUNT; i++) {
        const QuorrelInternalCommandApplication& row = QUORREL_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_set_exclusive_lock(registry, loader_exclusive_lock, loader_exclusive_unlock, nullptr);
    cli_commands_init(registry);
    rova_record_create(RECORD_CLI, registry);
    cli_command_update_debug_mode();
}
