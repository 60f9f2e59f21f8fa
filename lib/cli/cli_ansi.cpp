/*
 * Turns terminal bytes into key combos with a state machine that takes one byte per call. A feed
 * either goes one state deeper and reports not done, or delivers a key and falls back to the
 * initial state. ESC [ 1 ; 5 C passes through all six states and gives Ctrl+Right. The parser has
 * no clock: its caller must report a pause through the timeout call, or a lone Escape stays
 * pending until the next byte.
 */
#include "cli_ansi.h"

#include "rova/rova.h"

struct CliAnsiParser {
    CliAnsiParserState state;
    // Set by the digit after the semicolon and read by the very next byte; stale in the other
    // states.
    uint8_t modifiers;
};

namespace {

constexpr CliAnsiParserResult kNotDone = {false, {CliModKeyNo, CliKeyUnrecognized}};

CliAnsiParserResult done(uint8_t modifiers, uint8_t key) {
    return {true, {modifiers, key}};
}

// The final letter of a cursor-key sequence.
uint8_t letter_key(char letter) {
    switch(letter) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

} // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return new CliAnsiParser{CliAnsiParserStateInitial, CliModKeyNo};
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    rova_check(parser);
    delete parser;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    rova_check(parser);
    uint8_t code = uint8_t(byte);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(code == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return kNotDone;
        }
        return done(CliModKeyNo, code);

    case CliAnsiParserStateEscape:
        // A second Escape settles the first: the pair gives one Esc key.
        if(code == CliKeyEsc) {
            parser->state = CliAnsiParserStateInitial;
            return done(CliModKeyNo, CliKeyEsc);
        }
        if(byte == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return kNotDone;
        }
        // Escape before another byte means Alt: ESC b is Alt+b.
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyAlt, code);

    case CliAnsiParserStateEscapeBrace:
        if(byte == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return kNotDone;
        }
        // The short form has no modifiers: ESC [ A is Up. An unknown letter still ends the
        // sequence, as an unrecognized key.
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyNo, letter_key(byte));

    case CliAnsiParserStateEscapeBraceOne:
        if(byte == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return kNotDone;
        }
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyNo, CliKeyUnrecognized);

    // The digit '5' gives 4, Ctrl; '4' gives 3, cut to 2, Alt; '2', Shift alone, gives 0.
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // The xterm modifier digit is 1 + the modifier bits; bit 0 (Shift) is
        // not told apart.
        parser->modifiers = uint8_t((code - '0') & ~1);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return kNotDone;

    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        parser->state = CliAnsiParserStateInitial;
        return done(parser->modifiers, letter_key(byte));
    }
    rova_crash("Unknown ANSI parser state");
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    rova_check(parser);
    // Read before the reset below. A sequence that got past its bracket is dropped without a key.
    bool lone_escape = (parser->state == CliAnsiParserStateEscape);
    parser->state = CliAnsiParserStateInitial;
    return lone_escape ? done(CliModKeyNo, CliKeyEsc) : kNotDone;
}
