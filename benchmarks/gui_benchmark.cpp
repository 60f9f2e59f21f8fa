// Frames per second from a widget change under the GUI lock, through the
// GUI's 8 ms tick, LVGL's render and the front display service's LED
// driver, to the pixels the simulated LED chain lights. Each iteration
// flips a full-screen widget between black and white and waits until the
// decoded panel shows it; the counter "fps" is iterations per second (at
// most 125, the tick's rate).
#include "gui/gui.h"
#include "sysctl/sysctl.h"
#include "gui/widget.h"

#include "back_display/back_display.h"
#include "font_registry/font_registry.h"
#include "front_display/front_display.h"
#include "chips/led_chain_model.h"
#include "power/testing/power_stand_in.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_gpio.h"
#include "storage_api/storage_api.h"

#include "card_image/testing/slot_card.h"
#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

// The back display is not measured: its frames are dropped here.
extern "C" void back_display_draw(BackDisplaySrv*, const uint8_t* data) {
    rova_check(data);
}
extern "C" uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}
extern "C" uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

namespace {

Gui* gui;
Widget* panel_widget;

bool panel_lit(bool white) {
    const LedChainPixel pixel = led_chain_model_panel()[0];
    return white ? pixel[0] > 0 : pixel[0] == 0;
}

void BM_GuiTickToLedPanel(benchmark::State& state) {
    bool white = false;
    for(auto _ : state) {
        white = !white;
        gui_lock(gui);
        widget_set_background_color(panel_widget,
                                    Color{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = uint8_t(white ? 0xFF : 0)});
        gui_unlock(gui);
        while(!panel_lit(white))
            rova_delay_tick(1);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GuiTickToLedPanel)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void setup() {
    rova_hal_bus_init_early();
    rova_hal_dma_init_early();
    rova_hal_resources_init_early();

    // The front display's one question (a battery is there) and the event
    // pubsub the storage service subscribes to.
    power_test::power_stand_in();

    // One card directory, emptied at each run.
    const std::string card_root = (std::filesystem::temp_directory_path() / "ovrelta-gui-bench").string();
    std::error_code ignored;
    std::filesystem::remove_all(card_root, ignored);
    std::filesystem::create_directories(card_root);
    std::string card_error;
    if(!card_image::slot_new_card(card_root + "/card.img", 0x80000, 0x100000, card_error)) rova_crash("no card");
    rova_thread_start(rova_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr));
    rova_record_open(RECORD_STORAGE);
    font_registry_startup();

    static int back_placeholder;
    rova_record_create(RECORD_BACK_DISPLAY, &back_placeholder);
    rova_record_create(RECORD_INPUT_EVENTS, rova_pubsub_alloc());
    rova_thread_start(rova_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr));
    FrontDisplaySrv* front = static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
    front_display_set_brightness(front, {100});
    // The GUI reads its overlay switch at start.
    sysctl_on_system_start();
    rova_thread_start(rova_thread_alloc_ex("Gui", 8192, gui_srv, nullptr));
    gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));

    gui_lock(gui);
    panel_widget = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    widget_set_size(panel_widget, 72, 16);
    gui_unlock(gui);
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, setup);
}
