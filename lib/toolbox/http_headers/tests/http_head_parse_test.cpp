// The response head parser on real responses and on the line rules.
#include "http_headers/http_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

struct Parsed {
    bool ok;
    uint32_t status;
    std::string reason;
    Lines headers;
};

// Copies all results into standard strings before the object is freed, since the key, value and
// reason strings belong to it. Each call uses a fresh object, so no case can see what an earlier
// one left.
Parsed parse(const std::string& head) {
    HttpHeaders* headers = http_headers_alloc();
    Parsed out;
    out.ok = http_headers_parse(headers, head.data(), head.size());
    out.status = http_headers_get_status(headers);
    out.reason = rova_string_get_cstr(http_headers_get_status_text(headers));
    for(size_t i = 0; i < http_headers_get_header_count(headers); i++) {
        const HttpHeader* h = http_headers_get_header(headers, i);
        out.headers.emplace_back(rova_string_get_cstr(h->key), rova_string_get_cstr(h->value));
    }
    http_headers_free(headers);
    return out;
}

TEST(HttpHead, RealResponses) {
    // The chunk size after the empty line would be refused as a header, because a CR may not
    // follow "1a" without a colon. Success therefore shows that parsing stopped at the empty line.
    const std::string chunked = "HTTP/1.1 200 OK\r\n"
                                "Date: Mon, 15 Dec 2025 10:04:00 GMT\r\n"
                                "Content-Type: application/json; charset=utf-8\r\n"
                                "Transfer-Encoding: chunked\r\n"
                                "Connection: keep-alive\r\n"
                                "\r\n"
                                "1a\r\n{\"ok\":true}";
    Parsed p = parse(chunked);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.status, 200u);
    EXPECT_EQ(p.reason, "OK");
    // Only the first colon of a line splits it; those in the time of day stay in the value.
    EXPECT_EQ(p.headers, (Lines{{"Date", "Mon, 15 Dec 2025 10:04:00 GMT"},
                                {"Content-Type", "application/json; charset=utf-8"},
                                {"Transfer-Encoding", "chunked"},
                                {"Connection", "keep-alive"}}));

    const std::string redirect = "HTTP/1.0 301 Moved Permanently\r\n"
                                 "Location: https://example.org/update/\r\n"
                                 "Content-Length: 0\r\n"
                                 "Set-Cookie: a=1\r\n"
                                 "Set-Cookie: b=2\r\n"
                                 "\r\n";
    p = parse(redirect);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.status, 301u);
    EXPECT_EQ(p.reason, "Moved Permanently");
    // A repeated key gives two entries in the order sent; they are neither merged nor replaced.
    EXPECT_EQ(p.headers, (Lines{{"Location", "https://example.org/update/"},
                                {"Content-Length", "0"},
                                {"Set-Cookie", "a=1"},
                                {"Set-Cookie", "b=2"}}));

    p = parse("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nX-API-Sem-Ver: 27.5.0\r\n\r\nnot found");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.status, 404u);
    EXPECT_EQ(p.headers, (Lines{{"Content-Length", "9"}, {"X-API-Sem-Ver", "27.5.0"}}));

    // No reason text.
    p = parse("HTTP/1.1 204 \r\nServer: x\r\n\r\n");
    // The blank after the code is still required. The CR then sits at position 13, where the
    // reason would start, so the reason is empty.
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.status, 204u);
    EXPECT_EQ(p.reason, "");
}

// Each refused head breaks one step of the status line check. "200OK" has a letter at position 12
// where the blank must be, "HTTP/11" has no dot at 6, and "HTTP/1.1 200" with CR LF is 14 bytes,
// one short of the minimum. In the accepted "20  OK" the first blank ends the digits and the
// second is the one expected at position 12.
TEST(HttpHead, StatusLines) {
    struct Case {
        const char* head;
        bool ok;
        uint32_t status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, 200},
        {"HTTP/2.0 503 Busy\r\n\r\n", true, 503},
        {"HTTP/1.1 20  OK\r\n\r\n", true, 20},        // the leading digits are the code
        {"HTTP/1.1 200 OK\nServer: x\n\n", false, 0}, // no CR LF after the status line
        {"HTTP/1.1 200 OK", false, 0},
        {"HTTP/1.1 200 OK\r", false, 0},
        {"HTTP/1.1 200OK\r\n\r\n", false, 0},
        {"HTTP/1.1 abc OK\r\n\r\n", false, 0},
        {"HTTP/x.1 200 OK\r\n\r\n", false, 0},
        {"HTTP/11 200 OK\r\n\r\n", false, 0},
        {"http/1.1 200 OK\r\n\r\n", false, 0},
        {"HTTP/1.1 200\r\n", false, 0}, // too short
        {"", false, 0},
    };
    for(const Case& c : cases) {
        const Parsed p = parse(c.head);
        EXPECT_EQ(p.ok, c.ok) << c.head;
        // The status is compared only for accepted heads; the table's 0 for the others is a
        // filler.
        if(c.ok) {
            EXPECT_EQ(p.status, c.status) << c.head;
        }
    }
}

// The cases follow the states of the line parser. Blanks around a value are cut but those inside
// it are kept, and a value of nothing but blanks is refused. A CR must be followed by LF, while a
// bare LF is an ordinary character once a value has begun. Input may end anywhere without an
// error, but only finished lines count.
TEST(HttpHead, HeaderLineRules) {
    // A valid status line goes before every case, so the outcome depends on the header lines
    // alone. With the empty case the header part is an empty view and the parser's loop never
    // runs.
    const std::string status = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* lines;
        bool ok;
        Lines headers;
    } cases[] = {
        {"Key: value\r\n\r\n", true, {{"Key", "value"}}},
        {"Key:value\r\n\r\n", true, {{"Key", "value"}}},
        {"Key: \t inner  blanks kept \t \r\n\r\n", true, {{"Key", "inner  blanks kept"}}},
        {"Key: v\r\nOther: w\r\n", true, {{"Key", "v"}, {"Other", "w"}}}, // no empty line
        {"Key: v\r\nPartial: w", true, {{"Key", "v"}}},                   // cut in a line
        {"Key: v\r\nPartial", true, {{"Key", "v"}}},
        {"Key: v\r\n\r\nBody: not a header\r\n", true, {{"Key", "v"}}},
        {"Key:\r\n\r\n", false, {}},
        {"Key:   \r\n\r\n", false, {}},
        {"Bad key: v\r\n\r\n", false, {}},
        {": v\r\n\r\n", false, {}},
        {"Key: v\rX\r\n", false, {}},
        {"Key\r\n\r\n", false, {}},
        {"Key: v\nOther: w\r\n\r\n", true, {{"Key", "v\nOther: w"}}}, // a bare LF is no line end
        {"\r\n", true, {}},
        {"", true, {}},
    };
    for(const Case& c : cases) {
        const Parsed p = parse(status + c.lines);
        EXPECT_EQ(p.ok, c.ok) << c.lines;
        // After a refusal the object may still hold lines read before the bad one, so the headers
        // are compared only on success.
        if(c.ok) {
            EXPECT_EQ(p.headers, c.headers) << c.lines;
        }
    }
}

// Needs one object for all three parses, unlike the helper above, which makes a new one each time.
TEST(HttpHead, ANewParseReplacesTheLastOne) {
    HttpHeaders* headers = http_headers_alloc();
    const std::string first = "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n";
    // Has fewer lines than the first head, so a line left over from that one would show in the
    // count.
    const std::string second = "HTTP/1.1 500 Oops\r\nC: 3\r\n\r\n";
    ASSERT_TRUE(http_headers_parse(headers, first.data(), first.size()));
    ASSERT_TRUE(http_headers_parse(headers, second.data(), second.size()));
    EXPECT_EQ(http_headers_get_status(headers), 500u);
    ASSERT_EQ(http_headers_get_header_count(headers), 1u);
    EXPECT_STREQ(rova_string_get_cstr(http_headers_get_header(headers, 0)->key), "C");
    // Seven bytes fail the length check of the status line, yet the header from the second parse
    // must be gone, because clearing comes before checking.
    EXPECT_FALSE(http_headers_parse(headers, "garbage", 7));
    EXPECT_EQ(http_headers_get_header_count(headers), 0u);
    http_headers_free(headers);
}

} // namespace
