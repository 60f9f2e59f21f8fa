// The argument readers, the usage printer and the option parser.
#include "text/args.h"

#include "rova/testing/stdout_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Holds one string for the length of a scope, so it is freed even when a failed ASSERT leaves the
// test early.
struct Text {
    explicit Text(const char* text) : string(rova_string_alloc_set_str(text)) {}
    ~Text() {
        rova_string_free(string);
    }
    std::string str() const {
        return rova_string_get_cstr(string);
    }
    RovaString* string;
};

TEST(ArgsWords, StringReaderTakesOneWordAndTrimsTheRest) {
    // The double space and the line ending must both go with the first read, or the second read
    // would start on a blank and fail.
    Text args("first  second \r\n");
    Text word("");
    ASSERT_TRUE(args_read_string_and_trim(args.string, word.string));
    EXPECT_EQ(word.str(), "first");
    EXPECT_EQ(args.str(), "second");
    ASSERT_TRUE(args_read_string_and_trim(args.string, word.string));
    EXPECT_EQ(word.str(), "second");
    EXPECT_EQ(args.str(), "");
    EXPECT_FALSE(args_read_string_and_trim(args.string, word.string));

    // A leading space makes the first word empty. The reader has to refuse it and leave the space
    // in place.
    Text leading(" word");
    EXPECT_FALSE(args_read_string_and_trim(leading.string, word.string));
    EXPECT_EQ(leading.str(), " word");
}

// "12abc next" gives 12 and drops "abc" along with its word, and "0x10" takes its base from the
// prefix. The eleven-digit number does not fit an int, so it fails like a text without digits.
TEST(ArgsWords, IntReaderTable) {
    struct Case {
        const char* text;
        bool ok;
        int value;
        const char* rest;
    } cases[] = {
        {"12 rest", true, 12, "rest"},
        {"12abc next", true, 12, "next"},
        {"0x10", true, 16, ""},
        {"-5 x", true, -5, "x"},
        {"abc 1", false, 0, "abc 1"},
        {" 1", false, 0, " 1"},
        {"", false, 0, ""},
        {"99999999999 1", false, 0, "99999999999 1"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Text args(c.text);
        int value = 0;
        EXPECT_EQ(args_read_int_and_trim(args.string, &value), c.ok);
        // On failure only the return value and the untouched text are checked, not the number.
        if(c.ok) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(args.str(), c.rest);
    }
}

TEST(ArgsWords, QuotedReaderTable) {
    struct Case {
        const char* text;
        bool ok;
        const char* word;
        const char* rest;
    } cases[] = {
        {"\"a b\" c", true, "a b", "c"},
        {"\"\" c", true, "", "c"},
        {"plain rest", true, "plain", "rest"},
        {"\"", true, "\"", ""},
        {"\"open ended", false, "", "\"open ended"},
        {"\"a\\\"b\" c", true, "a\\", "b\" c"}, // no escapes
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Text args(c.text);
        Text word("");
        EXPECT_EQ(args_read_probably_quoted_string_and_trim(args.string, word.string), c.ok);
        if(c.ok) {
            EXPECT_EQ(word.str(), c.word);
        }
        // Checked for failed rows too, because a refused text must stay as it was.
        EXPECT_EQ(args.str(), c.rest);
    }
}

TEST(ArgsWords, FirstWordLength) {
    Text one("word");
    Text two("ab cd");
    Text none("");
    EXPECT_EQ(args_get_first_word_length(one.string), 4u);
    EXPECT_EQ(args_get_first_word_length(two.string), 2u);
    EXPECT_EQ(args_get_first_word_length(none.string), 0u);
}

using Items = std::vector<std::pair<char, std::string>>;

struct Parsed {
    bool ok;
    Items items;
};

// Runs parse_args on a private copy of the text and records the callbacks in order. The values
// point into that copy, which is freed on return, so each one is stored as a std::string.
Parsed parse(const char* text, const char* opts) {
    Text args(text);
    Parsed parsed;
    parsed.ok = parse_args(
        args.string, opts,
        [](char opt, const char* optarg, void* context) {
            // The mark keeps a flag, which has no value, apart from an option whose value is
            // empty.
            static_cast<Items*>(context)->emplace_back(opt, optarg ? optarg : "<null>");
        },
        &parsed.items);
    return parsed;
}

// Failed rows list items as well: "-k -x" must report k before x is refused. A word that looks
// like an option is no value for i when bare, but is one in quotes. A value may follow its letter
// directly, as in "-ivalue". The colon and the double quote are refused as letters even when the
// option list contains them.
TEST(ArgsOptions, ParserTable) {
    struct Case {
        const char* text;
        const char* opts;
        bool ok;
        Items items;
    } cases[] = {
        {"-i 'a b' -k word", "i:k", true, {{'i', "a b"}, {'k', "<null>"}, {0, "word"}}},
        {"-x", "i:k", false, {}},
        {"-k -x", "i:k", false, {{'k', "<null>"}}},
        {"one \"two three\"  four", "", true, {{0, "one"}, {0, "two three"}, {0, "four"}}},
        {"-ivalue", "i:", true, {{'i', "value"}}},
        {"-i", "i:", false, {}},
        {"-i -k", "i:k", false, {}},
        {"-i '-k'", "i:k", true, {{'i', "-k"}}},
        {"'unclosed", "", false, {}},
        {"-:", ":", false, {}},
        {"-\"", "\"", false, {}},
        {"-", "k", false, {}},
        {"", "k", true, {}},
        {" \t\r\n", "k", true, {}},
        // No grouping: the character after a flag is its separator.
        {"-kx y", "kx", true, {{'k', "<null>"}, {0, "y"}}},
        {"a\tb\nc", "", true, {{0, "a"}, {0, "b"}, {0, "c"}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " with " + c.opts);
        Parsed parsed = parse(c.text, c.opts);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.items, c.items);
    }
}

TEST(ArgsUsage, PrintsOneOrTwoLines) {
    {
        // Each capture sits in its own block, so the first has ended before the second begins.
        StdoutCapture out;
        cli_print_usage("fetch", "<url>", nullptr);
        EXPECT_EQ(out.text(), "usage: fetch <url>");
    }
    {
        StdoutCapture out;
        cli_print_usage("fetch", "<url>", "-z");
        // The line with the offending option ends in a carriage return and line feed; the usage
        // line has no line end in either case.
        EXPECT_EQ(out.text(), "fetch: illegal option -- -z\r\nusage: fetch <url>");
    }
}

} // namespace
