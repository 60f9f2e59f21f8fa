// The simulator front end.
#include "board/simulator.h"

#include "state/host_state.h"
#include "terminal_view/terminal_view.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_input.h"
#include "coprocessor/coprocessor_status_lights.h"
#include "chips/host_chips.h"
#include "chips/led_chain_model.h"
#include "peripherals/host_power.h"
#include "peripherals/host_serial.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace board {

namespace {

// Stays empty when headless or when no terminal view could start, so code that can run in those
// cases tests it first.
std::unique_ptr<TerminalView> view;

// Serves the view's own snapshot hook with a plain text line, where snapshot_command answers in
// the control socket's reply form. An empty path list is the sign of failure; otherwise both
// panels' paths are read.
std::string snapshot(const std::string& dir) {
    std::string error;
    const auto paths = panel_snapshot_write(simulator_panel_frames(), dir, error);
    if(paths.empty()) return "snapshot failed: " + error;
    return "snapshot: " + paths[0] + " " + paths[1];
}

// A ".." component anywhere in a relative path.
bool escapes(std::string_view path) {
    // Compares whole components, so "a..b" passes while "a/.." is caught: "a" ends at 1, then the
    // part from 2 to 4 is "..".
    size_t start = 0;
    // The bound includes size() itself; an empty path gives one empty component, moves start to 1
    // and ends the loop.
    while(start <= path.size()) {
        size_t end = path.find('/', start);
        if(end == std::string_view::npos) end = path.size();
        if(path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::string snapshot_command(std::span<const std::string_view> args, void*) {
    if(args.size() > 1) return control_reply_error("usage: snapshot [DIR]");
    std::string error;
    // A relative DIR is inside the state directory, like the default, and
    // stays there: no ".." may lead it out.
    if(!args.empty() && !args[0].starts_with('/') && escapes(args[0]))
        return control_reply_error("DIR must stay inside the state directory");
    // An absolute DIR is used as given. A relative one is copied into a string first, because
    // host_state_path wants a terminated C string and a string_view does not promise one.
    const std::string dir = args.empty()               ? host_state_path("snapshots")
                            : args[0].starts_with('/') ? std::string(args[0])
                                                       : host_state_path(std::string(args[0]).c_str());
    const auto paths = panel_snapshot_write(simulator_panel_frames(), dir, error);
    if(paths.empty()) return control_reply_error(error);
    return control_reply_ok(paths[0] + " " + paths[1]);
}

std::string frame_command(std::span<const std::string_view> args, void*) {
    if(args.size() != 1 || (args[0] != "front" && args[0] != "back"))
        return control_reply_error("usage: frame front|back");
    const PanelFrames frames = simulator_panel_frames();
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Two digits a byte, high half first, with no separators: 0x3f becomes "3f". The generic
    // lambda serves both panels, whatever their container types.
    auto add = [&](auto begin, auto end) {
        for(auto it = begin; it != end; ++it) {
            hex += digits[*it >> 4];
            hex += digits[*it & 15];
        }
    };
    if(args[0] == "front")
        add(frames.front.begin(), frames.front.end());
    else
        add(frames.back.begin(), frames.back.end());
    return control_reply_ok(hex);
}

// Needs no null test, because simulator_start registers it only after the view exists.
void console_to_view(const uint8_t* data, size_t size, void*) {
    view->console_write(data, size);
}

void restore_terminal() {
    if(view) view->restore();
}

} // namespace

PanelFrames simulator_panel_frames() {
    // A panel whose output is off is skipped below and stays as PanelFrames constructs it.
    PanelFrames frames;
    if(led_chain_model_status().output_enabled) {
        // The chips' grey words are light; an eye (and a PNG) wants the
        // gamma-encoded level back.
        const LedChainPanel panel = led_chain_model_panel();
        for(size_t i = 0; i < panel.size(); i++)
            for(size_t c = 0; c < 3; c++) {
                // The model's channel order is the reverse of the frame's, hence 2 - c. A word of
                // 32768 is about 0.5 of full light and encodes to 186, not 128.
                const double light = panel[i][2 - c] / 65535.0;
                frames.front[i * 3 + c] = uint8_t(std::lround(255.0 * std::pow(light, 1.0 / 2.2)));
            }
    }
    Ssd1320Model& oled = host_chips_ssd1320();
    if(oled.lit()) {
        // The panel's light follows the controller's grey table and
        // contrast current.
        const uint8_t contrast = oled.contrast();
        const std::array<uint8_t, 15> table = oled.grayscale();
        std::array<uint8_t, 16> grey{};
        // All sixteen levels are worked out once per frame, so that the pixel loop only looks them
        // up; its mask keeps the index inside the table.
        for(uint8_t level = 0; level < 16; level++)
            grey[level] = panel_back_grey(level, contrast, table);
        for(int y = 0; y < PanelBackHeight; y++)
            for(int x = 0; x < PanelBackWidth; x++)
                frames.back[y * PanelBackWidth + x] = grey[oled.pixel(x, y) & 15];
    }
    return frames;
}

void simulator_start(bool headless, bool console_to_file, Coprocessor* coprocessor) {
    if(headless) return;
    TerminalViewHooks hooks;
    hooks.frames = simulator_panel_frames;
    // Without a co-processor in this process the input and status light hooks stay unset. The
    // lambdas keep the bare pointer, so the co-processor must outlive the view.
    if(coprocessor) {
        hooks.button = [coprocessor](ViewButton button, bool pressed) {
            coprocessor_input_send(
                *coprocessor,
                coprocessor_input_button_record(CoprocessorButton(button), pressed ? CoprocessorButtonAction::Press
                                                                                   : CoprocessorButtonAction::Release));
        };
        hooks.encoder = [coprocessor](int steps) {
            coprocessor_input_send(*coprocessor, coprocessor_input_encoder_record(int16_t(steps)));
        };
        hooks.switch_to = [coprocessor](int position) {
            coprocessor_input_send(*coprocessor, coprocessor_input_switch_record(CoprocessorSwitchPosition(position)));
        };
        hooks.status_lights = [coprocessor] {
            CoprocessorStatusLights lights = coprocessor_status_lights(*coprocessor);
            if(lights.preset == 0) lights.r = lights.g = lights.b = 0; // off shows dark
            return ViewStatusLights{coprocessor_status_lights_preset_name(lights.preset), lights.r, lights.g, lights.b,
                                    lights.brightness};
        };
    }
    hooks.snapshot = [] { return snapshot(host_state_path("snapshots")); };
    // Leaving the simulator is taking the battery out.
    hooks.quit = [] { host_power_end(0); };
    // Everything after this depends on a running view: when none starts, the end hook and the
    // console's sink are left untouched and the log goes on where it went.
    view = TerminalView::start(std::move(hooks));
    if(!view) return;
    host_power_set_end_hook(restore_terminal);
    // The last serial port is the log console. Its sink calls into the view, so it must not be set
    // before the view is stored.
    if(!console_to_file) host_serial_set_sink(HostSerialPortCount - 1, console_to_view, nullptr);
}

void simulator_commands_add(ControlSocket& socket) {
    // Static, so the rows stay valid after this function returns, however long the socket refers
    // to them.
    static constexpr ControlCommand rows[] = {{"snapshot", snapshot_command}, {"frame", frame_command}};
    socket.add(rows, nullptr);
}

} // namespace board
