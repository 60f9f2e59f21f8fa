// The "fontstat" command: the registry's cache, one line per loaded font.

#include "font_registry_internal.h"

#include "text/args.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

namespace {

void fontstat_print_usage() {
    printf("Usage: fontstat [options]\r\n");
    printf("Print font registry cache state.\r\n");
    printf("Options:\r\n");
    printf("  -h, --help    Show this help message\r\n");
}

// "/ext/apps_assets/shared/fonts/vexa_bold_10.font" -> "vexa_bold_10".
std::string font_name(std::string_view path) {
    // Without a slash the whole path is kept. The directory goes first, so a dot in a directory
    // name cannot cut the result: "/a.b/c" gives "c".
    const size_t slash = path.rfind('/');
    if(slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const size_t dot = path.rfind('.');
    if(dot != std::string_view::npos) path = path.substr(0, dot);
    return std::string(path);
}

} // namespace

extern "C" void fontstat_cli_command_entry(PipeSide*, RovaString* args, void*) {
    RovaString* argument = rova_string_alloc();
    // With no argument the read fails and control goes on to the table. Whatever is read ends in
    // the usage text, and only text other than the two help options is reported first.
    if(args_read_string_and_trim(args, argument)) {
        const char* text = rova_string_get_cstr(argument);
        if(strcmp(text, "-h") != 0 && strcmp(text, "--help") != 0) printf("Unknown argument: %s\r\n", text);
        fontstat_print_usage();
        rova_string_free(argument);
        return;
    }
    rova_string_free(argument);

    auto* registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    // The rows are gathered here because the totals are printed above them but known only after
    // the loop. It also keeps printing outside the lock, so slow output does not hold up fonts
    // being loaded.
    std::string lines;
    size_t count = 0;
    size_t total = 0;
    // A load or unload elsewhere may insert into or erase from the map, which would break the
    // iteration.
    font_registry_lock(registry);
    for(const auto& [path, value] : registry->loaded_fonts) {
        char line[96];
        snprintf(line, sizeof(line), "%-35s %4zu %8zu\r\n", font_name(path).c_str(), value.references,
                 value.estimated_memory_size);
        lines += line;
        count++;
        total += value.estimated_memory_size;
    }
    font_registry_unlock(registry);
    rova_record_close(RECORD_FONT_REGISTRY);

    printf("Loaded: %zu fonts, %zu bytes\r\n", count, total);
    // The widths 35, 4 and 8 match those of the rows.
    printf("%-35s %4s %8s\r\n", "Font", "Refs", "Size");
    printf("%s", lines.c_str());
}
