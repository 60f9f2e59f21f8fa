// The "js" command: runs a script file as a JS app on the command's own
// thread with its console on the shell, or aborts every running app.
#include "js_runner/js_runner.h"

#include "cli/cli_registry.h"
#include "text/args.h"

#include <cstdio>
#include <optional>
#include <string>

// The definition further down takes its C linkage from this declaration.
extern "C" void cli_command_js(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr size_t CliHeapSize = 65536;
// Used when no -i is given.
constexpr const char* CliAppId = "app.vexa.cli";

// The optionals tell an option that was not given from one given with empty text.
struct JsCliParams {
    std::optional<std::string> script_path;
    std::optional<std::string> app_id;
    bool abort_scripts = false;
    bool unknown = false;
};

// The option letter is 0 for a plain word, here the script path. A later value replaces an earlier
// one.
void take_option(char opt, const char* optarg, void* context) {
    auto& params = *static_cast<JsCliParams*>(context);
    switch(opt) {
    case 0:
        params.script_path = optarg;
        break;
    case 'i':
        // A std::string must not be built from a null pointer.
        params.app_id = optarg ? optarg : "";
        break;
    case 'k':
        params.abort_scripts = true;
        break;
    default:
        params.unknown = true;
        break;
    }
}

// Exactly one form: the abort ("-k"), or a run, which needs the path.
bool validate_params(const JsCliParams& params) {
    if(params.unknown) return false;
    // "js -k file" is refused rather than ignoring the file.
    if(params.abort_scripts) return !params.script_path && !params.app_id;
    return params.script_path.has_value();
}

void print_usage() {
    printf("Usage: js [-i app_id] <filename>\r\n");
    printf("       js -k\r\n");
}

struct SeverityStyle {
    const char* prefix;
    const char* suffix;
};

// Indexed by severity, so the order must follow the enum: plain, bold yellow, bold red.
constexpr SeverityStyle styles[] = {
    {"", ""},
    {"\x1b[1;33m", "\x1b[0m"},
    {"\x1b[1;31m", "\x1b[0m"},
};

void js_console_cb(JsRunnerConsoleSeverity severity, const char* buf, size_t size, JsRunnerConsoleSeparator separator,
                   void*) {
    // A severity above Error is shown plain, which keeps the index inside the table.
    const SeverityStyle& style = styles[severity <= JsRunnerConsoleSeverityError ? severity : 0];
    // Written whole: a script's text may hold NUL bytes.
    fputs(style.prefix, stdout);
    fwrite(buf, 1, size, stdout);
    fputs(style.suffix, stdout);
    // Written after the colour reset, so the separator is never coloured.
    if(separator == JsRunnerConsoleSeparatorSpace) printf(" ");
    if(separator == JsRunnerConsoleSeparatorNewline) printf("\r\n");
    // Text without a newline could otherwise stay in the buffer.
    fflush(stdout);
}

} // namespace

void cli_command_js(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe, (void)context;
    JsCliParams params;
    // Checked before the record is opened, so this return has nothing to close.
    if(!parse_args(args, "i:k", take_option, &params) || !validate_params(params)) {
        print_usage();
        return;
    }
    auto* runner = static_cast<JsRunner*>(rova_record_open(RECORD_JS_RUNNER));
    if(params.abort_scripts) {
        js_runner_abort_all(runner);
    } else {
        // The pointer belongs to params, which outlives the run call.
        const char* id = params.app_id ? params.app_id->c_str() : CliAppId;
        const JsRunnerError error =
            js_runner_run(runner, id, params.script_path->c_str(), CliHeapSize, js_console_cb, nullptr);
        if(error != JsRunnerErrorNone) printf("Error running script: %s", js_runner_get_error_message(error));
    }
    // Both branches end here, which balances the open above.
    rova_record_close(RECORD_JS_RUNNER);
}
