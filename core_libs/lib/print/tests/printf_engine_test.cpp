// The printf engine: conversions, flags, widths, precisions and lengths, its
// own particulars, and its agreement with the C library where they share
// the C standard's rules.
#include "../print.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The C library's own formatter, still reachable under --wrap.
extern "C" int __real_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

namespace {

// Variadic, so that the compiler cannot evaluate the calls itself; no
// format attribute, since the engine takes conversions the compiler's
// checker does not know.
std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first pass uses up the list it is given, so it gets the copy and the second pass reads
    // the same arguments from the untouched original.
    va_copy(copy, args);
    const int length = print_vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Only for texts the engine accepts: a negative length would turn into an enormous size here.
    // Any position the second pass leaves unwritten shows up as '?'.
    std::string text(size_t(length), '?');
    // The extra one makes room for the terminating zero, which lands on the string's own
    // terminator. Counting and writing have to give the same length.
    EXPECT_EQ(print_vsnprintf(text.data(), text.size() + 1, format, args), length);
    va_end(args);
    return text;
}

// Hands the caller's buffer and size straight through and returns the raw result, so a test can
// look at truncation and negative lengths, which format() cannot show.
int format_into(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

std::string c_library(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Ample for the sweep below, whose widest field is 24 and whose longest numbers are some 30
    // characters. The returned string ends at the first zero character.
    char text[512];
    __real_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// The arguments live inside the lambda that ROW builds. It captures nothing and so converts to a
// plain function pointer, which lets rows with different argument types share one table.
struct Case {
    const char* expected;
    const char* format;
    std::string (*print)(const char* format);
};

// A row: the expected text, then the format and its arguments as a printf.
#define ROW(expected, fmt, ...)                                                                                        \
    {                                                                                                                  \
        expected, fmt, [](const char* f) { return format(f __VA_OPT__(, ) __VA_ARGS__); }                              \
    }

// The expected text is a plain C string, so a result that contains a zero character cannot match
// in a table and needs its own test.
void expect_table(const std::vector<Case>& cases) {
    for(const Case& c : cases)
        EXPECT_EQ(c.print(c.format), c.expected) << "format \"" << c.format << "\"";
}

} // namespace

TEST(PrintfEngine, Integers) {
    // A precision switches the 0 flag off, so "%08.3d" of 7 pads "007" with blanks. Zero with
    // precision 0 prints no digits, yet "%#.0o" still gives "0". The prefix counts towards the
    // width: "%#08x" of 255 is "0x" and six digits.
    expect_table({
        ROW("0", "%d", 0),
        ROW("-123", "%d", -123),
        ROW("42", "%i", 42),
        ROW("+5 5", "%+d% d", 5, 5),
        ROW("+5", "%+ d", 5),
        ROW("  -42|42   |", "%5d|%-5d|", -42, 42),
        ROW("-0042|7    |", "%05d|%-05d|", -42, 7),
        ROW("007|     007", "%.3d|%08.3d", 7, 7),
        ROW("||     |", "|%.0d|%5.0d|", 0, 0),
        ROW("4294967295", "%u", 4294967295u),
        ROW("beef BEEF", "%x %X", 0xbeefu, 0xbeefu),
        ROW("0xff 0XFF 0 0x0000ff", "%#x %#X %#x %#08x", 255u, 255u, 0u, 255u),
        ROW("10 010 0 0 010", "%o %#o %#o %#.0o %#.3o", 8u, 8u, 0u, 0u, 8u),
        ROW("101 0b101 00000101 0", "%b %#b %08b %#b", 5u, 5u, 5u, 0u),
        ROW("-2147483648", "%d", INT_MIN),
    });
}

TEST(PrintfEngine, LengthModifiersReadAndNarrowTheirType) {
    // Small types arrive promoted to int, so the engine must cut them down after reading: 255 as a
    // signed char is -1, 256 as an unsigned char is 0, and 65539 as an unsigned short is 65539 -
    // 65536 = 3.
    expect_table({
        ROW("-1 0", "%hhd %hhu", 255, 256),
        ROW("-1 3", "%hd %hu", 65535, 65539),
        ROW("-9223372036854775808", "%ld", LONG_MIN),
        ROW("-9223372036854775808 18446744073709551615", "%lld %llu", LLONG_MIN, ULLONG_MAX),
        ROW("ffffffffffffffff", "%lx", ULONG_MAX),
        ROW("-9223372036854775808", "%jd", INTMAX_MIN),
        ROW("18446744073709551615 -1", "%zu %zd", SIZE_MAX, ptrdiff_t(-1)),
        ROW("-5 7", "%td %tu", ptrdiff_t(-5), ptrdiff_t(7)),
        ROW("1111111111111111111111111111111111111111111111111111111111111111", "%llb", ULLONG_MAX),
        // Each argument is read with its own width: a wrong one would shift the rest.
        ROW("1 2 3 4", "%hhd %lld %hd %d", 1, 2LL, 3, 4),
        ROW("4294967295 5", "%" PRIu32 " %" PRIu64, UINT32_MAX, uint64_t(5)),
    });
}

TEST(PrintfEngine, WidthAndPrecisionFromArguments) {
    // A negative width argument means left alignment with its magnitude, so -5 gives "42   ". A
    // negative precision counts as none given, so -1 prints a plain "7".
    expect_table({
        ROW("   42|42   |", "%*d|%*d|", 5, 42, -5, 42),
        ROW("007 7", "%.*d %.*d", 3, 7, -1, 7),
        ROW("    3.14", "%*.*f", 8, 2, 3.14159),
        ROW("he", "%.*s", 2, "hello"),
    });
}

TEST(PrintfEngine, CharactersStringsAndPointers) {
    // With no terminating zero, "%.3s" may read these three characters and nothing after them: the
    // precision has to be checked before the next character is fetched.
    static const char unterminated[3] = {'a', 'b', 'c'};
    expect_table({
        ROW("A  A|A  |", "%c%3c|%-3c|", 'A', 'A', 'A'),
        ROW("hello hel", "%s %.3s", "hello", "hello"),
        ROW("   hello|hello   |", "%8s|%-8s|", "hello", "hello"),
        ROW("abc", "%.3s", unterminated),
        ROW("(null)", "%s", static_cast<const char*>(nullptr)),
        // 16 digits: the width of this host's pointers.
        ROW("00000000200495E0", "%p", reinterpret_cast<void*>(uintptr_t(0x200495E0))),
        ROW("0000000000000000", "%p", nullptr),
    });
}

TEST(PrintfEngine, PercentUnknownConversionsAndAnOpenEnd) {
    // An unknown conversion loses only its percent sign, so "%Lf" leaves "Lf", and "%n" prints a
    // letter and stores nothing. A format that ends inside a conversion drops everything from the
    // percent sign on.
    expect_table({
        ROW("100%", "100%%"),
        // Written as it is, and no argument is used up.
        ROW("y5", "%y%d", 5),
        ROW("Lf", "%Lf"),
        ROW("n", "%n"),
        ROW("abc", "abc%"),
        ROW("abc", "abc%-08"),
    });
}

TEST(PrintfEngine, FixedAndExponentialFloats) {
    // Exact ties round to the even digit: 0.5 gives 0, while 1.5 and 2.5 both give 2. The switch
    // to exponential keeps the precision asked for, and the case of the conversion letter decides
    // between e and E.
    expect_table({
        ROW("3.141590", "%f", 3.14159),
        ROW("2.67", "%.2f", 2.675), // 2.67499999... in binary
        ROW("0 2 2 3.", "%.0f %.0f %.0f %#.0f", 0.5, 1.5, 2.5, 3.0),
        ROW("-0.000000", "%f", -0.0),
        ROW("+1.0", "%+.1f", 1.0),
        ROW("-0003.14|3.14    |", "%08.2f|%-8.2f|", -3.14159, 3.14159),
        ROW("1000000000.0", "%.1f", 1e9),
        // Above 10^9 fixed notation gives way to exponential.
        ROW("2.00e+09", "%.2f", 2e9),
        ROW("2.000000E+09", "%F", 2e9),
        ROW("-1.500e+10", "%.3f", -1.5e10),
        ROW("1.234568e+04", "%e", 12345.678),
        ROW("1e+04 1.e+04", "%.0e %#.0e", 12345.0, 12345.0),
        ROW("1.230000E-04", "%E", 0.000123),
        ROW("0.000000e+00 1.000000e+100", "%e %e", 0.0, 1e100),
        ROW("  1.235e+03", "%11.3e", 1234.56),
        ROW("0.100000000000000005551115123125782702118158340454101562500000", "%.60f", 0.1),
    });
}

TEST(PrintfEngine, GeneralFloats) {
    // The exponent after rounding picks the notation: fixed from -4 up to below the precision,
    // which is 6 by default. So 100000 (exponent 5) stays fixed and 1000000 (exponent 6) does not.
    // Precision 0 counts as 1, hence "1e+02" for 123.
    expect_table({
        ROW("100000 1e+06", "%g %g", 100000.0, 1000000.0),
        ROW("0.0001 1e-05", "%g %g", 0.0001, 0.00001),
        ROW("3.14159 3.14", "%g %.3g", 3.14159, 3.14159),
        ROW("1.00000 1.", "%#g %#.0g", 1.0, 1.0),
        ROW("1E-10 0", "%G %g", 1e-10, 0.0),
        ROW("1e+02", "%.0g", 123.0),
        ROW("1.23457e+08", "%g", 123456789.0),
        ROW("0.1", "%.10g", 0.1),
        // Rounding to six digits carries into a new digit.
        ROW("10", "%g", 9.9999995),
        ROW("1.00000e+06", "%#g", 999999.5), // the C library drops these zeros
        ROW("2e+09", "%g", 2e9),
    });
}

TEST(PrintfEngine, InfinityAndNan) {
    // These stay lower case even for F and G, unlike in the C library, and a NaN shows no sign.
    // The 0 flag pads them with blanks.
    expect_table({
        ROW("inf -inf +inf", "%f %f %+f", INFINITY, -INFINITY, INFINITY),
        ROW("nan nan nan", "%e %F %G", NAN, NAN, -NAN),
        ROW("  inf| -inf|inf  |", "%5f|%05f|%-5G|", INFINITY, -INFINITY, INFINITY),
    });
}

TEST(PrintfEngine, AZeroCharacterIsCountedAndStoredInABuffer) {
    // The explicit length 3 is needed, since a string built from the literal alone would end at
    // the zero.
    EXPECT_EQ(format("a%cb", 0), std::string("a\0b", 3));
}

TEST(PrintfEngine, OutputCallbackGetsEveryCharacterInOrder) {
    std::string received;
    const int length = print_format([](char c, void* text) { static_cast<std::string*>(text)->push_back(c); },
                                    &received, "%s=%d%c", "x", 5, 0);
    // Three visible characters and the zero from "%c". No terminating zero is sent to the
    // callback, or the received text would be longer.
    EXPECT_EQ(length, 4);
    EXPECT_EQ(received, std::string("x=5\0", 4));
}

TEST(PrintfEngine, BufferKeepsRoomForTheTerminatingZero) {
    struct Limit {
        size_t size;
        const char* stored;
    };
    for(const Limit& limit : {Limit{1, ""}, Limit{3, "12"}, Limit{4, "123"}, Limit{5, "123"}}) {
        char buffer[8];
        // The filler reveals a write past the limit: the byte at index size must still be 'z'
        // afterwards. The largest size, 5, stays inside the 8 bytes.
        memset(buffer, 'z', sizeof(buffer));
        // The result is the full length, 3, even when size 3 leaves room for only "12" and the
        // zero.
        EXPECT_EQ(format_into(buffer, limit.size, "%d", 123), 3);
        EXPECT_STREQ(buffer, limit.stored);
        EXPECT_EQ(buffer[limit.size], 'z') << "wrote beyond size " << limit.size;
    }
    EXPECT_EQ(format_into(nullptr, 0, "%s", "abcd"), 4);
}

// A text whose length an int cannot hold is an error, as in the C library,
// and fails at the field that would pass the limit, before writing it.
TEST(PrintfEngine, TextLongerThanAnIntCanCountIsRefused) {
    struct Refused {
        const char* format;
        int first;
        int second;
    };
    // The "x" already counts as one, so a field of 2147483647 would bring the total to one more
    // than INT_MAX. In "%*d" the first argument is the width and the second the value; the other
    // integer rows use only the first.
    const Refused cases[] = {
        {"x%2147483647d", 1, 0}, {"x%-2147483647d", 1, 0},  {"x%.2147483647d", 1, 0},
        {"x%*d", INT_MAX, 1},    {"x%2147483647c", 'c', 0}, {"x%2147483647f", 0, 0},
    };
    for(const Refused& c : cases) {
        SCOPED_TRACE(c.format);
        std::string received;
        // Cleared so that a value left by an earlier call cannot pass for this one's error.
        errno = 0;
        const auto collect = [](char character, void* text) { static_cast<std::string*>(text)->push_back(character); };
        // The last letter picks the argument type, because "%f" must be given a double and not the
        // ints of the table.
        const int length = c.format[strlen(c.format) - 1] == 'f'
                               ? print_format(collect, &received, c.format, 1.5)
                               : print_format(collect, &received, c.format, c.first, c.second);
        EXPECT_LT(length, 0);
        EXPECT_EQ(errno, EOVERFLOW);
        EXPECT_EQ(received, "x");
    }
    // A buffer keeps what came before, terminated.
    char buffer[4];
    EXPECT_LT(format_into(buffer, sizeof(buffer), "%s%2147483647d", "ab", 1), 0);
    EXPECT_STREQ(buffer, "ab");
}

// Where the C standard fixes the text, the engine and the C library agree:
// every combination of flags, widths and precisions over awkward values.
TEST(PrintfEngine, AgreesWithTheCLibraryOnStandardConversions) {
    const char* flag_sets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "# ", "#0", "+-#0 "};
    const char* widths[] = {"", "1", "9", "24"};
    const char* precisions[] = {"", ".", ".0", ".1", ".4", ".17"};
    const int integers[] = {0, 1, -1, 42, 777, INT_MIN, INT_MAX};
    // All finite and below 10^9, where the engine's fixed notation still matches the C library;
    // larger values and infinities follow its own rules.
    const double floats[] = {0.0,  -0.0,     1.0,       0.5,    2.5, 0.125,    1234.5678, 1e-5,
                             1e-4, 123456.0, 9.9999995, 1e-300, 0.1, 99999.25, 5e-324,    999999999.99};
    int mismatches = 0;
    auto check = [&](const std::string& spec, const std::string& ours, const std::string& theirs) {
        // Equal texts return before the count goes up. The first 20 differences are reported one
        // by one, later ones are only counted.
        if(ours == theirs || ++mismatches > 20) return;
        ADD_FAILURE() << "\"" << spec << "\": engine \"" << ours << "\", C library \"" << theirs << "\"";
    };
    for(const char* flags : flag_sets) {
        for(const char* width : widths) {
            for(const char* precision : precisions) {
                // 11 flag sets, 4 widths and 6 precisions make 264 prefixes, each tried with 42
                // integer, 80 floating and one string case.
                const std::string prefix = std::string("%") + flags + width + precision;
                for(char conversion : std::string("diuxXo")) {
                    const std::string spec = prefix + conversion;
                    for(int value : integers)
                        check(spec, format(spec.c_str(), value), c_library(spec.c_str(), value));
                }
                for(char conversion : std::string("feEgG")) {
                    const std::string spec = prefix + conversion;
                    for(double value : floats)
                        check(spec, format(spec.c_str(), value), c_library(spec.c_str(), value));
                }
                const std::string s = prefix + "s";
                check(s, format(s.c_str(), "text"), c_library(s.c_str(), "text"));
            }
        }
    }
    // Gives the full total, including differences past the 20 reported.
    EXPECT_EQ(mismatches, 0);
}
