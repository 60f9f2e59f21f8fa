/*
 * RovaString: the one owned, growable text of the firmware. A text is a byte
 * sequence with a terminating zero; sizes count bytes, no encoding is
 * interpreted. Texts of up to 6 bytes cost no buffer besides the handle;
 * longer ones live in one heap buffer that grows by half again of what is
 * needed and never shrinks by itself.
 *
 * A string has no lock: it belongs to one thread at a time, and its owner
 * guards it when it is shared. No function waits. Functions that may grow a
 * string allocate from the heap, so they are not for interrupts.
 *
 * Broken preconditions (NULL handle or argument, an index at or beyond the
 * size, an offset beyond the size, an empty search text for replace-all) stop
 * the system; a string never reports an error.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RovaString RovaString;

/* Searches answer this when nothing was found. */
#define ROVA_STRING_FAILURE ((size_t)SIZE_MAX)

/* Creation and release. Each constructor allocates the handle. */
RovaString* rova_string_alloc(void);
RovaString* rova_string_alloc_set(const RovaString* source);
RovaString* rova_string_alloc_set_str(const char* cstr);
RovaString* rova_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
RovaString* rova_string_alloc_vprintf(const char* format, va_list args);
void rova_string_free(RovaString* string);

/* Frees the buffer; the string is empty and inline afterwards. */
void rova_string_reset(RovaString* string);
/* Sets the capacity to `alloc` bytes, terminator included. Values below
 * size + 1 mean size + 1 (shrink to fit); 7 or less moves the text inline. */
void rova_string_reserve(RovaString* string, size_t alloc);
void rova_string_swap(RovaString* string_1, RovaString* string_2);
/* Gives `destination` the text of `source` and frees the `source` handle. */
void rova_string_move(RovaString* destination, RovaString* source);

/* Reading. The text pointer stays valid until the next change. */
const char* rova_string_get_cstr(const RovaString* string);
size_t rova_string_size(const RovaString* string);
bool rova_string_empty(const RovaString* string);
char rova_string_get_char(const RovaString* string, size_t index);
/* For string-keyed dictionaries only; never store or send it. */
size_t rova_string_hash(const RovaString* string);

/* Setting. */
void rova_string_set(RovaString* string, const RovaString* source);
void rova_string_set_str(RovaString* string, const char* cstr);
/* The first min(strlen(cstr), n) bytes of `cstr`. */
void rova_string_set_strn(RovaString* string, const char* cstr, size_t n);
/* At most `length` bytes of `ref` from `offset` (offset <= size of ref). */
void rova_string_set_n(RovaString* string, const RovaString* ref, size_t offset, size_t length);
void rova_string_set_char(RovaString* string, size_t index, char c);
/* Replace the text by the formatted text and return its length; a negative
 * result of the formatter leaves the string empty and is returned. */
int rova_string_printf(RovaString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int rova_string_vprintf(RovaString* string, const char* format, va_list args);

/* Appending and editing. */
void rova_string_push_back(RovaString* string, char c);
void rova_string_cat(RovaString* string, const RovaString* string_2);
void rova_string_cat_str(RovaString* string, const char* cstr);
/* Append the formatted text; return the formatter's result. */
int rova_string_cat_printf(RovaString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int rova_string_cat_vprintf(RovaString* string, const char* format, va_list args);
/* Replaces `len` bytes at `pos` (pos + len <= size) by `replace`. */
void rova_string_replace_at(RovaString* string, size_t pos, size_t len, const char* replace);
/* Replaces the first `find` at or after `start`; its position, or
 * ROVA_STRING_FAILURE with the string unchanged. */
size_t rova_string_replace_str(RovaString* string, const char* find, const char* replace, size_t start);
/* Left to right without overlaps; inserted text is not searched again.
 * `find` must not be empty. */
void rova_string_replace_all_str(RovaString* string, const char* find, const char* replace);
/* ASCII a to z only; every other byte stays. */
void rova_string_to_upper_in_place(RovaString* string);
/* Keeps the first n bytes. */
void rova_string_left(RovaString* string, size_t n);
/* Removes the first n bytes. */
void rova_string_right(RovaString* string, size_t n);
void rova_string_mid(RovaString* string, size_t index, size_t n);
/* Removes from both ends every byte that occurs in `chars`. */
void rova_string_trim(RovaString* string, const char* chars);

/* Comparing: byte-wise, with the sign strcmp would give. */
int rova_string_cmp(const RovaString* string_1, const RovaString* string_2);
int rova_string_cmp_str(const RovaString* string_1, const char* cstr);
/* ASCII letters folded to lower case on both sides. */
int rova_string_cmpi_str(const RovaString* string_1, const char* cstr);
bool rova_string_equal(const RovaString* string_1, const RovaString* string_2);
bool rova_string_equal_str(const RovaString* string_1, const char* cstr);
/* An empty prefix or suffix matches. */
bool rova_string_start_with(const RovaString* string, const RovaString* prefix);
bool rova_string_start_with_str(const RovaString* string, const char* prefix);
bool rova_string_end_with(const RovaString* string, const RovaString* suffix);
bool rova_string_end_with_str(const RovaString* string, const char* suffix);

/* Searching at or after `start` (at most the size); ROVA_STRING_FAILURE when
 * nothing is found. */
size_t rova_string_search_str(const RovaString* string, const char* needle, size_t start);
size_t rova_string_search_char(const RovaString* string, char c, size_t start);
/* The last occurrence at or after `start`. */
size_t rova_string_search_rchar(const RovaString* string, char c, size_t start);

#ifdef __cplusplus
}
#endif
