// Fuzzes the serial console's input path as a terminal (or a peer on the
// line) drives it: bytes through the ANSI parser into key combinations,
// dispatched to the line editor's own set as the shell does (a 0xFF byte
// stands for the parser's timeout). The line never grows past its cap, the
// cursor never leaves it, and entered lines reach the shell whole.
#include "../cli_shell_internal.h"
#include "../cli_shell_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t executed = 0;

bool dispatch(const CliShellKeyComboSet& set, CliKeyCombo combo, void* context) {
    for(size_t i = 0; i < set.count; i++) {
        const CliShellKeyComboRecord& record = set.records[i];
        if(record.combo.modifiers == combo.modifiers && record.combo.key == combo.key && record.action(combo, context))
            return true;
    }
    return set.fallback && set.fallback(combo, context);
}

} // namespace

// The shell around the editor: Enter and Ctrl+D hand it a line.
const char* cli_shell_get_prompt(CliShell*) {
    return ">";
}

void cli_shell_execute_command(CliShell*, RovaString* line) {
    if(rova_string_size(line) > CLI_SHELL_LINE_LENGTH_MAX) std::abort();
    executed++;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The editor echoes everything: not onto the fuzzer's own output.
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    // The stand-in shell above never looks at it; the editor needs one.
    static char shell_stand_in;
    CliShellLine* line = cli_shell_line_alloc(reinterpret_cast<CliShell*>(&shell_stand_in));
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    for(size_t i = 0; i < size; i++) {
        const CliAnsiParserResult result =
            data[i] == 0xFF ? cli_ansi_parser_feed_timeout(parser) : cli_ansi_parser_feed(parser, char(data[i]));
        if(!result.is_done) continue;
        dispatch(cli_shell_line_key_combo_set, result.result, line);
        const size_t length = rova_string_size(cli_shell_line_get_selected(line));
        if(rova_string_size(cli_shell_line_get_editing(line)) > CLI_SHELL_LINE_LENGTH_MAX) std::abort();
        if(cli_shell_line_get_line_position(line) > CLI_SHELL_LINE_LENGTH_MAX + 1 || length > CLI_SHELL_LINE_LENGTH_MAX)
            std::abort();
    }
    cli_ansi_parser_free(parser);
    cli_shell_line_free(line);
    return 0;
}
