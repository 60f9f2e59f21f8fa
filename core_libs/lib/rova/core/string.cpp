/*
 * Keeps growable, zero-terminated text with a stored byte count, inside the handle while short and
 * in one owned heap buffer once longer. Readers work on a view of the current storage. Setting,
 * appending, replacing and cutting from the front all pass through one splice routine, which copes
 * with a source inside the string itself, makes room, shifts the tail and writes the new
 * terminator. Formatted text is built aside and then handed to the same routine. A change may move
 * the storage, so text pointers last only until the next one, and no lock is taken here.
 */
#include "rova/core/string.h"
#include "string_internal.h"

#include "rova/core/check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

// The handle is the whole string while the text is short: 7 bytes of text
// and terminator and one byte of size. A longer text moves to one heap
// buffer and the same bytes hold its size and capacity.
struct RovaString {
    // The two layouts share their bytes, and the buffer pointer outside the union tells which one
    // is valid. A change of layout must therefore save what it needs before it writes the other
    // one.
    union {
        struct {
            char text[7];
            uint8_t size;
        } small;
        struct {
            // Excludes the terminator, while capacity includes it, so size stays below capacity.
            size_t size;
            size_t capacity;
        } large;
    };
    char* buffer; // NULL while the text is inline
};

namespace {

// Counts the terminator: 6 characters fit inline, and the seventh moves the text to the heap.
constexpr size_t InlineCapacity = sizeof(RovaString::small.text);

bool is_inline(const RovaString* string) {
    return string->buffer == nullptr;
}

char* text_of(RovaString* string) {
    return is_inline(string) ? string->small.text : string->buffer;
}

const char* text_of(const RovaString* string) {
    return is_inline(string) ? string->small.text : string->buffer;
}

size_t size_of(const RovaString* string) {
    return is_inline(string) ? string->small.size : string->large.size;
}

size_t capacity_of(const RovaString* string) {
    return is_inline(string) ? InlineCapacity : string->large.capacity;
}

// Built from the stored size rather than by looking for a terminator, so zero bytes inside the
// text are kept.
std::string_view view_of(const RovaString* string) {
    return {text_of(string), size_of(string)};
}

// Needs size to be below the capacity, as the terminator goes at that index. It leaves the storage
// alone: a heap string cut to nothing stays on the heap.
void set_size(RovaString* string, size_t size) {
    if(is_inline(string)) {
        string->small.size = static_cast<uint8_t>(size);
    } else {
        string->large.size = size;
    }
    text_of(string)[size] = '\0';
}

// Does not free a previous buffer, so callers must have done that or pass a fresh block.
void make_inline_empty(RovaString* string) {
    string->buffer = nullptr;
    string->small.text[0] = '\0';
    string->small.size = 0;
}

char* allocate_buffer(size_t capacity) {
    // The firmware's heap stops the system itself; the host's may not.
    char* buffer = static_cast<char*>(malloc(capacity));
    if(buffer == nullptr) rova_crash("out of memory");
    return buffer;
}

size_t grown_capacity(size_t needed) {
    // Tests for overflow of needed + needed / 2 without computing it. A need of 8 bytes gives 12,
    // and 100 gives 150.
    if(needed > SIZE_MAX - needed / 2) rova_crash("AbortHandler");
    return needed + needed / 2;
}

// Gives the string exactly `capacity` bytes (at least size + 1).
void set_capacity(RovaString* string, size_t capacity) {
    // Read first, because the inline text and the heap size occupy the same bytes.
    const size_t size = size_of(string);
    if(capacity <= InlineCapacity) {
        if(is_inline(string)) return;
        // Back to inline: the copy overwrites the heap size and capacity, so the buffer is held in
        // a local until it can be freed.
        char* buffer = string->buffer;
        string->buffer = nullptr;
        memcpy(string->small.text, buffer, size + 1);
        string->small.size = static_cast<uint8_t>(size);
        free(buffer);
    } else if(is_inline(string)) {
        char* buffer = allocate_buffer(capacity);
        // The text must leave the handle before large.size is written over it.
        memcpy(buffer, string->small.text, size + 1);
        string->buffer = buffer;
        string->large.size = size;
        string->large.capacity = capacity;
    } else if(capacity != string->large.capacity) {
        char* buffer = static_cast<char*>(realloc(string->buffer, capacity));
        if(buffer == nullptr) rova_crash("out of memory");
        string->buffer = buffer;
        string->large.capacity = capacity;
    }
}

void make_room(RovaString* string, size_t needed) {
    // Growing by half spares most appends a reallocation. An inline string that needs 8 bytes gets
    // 12, and the next growth comes only when 13 are needed.
    if(needed > capacity_of(string)) set_capacity(string, grown_capacity(needed));
}

// True when `source` lies in the string's own storage, which a change may
// move or overwrite before the copy is made.
bool overlaps(const RovaString* string, const char* source, size_t length) {
    if(length == 0) return false;
    // Compares integers because ordering pointers into unrelated blocks is not defined. The whole
    // capacity counts as the string's own, not just the used part.
    const auto begin = reinterpret_cast<uintptr_t>(text_of(string));
    const auto first = reinterpret_cast<uintptr_t>(source);
    return first < begin + capacity_of(string) && first + length > begin;
}

// Every change of the text: replaces `length` bytes at `position` by `source`.
void splice(RovaString* string, size_t position, size_t length, std::string_view source) {
    // The range must lie within the text: length may not exceed size - position. A source in the
    // string's own storage is copied out first; the copy has its own memory, so the call repeats
    // only once.
    if(overlaps(string, source.data(), source.size())) {
        const std::string copy(source);
        splice(string, position, length, copy);
        return;
    }
    const size_t size = size_of(string);
    const size_t kept = size - length;
    // Leaves room for the terminator too, so new_size + 1 below cannot wrap.
    if(source.size() > SIZE_MAX - 1 - kept) rova_crash("AbortHandler");
    const size_t new_size = kept + source.size();
    make_room(string, new_size + 1);
    // Fetched only after make_room, which may have moved the text.
    char* text = text_of(string);
    // Replacing 2 bytes at 1 in "abcdef" by "XYZ" moves the 3 bytes "def" from 3 to 4 and gives
    // "aXYZdef". Old and new places may overlap, hence memmove.
    memmove(text + position + source.size(), text + position + length, size - position - length);
    // An empty view may carry a null pointer, which memcpy must not be given.
    if(!source.empty()) memcpy(text + position, source.data(), source.size());
    set_size(string, new_size);
}

// A buffer that is large enough is reused, so setting a shorter text does not release memory.
void assign(RovaString* string, std::string_view source) {
    splice(string, 0, size_of(string), source);
}

void append(RovaString* string, std::string_view source) {
    splice(string, size_of(string), 0, source);
}

// Formats into a scratch text first: the arguments may point into the
// string that receives the result.
template <typename Sink> int format_into(const char* format, va_list args, Sink&& sink) {
    std::array<char, 128> local;
    va_list first;
    // vsnprintf uses up the list it is given, so each pass works on its own copy and args stays
    // usable for the second.
    va_copy(first, args);
    const int length = vsnprintf(local.data(), local.size(), format, first);
    va_end(first);
    if(length < 0) return length;
    // The length excludes the terminator: 127 characters fit the local array, while 128 would be
    // cut and take the second pass. On a negative length the sink is not called at all.
    if(static_cast<size_t>(length) < local.size()) {
        sink(std::string_view(local.data(), static_cast<size_t>(length)));
        return length;
    }
    std::string large(static_cast<size_t>(length), '\0');
    va_list second;
    va_copy(second, args);
    // The extra byte is the string's own terminator place, where vsnprintf writes its zero.
    vsnprintf(large.data(), large.size() + 1, format, second);
    va_end(second);
    sink(std::string_view(large));
    return length;
}

// Changes ASCII letters only and ignores the locale.
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int compare(std::string_view a, std::string_view b) {
    // Reduced to -1, 0 or 1, so callers do not depend on the size of the library's result.
    const int result = a.compare(b);
    return (result > 0) - (result < 0);
}

} // namespace

extern "C" {

RovaString* rova_string_alloc(void) {
    auto* string = static_cast<RovaString*>(malloc(sizeof(RovaString)));
    if(string == nullptr) rova_crash("out of memory");
    // malloc leaves the block unset, so the layout must be chosen before any helper reads it.
    make_inline_empty(string);
    return string;
}

RovaString* rova_string_alloc_set(const RovaString* source) {
    rova_check(source);
    RovaString* string = rova_string_alloc();
    assign(string, view_of(source));
    return string;
}

RovaString* rova_string_alloc_set_str(const char* cstr) {
    rova_check(cstr);
    RovaString* string = rova_string_alloc();
    assign(string, cstr);
    return string;
}

RovaString* rova_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    RovaString* string = rova_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

RovaString* rova_string_alloc_vprintf(const char* format, va_list args) {
    RovaString* string = rova_string_alloc();
    rova_string_vprintf(string, format, args);
    return string;
}

void rova_string_free(RovaString* string) {
    rova_check(string);
    // NULL for an inline string, which free accepts.
    free(string->buffer);
    free(string);
}

// Gives the heap buffer back, unlike setting an empty text, which keeps it.
void rova_string_reset(RovaString* string) {
    rova_check(string);
    free(string->buffer);
    make_inline_empty(string);
}

void rova_string_reserve(RovaString* string, size_t alloc) {
    rova_check(string);
    // Can shrink as well as grow, but never below the text and its terminator. A heap string of 20
    // characters reserved to 0 gets 21 bytes; one of 3 characters moves back inline.
    set_capacity(string, std::max(alloc, size_of(string) + 1));
}

void rova_string_swap(RovaString* string_1, RovaString* string_2) {
    rova_check(string_1);
    rova_check(string_2);
    // The handle holds no pointer into itself, so swapping the bytes is right for inline text too.
    std::swap(*string_1, *string_2);
}

// Takes over the source's storage without copying heap text and frees the source handle, which
// must not be used afterwards. The two must be different strings.
void rova_string_move(RovaString* destination, RovaString* source) {
    rova_check(destination);
    rova_check(source);
    free(destination->buffer);
    *destination = *source;
    free(source);
}

const char* rova_string_get_cstr(const RovaString* string) {
    rova_check(string);
    return text_of(string);
}

size_t rova_string_size(const RovaString* string) {
    rova_check(string);
    return size_of(string);
}

bool rova_string_empty(const RovaString* string) {
    rova_check(string);
    return size_of(string) == 0;
}

char rova_string_get_char(const RovaString* string, size_t index) {
    rova_check(string);
    rova_check(index < size_of(string));
    return text_of(string)[index];
}

size_t rova_string_hash(const RovaString* string) {
    rova_check(string);
    // FNV-1a, 32 bits.
    uint32_t hash = 2166136261U;
    for(const char c : view_of(string)) {
        // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619U;
    }
    return hash;
}

void rova_string_set(RovaString* string, const RovaString* source) {
    rova_check(string);
    rova_check(source);
    assign(string, view_of(source));
}

void rova_string_set_str(RovaString* string, const char* cstr) {
    rova_check(string);
    rova_check(cstr);
    assign(string, cstr);
}

void rova_string_set_strn(RovaString* string, const char* cstr, size_t n) {
    rova_check(string);
    rova_check(cstr);
    // Stops at the terminator or after n bytes, so the source needs no terminator if n bytes can
    // be read.
    assign(string, std::string_view(cstr, strnlen(cstr, n)));
}

void rova_string_set_n(RovaString* string, const RovaString* ref, size_t offset, size_t length) {
    rova_check(string);
    rova_check(ref);
    rova_check(offset <= size_of(ref));
    // An offset equal to the size gives an empty text, and a length past the end is cut:
    // "firmware" from 4 with length 100 gives "ware". The source may be the string itself, as
    // splice copies it first.
    assign(string, view_of(ref).substr(offset, length));
}

void rova_string_set_char(RovaString* string, size_t index, char c) {
    rova_check(string);
    rova_check(index < size_of(string));
    // The size does not change, so writing a zero byte shortens the text only for readers of the C
    // string.
    text_of(string)[index] = c;
}

int rova_string_printf(RovaString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = rova_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int rova_string_vprintf(RovaString* string, const char* format, va_list args) {
    rova_check(string);
    rova_check(format);
    const int result = format_into(format, args, [string](std::string_view text) { assign(string, text); });
    // A failed format leaves an empty string here, whereas rova_string_cat_vprintf leaves the old
    // text as it was.
    if(result < 0) set_size(string, 0);
    return result;
}

void rova_string_push_back(RovaString* string, char c) {
    rova_check(string);
    // The explicit length of 1 lets a zero byte be appended like any other character.
    append(string, std::string_view(&c, 1));
}

void rova_string_cat(RovaString* string, const RovaString* string_2) {
    rova_check(string);
    rova_check(string_2);
    append(string, view_of(string_2));
}

void rova_string_cat_str(RovaString* string, const char* cstr) {
    rova_check(string);
    rova_check(cstr);
    append(string, cstr);
}

int rova_string_cat_printf(RovaString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = rova_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int rova_string_cat_vprintf(RovaString* string, const char* format, va_list args) {
    rova_check(string);
    rova_check(format);
    return format_into(format, args, [string](std::string_view text) { append(string, text); });
}

void rova_string_replace_at(RovaString* string, size_t pos, size_t len, const char* replace) {
    rova_check(string);
    rova_check(replace);
    const size_t size = size_of(string);
    // The order matters: once pos is known to be within the text, size - pos cannot wrap, and pos
    // + len is never computed.
    rova_check(pos <= size && len <= size - pos);
    splice(string, pos, len, replace);
}

// Replaces only the first match at or after start and returns its position. The search checks
// string and find before strlen uses find.
size_t rova_string_replace_str(RovaString* string, const char* find, const char* replace, size_t start) {
    rova_check(replace);
    const size_t position = rova_string_search_str(string, find, start);
    if(position != ROVA_STRING_FAILURE) splice(string, position, strlen(find), replace);
    return position;
}

void rova_string_replace_all_str(RovaString* string, const char* find, const char* replace) {
    rova_check(string);
    // An empty needle would match at every position without moving forward, and the loop below
    // would not end.
    rova_check(find && find[0] != '\0');
    rova_check(replace);
    const std::string_view text = view_of(string);
    const std::string_view needle(find);
    size_t position = text.find(needle);
    if(position == std::string_view::npos) return;
    // Built aside in one pass, so that no replacement is searched again.
    std::string result;
    size_t copied = 0;
    // With "." replaced by "--", "a.b.c" matches at 1 and 3; each round adds the text since the
    // last match and the replacement, and the rest "c" follows, giving "a--b--c". The view stays
    // valid because the string changes only at the end.
    while(position != std::string_view::npos) {
        result.append(text.substr(copied, position - copied));
        result.append(replace);
        copied = position + needle.size();
        position = text.find(needle, copied);
    }
    result.append(text.substr(copied));
    assign(string, result);
}

void rova_string_to_upper_in_place(RovaString* string) {
    rova_check(string);
    char* text = text_of(string);
    for(size_t i = 0; i < size_of(string); i++) {
        if(text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
}

void rova_string_left(RovaString* string, size_t n) {
    rova_check(string);
    if(n < size_of(string)) set_size(string, n);
}

// Removes the first n bytes and keeps the rest, rather than keeping n bytes: "abcdef" with 2
// becomes "cdef". A larger n empties the string.
void rova_string_right(RovaString* string, size_t n) {
    rova_check(string);
    splice(string, 0, std::min(n, size_of(string)), {});
}

// Drops the front first, so n counts from index: "abcdef" with 2 and 3 becomes "cdef", then "cde".
void rova_string_mid(RovaString* string, size_t index, size_t n) {
    rova_string_right(string, index);
    rova_string_left(string, n);
}

void rova_string_trim(RovaString* string, const char* chars) {
    rova_check(string);
    rova_check(chars);
    const std::string_view text = view_of(string);
    const std::string_view set(chars);
    const size_t first = text.find_first_not_of(set);
    // Reached for an empty string as well as for one made up entirely of the given characters.
    if(first == std::string_view::npos) {
        set_size(string, 0);
        return;
    }
    const size_t last = text.find_last_not_of(set);
    // The end is cut first, because cutting the front would shift last. For "  ab " first is 2 and
    // last is 3: 4 bytes are kept, then 2 dropped, leaving "ab".
    rova_string_left(string, last + 1);
    rova_string_right(string, first);
}

int rova_string_cmp(const RovaString* string_1, const RovaString* string_2) {
    rova_check(string_1);
    rova_check(string_2);
    return compare(view_of(string_1), view_of(string_2));
}

int rova_string_cmp_str(const RovaString* string_1, const char* cstr) {
    rova_check(string_1);
    rova_check(cstr);
    return compare(view_of(string_1), cstr);
}

int rova_string_cmpi_str(const RovaString* string_1, const char* cstr) {
    rova_check(string_1);
    rova_check(cstr);
    const auto* a = reinterpret_cast<const unsigned char*>(text_of(string_1));
    const auto* b = reinterpret_cast<const unsigned char*>(cstr);
    for(;; a++, b++) {
        const int difference = static_cast<unsigned char>(to_lower(static_cast<char>(*a))) -
                               static_cast<unsigned char>(to_lower(static_cast<char>(*b)));
        // Returns the plain difference, not just its sign: "a" against "C" gives -2. Equal bytes
        // that are zero end both texts, so neither is read past its terminator, and text after an
        // inner zero byte is ignored.
        if(difference != 0 || *a == '\0') return difference;
    }
}

bool rova_string_equal(const RovaString* string_1, const RovaString* string_2) {
    rova_check(string_1);
    rova_check(string_2);
    return view_of(string_1) == view_of(string_2);
}

bool rova_string_equal_str(const RovaString* string_1, const char* cstr) {
    rova_check(string_1);
    rova_check(cstr);
    return view_of(string_1) == cstr;
}

bool rova_string_start_with(const RovaString* string, const RovaString* prefix) {
    rova_check(string);
    rova_check(prefix);
    return view_of(string).starts_with(view_of(prefix));
}

bool rova_string_start_with_str(const RovaString* string, const char* prefix) {
    rova_check(string);
    rova_check(prefix);
    return view_of(string).starts_with(prefix);
}

bool rova_string_end_with(const RovaString* string, const RovaString* suffix) {
    rova_check(string);
    rova_check(suffix);
    return view_of(string).ends_with(view_of(suffix));
}

bool rova_string_end_with_str(const RovaString* string, const char* suffix) {
    rova_check(string);
    rova_check(suffix);
    return view_of(string).ends_with(suffix);
}

size_t rova_string_search_str(const RovaString* string, const char* needle, size_t start) {
    rova_check(string);
    rova_check(needle);
    rova_check(start <= size_of(string));
    // A start equal to the size is allowed; only an empty needle is found there.
    const size_t position = view_of(string).find(needle, start);
    return position == std::string_view::npos ? ROVA_STRING_FAILURE : position;
}

size_t rova_string_search_char(const RovaString* string, char c, size_t start) {
    rova_check(string);
    rova_check(start <= size_of(string));
    const size_t position = view_of(string).find(c, start);
    return position == std::string_view::npos ? ROVA_STRING_FAILURE : position;
}

size_t rova_string_search_rchar(const RovaString* string, char c, size_t start) {
    rova_check(string);
    rova_check(start <= size_of(string));
    const size_t position = view_of(string).rfind(c);
    // Here start is a lower limit, not the place where the search begins. In "a/b/c" the last '/'
    // is at 3, so start 2 returns 3 and start 4 fails.
    return (position == std::string_view::npos || position < start) ? ROVA_STRING_FAILURE : position;
}

size_t rova_string_capacity(const RovaString* string) {
    rova_check(string);
    // Includes the terminator's byte, so an inline string reports 7.
    return capacity_of(string);
}

bool rova_string_is_inline(const RovaString* string) {
    rova_check(string);
    return is_inline(string);
}

} // extern "C"
