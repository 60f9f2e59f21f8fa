/*
 * Keys of a terminal: the key codes and modifiers the shell works with, and
 * the decoder that turns the bytes of ANSI escape sequences into them.
 *
 * A parser belongs to one thread; nothing here waits.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

/* A printable character is its own code. */
typedef enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 0x01,
    CliKeyETX = 0x03,
    CliKeyEOT = 0x04,
    CliKeyBell = 0x07,
    CliKeyBackspace = 0x08,
    CliKeyTab = 0x09,
    CliKeyLF = 0x0A,
    CliKeyFF = 0x0C,
    CliKeyCR = 0x0D,
    CliKeyETB = 0x17,
    CliKeyEsc = 0x1B,
    CliKeyUS = 0x1F,
    CliKeySpace = 0x20,
    CliKeyDEL = 0x7F,
    CliKeySpecial = 0x80,
    CliKeyLeft = 0x81,
    CliKeyRight = 0x82,
    CliKeyUp = 0x83,
    CliKeyDown = 0x84,
    CliKeyHome = 0x85,
    CliKeyEnd = 0x86,
} CliKey;

typedef struct {
    uint8_t modifiers; /* CliModKey bits */
    uint8_t key;       /* CliKey */
} CliKeyCombo;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
} CliAnsiParserState;

typedef struct CliAnsiParser CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
/* One byte in; a result that is not done delivers nothing yet. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte);
/* No byte came for a while: a pending lone Escape is the Esc key. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

#ifdef __cplusplus
}
#endif
