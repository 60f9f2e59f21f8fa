// The "display" command: an image on a panel's system layer, the brightness
// setting, and the back panel's grey levels for tuning.
#include "brightness_control/brightness_control.h"

#include "text/args.h"
#include "back_display/back_display.h"
#include "gui/gui.h"
#include "gui_modules/image.h"
#include "storage_api/storage_api.h"
#include "text/strint.h"

#include "cli/cli_registry.h"
#include "rova/rova.h"

#include <stdio.h>

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Parses one action word, then hands the rest of the argument string to the handler for that
// action, each of which prints its own errors. The argument string is consumed from the front, so
// words must be read in order. Handlers open the records they need and close them before
// returning, and the image handler holds the command until the user ends it.
constexpr uint32_t ShowPollMs = 50;
constexpr int GammaMaxLimit = 63;

void print_usage() {
    printf("Incorect arguments\r\nUsage: display <action> <action_args>\r\n\n");
    printf("Actions:\r\n");
    printf("\tshow <front|back> <path_file> - show image from path_file\r\n");
    printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// "front" or "back"; false for anything else.
bool read_display(RovaString* args, GuiDisplayId* display) {
    RovaString* word = rova_string_alloc();
    bool known = args_read_string_and_trim(args, word);
    // The view points into `word`, so the comparisons must be done before the string is freed.
    const std::string_view name = rova_string_get_cstr(word);
    if(known && name == "front") {
        *display = GuiDisplayIdFront;
    } else if(known && name == "back") {
        *display = GuiDisplayIdBack;
    } else {
        known = false;
    }
    rova_string_free(word);
    return known;
}

void show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    rova_record_close(RECORD_STORAGE);
    if(!exists) {
        printf("Error! File not found '%s'", path);
        return;
    }
    Gui* gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    // The GUI lock covers building the image and is dropped before the wait below; held through
    // it, it would keep other users of the lock out for as long as the image is shown.
    gui_lock(gui);
    Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    const bool shown = image_set_source(image, path);
    gui_unlock(gui);
    if(!shown) {
        printf("Error! Unable to set '%s' as image source", path);
    } else {
        // The image lives as long as this loop: it ends on a broken pipe or an ETX character
        // (Ctrl+C), looked for every 50 ms, and the image is then freed.
        while(!cli_is_pipe_broken_or_is_etx_next_char(pipe))
            rova_delay_ms(ShowPollMs);
    }
    gui_lock(gui);
    image_free(image);
    gui_unlock(gui);
    rova_record_close(RECORD_GUI);
}

void brightness(RovaString* args) {
    auto* control = static_cast<BrightnessControl*>(rova_record_open(RECORD_BRIGHTNESS_CONTROL));
    const char* text = rova_string_get_cstr(args);
    int32_t value = 0;
    char* end = nullptr;
    if(strcmp(text, "auto") == 0) {
        // Base 0 lets a prefix choose the base, so 0x20 gives 32. The test of `end` refuses
        // trailing text: 12abc parses as 12 but stops at the 'a'.
        brightness_control_set_auto_brightness(control);
    } else if(strint_to_int32(text, &end, &value, 0) == StrintParseNoError && *end == '\0') {
        // Its low 8 bits, as the call takes them; the service clamps.
        brightness_control_set_manual_brightness(control, uint8_t(value));
    } else {
        printf("Error! Unable to parse '%s' as brightness value ", text);
    }
    rova_record_close(RECORD_BRIGHTNESS_CONTROL);
}

void gamma(RovaString* args) {
    GuiDisplayId display;
    if(!read_display(args, &display)) {
        print_usage();
        return;
    }
    if(display == GuiDisplayIdFront) {
        printf("Front display gamma setting is not implemented");
        return;
    }
    int max = 0;
    int gamma_x100 = 0;
    if(!args_read_int_and_trim(args, &max)) {
        printf("Error: missing maximum value");
        return;
    }
    // Checked before the gamma is read, so a bad maximum is reported even when the gamma is
    // missing too.
    if(max < 0 || max > GammaMaxLimit) {
        printf("Error: maximum value is out of range");
        return;
    }
    if(!args_read_int_and_trim(args, &gamma_x100)) {
        printf("Error: missing gamma value");
        return;
    }
    if(gamma_x100 <= 0) {
        printf("Error: gamma value is out of range");
        return;
    }
    // The gamma comes in hundredths because the arguments are read as integers: 220 means 2.2.
    const double g = gamma_x100 / 100.0;
    BackDisplayGammaTable table;
    printf("New gamma table: ");
    for(size_t i = 0; i < BACK_DISPLAY_GAMMA_TABLE_SIZE; i++) {
        // Counting from i + 1 makes the last entry exactly `max`, and rounding up keeps the first
        // from falling to 0 unless `max` is 0. With 15 entries, max 63 and gamma 2.2, entry 0 is
        // 0.16 rounded up to 1, and entry 7 is 15.8 rounded up to 16.
        table.data[i] = uint8_t(std::ceil(max * std::pow(double(i + 1) / BACK_DISPLAY_GAMMA_TABLE_SIZE, g)));
        printf("0x%02hhX, ", table.data[i]);
    }
    printf("\r\n");
    auto* back = static_cast<BackDisplaySrv*>(rova_record_open(RECORD_BACK_DISPLAY));
    back_display_set_gamma_table(back, &table);
    rova_record_close(RECORD_BACK_DISPLAY);
}

} // namespace

extern "C" void cli_command_display(PipeSide* pipe, RovaString* args, void* context) {
    (void)context;
    RovaString* action = rova_string_alloc();
    const bool has_action = args_read_string_and_trim(args, action);
    const std::string_view name = rova_string_get_cstr(action);
    GuiDisplayId display;
    // read_display runs only for "show" and takes the display word off `args`, which leaves the
    // path. An unknown display makes the condition false and falls through to the usage text.
    if(has_action && name == "show" && read_display(args, &display)) {
        show(pipe, display, rova_string_get_cstr(args));
    } else if(has_action && name == "brightness") {
        brightness(args);
    } else if(has_action && name == "gamma") {
        gamma(args);
    } else {
        print_usage();
    }
    rova_string_free(action);
}
