// The C library's stdio and formatting calls, redirected at link time
// (-Wl,--wrap=NAME makes the firmware's references to NAME reach
// __wrap_NAME; __real_NAME is the C library's own). Output and input go to
// the calling thread's standard streams, formatting to our engine. Shared
// libraries keep the C library's functions: only what is linked statically
// into the executable is redirected.
//
// fputc, fputs and fwrite on a stream other than stdout go on to the C
// library, where the host has real files behind them; putc writes to the
// thread's output whatever the stream, and input exists on stdin only, as on
// the device.
#include "print.h"

#include "rova/core/check.h"
#include "rova/core/thread.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern "C" {

int __real_fputc(int character, FILE* stream);
int __real_fputs(const char* text, FILE* stream);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);

} // extern "C"

namespace {

// A zero byte from %c counts but does not reach the stream.
void to_stdout(char character, void*) {
    if(character != '\0') _putchar(character);
}

void write_byte(int character) {
    const char byte = static_cast<char>(character);
    rova_thread_stdout_write(&byte, 1);
}

int read_byte() {
    unsigned char byte = 0;
    if(rova_thread_stdin_read(reinterpret_cast<char*>(&byte), 1, RovaWaitForever) != 1) return EOF;
    return byte;
}

} // namespace

extern "C" {

void _putchar(char character) {
    rova_thread_stdout_write(&character, 1);
}

int __wrap_vprintf(const char* format, va_list args) {
    return print_vformat(to_stdout, nullptr, format, args);
}

int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = print_vformat(to_stdout, nullptr, format, args);
    va_end(args);
    return length;
}

int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return print_vsnprintf(buffer, size, format, args);
}

int __wrap_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int __wrap_vsprintf(char* buffer, const char* format, va_list args) {
    return print_vsnprintf(buffer, SIZE_MAX, format, args);
}

int __wrap_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = print_vsnprintf(buffer, SIZE_MAX, format, args);
    va_end(args);
    return length;
}

// The text in one write, so that a line that ends in it leaves as one piece.
int __wrap_puts(const char* text) {
    const size_t size = strlen(text);
    rova_thread_stdout_write(text, size);
    rova_thread_stdout_write("\n", 1);
    return static_cast<int>(size + 1);
}

int __wrap_putchar(int character) {
    write_byte(character);
    return 1;
}

int __wrap_putc(int character, FILE*) {
    write_byte(character);
    return 1;
}

int __wrap_fputc(int character, FILE* stream) {
    if(stream != stdout) return __real_fputc(character, stream);
    write_byte(character);
    return 1;
}

int __wrap_fputs(const char* text, FILE* stream) {
    if(stream != stdout) return __real_fputs(text, stream);
    rova_thread_stdout_write(text, strlen(text));
    return 1;
}

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if(stream != stdout) return __real_fwrite(data, size, count, stream);
    if(size == 0 || count == 0) return 0;
    rova_thread_stdout_write(static_cast<const char*>(data), size * count);
    return count;
}

// Only stdout has a buffer of ours; the firmware has no other stream to
// flush.
int __wrap_fflush(FILE* stream) {
    if(stream == stdout) rova_thread_stdout_flush();
    return 0;
}

int __wrap_fgetc(FILE* stream) {
    return stream == stdin ? read_byte() : EOF;
}

// The C library's inline getchar() is getc(stdin).
int __wrap_getc(FILE* stream) {
    return stream == stdin ? read_byte() : EOF;
}

int __wrap_getchar(void) {
    return read_byte();
}

// The expression is a literal of the image, so it outlives the crash.
[[noreturn]] void __wrap___assert_fail(const char* expression, const char*, unsigned int, const char*) {
    __rova_crash_implementation(expression);
}

} // extern "C"
