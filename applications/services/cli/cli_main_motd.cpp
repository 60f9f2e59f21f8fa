// The banner of the main shell.
#include "cli/cli_main.h"

#include "version/version.h"

#include <stdio.h>

namespace {

// Macros rather than constants, because only string literals join with their neighbours at compile
// time; they are undefined again right after the table.
#define FRAME "\033[38;2;255;130;0m"
#define NAME "\033[91m"
#define TAG_COLOUR "\033[92m"
#define WHITE "\033[97m"
#define YELLOW "\033[93m"

// Colours stay in force until changed, so the last entry resets them; without it the version line
// and the user's own typing would stay coloured.
constexpr const char* kBanner[] = {
    FRAME "+-------------------------------------------------------------------+\r\n",
    FRAME "|    " NAME "  ___   __     __  ____    _____   _       _____      _    " FRAME "    |\r\n",
    FRAME "|    " NAME " / _ \\  \\ \\   / / |  _ \\  | ____| | |     |_   _|    / \\   " FRAME "    |\r\n",
    FRAME "|    " NAME "| | | |  \\ \\ / /  | |_) | |  _|   | |       | |     / _ \\  " FRAME "    |\r\n",
    FRAME "|    " NAME "| |_| |   \\ V /   |  _ <  | |___  | |___    | |    / ___ \\ " FRAME "    |\r\n",
    FRAME "|    " NAME " \\___/     \\_/    |_| \\_\\ |_____| |_____|   |_|   /_/   \\_\\" FRAME "    |\r\n",
    FRAME "|                                                           " TAG_COLOUR "> CLI" FRAME "   |\r\n",
    FRAME "+-------------------------------------------------------------------+\r\n",
    "\r\n",
    WHITE "Welcome to the Ovrelta " YELLOW "U5" WHITE " command line!\r\n",
    WHITE "Read the manual in README.md of the firmware's source tree\r\n",
    WHITE "Run `help` or `?` to list available commands\r\n",
    "\r\n",
    "\033[0m",
};

#undef FRAME
#undef NAME
#undef TAG_COLOUR
#undef WHITE
#undef YELLOW

} // namespace

void cli_main_motd(void*) {
    // Printing through "%s" keeps a percent sign in a banner row from being read as a format.
    for(const char* line : kBanner)
        printf("%s", line);
    const Version* version = version_get();
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
    // Pushes the text out now, since what follows on the terminal may not go through this buffer.
    fflush(stdout);
}
