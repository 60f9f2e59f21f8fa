/*
 * Strict text-to-integer conversion. Unlike strtol, a number that does not
 * fit, a sign where none is allowed and a text without a digit are reported
 * as distinct errors, and nothing is written on an error.
 *
 * Any thread; no function waits or allocates.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/*
 * Leading blanks, one optional sign, then an optional prefix ("0x", "0b" or a
 * lone "0", either case) which is always skipped and chooses the base only
 * when `base` is 0. Digits end at the first character that is no digit of
 * the base; `end` (may be NULL) then points at it. `out` (may be NULL) gets
 * the value. `base` is 0 or 2 to 36.
 */
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base);

/* The common walk: the magnitude and the sign, within the two limits; a
 * `max_abs_negative` of 0 refuses a minus sign. */
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive);

#ifdef __cplusplus
}
#endif
