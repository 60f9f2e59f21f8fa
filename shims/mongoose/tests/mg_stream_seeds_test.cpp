// The seed inputs of the stream fuzz targets, replayed in every piece size
// (the ASan build turns a bad read into a failure), and the inputs that
// once read uninitialised views answered as a client would expect.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../fuzz/mg_stream_harness.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Fn> void replay(const char* dir, Fn fn) {
    size_t count = 0;
    for(const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string in = slurp(e.path());
        SCOPED_TRACE(e.path().filename().string());
        fn((const uint8_t*)in.data(), in.size());
        count++;
    }
    EXPECT_GT(count, 0u);
}

// Feeds one request whole and returns what the server queued in reply.
std::string reply_to(const std::string& req) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    struct mg_connection* c = mg_alloc_conn(&mgr);
    c->is_accepted = 1;
    c->fn = mgfuzz::site_handler;
    mg_http_restore_handler(c);
    mg_iobuf_add(&c->recv, 0, req.data(), req.size());
    long n = (long)req.size();
    mg_call(c, MG_EV_READ, &n);
    std::string out((const char*)c->send.buf, c->send.len);
    mg_close_conn(c);
    mg_mgr_free(&mgr);
    return out;
}

} // namespace

TEST(MongooseStreamSeeds, HttpSeedsInEveryPieceSize) {
    replay(MG_HTTP_SEEDS, mgfuzz::http_stream_all_pieces);
}

TEST(MongooseStreamSeeds, WebSocketSeedsInEveryPieceSize) {
    replay(MG_WS_SEEDS, mgfuzz::ws_stream_all_pieces);
}

TEST(MongooseStreamSeeds, EmptySplitsAndLeadingBlankLines) {
    struct Case {
        const char* req;
        const char* status_line;
        const char* body_end; // What the reply ends with
    };
    const Case cases[] = {
        {"\r\n\r\nPOST /e HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 200", "hi"},
        {"\nGET /\n\n", "HTTP/1.1 200", "\r\n\r\n"},
        {"GET /?& HTTP/1.0\r\n\r\n", "HTTP/1.1 200", "\r\n\r\n"},
        {"GET /?=&a HTTP/1.0\r\n\r\n", "HTTP/1.1 200", "\r\n\r\n"},
        {"GET /files/page.html HTTP/1.1\r\nAccept-Encoding: ,gzip\r\n\r\n", "HTTP/1.1 200", "GZIPBYTES"},
        {"GET /files/page.html HTTP/1.1\r\nAccept-Encoding: ,\r\n\r\n", "HTTP/1.1 200", "<p>plain</p>"},
        {"GET\r\n\r\n", "HTTP/1.1 400", "Bad Request\n"},
    };
    for(const Case& k : cases) {
        std::string got = reply_to(k.req);
        SCOPED_TRACE(k.req);
        EXPECT_EQ(got.substr(0, 12), k.status_line);
        ASSERT_GE(got.size(), strlen(k.body_end));
        EXPECT_EQ(got.substr(got.size() - strlen(k.body_end)), k.body_end);
    }
    struct mg_str a = mg_str("x"), b = mg_str("y");
    EXPECT_FALSE(mg_span(mg_str_n("", 0), &a, &b, ','));
    EXPECT_EQ(a.len + b.len, 0u); // Empty views, not what was there before
}
