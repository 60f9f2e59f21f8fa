// The device in the terminal.
#include "terminal_view/terminal_view.h"

#include <lodepng.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the firmware to see a Short, and a Long with one Repeat.
constexpr auto ShortHold = std::chrono::milliseconds(60);
constexpr auto LongHold = std::chrono::milliseconds(600);
// About 30 frames a second at most. run() counts it from the start of the pass that drew, so a
// slow drawing lowers the rate instead of piling up late frames.
constexpr auto FramePeriod = std::chrono::milliseconds(33);

// start() turns ISIG off, so Ctrl-C arrives as this byte instead of raising a signal, and
// plain_key has to turn it into Quit.
constexpr char CtrlC = 0x03;
constexpr char Escape = 0x1b;

ViewAction button(ViewButton which, bool long_press) {
    return {ViewAction::Kind::Button, which, long_press, 0};
}

ViewAction encoder(int steps) {
    return {ViewAction::Kind::Encoder, ViewButton::Ok, false, steps};
}

// The action of one plain key; nothing for a key without one.
std::optional<ViewAction> plain_key(char key) {
    switch(key) {
    case 'o':
    // Enter arrives as CR because start() clears ICRNL; LF is taken as well.
    case '\r':
    case '\n':
        return button(ViewButton::Ok, false);
    case 'O':
        return button(ViewButton::Ok, true);
    case 'b':
    // Terminals differ in what Backspace sends, DEL (0x7f) or BS (0x08), so both count.
    case 0x7f:
    case 0x08:
        return button(ViewButton::Back, false);
    case 'B':
        return button(ViewButton::Back, true);
    case 's':
    case ' ':
        return button(ViewButton::Start, false);
    case 'S':
        return button(ViewButton::Start, true);
    case 'p':
        return ViewAction{ViewAction::Kind::Snapshot};
    case 'q':
    case CtrlC:
        return ViewAction{ViewAction::Kind::Quit};
    default:
        break;
    }
    // The digit less '1' is the position: '1' gives 0 and '5' gives 4.
    if(key >= '1' && key <= '5') return ViewAction{ViewAction::Kind::Switch, ViewButton::Ok, false, key - '1'};
    return std::nullopt;
}

// `layer` is the SGR selector, "38" for the foreground and "48" for the background, so "38" with
// 255, 0, 16 becomes ESC[38;2;255;0;16m.
void append_colour(std::string& out, const char* layer, int r, int g, int b) {
    out += "\x1b[";
    out += layer;
    out += ";2;" + std::to_string(r) + ';' + std::to_string(g) + ';' + std::to_string(b) + 'm';
}

// Row and column count from 1, as the terminal does; callers with 0-based cell indices add the 1
// themselves.
void move_to(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

// The cells of a run, each colour written only where it differs from the
// cell before it in the run.
void append_cells(std::string& out, const ViewCellRow& cells, size_t from, size_t to) {
    for(size_t x = from; x < to; x++) {
        const ViewCell& cell = cells[x];
        // The first cell of a run gives both colours, since what the terminal has set from earlier
        // output is not known here. The `x == from` test also keeps cells[x - 1] from being read
        // at index 0.
        if(x == from || cell.upper != cells[x - 1].upper)
            append_colour(out, "38", cell.upper[0], cell.upper[1], cell.upper[2]);
        if(x == from || cell.lower != cells[x - 1].lower)
            append_colour(out, "48", cell.lower[0], cell.lower[1], cell.lower[2]);
        out += "\xe2\x96\x80";
    }
}

// Erases the whole row, so anything sharing it, such as the status lights, has to be drawn
// afterwards. Attributes are reset before the erase because many terminals fill erased cells with
// the current background.
void append_label(std::string& out, int row, std::string_view text) {
    move_to(out, row, 1);
    out += "\x1b[0m\x1b[2K";
    out += text;
}

std::array<uint8_t, 3> front_pixel(const PanelFrames& frames, int x, int y) {
    const uint8_t* p = &frames.front[(y * PanelFrontWidth + x) * 3];
    return {p[0], p[1], p[2]};
}

// The mean of a `scale` x `scale` block, rounded down: 10, 10, 10, 13 sum to 43 and give 10. x and
// y count in scaled pixels and must stay below the panel's size divided by `scale`, which must not
// be 0.
std::array<uint8_t, 3> back_pixel(const PanelFrames& frames, int x, int y, int scale) {
    int sum = 0;
    for(int dy = 0; dy < scale; dy++)
        for(int dx = 0; dx < scale; dx++)
            sum += frames.back[(y * scale + dy) * PanelBackWidth + x * scale + dx];
    const auto grey = uint8_t(sum / (scale * scale));
    return {grey, grey, grey};
}

// The terminal row of cell row `index`: the front's rows follow its label,
// the back's follow the back label.
int cell_row_position(size_t index, int top_row) {
    // Two pixel rows share a cell, so the front has 8 cell rows. With `top_row` 1, index 7 lands
    // on row 9 and index 8 on row 11; row 10 between them is the back label's.
    constexpr size_t FrontRows = PanelFrontHeight / 2;
    return top_row + 1 + int(index) + (index < FrontRows ? 0 : 1);
}

constexpr const char* HelpLine = "o/O ok  b/B back  s/S start (capital: long)  arrows encoder  1-5 switch  "
                                 "p snapshot  q quit";

// Both prefixes share one count, so a new pair gets the same number even when one half of an older
// pair was deleted: front-3.png beside back-5.png gives 6. A directory without snapshots gives 1.
int snapshot_number(const std::filesystem::path& dir) {
    int highest = 0;
    std::error_code ec;
    for(const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        for(const char* prefix : {"front-", "back-"}) {
            const size_t length = strlen(prefix);
            // The length test asks for at least one character between prefix and ".png". atoi
            // stops at the dot and yields 0 for a name without digits, which leaves `highest`
            // alone.
            if(name.rfind(prefix, 0) == 0 && name.size() > length + 4 && name.ends_with(".png"))
                highest = std::max(highest, atoi(name.c_str() + length));
        }
    }
    return highest + 1;
}

// The settings from before start() changed them, put back by restore(). There is one copy for the
// process, so a second start() while a view runs would save the raw settings over it.
termios saved_termios;
bool termios_saved = false;

// The cursor's row (1-based) as the terminal reports it, 0 when it does not
// answer within a moment. Keys typed meanwhile are lost.
int query_cursor_row() {
    // Asks for the cursor position, answered as ESC [ row ; column R. Raw mode must already be on:
    // otherwise the answer would be echoed and held back until a newline.
    if(write(STDOUT_FILENO, "\x1b[6n", 4) != 4) return 0;
    std::string reply;
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    // The 200 ms cover the whole reply, not each byte. Reading byte by byte stops right at the
    // 'R', so keys typed after the answer stay queued for run().
    while(reply.size() < 32 && (reply.empty() || reply.back() != 'R')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        char ch = 0;
        if(left <= 0 || poll(&fd, 1, int(left)) <= 0 || read(STDIN_FILENO, &ch, 1) != 1) break;
        reply += ch;
    }
    // The last ESC [ is searched for because typed keys may stand before the reply.
    const size_t start = reply.rfind("\x1b[");
    int row = 0, column = 0;
    if(start == std::string::npos || sscanf(reply.c_str() + start, "\x1b[%d;%dR", &row, &column) != 2) return 0;
    return row;
}

} // namespace

uint8_t panel_back_grey(uint8_t level, uint8_t contrast, const std::array<uint8_t, 15>& table) {
    // Level 0 has to leave here: the table starts at level 1, so table[level - 1] would read
    // before it.
    if(level == 0) return 0;
    level = std::min<uint8_t>(level, 15);
    // Testing the top entry also avoids a division by zero. With an unset table, level 8 at
    // contrast 255 gives a width of 8/15 = 0.533 and light of the same value, which encodes to
    // grey 192.
    const double width = table[14] ? double(table[level - 1]) / table[14] : level / 15.0;
    // The clamp covers a table whose entry exceeds its top one and keeps the result within 255.
    // The + 1 makes contrast 255 full light and leaves a lit pixel 1/256 of its width's light at
    // contrast 0.
    const double light = std::clamp(width, 0.0, 1.0) * (contrast + 1) / 256.0;
    // Light is linear in pulse width and current; a screen (and a PNG)
    // shows gamma-encoded levels, as the front panel's are.
    return uint8_t(std::lround(255.0 * std::pow(light, 1.0 / 2.2)));
}

// Consumes what is complete and keeps an unfinished escape sequence in pending_: ESC alone returns
// nothing, and a following "[A" then returns one encoder step of -1.
std::vector<ViewAction> ViewKeyDecoder::feed(std::string_view bytes) {
    std::vector<ViewAction> actions;
    pending_.append(bytes);
    size_t i = 0;
    while(i < pending_.size()) {
        const char key = pending_[i];
        if(key != Escape) {
            if(auto action = plain_key(key)) actions.push_back(*action);
            i++;
            continue;
        }
        // ESC [ A..D (or ESC O A..D in application cursor mode): the arrows.
        if(i + 1 >= pending_.size()) break;
        // Only the ESC is dropped; the byte after it is read as a plain key, so ESC followed by
        // 'q' still quits.
        if(pending_[i + 1] != '[' && pending_[i + 1] != 'O') {
            i++;
            continue;
        }
        if(i + 2 >= pending_.size()) break;
        // A turn of the encoder forward moves a list's highlight to the
        // entry below and a value up: Down and Right turn it forward, Up and
        // Left back, so the highlight goes where the arrow points.
        switch(pending_[i + 2]) {
        case 'B':
        case 'C':
            actions.push_back(encoder(1));
            break;
        case 'A':
        case 'D':
            actions.push_back(encoder(-1));
            break;
        default:
            break;
        }
        // Longer sequences (function keys) are skipped to their final byte.
        size_t end = i + 2;
        // Bytes 0x40 to 0x7e end a sequence. ESC [ 1 5 ~ is skipped up to the '~', and ESC [ 1 ; 5
        // A counts as no arrow because the switch above saw the '1'.
        while(end < pending_.size() && !(pending_[end] >= 0x40 && pending_[end] <= 0x7e))
            end++;
        // An arrow's letter is itself a final byte, so this break never follows a pushed action
        // and the next call cannot report the same arrow twice.
        if(end >= pending_.size()) break;
        i = end + 1;
    }
    pending_.erase(0, i);
    return actions;
}

// Front label, 8 front rows, the back label with its rows, and the help line: 51 rows at full
// size, 31 halved, 10 with the front alone.
int terminal_view_rows(int back_scale) {
    const int back = back_scale ? 1 + PanelBackHeight / (2 * back_scale) : 0;
    return 1 + PanelFrontHeight / 2 + back + 1;
}

ViewLayout terminal_view_layout(int columns, int rows) {
    // Log rows kept below the picture: a few at full size, at least one
    // otherwise, so the log never scrolls over the panels.
    struct Fit {
        int back_scale;
        int width;
        int log_rows;
    };
    // Tried from the largest down, so the first fit wins. The needs come to 160 x 58, 80 x 34 and
    // 72 x 13, counting the blank row screen_setup() keeps below the picture; an 80 x 24 terminal
    // therefore gets the front panel only.
    static constexpr Fit fits[] = {
        {1, PanelBackWidth, 6},
        {2, PanelBackWidth / 2, 2},
        {0, PanelFrontWidth, 2},
    };
    for(const Fit& fit : fits)
        if(columns >= fit.width && rows >= terminal_view_rows(fit.back_scale) + 1 + fit.log_rows)
            return {true, fit.back_scale, terminal_view_rows(fit.back_scale)};
    return {false, 0, 1};
}

std::string terminal_view_render_note(int columns) {
    std::string out;
    std::string note = "terminal too small for the panels (needs " + std::to_string(PanelFrontWidth) + " x " +
                       std::to_string(terminal_view_rows(0) + 3) + "); keys still work";
    // The note is plain ASCII, so its bytes equal its columns and it can be cut anywhere.
    if(int(note.size()) > columns) note.resize(size_t(std::max(columns, 0)));
    append_label(out, 1, note);
    return out;
}

std::string terminal_view_setup_text(int view_rows, int screen_rows, int cursor_row) {
    // Hides the cursor and lifts any scroll region, so that the scrolling and clearing below act
    // on the whole screen.
    std::string out = "\x1b[?25l\x1b[r";
    // Rows for the lines kept, one left for the cursor's.
    const int room = screen_rows - view_rows - 1;
    if(cursor_row < 1 || cursor_row > screen_rows || room < 1) {
        out += "\x1b[2J";
    } else {
        // The cursor's own line is not counted. With 50 rows, a view of 11 and the cursor on row
        // 45, `room` is 38 and 44 lines stand above: 6 scroll off the top, 38 move down to rows 12
        // to 49, and the cursor ends on row 50.
        int kept = cursor_row - 1;
        if(kept > room) {
            // Up into the scrollback first, from the bottom row.
            move_to(out, screen_rows, 1);
            out += std::string(size_t(kept - room), '\n');
            kept = room;
        }
        // The kept lines down below the picture's rows, which are left blank.
        if(kept > 0) out += "\x1b[" + std::to_string(view_rows) + 'T';
        if(kept == 0) out += "\x1b[2J";
        // Limits scrolling to the log's rows so its output cannot push the picture away. It must
        // follow the scroll above, which needs the full screen, and precede the move, because
        // setting the region sends the cursor home.
        out += "\x1b[" + std::to_string(view_rows + 1) + ';' + std::to_string(screen_rows) + 'r';
        move_to(out, view_rows + kept + 1, 1);
        return out;
    }
    if(screen_rows > view_rows)
        out += "\x1b[" + std::to_string(view_rows + 1) + ';' + std::to_string(screen_rows) + 'r';
    move_to(out, view_rows + 1, 1);
    return out;
}

// ESC and the digit stand in separate literals because a hex escape takes every hex digit that
// follows: "\x1b7" would be one oversized character.
std::string terminal_view_restore_text() {
    // Resetting the scroll region moves the cursor home: save and restore it
    // around that, so it stays on the log's line below the picture.
    return "\x1b"
           "7\x1b[r\x1b"
           "8\x1b[0m\x1b[?25h\r\n";
}

// The order, 8 front rows and then the back's, is what cell_row_position() counts on. The back
// adds 40 rows of 160 cells at full size or 20 rows of 80 halved; testing for 0 also guards the
// divisions by `back_scale`.
std::vector<ViewCellRow> terminal_view_cells(const PanelFrames& frames, int back_scale) {
    std::vector<ViewCellRow> rows;
    for(int y = 0; y < PanelFrontHeight; y += 2) {
        ViewCellRow& row = rows.emplace_back(PanelFrontWidth);
        for(int x = 0; x < PanelFrontWidth; x++)
            row[size_t(x)] = {front_pixel(frames, x, y), front_pixel(frames, x, y + 1)};
    }
    if(back_scale) {
        const int width = PanelBackWidth / back_scale, height = PanelBackHeight / back_scale;
        for(int y = 0; y < height; y += 2) {
            ViewCellRow& row = rows.emplace_back(size_t(width));
            for(int x = 0; x < width; x++)
                row[size_t(x)] = {back_pixel(frames, x, y, back_scale), back_pixel(frames, x, y + 1, back_scale)};
        }
    }
    return rows;
}

std::string terminal_view_render_changes(const std::vector<ViewCellRow>& before, const std::vector<ViewCellRow>& now,
                                         int top_row) {
    // A few unchanged cells are cheaper to draw again than a move past them.
    constexpr size_t Gap = 4;
    std::string out;
    for(size_t r = 0; r < now.size(); r++) {
        const ViewCellRow& cells = now[r];
        // A row that is missing from `before` or has another length has nothing to compare with,
        // and all its cells count as changed.
        const ViewCellRow* old = r < before.size() && before[r].size() == cells.size() ? &before[r] : nullptr;
        size_t x = 0;
        while(x < cells.size()) {
            if(old && (*old)[x] == cells[x]) {
                x++;
                continue;
            }
            // `end` stays one past the last changed cell, so unchanged cells at the tail are not
            // drawn. Changes at 10 and 14 have three equal cells between them and become one run,
            // 10 to 14; changes at 10 and 15 have four and become two.
            size_t end = x + 1, unchanged = 0;
            for(size_t next = end; next < cells.size() && unchanged < Gap; next++) {
                if(old && (*old)[next] == cells[next]) {
                    unchanged++;
                } else {
                    unchanged = 0;
                    end = next + 1;
                }
            }
            move_to(out, cell_row_position(r, top_row), int(x) + 1);
            append_cells(out, cells, x, end);
            x = end;
        }
    }
    // Keeps the last cell's colours from leaking into later text. An unchanged picture still
    // returns an empty string.
    if(!out.empty()) out += "\x1b[0m";
    return out;
}

std::string terminal_view_render(const PanelFrames& frames, int top_row, int back_scale, int columns) {
    std::string out;
    append_label(out, top_row, "front");
    // The back label sits one row above the first back cell row.
    if(back_scale) append_label(out, cell_row_position(PanelFrontHeight / 2, top_row) - 1, "back");
    out += terminal_view_render_changes({}, terminal_view_cells(frames, back_scale), top_row);
    // A line wider than the terminal would wrap and scroll the picture.
    std::string_view help = HelpLine;
    if(int(help.size()) > columns) help = help.substr(0, size_t(std::max(columns, 0)));
    append_label(out, top_row + terminal_view_rows(back_scale) - 1, help);
    return out;
}

std::string terminal_view_render_status_lights(const ViewStatusLights& lights, int row) {
    std::string out;
    move_to(out, row, 10);
    out += "\x1b[0mstatus lights ";
    append_colour(out, "48", lights.r, lights.g, lights.b);
    // The two spaces show the swatch through their background colour. Erasing to the line's end
    // removes the tail of a longer earlier text, as when 100% becomes 5%.
    out += "  \x1b[0m " + lights.effect + " " + std::to_string(lights.brightness) + "%\x1b[K";
    return out;
}

std::vector<std::string> panel_snapshot_write(const PanelFrames& frames, const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if(ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return {};
    }
    // Counted only after the directory exists, and once for both files, so the pair shares its
    // number.
    const int number = snapshot_number(dir);
    const std::string front = dir + "/front-" + std::to_string(number) + ".png";
    const std::string back = dir + "/back-" + std::to_string(number) + ".png";
    unsigned result = lodepng::encode(front, frames.front.data(), PanelFrontWidth, PanelFrontHeight, LCT_RGB, 8);
    // The back is encoded only if the front succeeded, so `result` holds the first failure.
    if(result == 0) result = lodepng::encode(back, frames.back.data(), PanelBackWidth, PanelBackHeight, LCT_GREY, 8);
    if(result != 0) {
        error = std::string("cannot write the snapshot: ") + lodepng_error_text(result);
        return {};
    }
    return {front, back};
}

// The order matters: settings are saved before they change, raw mode precedes the cursor query,
// and the query precedes the thread, which reads the same input.
std::unique_ptr<TerminalView> TerminalView::start(TerminalViewHooks hooks) {
    if(!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
    winsize size{};
    if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return nullptr;
    if(tcgetattr(STDIN_FILENO, &saved_termios) != 0) return nullptr;
    termios_saved = true;
    termios raw = saved_termios;
    // Keys arrive at once rather than by line, are not echoed over the picture, and Ctrl-C comes
    // as a byte, so the terminal can be restored before quitting.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    // With both at 0 a read returns immediately with whatever is there; the waiting is left to
    // poll().
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    const ViewLayout layout = terminal_view_layout(size.ws_col, size.ws_row);
    std::unique_ptr<TerminalView> view(new TerminalView(std::move(hooks), layout, size.ws_col, size.ws_row));
    const int cursor_row = query_cursor_row();
    {
        std::lock_guard lock(view->mutex_);
        view->write_locked(view->screen_setup(cursor_row));
    }
    // The thread holds a plain pointer, which stays valid because the destructor joins it before
    // the members go.
    view->thread_ = std::thread([v = view.get()] { v->run(); });
    return view;
}

// The view stays at the top; the log scrolls in the lines below it.
std::string TerminalView::screen_setup(int cursor_row) const {
    // The extra row stays blank between picture and log; terminal_view_layout() allows for it with
    // its + 1.
    return terminal_view_setup_text(layout_.rows + 1, screen_rows_, cursor_row);
}

// Called by run() before it draws; true tells it that the old picture is gone. The layout fields
// are changed without the lock since only the view's thread uses them by now, while the terminal
// output needs it.
bool TerminalView::follow_resize() {
    winsize size{};
    if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
    if(size.ws_col == columns_ && size.ws_row == screen_rows_) return false;
    columns_ = size.ws_col;
    screen_rows_ = size.ws_row;
    layout_ = terminal_view_layout(columns_, screen_rows_);
    std::lock_guard lock(mutex_);
    // Row 0 chooses the clearing set-up: the old picture is laid out for another size, and asking
    // for the cursor here would swallow keys.
    if(!restored_) write_locked(screen_setup(0));
    return true;
}

TerminalView::TerminalView(TerminalViewHooks hooks, ViewLayout layout, int columns, int rows)
    : hooks_(std::move(hooks)), layout_(layout), columns_(columns), screen_rows_(rows) {
    // Without a pipe the view still works: run() then polls the keyboard alone and notices
    // stopping_ on a later pass.
    if(pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds_[0] = wake_fds_[1] = -1;
}

// Sets the flag, wakes the poll, and joins without holding mutex_, which run() needs to see the
// flag. The pipe closes last because the thread polls it. Must not run on the view's own thread,
// for instance from a hook, as a thread cannot join itself.
TerminalView::~TerminalView() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if(wake_fds_[1] >= 0) (void)!write(wake_fds_[1], "x", 1);
    if(thread_.joinable()) thread_.join();
    restore();
    for(int fd : wake_fds_)
        if(fd >= 0) close(fd);
}

// The caller holds mutex_, so that log text never lands inside a frame's escape sequences. Short
// writes are continued; on an error other than EINTR the rest is dropped.
void TerminalView::write_locked(std::string_view text) {
    while(!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if(written < 0 && errno == EINTR) continue;
        if(written <= 0) return;
        text.remove_prefix(size_t(written));
    }
}

void TerminalView::console_write(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    // Once the terminal is given back, log output goes to standard error.
    if(restored_) {
        (void)!write(STDERR_FILENO, data, size);
        return;
    }
    write_locked(std::string_view(reinterpret_cast<const char*>(data), size));
}

void TerminalView::restore() {
    std::lock_guard lock(mutex_);
    if(restored_) return;
    // Set under the lock before the final text, so no frame can follow it; run() ends when it next
    // sees the flag.
    restored_ = true;
    write_locked(terminal_view_restore_text());
    if(termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

// Runs on the view's thread, and so do the hooks it calls. mutex_ must not be held:
// console_write() and restore() take it, and it is not recursive.
void TerminalView::handle(const ViewAction& action) {
    switch(action.kind) {
    case ViewAction::Kind::Button:
        break; // pressed and released by run()
    case ViewAction::Kind::Encoder:
        if(hooks_.encoder) hooks_.encoder(action.value);
        break;
    case ViewAction::Kind::Switch:
        if(hooks_.switch_to) hooks_.switch_to(action.value);
        break;
    case ViewAction::Kind::Snapshot:
        if(hooks_.snapshot) {
            const std::string line = hooks_.snapshot() + "\r\n";
            console_write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        }
        break;
    case ViewAction::Kind::Quit:
        // Comes before the hook, which may end the process without the destructor running.
        restore();
        if(hooks_.quit) hooks_.quit();
        break;
    }
}

// Each pass releases due buttons, draws if a frame is due, then sleeps in poll() until a key, a
// wake-up, the next frame or the next release.
void TerminalView::run() {
    ViewKeyDecoder decoder;
    std::optional<PanelFrames> shown;
    std::vector<ViewCellRow> shown_cells;
    std::optional<ViewStatusLights> shown_lights;
    // A terminal reports no key release, so every press gets a time at which run() lets the button
    // go.
    struct Held {
        ViewButton button;
        Clock::time_point release_at;
    };
    std::vector<Held> held;
    auto next_frame = Clock::now();
    for(;;) {
        {
            std::lock_guard lock(mutex_);
            if(stopping_ || restored_) return;
        }
        const auto now = Clock::now();
        for(auto it = held.begin(); it != held.end();) {
            if(it->release_at <= now) {
                if(hooks_.button) hooks_.button(it->button, false);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        if(now >= next_frame && hooks_.frames) {
            // A new size is a new screen: drawn whole again.
            if(follow_resize()) {
                shown.reset();
                shown_lights.reset();
            }
            PanelFrames frames = hooks_.frames();
            std::optional<ViewStatusLights> lights;
            if(hooks_.status_lights) lights = hooks_.status_lights();
            // Nothing is written when neither panels nor lights changed; an empty `shown` forces a
            // full drawing.
            if(!shown || !(*shown == frames) || lights != shown_lights) {
                // The first frame draws the whole picture; every other only
                // the cells and the lights that changed.
                std::string text = "\x1b"
                                   "7";
                if(!layout_.panels) {
                    // Drawn once per terminal size, as it does not depend on the frame.
                    if(!shown) text += terminal_view_render_note(columns_);
                } else if(!shown) {
                    text += terminal_view_render(frames, 1, layout_.back_scale, columns_);
                    shown_cells = terminal_view_cells(frames, layout_.back_scale);
                } else {
                    // Compared as cells, so a change that vanishes in the halved back panel's mean
                    // draws nothing.
                    std::vector<ViewCellRow> cells = terminal_view_cells(frames, layout_.back_scale);
                    text += terminal_view_render_changes(shown_cells, cells, 1);
                    shown_cells = std::move(cells);
                }
                // Right of the "front" label, where the terminal is wide enough.
                if(layout_.panels && lights && columns_ >= 40 && (!shown || lights != shown_lights))
                    text += terminal_view_render_status_lights(*lights, 1);
                // Returns the cursor to where the ESC 7 opening `text` saved it, among the log's
                // rows, so the next console_write() carries on there.
                text += "\x1b"
                        "8";
                std::lock_guard lock(mutex_);
                // Checked again under the lock, since another thread may have restored the
                // terminal after the check at the top of the loop.
                if(!restored_) write_locked(text);
                shown = frames;
                shown_lights = lights;
            }
            next_frame = now + FramePeriod;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        int timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Clock::now()).count());
        for(const Held& h : held)
            timeout = std::min(
                timeout,
                int(std::chrono::duration_cast<std::chrono::milliseconds>(h.release_at - Clock::now()).count()));
        // A timeout or an interrupted poll simply starts the next pass. A release time already
        // past makes the timeout negative, which max() turns into 0 because poll() would take it
        // as waiting without end.
        if(poll(fds, wake_fds_[0] >= 0 ? 2 : 1, std::max(timeout, 0)) <= 0) continue;
        // Without a pipe this entry is not polled and its revents keeps the initial 0.
        if(fds[1].revents) return;
        if(!(fds[0].revents & POLLIN)) {
            // The terminal went away: stop reading it.
            if(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
            continue;
        }
        char bytes[64];
        const ssize_t count = read(STDIN_FILENO, bytes, sizeof(bytes));
        if(count <= 0) continue;
        for(const ViewAction& action : decoder.feed(std::string_view(bytes, size_t(count)))) {
            if(action.kind == ViewAction::Kind::Button) {
                // A key already held is not pressed again until released.
                if(std::any_of(held.begin(), held.end(), [&](const Held& h) { return h.button == action.button; }))
                    continue;
                if(hooks_.button) hooks_.button(action.button, true);
                // The release is only scheduled here, so frames and other keys go on during the 60
                // or 600 ms of the hold.
                held.push_back({action.button, Clock::now() + (action.long_press ? LongHold : ShortHold)});
                continue;
            }
            handle(action);
            // Actions decoded after the Quit in the same read are dropped.
            if(action.kind == ViewAction::Kind::Quit) return;
        }
    }
}

} // namespace board
