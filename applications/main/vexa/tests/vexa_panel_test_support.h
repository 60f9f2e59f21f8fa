// The timer app's widgets as the panels show them: the GUI service with
// both display services on their chip models (the front LED chain decoded
// back into pixels, the back display controller's memory), a storage
// service on a test card holding the factory contents the widgets name,
// and the lit area of each panel.
//
// The services and their records exist once per process, so each test of
// a binary that uses this runs in a process of its own (as ctest runs
// them).
#pragma once

#include "back_display/back_display.h"
#include "font_registry/font_registry.h"
#include "front_display/testing/front_display_test_support.h"
#include "gui/gui.h"
#include "chips/host_chips.h"
#include "input/input.h"
#include "chips/led_chain_model.h"
#include "rova_hal/rova_hal_spi.h"
#include "storage/testing/storage_test_support.h"
#include "sysctl/sysctl.h"
#include "rova/testing/test_support.h"
#include "gui/widget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

namespace vexa_panel_test {

// The smallest rectangle holding every lit pixel; empty when none is.
struct Box {
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    bool empty() const {
        return x2 < x1;
    }
    int width() const {
        return empty() ? 0 : x2 - x1 + 1;
    }
    int height() const {
        return empty() ? 0 : y2 - y1 + 1;
    }
    bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Box& box) {
    if(box.empty()) return out << "(nothing lit)";
    return out << "(" << box.x1 << ", " << box.y1 << ") .. (" << box.x2 << ", " << box.y2 << ")";
}

// One panel read at one moment: lit(x, y).
struct Panel {
    int width = 0, height = 0;
    std::vector<uint16_t> level; // the brightest channel of each pixel

    bool lit(int x, int y) const {
        return level[size_t(y) * width + x] > 0;
    }
    Box box() const {
        Box box{width, height, -1, -1};
        for(int y = 0; y < height; y++)
            for(int x = 0; x < width; x++)
                if(lit(x, y)) {
                    box.x1 = std::min(box.x1, x);
                    box.y1 = std::min(box.y1, y);
                    box.x2 = std::max(box.x2, x);
                    box.y2 = std::max(box.y2, y);
                }
        return box.x2 < 0 ? Box{} : box;
    }
    // The lit pixels as text, for failure messages.
    std::string picture(const Box& area) const {
        std::string text;
        for(int y = area.y1; y <= area.y2; y++) {
            text += "\n";
            for(int x = area.x1; x <= area.x2; x++)
                text += lit(x, y) ? '#' : '.';
        }
        return text;
    }
    bool column_dark(int x, int y1, int y2) const {
        for(int y = y1; y <= y2; y++)
            if(lit(x, y)) return false;
        return true;
    }
};

inline Panel front_panel() {
    const LedChainPanel pixels = led_chain_model_panel();
    Panel panel{int(LedChainWidth), int(LedChainHeight), {}};
    for(const LedChainPixel& p : pixels)
        panel.level.push_back(std::max({p[0], p[1], p[2]}));
    return panel;
}

inline Panel back_panel() {
    Ssd1320Model& chip = host_chips_ssd1320();
    Panel panel{int(BACK_DISPLAY_WIDTH), int(BACK_DISPLAY_HEIGHT), {}};
    for(int y = 0; y < panel.height; y++)
        for(int x = 0; x < panel.width; x++)
            panel.level.push_back(chip.pixel(x, y));
    return panel;
}

inline Panel panel_of(GuiDisplayId display) {
    return display == GuiDisplayIdFront ? front_panel() : back_panel();
}

class PanelTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool started = false;
        if(started) return;
        started = true;
        static front_display_test::FakePower power;
        FrontDisplaySrv* front = front_display_test::start_service(power);
        rova_hal_spi_config_init_early();
        static auto* storage = new storage_test::StorageService();
        storage_ = storage->storage();
        for(const char* tree : {"shared/fonts", "shared/animations", "shared/images", "vexa"})
            copy_factory(tree);
        font_registry_startup();
        rova_thread_start(rova_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr));
        rova_record_open(RECORD_BACK_DISPLAY);
        front_display_set_brightness(front, {100});
        rova_record_create(RECORD_INPUT_EVENTS, rova_pubsub_alloc());
        // The GUI reads its overlay switch at start.
        sysctl_on_system_start();
        rova_thread_start(rova_thread_alloc_ex("Gui", 8192, gui_srv, nullptr));
        gui_ = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    }

    static void copy_factory(const std::string& subtree) {
        const std::filesystem::path root = std::string(FACTORY_DIR "/ext/apps_assets/") + subtree;
        ASSERT_TRUE(std::filesystem::exists(root)) << root;
        for(const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if(!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const std::string path =
                "/ext/apps_assets/" + subtree + "/" + std::filesystem::relative(entry.path(), root).string();
            ASSERT_TRUE(storage_simply_mkpath(storage_, path.substr(0, path.rfind('/')).c_str()));
            ASSERT_TRUE(storage_simply_write_entire_file(storage_, path.c_str(), bytes.data(), bytes.size()));
        }
    }

    // Runs `build` under the GUI lock with the display's Main root.
    static void on_gui(GuiDisplayId display, const std::function<void(Widget* root)>& build) {
        gui_lock(gui_);
        build(gui_layer_get_root_widget(gui_get_layer(gui_, GuiLayerIdMain), display));
        gui_unlock(gui_);
    }

    // Waits until the panel satisfies `check` (the GUI's tick, the render
    // and the display service's hand-off come in their own time); the last
    // panel read.
    static Panel wait_panel(GuiDisplayId display, const std::function<bool(const Panel&)>& check,
                            uint32_t limit_ms = 5000) {
        Panel panel = panel_of(display);
        wait_for(
            [&] {
                panel = panel_of(display);
                return check(panel);
            },
            limit_ms);
        return panel;
    }
    static Panel wait_box(GuiDisplayId display, const Box& expected) {
        return wait_panel(display, [&](const Panel& p) { return p.box() == expected; });
    }

    static inline Gui* gui_ = nullptr;
    static inline Storage* storage_ = nullptr;
};

inline const char* name_of(GuiDisplayId display) {
    return display == GuiDisplayIdFront ? "front" : "back";
}

} // namespace vexa_panel_test
