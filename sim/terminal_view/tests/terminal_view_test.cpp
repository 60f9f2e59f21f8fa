// The terminal view's pieces that need no terminal: the key decoder, the
// drawing and the snapshots.
#include "terminal_view/terminal_view.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <filesystem>
#include <array>
#include <string>

namespace {

using board::PanelFrames;
using board::ViewAction;
using board::ViewButton;
using Kind = ViewAction::Kind;

ViewAction press(ViewButton button, bool long_press = false) {
    return {Kind::Button, button, long_press, 0};
}

TEST(TerminalViewKeys, KeysAndSequencesBecomeActions) {
    struct Case {
        std::string bytes;
        std::vector<ViewAction> actions;
    } cases[] = {
        {"o\rbs ",
         {press(ViewButton::Ok), press(ViewButton::Ok), press(ViewButton::Back), press(ViewButton::Start),
          press(ViewButton::Start)}},
        {"OBS", {press(ViewButton::Ok, true), press(ViewButton::Back, true), press(ViewButton::Start, true)}},
        // Up and Left turn the encoder back (a list's highlight goes up),
        // Down and Right forward (it goes down, to the next entry).
        {"\x1b[A\x1b[C\x1b[B\x1bOD",
         {{Kind::Encoder, ViewButton::Ok, false, -1},
          {Kind::Encoder, ViewButton::Ok, false, 1},
          {Kind::Encoder, ViewButton::Ok, false, 1},
          {Kind::Encoder, ViewButton::Ok, false, -1}}},
        {"15", {{Kind::Switch, ViewButton::Ok, false, 0}, {Kind::Switch, ViewButton::Ok, false, 4}}},
        {"p\x03", {{Kind::Snapshot}, {Kind::Quit}}},
        // Function keys and stray letters do nothing.
        {"\x1b[15~xz6", {}},
    };
    for(const Case& c : cases) {
        board::ViewKeyDecoder decoder;
        EXPECT_EQ(decoder.feed(c.bytes), c.actions) << c.bytes;
    }
}

TEST(TerminalViewKeys, ASequenceSplitAcrossReadsIsCompletedByTheNext) {
    board::ViewKeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b").empty());
    EXPECT_TRUE(decoder.feed("[").empty());
    EXPECT_EQ(decoder.feed("Bo"),
              (std::vector<ViewAction>{{Kind::Encoder, ViewButton::Ok, false, 1}, press(ViewButton::Ok)}));
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(TerminalViewDrawing, EveryPixelPairIsOneCellInItsColours) {
    PanelFrames frames;
    // The front's top-left pixel red over a blue one; the back's bottom
    // right 2 x 2 block white.
    frames.front[0] = 255;
    frames.front[board::PanelFrontWidth * 3 + 2] = 255;
    for(int y = 78; y < 80; y++)
        for(int x = 158; x < 160; x++)
            frames.back[y * board::PanelBackWidth + x] = 255;
    for(int scale : {1, 2}) {
        const std::string text = board::terminal_view_render(frames, 1, scale);
        const size_t back_cells = size_t(160 / scale) * size_t(80 / scale / 2);
        EXPECT_EQ(count(text, "\xe2\x96\x80"), 72u * 8u + back_cells) << scale;
        EXPECT_EQ(count(text, "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m"), 1u) << scale;
        // The white block is a cell (full size: white over white twice).
        EXPECT_GE(count(text, "\x1b[48;2;255;255;255m"), 1u) << scale;
    }
    EXPECT_EQ(board::terminal_view_rows(1), 1 + 8 + 1 + 40 + 1);
    EXPECT_EQ(board::terminal_view_rows(2), 1 + 8 + 1 + 20 + 1);
    EXPECT_EQ(board::terminal_view_rows(0), 1 + 8 + 1);
    // The front panel alone: no back label, no back cells.
    const std::string front_only = board::terminal_view_render(frames, 1, 0, 80);
    EXPECT_EQ(count(front_only, "\xe2\x96\x80"), 72u * 8u);
    EXPECT_EQ(front_only.find("back"), front_only.find("b/B back") + 4); // only in the key help
}

// The picture fits the terminal with room for the log below it, or gives
// way to a note; nothing drawn is wider than the terminal.
TEST(TerminalViewDrawing, ThePictureFitsTheTerminal) {
    struct Case {
        int columns, rows;
        board::ViewLayout layout;
    };
    const Case cases[] = {
        {200, 60, {true, 1, 51}}, {160, 58, {true, 1, 51}}, {160, 57, {true, 2, 31}}, {159, 60, {true, 2, 31}},
        {80, 34, {true, 2, 31}},  {80, 33, {true, 0, 10}},  {80, 24, {true, 0, 10}},  {72, 13, {true, 0, 10}},
        {72, 12, {false, 0, 1}},  {71, 40, {false, 0, 1}},  {0, 0, {false, 0, 1}},
    };
    for(const Case& c : cases) {
        const board::ViewLayout layout = board::terminal_view_layout(c.columns, c.rows);
        EXPECT_EQ(layout, c.layout) << c.columns << " x " << c.rows;
        if(layout.panels) {
            EXPECT_LE(layout.rows + 2, c.rows);
        }
    }
    // Every line's visible text within 80 columns at 80 x 24.
    PanelFrames frames;
    const std::string text = board::terminal_view_render(frames, 1, 0, 80);
    for(size_t at = text.find("\x1b[2K"); at != std::string::npos; at = text.find("\x1b[2K", at + 1)) {
        const size_t end = text.find('\x1b', at + 1);
        EXPECT_LE((end == std::string::npos ? text.size() : end) - at - 4, 80u);
    }
    EXPECT_LE(board::terminal_view_render_note(60).size(), 60u + 14u); // the position and clear codes
    EXPECT_NE(board::terminal_view_render_note(200).find("needs 72 x 13"), std::string::npos);
}

// A default screen is visible: the start-up contrast (25) and grey table
// still light the brightest level clearly, levels keep their order, and
// off stays black.
TEST(TerminalViewDrawing, BackPanelGreysFollowTableAndContrast) {
    constexpr std::array<uint8_t, 15> start_table = {0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B,
                                                     0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F};
    struct Case {
        uint8_t level, contrast;
        std::array<uint8_t, 15> table;
        int low, high;
    };
    const Case cases[] = {
        {0, 255, start_table, 0, 0},  {15, 255, start_table, 255, 255}, {15, 25, start_table, 80, 100},
        {1, 25, start_table, 10, 30}, {15, 0, start_table, 15, 25},     {8, 255, {}, 180, 195}, // never set: linear
    };
    for(const Case& c : cases) {
        const int grey = board::panel_back_grey(c.level, c.contrast, c.table);
        EXPECT_GE(grey, c.low) << int(c.level) << " at " << int(c.contrast);
        EXPECT_LE(grey, c.high) << int(c.level) << " at " << int(c.contrast);
    }
    for(uint8_t level = 1; level < 15; level++)
        EXPECT_LT(board::panel_back_grey(level, 25, start_table), board::panel_back_grey(level + 1, 25, start_table));
}

// After the first frame only what changed is written: nothing for the same
// picture, one cell for one changed pixel pair, and a redraw from those
// bytes gives the new picture's cells.
TEST(TerminalViewDrawing, AChangedFrameWritesOnlyItsChangedCells) {
    PanelFrames frames;
    const auto before = board::terminal_view_cells(frames, 1);
    EXPECT_EQ(board::terminal_view_render_changes(before, before, 1), "");
    frames.front[(3 * board::PanelFrontWidth + 10) * 3 + 1] = 200; // row 3: cell row 1, lower pixel
    frames.back[(79 * board::PanelBackWidth) + 5] = 90;            // the back's last cell row
    const auto now = board::terminal_view_cells(frames, 1);
    const std::string text = board::terminal_view_render_changes(before, now, 1);
    EXPECT_EQ(count(text, "\xe2\x96\x80"), 2u);
    // Front cell row 1 is terminal row 3 (under the label); the back's last
    // is row 1 + 1 + 8 + 1 + 39.
    EXPECT_NE(text.find("\x1b[3;11H\x1b[38;2;0;0;0m\x1b[48;2;0;200;0m"), std::string::npos);
    EXPECT_NE(text.find("\x1b[50;6H"), std::string::npos);
    // A whole frame is far more, and a run of one colour names it once.
    frames.front.fill(255);
    const std::string full = board::terminal_view_render_changes({}, board::terminal_view_cells(frames, 0), 1);
    EXPECT_EQ(count(full, "\xe2\x96\x80"), 72u * 8u);
    EXPECT_EQ(count(full, "\x1b[38;2;255;255;255m"), 8u);
}

// What was printed before the device started moves below the picture, as
// much of it as fits; a terminal that does not say where its cursor is gets
// a clear screen.
TEST(TerminalViewDrawing, StartUpLinesStayReadableBelowThePicture) {
    struct Case {
        int cursor_row;
        const char* wanted; // after the hide-cursor and region-reset codes
    };
    // A picture of 11 rows (and its blank row) on a screen of 30.
    const Case cases[] = {
        {4, "\x1b[12T\x1b[13;30r\x1b[16;1H"}, // three lines move down under it
        {30, "\x1b[30;1H"
             "\n\n\n\n\n\n\n\n\n\n\n\n\x1b[12T\x1b[13;30r\x1b[30;1H"}, // 17 fit
        {1, "\x1b[2J\x1b[13;30r\x1b[13;1H"},                           // nothing to keep
        {0, "\x1b[2J\x1b[13;30r\x1b[13;1H"},                           // no answer
    };
    for(const Case& c : cases) {
        const std::string text = board::terminal_view_setup_text(12, 30, c.cursor_row);
        EXPECT_EQ(text, std::string("\x1b[?25l\x1b[r") + c.wanted) << c.cursor_row;
    }
}

// Leaving puts the shell's prompt below the picture: the cursor comes back
// to where the log left it after the scroll region is reset (which homes it).
TEST(TerminalViewDrawing, LeavingKeepsTheCursorBelowThePicture) {
    const std::string text = board::terminal_view_restore_text();
    const size_t save = text.find("\x1b"
                                  "7"),
                 reset = text.find("\x1b[r"),
                 back = text.find("\x1b"
                                  "8");
    ASSERT_NE(save, std::string::npos);
    ASSERT_NE(back, std::string::npos);
    EXPECT_LT(save, reset);
    EXPECT_LT(reset, back);
    EXPECT_NE(text.find("\x1b[?25h"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n"));
}

TEST(TerminalViewSnapshots, BothPanelsAreWrittenAsNumberedPngs) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ovrelta-snapshot-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    PanelFrames frames;
    frames.front[3 * 5 + 1] = 200; // green at (5, 0)
    frames.back[board::PanelBackWidth * 79 + 159] = 99;
    std::string error;
    auto first = board::panel_snapshot_write(frames, dir.string(), error);
    ASSERT_EQ(first.size(), 2u) << error;
    EXPECT_EQ(first[0], (dir / "front-1.png").string());
    auto second = board::panel_snapshot_write(frames, dir.string(), error);
    ASSERT_EQ(second.size(), 2u) << error;
    EXPECT_EQ(second[1], (dir / "back-2.png").string());

    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    ASSERT_EQ(lodepng::decode(pixels, width, height, first[0], LCT_RGB, 8), 0u);
    EXPECT_EQ(width, 72u);
    EXPECT_EQ(height, 16u);
    EXPECT_EQ(std::vector<unsigned char>(frames.front.begin(), frames.front.end()), pixels);
    ASSERT_EQ(lodepng::decode(pixels, width, height, first[1], LCT_GREY, 8), 0u);
    EXPECT_EQ(width * height, 160u * 80u);
    EXPECT_EQ(pixels.back(), 99);

    // A directory that cannot be made is an error, not a crash.
    EXPECT_TRUE(board::panel_snapshot_write(frames, (dir / "front-1.png" / "x").string(), error).empty());
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

} // namespace
