/*
 * One walk, strint_to_uint64_internal, skips blanks, sign and prefix, then gathers the digits as
 * an unsigned magnitude under the limit for that sign. The typed functions choose the two limits
 * and convert the magnitude, the signed ones through to_signed. The outputs are written after the
 * last error check.
 */
#include "text/strint.h"

#include "rova/rova.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_sign(char c) {
    return c == '+' || c == '-';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The value of a digit character, or 36 (no digit of any base).
uint8_t digit_value(char c) {
    if(c >= '0' && c <= '9') return uint8_t(c - '0');
    if(c >= 'A' && c <= 'Z') return uint8_t(c - 'A' + 10);
    if(c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 10);
    return 36;
}

// Skips a base prefix; returns the base it names, or 10 without one.
uint8_t skip_prefix(const char*& p) {
    if(p[0] != '0') return 10;
    // The second character is read only after a '0', so at the earliest it is the terminator.
    if(lower(p[1]) == 'x') {
        p += 2;
        return 16;
    }
    if(lower(p[1]) == 'b') {
        p += 2;
        return 2;
    }
    p += 1;
    return 8;
}

template <typename Signed>
StrintParseError to_signed(const char* str, char** end, Signed* out, uint8_t base, uint64_t max_abs_negative,
                           uint64_t max_positive) {
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError error =
        strint_to_uint64_internal(str, end, &magnitude, &negative, base, max_abs_negative, max_positive);
    if(error != StrintParseNoError) return error;
    // Negating in unsigned arithmetic keeps the most negative value defined.
    uint64_t bits = negative ? (~magnitude + 1) : magnitude;
    // A magnitude of 5 with a minus sign becomes 2^64 - 5, which converts to -5. The limits passed
    // in must fit the target type, since nothing is checked here.
    if(out) *out = static_cast<Signed>(static_cast<int64_t>(bits));
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive) {
    rova_check(str);
    rova_check(base == 0 || (base >= 2 && base <= 36));

    const char* p = str;
    while(is_blank(*p))
        p++;

    bool negative = false;
    if(is_sign(*p)) {
        negative = (*p == '-');
        p++;
    }
    if(is_sign(*p)) return StrintParseSignError;
    // With a negative limit of 0 even "-0" is refused.
    if(negative && max_abs_negative == 0) return StrintParseSignError;

    uint8_t prefix_base = skip_prefix(p);
    // The single "0" was skipped as a prefix but is also a digit, so "0" alone must still count as
    // a number; "0x" alone must not.
    bool lone_zero = (prefix_base == 8);
    if(base == 0) base = prefix_base;

    uint64_t limit = negative ? max_abs_negative : max_positive;
    uint64_t value = 0;
    bool any_digit = false;
    for(;; p++) {
        uint8_t digit = digit_value(*p);
        // This also stops at the terminator, for which digit_value gives 36.
        if(digit >= base) break;
        // Testing before the multiplication keeps the product within the limit. With limit
        // 2147483647 and base 10, a value of 214748364 passes here; a next digit of 7 then fits
        // and 8 does not.
        if(value > limit / base) return StrintParseOverflowError;
        uint64_t next = value * base + digit;
        if(next > limit) return StrintParseOverflowError;
        value = next;
        any_digit = true;
    }

    if(!any_digit && !lone_zero) return StrintParseAbsentError;

    if(abs_out) *abs_out = value;
    if(negative_out) *negative_out = negative;
    if(end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    // The negative limit is one larger because the type reaches down to -2147483648.
    return to_signed(str, end, out, base, 2147483648ULL, 2147483647ULL);
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    // The sign is not asked for, as a minus is already an error with a negative limit of 0.
    StrintParseError error = strint_to_uint64_internal(str, end, &magnitude, nullptr, base, 0, 4294967295ULL);
    if(error == StrintParseNoError && out) *out = static_cast<uint32_t>(magnitude);
    return error;
}

StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base) {
    return to_signed(str, end, out, base, 9223372036854775808ULL, 9223372036854775807ULL);
}
