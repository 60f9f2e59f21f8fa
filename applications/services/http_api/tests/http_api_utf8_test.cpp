// Text that the API keeps and shows again (token names) must be UTF-8.
#include "../http_api_families.h"

#include <gtest/gtest.h>

#include <string>

TEST(HttpApiUtf8, WellFormedTextOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"laptop", true},
        {"Büro \xE2\x80\xA6 \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last code point
        {"\xFF", false},                 // never in UTF-8
        {"\x80", false},                 // a continuation with no lead
        {"a\xC3", false},                // cut after the lead byte
        {"\xE2\x80", false},             // cut inside a three-byte form
        {"\xC3\x28", false},             // the next byte is no continuation
        {"\xC0\xAF", false},             // overlong "/"
        {"\xE0\x80\xAF", false},         // overlong "/" in three bytes
        {"\xED\xA0\x80", false},         // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},     // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", false}, // a five-byte form
    };
    for(const Case& c : cases)
        EXPECT_EQ(http_api_utf8_valid(c.text.data(), c.text.size()), c.valid) << c.text;
}
