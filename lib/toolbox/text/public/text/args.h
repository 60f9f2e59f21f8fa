/*
 * Turning a command's argument text into values: word readers that take the
 * next word off the front of the text, the usage printer, and a getopt-like
 * option parser that walks a whole text.
 *
 * Any thread; the text belongs to the caller. The usage printer writes to
 * the calling thread's standard output.
 */
#pragma once

#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Index of the first space, or the whole length when there is none. */
size_t args_get_first_word_length(RovaString* args);

/*
 * Each reader takes the first word off `args` and trims blanks from both ends
 * of what is left. On false `args` is unchanged.
 */
/* False when the first word is empty (empty text, or a leading space). */
bool args_read_string_and_trim(RovaString* args, RovaString* word);
/* The word read as an integer (base from its prefix); digits end at the first
 * other character, and the whole word is taken. */
bool args_read_int_and_trim(RovaString* args, int* value);
/* A text in double quotes (no escapes) comes out without them; anything else
 * is read as a plain word. False when the closing quote is missing. */
bool args_read_probably_quoted_string_and_trim(RovaString* args, RovaString* word);

/* "usage: <cmd> <usage>"; with a non-empty `arg`, the offending option
 * first. */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

typedef struct {
    char opt;           /* 0 for a positional argument */
    const char* optarg; /* into the argument text; NULL for a flag */
} ParsedOption;

typedef void (*OptionCallback)(char opt, const char* optarg, void* context);

/*
 * Walks `args` with the option letters `opts` (letters, ":" after one
 * that takes a value) and calls `callback` with each option letter and its
 * value, or with 0 and each positional argument. Values may be quoted with
 * double or single quotes. The text is changed in place (a terminator after
 * each item) and the values point into it. Letters cannot be grouped.
 * Returns false at the first malformed item, after the callbacks for the
 * items before it.
 */
bool parse_args(RovaString* args, const char* opts, OptionCallback callback, void* context);

#ifdef __cplusplus
}
#endif
