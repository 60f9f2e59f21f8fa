// How the volume reads and compares names: UTF-8 text, and the case of the
// letters it folds (ASCII, Latin-1, Greek, Cyrillic) ignored. The FatFs
// stand-in finds its entries by it, and the storage service decides by it
// whether two paths name one entry, so the two never disagree.
#pragma once

#include "ff.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The code points of a UTF-8 text; nothing when a sequence is malformed
// (a stray or missing continuation byte, an overlong form, a surrogate or a
// value past U+10FFFF).
std::optional<std::u32string> ff_decode_utf8(std::string_view text);

// One code point as the volume folds it: its upper-case letter, or itself.
char32_t ff_fold_char(char32_t c);
// Appends the UTF-8 form of `cp` (a valid code point) to `out`.
void ff_append_utf8(std::string& out, char32_t cp);

// The name with its letters in upper case, as UTF-8; nothing when the text
// is no UTF-8. Two names are one entry exactly when their folded forms are
// equal.
std::optional<std::string> ff_fold_name(std::string_view name);

// A path segment as FAT keeps it (trailing dots and spaces dropped), or
// nothing when FAT cannot hold it: dot names, forbidden or control
// characters, malformed UTF-8, more than 255 UTF-16 units or more than
// `max_bytes` bytes of UTF-8.
std::optional<std::string> ff_fat_name(std::string_view segment, size_t max_bytes = SIZE_MAX);

// A path as the volumes read it: an optional drive ("0:" or "1:"), then
// segments separated by "/" or "\\" (empty ones skipped).
struct FfPath {
    int vol = 0;
    std::vector<std::string> segments;
};
// Takes the drive off the front of `text`; volume 0 when it names none.
FRESULT ff_parse_drive(std::string_view& text, int& vol);
FRESULT ff_parse_path(const TCHAR* path, FfPath& out, size_t max_bytes = SIZE_MAX);
