/*
 * The firmware's printf engine, independent of the C library's formatter.
 *
 * Conversions d i u x X o b c s p f F e E g G and %; flags - + blank # 0;
 * width and precision, also as *; length modifiers hh h l ll j z t. An
 * unknown conversion character is written as it is, without consuming an
 * argument. Where it departs from the C library:
 * - %p is the address in upper-case hexadecimal, zero-filled to the pointer
 *   width, without prefix;
 * - %f and %F of a magnitude above 10^9 come out as %e and %E;
 * - infinities and NaN are "inf", "-inf" (or "+inf", " inf") and "nan",
 *   whatever the conversion's case.
 *
 * The engine neither allocates nor waits, so it is usable from any context,
 * the crash path included; only the output callback decides more.
 *
 * The C library's stdio and formatting calls of the firmware are routed here
 * and to the calling thread's standard streams at link time (the rova_print
 * library); there is nothing to call for that.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the produced characters one at a time, in order. */
typedef void (*PrintOutputCallback)(char character, void* context);

/* Formats through `output`; returns the number of characters produced. */
int print_vformat(PrintOutputCallback output, void* context, const char* format, va_list args);
int print_format(PrintOutputCallback output, void* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Stores at most size - 1 characters and a terminating zero in `buffer`
 * (nothing when size is 0; `buffer` may then be NULL). Returns the length the
 * whole text would have. */
int print_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

/* The engine's one-character hook for standard output: one byte to the
 * calling thread's standard output (so only from a thread). */
void _putchar(char character);

#ifdef __cplusplus
}
#endif
