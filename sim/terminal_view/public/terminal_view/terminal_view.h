// The device in the terminal: the front LED panel and the back OLED drawn
// with ANSI true colour, two pixels a character cell (the upper one as the
// foreground of "▀", the lower one as its background); the terminal's keys
// as the buttons, the encoder and the switch; PNG snapshots of both panels.
// Only the board knows about it: the firmware runs the same watched or not.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace board {

constexpr int PanelFrontWidth = 72;
constexpr int PanelFrontHeight = 16;
constexpr int PanelBackWidth = 160;
constexpr int PanelBackHeight = 80;

// What the two panels show, as someone in front of the device sees it.
struct PanelFrames {
    std::array<uint8_t, PanelFrontWidth * PanelFrontHeight * 3> front{}; // RGB, row by row
    std::array<uint8_t, PanelBackWidth * PanelBackHeight> back{};        // grey 0..255
    bool operator==(const PanelFrames&) const = default;
};

// What the eye sees of one OLED pixel, as a gamma-encoded grey 0..255: the
// controller drives a 4-bit `level` (0 off) for the pulse width its grey
// table gives that level (relative to the table's top entry; a table never
// set counts as linear), at a current set by `contrast` (0..255).
uint8_t panel_back_grey(uint8_t level, uint8_t contrast, const std::array<uint8_t, 15>& table);

enum class ViewButton : uint8_t { Ok = 0, Back = 1, Start = 2 };

// One request made with the keyboard.
struct ViewAction {
    enum class Kind : uint8_t { Button, Encoder, Switch, Snapshot, Quit };
    Kind kind;
    ViewButton button = ViewButton::Ok;
    bool long_press = false;
    int value = 0; // encoder steps, or the switch position 0..4
    bool operator==(const ViewAction&) const = default;
};

// What the status lights show, beside the panels.
struct ViewStatusLights {
    std::string effect; // the preset's name
    uint8_t r = 0, g = 0, b = 0;
    int brightness = 100; // percent
    bool operator==(const ViewStatusLights&) const = default;
};

// The status-lights line at `row`, right of the "front" label: a swatch of
// the colour, the effect and the brightness.
std::string terminal_view_render_status_lights(const ViewStatusLights& lights, int row);

// Terminal bytes to actions:
//   o or Enter: OK        b or Backspace: Back     s or space: Start
//   O, B, S: the same buttons held for a long press
//   arrow up or right: encoder +1         arrow down or left: encoder -1
//   1 to 5: switch positions (timer, status, off, apps, settings)
//   p: snapshot of both panels            Ctrl-C or q: leave
// An escape sequence split across reads is completed by the next one.
class ViewKeyDecoder {
  public:
    std::vector<ViewAction> feed(std::string_view bytes);

  private:
    std::string pending_;
};

// The text that draws the panels from row `top_row` (1-based) down, the
// back panel at full size (`back_scale` 1), halved (2, each cell the mean
// of a 2 x 2 block) or left out (0); the key help cut to `columns`.
std::string terminal_view_render(const PanelFrames& frames, int top_row, int back_scale, int columns = 1000);
// How many terminal rows the drawing takes.
int terminal_view_rows(int back_scale);

// One terminal cell of the picture: a "▀" in the upper pixel's colour over
// the lower pixel's.
struct ViewCell {
    std::array<uint8_t, 3> upper{}, lower{};
    bool operator==(const ViewCell&) const = default;
};
using ViewCellRow = std::vector<ViewCell>;
// The picture's rows of cells: the front panel's, then the back panel's at
// `back_scale` (none for 0).
std::vector<ViewCellRow> terminal_view_cells(const PanelFrames& frames, int back_scale);
// The text that turns the picture drawn from `before` into `now`, drawn
// from row `top_row` down as terminal_view_render draws it: only the cells
// that differ, each colour given where it changes. An empty `before` (or
// one of another shape) draws every cell.
std::string terminal_view_render_changes(const std::vector<ViewCellRow>& before, const std::vector<ViewCellRow>& now,
                                         int top_row);

// How the panels fit a terminal of `columns` x `rows`, leaving a few rows
// for the log below: the back panel full size, halved, or left out; when
// not even the front panel fits, only a one-line note is drawn.
struct ViewLayout {
    bool panels = true; // false: the note alone
    int back_scale = 1; // 1 full, 2 halved, 0 front panel only
    int rows = 0;       // rows the drawing takes
    bool operator==(const ViewLayout&) const = default;
};
ViewLayout terminal_view_layout(int columns, int rows);
// The note of a terminal too small for even the front panel.
std::string terminal_view_render_note(int columns);
// The text that gives the top `view_rows` rows of a terminal of
// `screen_rows` to the picture and the rest to the log. With the cursor's
// row known (1-based; 0 when the terminal did not say), the lines above it
// move down into the log's rows, as many as fit, so that what was printed
// before the device started stays readable; otherwise the screen is
// cleared.
std::string terminal_view_setup_text(int view_rows, int screen_rows, int cursor_row);
// The text that leaves the screen to the shell: the whole screen scrolls
// again, colours reset, the cursor shown, on a new line below the picture
// (the log's last line, kept where it was).
std::string terminal_view_restore_text();

// Writes "front-N.png" and "back-N.png" into `dir` (created when missing),
// N one more than the highest already there; the paths written, or nothing
// with the reason in `error`.
std::vector<std::string> panel_snapshot_write(const PanelFrames& frames, const std::string& dir, std::string& error);

struct TerminalViewHooks {
    std::function<PanelFrames()> frames;
    std::function<void(ViewButton button, bool pressed)> button;
    std::function<void(int steps)> encoder;
    std::function<void(int position)> switch_to;
    // The status lights now (not drawn when unset).
    std::function<ViewStatusLights()> status_lights;
    // Makes a snapshot; the line to show about it.
    std::function<std::string()> snapshot;
    // Leaves the simulator (after the terminal is restored).
    std::function<void()> quit;
};

class TerminalView {
  public:
    // Takes over the terminal when standard input and output are both one;
    // nothing otherwise.
    static std::unique_ptr<TerminalView> start(TerminalViewHooks hooks);
    ~TerminalView();

    // Bytes of the log console, written below the view. Any thread.
    void console_write(const uint8_t* data, size_t size);
    // Gives the terminal back as it was (also before the process ends
    // without unwinding). Idempotent; async-signal unsafe parts are avoided.
    void restore();

    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

  private:
    TerminalView(TerminalViewHooks hooks, ViewLayout layout, int columns, int rows);
    void run();
    // Draws the frame anew for the terminal's size when it changed.
    bool follow_resize();
    std::string screen_setup(int cursor_row) const;
    void handle(const ViewAction& action);
    void write_locked(std::string_view text);

    TerminalViewHooks hooks_;
    // Owned by the view's thread after start.
    ViewLayout layout_;
    int columns_;
    int screen_rows_;
    std::mutex mutex_;
    bool restored_ = false;
    bool stopping_ = false;
    int wake_fds_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace board
