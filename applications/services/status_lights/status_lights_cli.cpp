// The "status_lights" command: shows a static colour given as R G B.
#include "status_lights/status_lights.h"

#include "text/args.h"
#include "cli/cli_registry.h"
#include "text/strint.h"

#include <stdio.h>

extern "C" void status_lights_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

void status_lights_cli_print_usage() {
    printf("Usage:\r\n");
    printf("status_lights <0-255> <0-255> <0-255>\r\n");
}

// A whole word of digits: "1.5" or "12abc" are no colour value.
bool status_lights_cli_read_channel(RovaString* args, uint8_t* value) {
    RovaString* word = rova_string_alloc();
    int32_t parsed = -1;
    char* end = nullptr;
    // The checks stop at the first failure, so `end` is read only after a successful parse.
    // Parsing into 32 bits lets 256 and -1 be refused by range instead of wrapping into a byte.
    bool read = args_read_string_and_trim(args, word) &&
                strint_to_int32(rova_string_get_cstr(word), &end, &parsed, 10) == StrintParseNoError && *end == '\0' &&
                parsed >= 0 && parsed <= 255;
    // `end` points into the word's text, so the word may be freed only after the check above.
    rova_string_free(word);
    if(read) *value = uint8_t(parsed);
    return read;
}

} // namespace

void status_lights_cli_command(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    Color color = {0, 0, 0, 255};
    // Each call takes the next word off `args`, left to right, which gives R, G, B their order. A
    // leftover word, as in "1 2 3 4", is refused too.
    if(!status_lights_cli_read_channel(args, &color.r) || !status_lights_cli_read_channel(args, &color.g) ||
       !status_lights_cli_read_channel(args, &color.b) || rova_string_size(args) != 0) {
        status_lights_cli_print_usage();
        return;
    }
    auto* status_lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
    if(status_lights_run_preset(status_lights, StatusLightsPresetStaticColor, color) != StatusLightsStatusOk)
        printf("Failed to set status lights color\r\n");
    // Reached after a failed call as well, so the open above is matched.
    rova_record_close(RECORD_STATUS_LIGHTS);
}
