// The terminal view's pieces that need no terminal: the key decoder, the
// drawing and the snapshots.
#include "board/terminal_view.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <filesystem>
#include <string>

namespace {

using board::PanelFrames;
using board::ViewAction;
using board::ViewButton;
using Kind = ViewAction::Kind;

// The last field carries the encoder step or the switch position, so it stays 0 for buttons.
ViewAction press(ViewButton button, bool long_press = false) {
    return {Kind::Button, button, long_press, 0};
}

// Capitals are long presses, and digits 1 to 5 give switch positions 0 to 4. Encoder and switch
// actions carry ViewButton::Ok merely as a filler, but it has to match because whole actions are
// compared. In the last case the 1 and 5 belong to a function key's sequence and must not move the
// switch.
TEST(TerminalViewKeys, KeysAndSequencesBecomeActions) {
    struct Case {
        std::string bytes;
        std::vector<ViewAction> actions;
    } cases[] = {
        {"o\rbs ", {press(ViewButton::Ok), press(ViewButton::Ok), press(ViewButton::Back), press(ViewButton::Start),
                    press(ViewButton::Start)}},
        {"OBS", {press(ViewButton::Ok, true), press(ViewButton::Back, true), press(ViewButton::Start, true)}},
        {"\x1b[A\x1b[C\x1b[B\x1bOD", {{Kind::Encoder, ViewButton::Ok, false, 1}, {Kind::Encoder, ViewButton::Ok, false, 1},
                                      {Kind::Encoder, ViewButton::Ok, false, -1}, {Kind::Encoder, ViewButton::Ok, false, -1}}},
        {"15", {{Kind::Switch, ViewButton::Ok, false, 0}, {Kind::Switch, ViewButton::Ok, false, 4}}},
        {"p\x03", {{Kind::Snapshot}, {Kind::Quit}}},
        // Function keys and stray letters do nothing.
        {"\x1b[15~xz6", {}},
    };
    for(const Case& c : cases) {
        // A new decoder for each case, since it keeps an unfinished sequence between calls.
        board::ViewKeyDecoder decoder;
        EXPECT_EQ(decoder.feed(c.bytes), c.actions) << c.bytes;
    }
}

TEST(TerminalViewKeys, ASequenceSplitAcrossReadsIsCompletedByTheNext) {
    board::ViewKeyDecoder decoder;
    // A lone escape might begin a sequence, so it yields nothing yet and is held until more bytes
    // arrive.
    EXPECT_TRUE(decoder.feed("\x1b").empty());
    EXPECT_TRUE(decoder.feed("[").empty());
    EXPECT_EQ(decoder.feed("Bo"), (std::vector<ViewAction>{{Kind::Encoder, ViewButton::Ok, false, -1},
                                                          press(ViewButton::Ok)}));
}

// The search resumes one byte after each match, so overlapping matches would count too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(TerminalViewDrawing, EveryPixelPairIsOneCellInItsColours) {
    PanelFrames frames;
    // The front's top-left pixel red over a blue one; the back's bottom
    // right 2 x 2 block white.
    frames.front[0] = 255;
    // Three bytes per pixel: this skips one row and lands on the blue channel of the pixel
    // directly below the red one.
    frames.front[board::PanelFrontWidth * 3 + 2] = 255;
    for(int y = 78; y < 80; y++)
        for(int x = 158; x < 160; x++) frames.back[y * board::PanelBackWidth + x] = 255;
    for(int scale : {1, 2}) {
        const std::string text = board::terminal_view_render(frames, 1, scale);
        // A cell shows two rows, the upper in the foreground colour and the lower in the
        // background. Scale 1 gives 160 * 40 = 6400 cells and scale 2 gives 80 * 20 = 1600. The
        // scale leaves the front panel's 72 * 8 alone.
        const size_t back_cells = size_t(160 / scale) * size_t(80 / scale / 2);
        EXPECT_EQ(count(text, "\xe2\x96\x80"), 72u * 8u + back_cells) << scale;
        EXPECT_EQ(count(text, "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m"), 1u) << scale;
        // The white block is a cell (full size: white over white twice).
        EXPECT_GE(count(text, "\x1b[48;2;255;255;255m"), 1u) << scale;
    }
    EXPECT_EQ(board::terminal_view_rows(1), 1 + 8 + 1 + 40 + 1);
    EXPECT_EQ(board::terminal_view_rows(2), 1 + 8 + 1 + 20 + 1);
}

TEST(TerminalViewSnapshots, BothPanelsAreWrittenAsNumberedPngs) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ovrelta-snapshot-" + std::to_string(getpid()));
    // Numbering is expected to start at 1, so files left from an earlier run with the same process
    // id have to go.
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
    // Both panels of a snapshot share a number, and a second snapshot moves on to 2 instead of
    // overwriting the first.
    EXPECT_EQ(second[1], (dir / "back-2.png").string());

    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    ASSERT_EQ(lodepng::decode(pixels, width, height, first[0], LCT_RGB, 8), 0u);
    EXPECT_EQ(width, 72u);
    EXPECT_EQ(height, 16u);
    // Decoded as 8-bit RGB, the picture has the same layout as the frame, so the bytes compare
    // directly.
    EXPECT_EQ(std::vector<unsigned char>(frames.front.begin(), frames.front.end()), pixels);
    ASSERT_EQ(lodepng::decode(pixels, width, height, first[1], LCT_GREY, 8), 0u);
    EXPECT_EQ(width * height, 160u * 80u);
    // The pixel set above at 160 * 79 + 159 = 12799, the last one of the back panel.
    EXPECT_EQ(pixels.back(), 99);

    // A directory that cannot be made is an error, not a crash.
    EXPECT_TRUE(board::panel_snapshot_write(frames, (dir / "front-1.png" / "x").string(), error).empty());
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

} // namespace
