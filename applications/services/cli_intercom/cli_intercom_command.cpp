// The "sl_cli" command: the co-processor's own command line in the caller's
// session until either side disconnects.
#include "cli_intercom.h"

#include <cstdio>

extern "C" void cli_command_sl_cli(PipeSide* pipe, RovaString* args, void* context);

void cli_command_sl_cli(PipeSide* pipe, RovaString*, void*) {
    auto* tunnel = static_cast<CliIntercom*>(rova_record_open(RECORD_CLI_INTERCOM));
    switch(cli_intercom_spawn(tunnel, pipe, false)) {
    case CliIntercomSpawnStatusOk:
        cli_intercom_join(tunnel);
        break;
    case CliIntercomSpawnStatusChannelTaken:
        printf("\033[31mThe co-processor command line is in use\r\n\033[0m");
        break;
    default:
        printf("\033[31mThe co-processor does not answer\r\n\033[0m");
        break;
    }
    rova_record_close(RECORD_CLI_INTERCOM);
}
