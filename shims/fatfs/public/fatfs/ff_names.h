// How the volume reads and compares names: UTF-8 text, and the case of the
// letters it folds (ASCII, Latin-1, Greek, Cyrillic) ignored. The FatFs
// stand-in finds its entries by it, and the storage service decides by it
// whether two paths name one entry, so the two never disagree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The code points of a UTF-8 text; nothing when a sequence is malformed
// (a stray or missing continuation byte, an overlong form, a surrogate or a
// value past U+10FFFF).
std::optional<std::u32string> ff_decode_utf8(std::string_view text);

// The name with its letters in upper case, as UTF-8; nothing when the text
// is no UTF-8. Two names are one entry exactly when their folded forms are
// equal.
std::optional<std::string> ff_fold_name(std::string_view name);
