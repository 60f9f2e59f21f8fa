// Strings, URLs, JSON, formatting and the small encoders of the shim.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "mongoose.h"

// Checks the shim's helpers with fixed inputs and expected outputs, with no manager or connection
// involved. The tests share no state, so each can be run or changed alone. Tables hold the cases
// that differ only in data, and single calls cover results that need several checks. S() copies a
// view into a std::string for comparison and turns a null buffer into "(null)", so that an absent
// view and an empty one look different in a failure.
static std::string S(struct mg_str s) {
    return s.buf == nullptr ? "(null)" : std::string(s.buf, s.len);
}

TEST(MongooseMatch, Wildcards) {
    struct Case {
        const char *str, *pattern;
        bool match;
    } cases[] = {
        {"/api/status", "/api/status", true},
        {"/api/status", "/api/*", true},
        {"/api/a/b", "/api/*", false},
        {"/api/a/b", "/api/#", true},
        {"/api/", "/api/*", true},
        {"/ab", "/a?", true},
        {"/a", "/a?", false},
        {"/x.txt", "/*.txt", true},
        {"/d/x.txt", "/*.txt", false},
        {"", "", true},
        {"a", "", false},
        {"/api/v1/x", "/api/*/x", true},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(mg_match(mg_str(c.str), mg_str(c.pattern), NULL), c.match) << c.str << " ~ " << c.pattern;
    }
    struct mg_str caps[4];
    // Each wildcard fills one capture in order, and the entry after the last gets a null buffer.
    // The array therefore needs one slot more than the pattern has wildcards.
    ASSERT_TRUE(mg_match(mg_str("/api/led/7"), mg_str("/api/*/#"), caps));
    EXPECT_EQ(S(caps[0]), "led");
    EXPECT_EQ(S(caps[1]), "7");
    EXPECT_EQ(caps[2].buf, nullptr);
}

TEST(MongooseStr, SpanNumbersAndPaths) {
    struct mg_str a, b;
    // Only the first separator splits, so the rest keeps its own "=".
    ASSERT_TRUE(mg_span(mg_str("k=v=w"), &a, &b, '='));
    EXPECT_EQ(S(a), "k");
    EXPECT_EQ(S(b), "v=w");
    // Without a separator the whole input goes to the first part and the call still succeeds. Only
    // empty input returns false, which is what ends a loop over a list.
    ASSERT_TRUE(mg_span(mg_str("alone"), &a, &b, ','));
    EXPECT_EQ(S(a), "alone");
    EXPECT_EQ(b.len, 0u);
    EXPECT_FALSE(mg_span(mg_str(""), &a, &b, ','));

    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    // The last argument is the size of the target in bytes and sets the range: one byte takes 255
    // and refuses 256.
    EXPECT_TRUE(mg_str_to_num(mg_str("255"), 10, &u8, 1));
    EXPECT_EQ(u8, 255);
    EXPECT_FALSE(mg_str_to_num(mg_str("256"), 10, &u8, 1)); // Overflow
    // Base 0 takes the base from the prefix, 0x or 0b.
    EXPECT_TRUE(mg_str_to_num(mg_str("0x1F"), 0, &u16, 2));
    EXPECT_EQ(u16, 0x1F);
    EXPECT_TRUE(mg_str_to_num(mg_str("0b101"), 0, &u32, 4));
    EXPECT_EQ(u32, 5u);
    // The whole string must be a number; leading digits are not enough.
    EXPECT_FALSE(mg_str_to_num(mg_str("12a"), 10, &u32, 4));
    EXPECT_FALSE(mg_str_to_num(mg_str(""), 10, &u32, 4));
    // This is 2^32, one more than four bytes can hold.
    EXPECT_FALSE(mg_str_to_num(mg_str("4294967296"), 10, &u32, 4));

    // Dots are refused only where ".." is a whole path component, so "..x" and ".hidden" pass. A
    // backslash separates components just as a slash does.
    for(const char* ok : {"/ext/apps/a.txt", "/ext/..x", "/ext/.hidden", "a/b", ""}) {
        EXPECT_TRUE(mg_path_is_sane(mg_str(ok))) << ok;
    }
    for(const char* bad : {"..", "../x", "/ext/../int", "/ext/..", "a\\..\\b"}) {
        EXPECT_FALSE(mg_path_is_sane(mg_str(bad))) << bad;
    }
    EXPECT_EQ(mg_casecmp("Content-Type", "content-type"), 0);
    EXPECT_LT(mg_strcmp(mg_str("ab"), mg_str("abc")), 0);
    EXPECT_EQ(mg_strcasecmp(mg_str("GZIP"), mg_str("gzip")), 0);
}

TEST(MongooseUrl, Parts) {
    struct Case {
        const char *url, *host, *uri, *user, *pass;
        unsigned short port;
        int ssl;
    } cases[] = {
        {"http://example.com/a/b?c", "example.com", "/a/b?c", "", "", 80, 0},
        {"https://u:p@host:8443", "host", "/", "u", "p", 8443, 1},
        {"mqtt://broker.local", "broker.local", "/", "", "", 1883, 0},
        {"mqtts://broker.local:1", "broker.local", "/", "", "", 1, 1},
        {"udp://8.8.8.8:53", "8.8.8.8", "/", "", "", 53, 0},
        {"http://[::1]:8000/x", "[::1]", "/x", "", "", 8000, 0},
        {"ws://h/p@q", "h", "/p@q", "", "", 80, 0},
        {"tcp://h:notaport", "h", "/", "", "", 0, 0},
    };
    // The table fixes the defaults: a missing path reads as "/", and a missing port comes from the
    // scheme, 80 for http and 1883 for mqtt. A port that is not a number gives 0, not the default.
    // An "@" after the first slash belongs to the path and not to the credentials, and an IPv6
    // host keeps its brackets.
    for(const auto& c : cases) {
        EXPECT_EQ(S(mg_url_host(c.url)), c.host) << c.url;
        EXPECT_STREQ(mg_url_uri(c.url), c.uri) << c.url;
        EXPECT_EQ(S(mg_url_user(c.url)), c.user) << c.url;
        EXPECT_EQ(S(mg_url_pass(c.url)), c.pass) << c.url;
        EXPECT_EQ(mg_url_port(c.url), c.port) << c.url;
        EXPECT_EQ(mg_url_is_ssl(c.url), c.ssl) << c.url;
    }
}

TEST(MongooseAddr, Aton) {
    struct mg_addr a;
    ASSERT_TRUE(mg_aton(mg_str("192.168.1.20"), &a));
    EXPECT_FALSE(a.is_ip6);
    EXPECT_EQ(a.ip[0], 192);
    EXPECT_EQ(a.ip[3], 20);
    // This name is accepted without a lookup; "example.com" below is refused.
    ASSERT_TRUE(mg_aton(mg_str("localhost"), &a));
    EXPECT_EQ(a.ip[0], 127);
    ASSERT_TRUE(mg_aton(mg_str("[::1]"), &a));
    EXPECT_TRUE(a.is_ip6);
    EXPECT_EQ(a.ip[15], 1);
    // The "::" expands to zeros, so the groups 2 and 1 land in bytes 12-13 and 14-15, high byte
    // first.
    ASSERT_TRUE(mg_aton(mg_str("2001:db8::2:1"), &a));
    EXPECT_EQ(a.ip[0], 0x20);
    EXPECT_EQ(a.ip[13], 2);
    EXPECT_EQ(a.ip[15], 1);
    // The text must be an address from end to end: even one trailing space fails, and "::" may
    // occur only once.
    for(const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "example.com", "1:2:3", "::1::2", "1.2.3.4 "}) {
        EXPECT_FALSE(mg_aton(mg_str(bad), &a)) << bad;
    }
}

TEST(MongooseFormat, PrintfFamily) {
    char buf[128];
    // Each row formats into the same buf, and the comma expression then copies it into got before
    // the next row overwrites it. The narrow conversions wrap: 300 as %hhu is 300 - 256 = 44, and
    // 70000 as %hu is 70000 - 65536 = 4464.
    struct Case {
        std::string got, want;
    } cases[] = {
        {(mg_snprintf(buf, sizeof(buf), "%d|%5d|%-5d|%05d|%x|%X|%lu|%lld|%zu", -7, 42, 42, -42, 255, 255, 4000000000UL,
                      -5LL, (size_t)9),
          buf),
         "-7|   42|42   |-0042|ff|FF|4000000000|-5|9"},
        {(mg_snprintf(buf, sizeof(buf), "%s|%.3s|%5s|%-4s|%c|%%", "abc", "abcdef", "ab", "ab", 'z'), buf),
         "abc|abc|   ab|ab  |z|%"},
        {(mg_snprintf(buf, sizeof(buf), "%.*s|%g|%.2f|%hhu|%hu", 2, "xyz", 1.5, 3.14159, 300, 70000), buf),
         "xy|1.5|3.14|44|4464"},
        {(mg_snprintf(buf, sizeof(buf), "{\"error\":\"%M\"}", mg_print_esc, 0, "a \"q\"\n\\"), buf),
         "{\"error\":\"a \\\"q\\\"\\n\\\\\"}"},
        {(mg_snprintf(buf, sizeof(buf), "%m", MG_ESC("x\x01")), buf), "\"x\\u0001\""},
        {(mg_snprintf(buf, sizeof(buf), "%M", mg_print_base64, 5, "hello"), buf), "aGVsbG8="},
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    // Truncation: the return is the full length, the buffer stays terminated
    char small[5];
    // A return of 8 against a size of 5 is how a caller detects the cut; four characters and the
    // terminator fit.
    EXPECT_EQ(mg_snprintf(small, sizeof(small), "%s", "abcdefgh"), 8u);
    EXPECT_STREQ(small, "abcd");
    char* m = mg_mprintf("%s-%d", "id", 7);
    EXPECT_STREQ(m, "id-7");
    // mg_mprintf allocates its result, and the caller must free it.
    free(m);
}

TEST(MongooseEncode, Base64UrlAndCrc) {
    char out[64];
    // The returned length leaves out the terminator, which is written as well.
    EXPECT_EQ(mg_base64_encode((const unsigned char*)"ab", 2, out, sizeof(out)), 4u);
    EXPECT_STREQ(out, "YWI=");
    EXPECT_EQ(mg_base64_decode("YWI=", 4, out, sizeof(out)), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(mg_base64_decode("Y=Ja", 4, out, sizeof(out)), 0u); // Padding in the middle
    // Three characters are not a whole group of four, and the failure is reported as length 0.
    EXPECT_EQ(mg_base64_decode("YWJ", 3, out, sizeof(out)), 0u);
    // The final 1 selects form decoding, where "+" means a space.
    EXPECT_EQ(mg_url_decode("a%20b+c", 7, out, sizeof(out), 1), 5);
    EXPECT_STREQ(out, "a b c");
    EXPECT_EQ(mg_url_decode("bad%2", 5, out, sizeof(out), 0), -1);
    EXPECT_EQ(mg_url_decode("bad%zz", 6, out, sizeof(out), 0), -1);
    EXPECT_EQ(mg_url_decode("abcdef", 6, out, 4, 0), -1); // Does not fit
    EXPECT_EQ(mg_url_encode("a b/c", 5, out, sizeof(out)), 9u);
    EXPECT_STREQ(out, "a%20b%2Fc");
    // The standard check value of CRC-32 for these nine digits.
    EXPECT_EQ(mg_crc32(0, "123456789", 9), 0xCBF43926u);
}

TEST(MongooseJson, PathsAndTypes) {
    struct mg_str j =
        mg_str(" {\"a\": {\"b\": [1, 2.5, \"x\\u00e9\\n\"]}, \"t\": true, \"n\": null, \"s\": \"h\\\"i\"} ");
    int len = 0;
    // The result is an offset into the input, with the token's length in len. The token is raw
    // text, so its escapes are still undecoded.
    int ofs = mg_json_get(j, "$.a.b", &len);
    ASSERT_GT(ofs, 0);
    EXPECT_EQ(std::string(j.buf + ofs, (size_t)len), "[1, 2.5, \"x\\u00e9\\n\"]");
    double d = 0;
    EXPECT_TRUE(mg_json_get_num(j, "$.a.b[1]", &d));
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_EQ(mg_json_get_long(j, "$.a.b[0]", -1), 1);
    // The last argument comes back when the value has another type.
    EXPECT_EQ(mg_json_get_long(j, "$.a.b[2]", -1), -1); // A string is not a number
    bool t = false;
    EXPECT_TRUE(mg_json_get_bool(j, "$.t", &t));
    EXPECT_TRUE(t);
    EXPECT_FALSE(mg_json_get_bool(j, "$.n", &t));
    char* s = mg_json_get_str(j, "$.a.b[2]");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "x\xc3\xa9\n");
    free(s);
    s = mg_json_get_str(j, "$.s");
    EXPECT_STREQ(s, "h\"i");
    free(s);
    EXPECT_EQ(mg_json_get(j, "$.missing", &len), MG_JSON_NOT_FOUND);
    EXPECT_EQ(mg_json_get(j, "$.a.b[3]", &len), MG_JSON_NOT_FOUND);
    // A path that goes on below a plain value is not found, rather than invalid.
    EXPECT_EQ(mg_json_get(j, "$.t.x", &len), MG_JSON_NOT_FOUND);

    // Asking for the root checks the whole text, including what follows the value, as in
    // "{\"a\":1} x".
    for(const char* bad : {"{\"a\":}", "{\"a\":1,}", "[1 2]", "{\"a\":1} x", "\"unterminated", "{\"a\":01x}", "tru",
                           "\"bad \\q escape\"", "\"ctl \x01\""}) {
        EXPECT_EQ(mg_json_get(mg_str(bad), "$", &len), MG_JSON_INVALID) << bad;
    }
    // The brackets balance, so it is the nesting limit that stops the parser and not the syntax.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_EQ(mg_json_get(mg_str(deep.c_str()), "$", &len), MG_JSON_TOO_DEEP);

    struct mg_str obj = mg_str("{\"k1\": 1, \"k2\": [2]}"), key, val;
    // Iteration starts at offset 0, passes each returned offset to the next call and ends when 0
    // comes back. Keys are views of the raw text and keep their quotes.
    size_t o = mg_json_next(obj, 0, &key, &val);
    ASSERT_GT(o, 0u);
    EXPECT_EQ(S(key), "\"k1\"");
    EXPECT_EQ(S(val), "1");
    o = mg_json_next(obj, o, &key, &val);
    EXPECT_EQ(S(key), "\"k2\"");
    EXPECT_EQ(S(val), "[2]");
    EXPECT_EQ(mg_json_next(obj, o, &key, &val), 0u);
}

TEST(MongooseIobuf, AddInsertDelete) {
    struct mg_iobuf io;
    // Starts empty, with 16 as the step by which the size grows.
    mg_iobuf_init(&io, 0, 16);
    EXPECT_EQ(mg_iobuf_add(&io, 0, "world", 5), 5u);
    // Adding at offset 0 moves the existing bytes up instead of overwriting them.
    EXPECT_EQ(mg_iobuf_add(&io, 0, "hello ", 6), 6u);
    EXPECT_EQ(std::string((char*)io.buf, io.len), "hello world");
    EXPECT_EQ(io.size % 16, 0u);
    EXPECT_EQ(mg_iobuf_add(&io, 99, "x", 1), 0u); // No holes
    // Of the 100 bytes asked for, only 11 - 5 = 6 lie past offset 5.
    EXPECT_EQ(mg_iobuf_del(&io, 5, 100), 6u);     // Clamped to the end
    EXPECT_EQ(std::string((char*)io.buf, io.len), "hello");
    mg_iobuf_free(&io);
    EXPECT_EQ(io.buf, nullptr);
}
