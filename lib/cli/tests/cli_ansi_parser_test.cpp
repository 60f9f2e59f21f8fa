// The terminal key decoder: escape sequences into key combinations.
#include "../cli_ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each table row is played byte by byte through a new parser, and the finished key combinations
// are compared as a list with the expected one. A row can end with one simulated pause, since a
// lone Escape can only be told from the start of a sequence by what follows it. This equality
// serves that comparison. It stays outside the unnamed namespace because std::vector finds it by
// argument-dependent lookup, which would not look in there.
static bool operator==(const CliKeyCombo& a, const CliKeyCombo& b) {
    return a.modifiers == b.modifiers && a.key == b.key;
}

namespace {

// Feeds the bytes, then (optionally) the pause after them; collects every
// completed combination.
std::vector<CliKeyCombo> decode(const std::string& bytes, bool pause_after) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    std::vector<CliKeyCombo> keys;
    for(char byte : bytes) {
        CliAnsiParserResult result = cli_ansi_parser_feed(parser, byte);
        if(result.is_done) keys.push_back(result.result);
    }
    // The pause is fed once, after the last byte, and can itself finish a key: "\033" gives Esc
    // with it and an empty list without it.
    if(pause_after) {
        CliAnsiParserResult result = cli_ansi_parser_feed_timeout(parser);
        if(result.is_done) keys.push_back(result.result);
    }
    cli_ansi_parser_free(parser);
    return keys;
}

// The arguments run opposite to the struct, which holds the modifiers first, so plain keys can
// leave them out.
CliKeyCombo key(uint8_t code, uint8_t modifiers = CliModKeyNo) {
    return CliKeyCombo{modifiers, code};
}

// Terminals send the modifier as one more than its bit mask: 5 is 4 + 1 for Ctrl, 3 is 2 + 1 for
// Alt, 9 is 8 + 1 for Meta.
TEST(CliAnsiParser, SequencesTable) {
    struct Case {
        const char* what;
        std::string bytes;
        bool pause;
        std::vector<CliKeyCombo> keys;
    } cases[] = {
        {"plain letters", "ab", false, {key('a'), key('b')}},
        {"control bytes", "\x03\r\x7f", false, {key(CliKeyETX), key(CliKeyCR), key(CliKeyDEL)}},
        {"up", "\033[A", false, {key(CliKeyUp)}},
        {"arrows home end",
         "\033[B\033[C\033[D\033[H\033[F",
         false,
         {key(CliKeyDown), key(CliKeyRight), key(CliKeyLeft), key(CliKeyHome), key(CliKeyEnd)}},
        {"unknown letter", "\033[Z", false, {key(CliKeyUnrecognized)}},
        {"ctrl left", "\033[1;5D", false, {key(CliKeyLeft, CliModKeyCtrl)}},
        {"alt right", "\033[1;3C", false, {key(CliKeyRight, CliModKeyAlt)}},
        {"meta up", "\033[1;9A", false, {key(CliKeyUp, CliModKeyMeta)}},
        {"alt x", "\033x", false, {key('x', CliModKeyAlt)}},
        {"double escape", "\033\033", false, {key(CliKeyEsc)}},
        {"lone escape after the pause", "\033", true, {key(CliKeyEsc)}},
        {"lone escape waits for the pause", "\033", false, {}},
        {"pause inside a sequence drops it", "\033[", true, {}},
        {"one without semicolon", "\033[1x", false, {key(CliKeyUnrecognized)}},
        // The parser is back in its first state after each sequence.
        {"sequence then letter", "\033[Aq", false, {key(CliKeyUp), key('q')}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing whole lists also catches surplus keys and a wrong order.
        EXPECT_EQ(decode(c.bytes, c.pause), c.keys);
    }
}

} // namespace
