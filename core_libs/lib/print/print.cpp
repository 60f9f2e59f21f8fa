// The printf engine. Digits of floating-point values come from std::to_chars,
// which is exact and correctly rounded and, like the rest of this file,
// neither allocates nor touches the C library's stdio.
#include "print.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {

enum PrintFlag : unsigned {
    PrintFlagLeft = 1,
    PrintFlagPlus = 2,
    PrintFlagSpace = 4,
    PrintFlagAlternate = 8,
    PrintFlagZero = 16,
};

enum class Length { Default, Char, Short, Long, LongLong, Max, Size, Difference };

struct Spec {
    unsigned flags = 0;
    size_t width = 0;
    int precision = -1; // not given
    Length length = Length::Default;
    char conversion = 0;

    bool has(PrintFlag flag) const {
        return (flags & flag) != 0;
    }
};

// va_list cannot be passed on by reference portably; a struct around a copy
// can.
struct Arguments {
    va_list list;
};

// Counts what it produces. A text longer than an int can report is refused
// as a whole (the C library's EOVERFLOW): a field that would cross the limit
// is checked before any of it is written, so even a huge width fails at once
// instead of producing two thousand million characters first.
class Writer {
  public:
    Writer(PrintOutputCallback output, void* context) : output_(output), context_(context) {}

    void put(char character) {
        if(!room_for(1)) return;
        output_(character, context_);
        count_++;
    }
    void put(std::string_view text) {
        if(!room_for(text.size())) return;
        for(char character : text)
            put(character);
    }
    void repeat(char character, size_t times) {
        if(!room_for(times)) return;
        for(size_t i = 0; i < times; i++)
            put(character);
    }
    size_t count() const {
        return count_;
    }
    bool overflowed() const {
        return overflowed_;
    }
    // False, and refused for good, when `more` characters would pass the
    // limit.
    bool room_for(size_t more) {
        if(!overflowed_ && more > size_t(INT_MAX) - count_) overflowed_ = true;
        return !overflowed_;
    }

  private:
    PrintOutputCallback output_;
    void* context_;
    size_t count_ = 0;
    bool overflowed_ = false;
};

// A converted value as it is laid out in its field: sign or base prefix,
// zeros that fill the field or the precision, the text, zeros that a
// precision beyond the generated digits asks for, then an exponent.
struct Field {
    std::string_view prefix;
    size_t leading_zeros = 0;
    std::string_view body;
    size_t trailing_zeros = 0;
    std::string_view suffix;

    size_t size() const {
        return prefix.size() + leading_zeros + body.size() + trailing_zeros + suffix.size();
    }
};

// With the 0 flag the field is filled with zeros after the prefix.
void fill_with_zeros(Field& field, const Spec& spec) {
    if(!spec.has(PrintFlagZero) || spec.has(PrintFlagLeft)) return;
    if(spec.width > field.size()) field.leading_zeros += spec.width - field.size();
}

void write_field(Writer& writer, const Spec& spec, const Field& field) {
    const size_t padding = spec.width > field.size() ? spec.width - field.size() : 0;
    // The whole field first: nothing of one that cannot fit is written.
    if(!writer.room_for(field.size() + padding)) return;
    if(!spec.has(PrintFlagLeft)) writer.repeat(' ', padding);
    writer.put(field.prefix);
    writer.repeat('0', field.leading_zeros);
    writer.put(field.body);
    writer.repeat('0', field.trailing_zeros);
    writer.put(field.suffix);
    if(spec.has(PrintFlagLeft)) writer.repeat(' ', padding);
}

std::string_view sign_of(bool negative, const Spec& spec) {
    if(negative) return "-";
    if(spec.has(PrintFlagPlus)) return "+";
    if(spec.has(PrintFlagSpace)) return " ";
    return "";
}

// Integers

uintmax_t read_unsigned(Arguments& args, Length length) {
    switch(length) {
    case Length::Char:
        return static_cast<unsigned char>(va_arg(args.list, unsigned int));
    case Length::Short:
        return static_cast<unsigned short>(va_arg(args.list, unsigned int));
    case Length::Long:
        return va_arg(args.list, unsigned long);
    case Length::LongLong:
        return va_arg(args.list, unsigned long long);
    case Length::Max:
        return va_arg(args.list, uintmax_t);
    case Length::Size:
        return va_arg(args.list, size_t);
    case Length::Difference:
        return va_arg(args.list, std::make_unsigned_t<ptrdiff_t>);
    case Length::Default:
        break;
    }
    return va_arg(args.list, unsigned int);
}

intmax_t read_signed(Arguments& args, Length length) {
    switch(length) {
    case Length::Char:
        return static_cast<signed char>(va_arg(args.list, int));
    case Length::Short:
        return static_cast<short>(va_arg(args.list, int));
    case Length::Long:
        return va_arg(args.list, long);
    case Length::LongLong:
        return va_arg(args.list, long long);
    case Length::Max:
        return va_arg(args.list, intmax_t);
    case Length::Size:
        return va_arg(args.list, std::make_signed_t<size_t>);
    case Length::Difference:
        return va_arg(args.list, ptrdiff_t);
    case Length::Default:
        break;
    }
    return va_arg(args.list, int);
}

using DigitBuffer = std::array<char, sizeof(uintmax_t) * CHAR_BIT>; // binary of the widest value

std::string_view to_digits(uintmax_t value, unsigned base, bool upper_case, DigitBuffer& buffer) {
    const char* symbols = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t first = buffer.size();
    do {
        buffer[--first] = symbols[value % base];
        value /= base;
    } while(value != 0);
    return {buffer.data() + first, buffer.size() - first};
}

void write_integer(Writer& writer, const Spec& spec, uintmax_t magnitude, bool negative, unsigned base) {
    DigitBuffer buffer;
    Field field;
    // An explicit precision of 0 prints no digits for 0.
    if(spec.precision != 0 || magnitude != 0) field.body = to_digits(magnitude, base, spec.conversion == 'X', buffer);
    if(spec.precision > 0 && size_t(spec.precision) > field.body.size())
        field.leading_zeros = size_t(spec.precision) - field.body.size();

    const bool is_signed = spec.conversion == 'd' || spec.conversion == 'i';
    if(is_signed) field.prefix = sign_of(negative, spec);
    if(spec.has(PrintFlagAlternate)) {
        if(base == 8 && field.leading_zeros == 0 && (field.body.empty() || field.body[0] != '0'))
            field.leading_zeros = 1;
        if(base == 16 && magnitude != 0) field.prefix = spec.conversion == 'X' ? "0X" : "0x";
        if(base == 2 && magnitude != 0) field.prefix = "0b";
    }
    // A precision says how many digits there are; the 0 flag then has no say.
    if(spec.precision < 0) fill_with_zeros(field, spec);
    write_field(writer, spec, field);
}

void write_signed(Writer& writer, const Spec& spec, Arguments& args) {
    const intmax_t value = read_signed(args, spec.length);
    // Through the unsigned type so that the most negative value has a magnitude.
    const uintmax_t magnitude = value < 0 ? uintmax_t(0) - uintmax_t(value) : uintmax_t(value);
    write_integer(writer, spec, magnitude, value < 0, 10);
}

void write_unsigned(Writer& writer, const Spec& spec, Arguments& args, unsigned base) {
    write_integer(writer, spec, read_unsigned(args, spec.length), false, base);
}

// The device prints 8 digits, its pointer width; this host's pointers take 16.
void write_pointer(Writer& writer, const Spec& spec, Arguments& args) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
    DigitBuffer buffer;
    Field field;
    field.body = to_digits(address, 16, true, buffer);
    field.leading_zeros = 2 * sizeof(void*) - field.body.size();
    write_field(writer, spec, field);
}

// Characters and strings

void write_character(Writer& writer, const Spec& spec, Arguments& args) {
    const char character = static_cast<char>(va_arg(args.list, int));
    Field field;
    field.body = std::string_view(&character, 1);
    write_field(writer, spec, field);
}

void write_string(Writer& writer, const Spec& spec, Arguments& args) {
    const char* text = va_arg(args.list, const char*);
    if(!text) text = "(null)";
    Field field;
    // With a precision the text need not be terminated within it.
    field.body =
        spec.precision >= 0 ? std::string_view(text, strnlen(text, size_t(spec.precision))) : std::string_view(text);
    write_field(writer, spec, field);
}

// Floating point

// Digits beyond this many after the point are written as zeros: a double
// has no more than 17 significant digits, and the exact expansion this
// cuts short only matters to denormals printed with hundreds of places.
constexpr int MaxGeneratedPrecision = 350;
// %f of a magnitude above this is written in exponential form.
constexpr double MaxFixedMagnitude = 1e9;
// The widest text: a 309-digit integer part (%g of a large value with a
// large precision), the point, the generated places and an exponent.
using FloatBuffer = std::array<char, 310 + 1 + MaxGeneratedPrecision + 8>;

int clamped(int precision) {
    return precision > MaxGeneratedPrecision ? MaxGeneratedPrecision : precision;
}

std::string_view convert(double magnitude, std::chars_format format, int precision, FloatBuffer& buffer) {
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, format, precision);
    return {buffer.data(), size_t(result.ptr - buffer.data())};
}

// "#" keeps a point even without places.
void add_point(FloatBuffer& buffer, std::string_view& body) {
    if(body.find('.') != std::string_view::npos) return;
    buffer[body.size()] = '.';
    body = {buffer.data(), body.size() + 1};
}

void set_fixed(Field& field, double magnitude, int precision, bool alternate, FloatBuffer& buffer) {
    field.body = convert(magnitude, std::chars_format::fixed, clamped(precision), buffer);
    field.trailing_zeros = size_t(precision - clamped(precision));
    if(alternate) add_point(buffer, field.body);
}

// Splits to_chars' "d.ddde+XX" (the exponent already has the C library's
// at least two digits) into body and suffix.
void set_exponential(Field& field, double magnitude, int precision, bool alternate, bool upper_case,
                     FloatBuffer& buffer) {
    const std::string_view text = convert(magnitude, std::chars_format::scientific, clamped(precision), buffer);
    const size_t e = text.find('e');
    field.body = text.substr(0, e);
    field.suffix = text.substr(e);
    if(upper_case) buffer[e] = 'E';
    field.trailing_zeros = size_t(precision - clamped(precision));
    if(alternate && field.body.find('.') == std::string_view::npos) {
        // The point goes between mantissa and exponent: move the exponent up.
        memmove(buffer.data() + e + 1, buffer.data() + e, field.suffix.size());
        buffer[e] = '.';
        field.body = {buffer.data(), e + 1};
        field.suffix = {buffer.data() + e + 1, field.suffix.size()};
    }
}

int exponent_of(std::string_view exponential) {
    int exponent = 0;
    const size_t e = exponential.find('e');
    const char* first = exponential.data() + e + 1;
    if(*first == '+') first++;
    std::from_chars(first, exponential.data() + exponential.size(), exponent);
    return exponent;
}

void strip_trailing_zeros(Field& field) {
    if(field.body.find('.') == std::string_view::npos) return;
    field.trailing_zeros = 0;
    while(field.body.back() == '0')
        field.body.remove_suffix(1);
    if(field.body.back() == '.') field.body.remove_suffix(1);
}

// %g: the style follows the exponent the value has once rounded to the
// significant digits asked for.
void set_general(Field& field, double magnitude, int precision, bool alternate, bool upper_case, FloatBuffer& buffer) {
    const int significant = precision == 0 ? 1 : precision;
    const int exponent =
        exponent_of(convert(magnitude, std::chars_format::scientific, clamped(significant - 1), buffer));
    if(exponent >= -4 && exponent < significant) {
        set_fixed(field, magnitude, significant - 1 - exponent, alternate, buffer);
    } else {
        set_exponential(field, magnitude, significant - 1, alternate, upper_case, buffer);
    }
    if(!alternate) strip_trailing_zeros(field);
}

void write_float(Writer& writer, const Spec& spec, Arguments& args) {
    const double value = va_arg(args.list, double);
    const double magnitude = std::fabs(value);
    Field field;
    if(std::isnan(value)) {
        field.body = "nan";
        write_field(writer, spec, field);
        return;
    }
    field.prefix = sign_of(std::signbit(value), spec);
    if(std::isinf(value)) {
        field.body = "inf";
        write_field(writer, spec, field);
        return;
    }

    FloatBuffer buffer;
    const int precision = spec.precision < 0 ? 6 : spec.precision;
    const bool alternate = spec.has(PrintFlagAlternate);
    const bool upper_case = spec.conversion >= 'A' && spec.conversion <= 'Z';
    switch(spec.conversion) {
    case 'f':
    case 'F':
        if(magnitude > MaxFixedMagnitude) {
            set_exponential(field, magnitude, precision, alternate, upper_case, buffer);
        } else {
            set_fixed(field, magnitude, precision, alternate, buffer);
        }
        break;
    case 'e':
    case 'E':
        set_exponential(field, magnitude, precision, alternate, upper_case, buffer);
        break;
    default:
        set_general(field, magnitude, precision, alternate, upper_case, buffer);
        break;
    }
    fill_with_zeros(field, spec);
    write_field(writer, spec, field);
}

// The format

// Saturates instead of overflowing on absurd widths.
int parse_number(const char*& cursor) {
    int value = 0;
    while(*cursor >= '0' && *cursor <= '9') {
        const int digit = *cursor++ - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

void parse_flags(const char*& cursor, Spec& spec) {
    for(;; cursor++) {
        switch(*cursor) {
        case '-':
            spec.flags |= PrintFlagLeft;
            break;
        case '+':
            spec.flags |= PrintFlagPlus;
            break;
        case ' ':
            spec.flags |= PrintFlagSpace;
            break;
        case '#':
            spec.flags |= PrintFlagAlternate;
            break;
        case '0':
            spec.flags |= PrintFlagZero;
            break;
        default:
            return;
        }
    }
}

// A negative width from * means the 0 flag's opposite: left-justified.
void parse_width(const char*& cursor, Spec& spec, Arguments& args) {
    if(*cursor != '*') {
        spec.width = size_t(parse_number(cursor));
        return;
    }
    cursor++;
    const int width = va_arg(args.list, int);
    if(width < 0) spec.flags |= PrintFlagLeft;
    spec.width = width < 0 ? size_t(0) - size_t(width) : size_t(width);
}

// A negative precision from * counts as none given.
void parse_precision(const char*& cursor, Spec& spec, Arguments& args) {
    if(*cursor != '.') return;
    cursor++;
    if(*cursor != '*') {
        spec.precision = parse_number(cursor);
        return;
    }
    cursor++;
    const int precision = va_arg(args.list, int);
    spec.precision = precision < 0 ? -1 : precision;
}

void parse_length(const char*& cursor, Spec& spec) {
    switch(*cursor) {
    case 'h':
        cursor++;
        spec.length = Length::Short;
        if(*cursor == 'h') {
            cursor++;
            spec.length = Length::Char;
        }
        break;
    case 'l':
        cursor++;
        spec.length = Length::Long;
        if(*cursor == 'l') {
            cursor++;
            spec.length = Length::LongLong;
        }
        break;
    case 'j':
        cursor++;
        spec.length = Length::Max;
        break;
    case 'z':
        cursor++;
        spec.length = Length::Size;
        break;
    case 't':
        cursor++;
        spec.length = Length::Difference;
        break;
    default:
        break;
    }
}

void write_conversion(Writer& writer, const Spec& spec, Arguments& args) {
    switch(spec.conversion) {
    case 'd':
    case 'i':
        write_signed(writer, spec, args);
        break;
    case 'u':
        write_unsigned(writer, spec, args, 10);
        break;
    case 'x':
    case 'X':
        write_unsigned(writer, spec, args, 16);
        break;
    case 'o':
        write_unsigned(writer, spec, args, 8);
        break;
    case 'b':
        write_unsigned(writer, spec, args, 2);
        break;
    case 'c':
        write_character(writer, spec, args);
        break;
    case 's':
        write_string(writer, spec, args);
        break;
    case 'p':
        write_pointer(writer, spec, args);
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        write_float(writer, spec, args);
        break;
    default: // '%' and anything unknown
        writer.put(spec.conversion);
        break;
    }
}

struct BufferSink {
    char* buffer;
    size_t size;
    size_t length;
};

void store(char character, void* context) {
    auto* sink = static_cast<BufferSink*>(context);
    if(sink->length + 1 < sink->size) sink->buffer[sink->length] = character;
    sink->length++;
}

} // namespace

extern "C" {

int print_vformat(PrintOutputCallback output, void* context, const char* format, va_list list) {
    Writer writer(output, context);
    Arguments args;
    va_copy(args.list, list);
    const char* cursor = format;
    while(*cursor && !writer.overflowed()) {
        if(*cursor != '%') {
            writer.put(*cursor++);
            continue;
        }
        cursor++;
        Spec spec;
        parse_flags(cursor, spec);
        parse_width(cursor, spec, args);
        parse_precision(cursor, spec, args);
        parse_length(cursor, spec);
        spec.conversion = *cursor;
        if(spec.conversion == '\0') break; // a format that ends inside a conversion
        cursor++;
        write_conversion(writer, spec, args);
    }
    va_end(args.list);
    if(writer.overflowed()) {
        errno = EOVERFLOW;
        return -1;
    }
    return int(writer.count());
}

int print_format(PrintOutputCallback output, void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = print_vformat(output, context, format, args);
    va_end(args);
    return length;
}

int print_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    BufferSink sink{buffer, size, 0};
    const int length = print_vformat(store, &sink, format, args);
    if(size > 0) buffer[sink.length < size ? sink.length : size - 1] = '\0';
    return length;
}

} // extern "C"
