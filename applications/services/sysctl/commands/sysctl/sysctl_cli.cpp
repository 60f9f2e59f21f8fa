// The "sysctl" command: one row per switch, and the backup-storage lock
// while debugging.
#include "sysctl/sysctl.h"

#include "text/args.h"
#include "cli/cli_main.h"
#include "rova_hal/rova_hal_nvm.h"
#include "storage_api/storage_api.h"

#include "cli/cli_registry.h"
#include "rova/rova.h"

#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Runs one "sysctl" command line by looking its first word up in a constant table and handing the
// rest of the line to the row's handler. A handler checks its argument before it changes anything,
// then applies it through the sysctl setters or the storage API and prints the result. A false
// return means the argument was refused, and the entry point answers with that row's usage. An
// unknown or hidden name gets the list of visible rows instead.
struct SysctlCmd {
    const char* name;
    const char* arg_spec;
    const char* description;
    // Asked at each lookup and each listing, so a row can come and go while the device runs.
    bool (*is_visible)(void);
    bool (*execute)(PipeSide* pipe, const char* argument);
};

bool always() {
    return true;
}

bool only_debug() {
    return rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
}

// "1" or "0"; anything else is refused.
bool read_switch(const char* argument, bool* value) {
    const std::string_view text(argument);
    // The whole text must match, so "01" or an empty argument is refused. On refusal *value stays
    // unset, and callers must return without reading it.
    if(text == "1" || text == "0") {
        *value = text == "1";
        return true;
    }
    return false;
}

bool execute_debug(PipeSide*, const char* argument) {
    bool enabled;
    if(!read_switch(argument, &enabled)) return false;
    // The setter also changes the NVM Debug flag that only_debug() reads, so storage_bkp_unlock
    // appears or disappears from the next command on, without a restart.
    sysctl_set_debug_enabled(enabled);
    printf(enabled ? "Debug enabled." : "Debug disabled.");
    cli_command_update_debug_mode();
    return true;
}

bool execute_ui_debug(PipeSide*, const char* argument) {
    constexpr const char* messages[] = {
        "UI debug overlay disabled.",
        "UI debug overlay enabled for main layer.",
        "UI debug overlay enabled for all layers.",
    };
    const std::string_view text(argument);
    // This check keeps the index inside messages and the mode inside the 0..2 that the setter
    // demands.
    if(text.size() != 1 || text[0] < '0' || text[0] > '2') return false;
    const int mode = text[0] - '0';
    printf("%s Restart device for changes to take effect.", messages[mode]);
    sysctl_set_ui_debug_mode(mode);
    return true;
}

bool execute_cli_wifi(PipeSide*, const char* argument) {
    bool enabled;
    if(!read_switch(argument, &enabled)) return false;
    sysctl_set_cli_wifi_enabled(enabled);
    printf(enabled ? "CLI over WiFi enabled." : "CLI over WiFi disabled.");
    return true;
}

bool execute_accesslog(PipeSide*, const char* argument) {
    // Decimal digits only: no sign, no blanks, nothing after them.
    const std::string_view text(argument);
    // Eight digits at most keep the value within long, so strtol cannot overflow. Leading zeros
    // pass: "003" becomes level 3.
    if(text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const long level = strtol(argument, nullptr, 10);
    // Must come before the setter, which treats a level outside 0..3 as a programming error.
    if(level > 3) return false;
    sysctl_set_websrv_accesslog_level(int(level));
    printf("Web server access log level set to %ld.", level);
    return true;
}

bool execute_storage_unlock(PipeSide*, const char* argument) {
    bool unlocked;
    if(!read_switch(argument, &unlocked)) return false;
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    // The storage call takes the opposite sense: "1" means unlocked, hence read-only false.
    storage_backup_set_readonly(storage, !unlocked);
    rova_record_close(RECORD_STORAGE);
    printf("Backup storage %s.", unlocked ? "unlocked" : "locked");
    return true;
}

constexpr SysctlCmd sysctl_cmds[] = {
    {"debug", "<1|0>", "enable/disable debug mode", always, execute_debug},
    {"ui_debug", "<0|1|2>", "configure UI debug overlay (0/1/2: off/main layer/all layers)", always, execute_ui_debug},
    {"cli_wifi_enabled", "<1|0>", "enable/disable CLI access over WiFi", always, execute_cli_wifi},
    {"websrv_accesslog_level", "<0|1|2|3>", "web server access log verbosity (0-3)", always, execute_accesslog},
    {"storage_bkp_unlock", "<1|0>", "lock/unlock backup storage (debug only)", only_debug, execute_storage_unlock},
};

const SysctlCmd* find_visible(const char* name) {
    for(const SysctlCmd& cmd : sysctl_cmds) {
        // A hidden row is passed over like a name that does not exist, so the storage lock cannot
        // be reached by typing its name outside debug mode.
        if(strcmp(cmd.name, name) == 0 && cmd.is_visible()) return &cmd;
    }
    return nullptr;
}

void print_list() {
    printf("Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n");
    for(const SysctlCmd& cmd : sysctl_cmds) {
        if(cmd.is_visible()) printf("\t%s - %s\r\n", cmd.name, cmd.description);
    }
}

} // namespace

extern "C" void cli_command_sysctl(PipeSide* pipe, RovaString* args, void* context) {
    (void)context;
    RovaString* word = rova_string_alloc();
    const SysctlCmd* cmd = nullptr;
    // Reading the word takes it off args: "debug 1" leaves "debug" in word and "1" in args for the
    // handler.
    if(args_read_string_and_trim(args, word)) cmd = find_visible(rova_string_get_cstr(word));
    if(cmd == nullptr) {
        print_list();
    } else if(!cmd->execute(pipe, rova_string_get_cstr(args))) {
        cli_print_usage(cmd->name, cmd->arg_spec, rova_string_get_cstr(args));
    }
    // Reached on every path; cmd points into the constant table, not into word.
    rova_string_free(word);
}
