#include "cli_main.h"

#include "quorrel_tables.h"

void cli_commands_init(CliRegistry* registry) {
    rova_check(registry);
    for(size_t i = 0; i < QUORREL_CLI_COMMANDS_COUNT; i++) {
        const QuorrelInternalCommandApplication& row = QUORREL_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    rova_record_create(RECORD_CLI, registry);
    cli_command_update_debug_mode();
}
