// The "loader" command: opens an app through the open request of whoever
// decides what runs (the desktop), or stops the running one.
#include "loader_internal.h"

#include "text/args.h"

#include <stdio.h>

// Splits a subcommand off the argument text and hands what is left to the matching helper. An open
// goes through the loader's open request, so this code starts no app itself, while a kill goes to
// the loader directly. Outcomes are reported only as printed text, and a successful open prints
// nothing.
extern "C" void loader_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

void loader_cli_print_usage() {
    printf("Usage:\r\n");
    printf("loader <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\topen <Application Name:string>\t - Open application by name\r\n");
    printf("\tkill\t - Kill the current application\r\n");
}

void loader_cli_open(Loader* loader, RovaString* args) {
    RovaString* name = rova_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, name)) {
        printf("No application provided\r\n");
        rova_string_free(name);
        return;
    }
    // Reading the name took it off args, so only the app's arguments remain: open "Input Test" two
    // words leaves two words. A tail of nothing but whitespace becomes empty and is passed on as
    // NULL. app_args points into args, which must stay unchanged until the request returns.
    rova_string_trim(args, " \n\r\t");
    const char* app_args = rova_string_empty(args) ? nullptr : rova_string_get_cstr(args);
    // An unknown name passes this check, which leaves it to the open request to judge.
    if(app_args && !loader_app_takes_arguments(rova_string_get_cstr(name))) {
        printf("%s takes no arguments\r\n", rova_string_get_cstr(name));
        rova_string_free(name);
        return;
    }
    if(!loader_request_open(loader, rova_string_get_cstr(name), app_args))
        printf("Failed to launch %s", rova_string_get_cstr(name));
    rova_string_free(name);
}

void loader_cli_kill(Loader* loader) {
    switch(loader_stop(loader)) {
    case LoaderStatusOk:
        printf("App stopped successfully\r\n");
        break;
    case LoaderStatusErrorAppNotRunning:
        printf("No app running\r\n");
        break;
    case LoaderStatusErrorNoSignalHandler:
        printf("Failed to stop: update app to support signals\r\n");
        break;
    default:
        printf("Failed to stop: unexpected loader status");
        break;
    }
}

} // namespace

void loader_cli_command(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    auto* loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));

    RovaString* cmd = rova_string_alloc();
    if(!args_read_string_and_trim(args, cmd)) {
        loader_cli_print_usage();
    } else if(rova_string_equal_str(cmd, "open")) {
        loader_cli_open(loader, args);
    } else if(rova_string_equal_str(cmd, "kill")) {
        loader_cli_kill(loader);
    } else {
        loader_cli_print_usage();
    }
    rova_string_free(cmd);

    rova_record_close(RECORD_LOADER);
}
