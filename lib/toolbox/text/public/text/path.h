/*
 * Text functions on storage paths ("/" separated). They look only at the
 * text: nothing here touches storage. Blanks are space, LF, CR and tab.
 *
 * Any thread; no function waits. Results go into caller-owned strings, so
 * they allocate and are not for interrupts. A NULL argument stops the
 * system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trims blanks from both ends, then every trailing "/". */
void path_cleanup(RovaString* path);

/* An empty `path` becomes `suffix`; otherwise "/" is added unless `path`
 * ends with one, then `suffix`. */
void join_with_path_separator(RovaString* path, const char* suffix);

/* Cleans `path` and appends "/" and `suffix` without its outer blanks and
 * slashes: exactly one "/" between the two. */
void path_append(RovaString* path, const char* suffix);

/* `out` = `path` appended with `suffix` as path_append does. */
void path_concat(const char* path, const char* suffix, RovaString* out);

/* The text after the last "/", or all of `path` without one; with
 * `trim_ext`, cut at its last "." unless that is its first character. */
void path_extract_filename(const char* path, RovaString* name, bool trim_ext);

/* From after the last "/" (or the start) up to the last "." (or the end). */
void path_extract_filename_no_ext(const char* path, RovaString* name);

/* Of the cleaned path: the text after its last "/", or all of it. */
void path_extract_basename(const char* path, RovaString* name);

/* Of the cleaned path: the text before its last "/", or all of it. */
void path_extract_dirname(const char* path, RovaString* name);

/* The number of "/" in `text`. */
size_t count_path_separators(const char* text);

/* Resolves "." and ".." pieces and drops empty ones. An absolute path
 * gives an absolute result in `out` (".." above the root stays at the
 * root); a relative path is appended to what `out` holds (callers pass it
 * empty), led by one ".." per level it climbs above its start when
 * `allow_escape_root` is set, those levels dropped otherwise. */
void path_normalize(const char* path, RovaString* out, bool allow_escape_root);

#ifdef __cplusplus
}
#endif
