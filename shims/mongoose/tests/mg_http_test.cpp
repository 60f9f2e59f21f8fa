// The HTTP server and client, byte for byte, against curl and hand-made
// requests on the loopback (host sockets).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "mg_test_server.h"
#include "mongoose.h"

using mgtest::RawClient;
using mgtest::run;
using mgtest::ServerThread;

namespace {

// Shared between the server's handler and the test body. The counters are atomic because tests
// read them while the server still runs; uploaded is read only after the reply that follows its
// last write.
struct Site {
    std::string root;     // Served under /files/
    std::string uploaded; // Raw body bytes taken over at the header stage
    std::atomic<int> headers_events{0};
    std::atomic<int> messages{0};
};

// Picks its answer by event first and by URI second. The headers event comes before the body is
// complete, so /busy and /upload can take the connection over there; the other paths wait for
// MG_EV_HTTP_MSG.
void site_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* site = (Site*)c->fn_data;
    if(ev == MG_EV_HTTP_HDRS) {
        site->headers_events++;
        auto* hm = (struct mg_http_message*)ev_data;
        if(mg_match(hm->uri, mg_str("/busy"), NULL)) {
            // Refused before the body: reply, drop the head, leave HTTP, drain
            mg_http_reply(c, 508, "", "{\"error\":\"%s\"}\n", "Resource Limit Reached");
            // hm points into recv, so the reply and the length have to come before this deletion
            // shifts the buffer.
            mg_iobuf_del(&c->recv, 0, hm->head.len);
            // Without the protocol handler, the rest of the refused body is no longer parsed as
            // HTTP.
            c->pfn = NULL;
            c->is_draining = 1;
        } else if(mg_match(hm->uri, mg_str("/upload"), NULL)) {
            // Raw from here on: the body comes to MG_EV_READ
            size_t head = hm->head.len;
            // Marks the connection, so its later read events are taken as body bytes and not as
            // part of a request still being parsed.
            c->data[0] = 'U';
            // Body bytes that came in the same packet as the head stay in recv and move to its
            // front.
            mg_iobuf_del(&c->recv, 0, head);
            c->pfn = NULL;
        }
    } else if(ev == MG_EV_READ && c->data[0] == 'U') {
        site->uploaded.append((char*)c->recv.buf, c->recv.len);
        // Each read event then sees new bytes only, so nothing is added to uploaded twice.
        c->recv.len = 0;
        // Eight is the Content-Length the upload tests send. With HTTP parsing off, the handler
        // has to decide itself when the body is complete.
        if(site->uploaded.size() >= 8) mg_http_reply(c, 200, "", "got %d", (int)site->uploaded.size());
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = (struct mg_http_message*)ev_data;
        site->messages++;
        if(mg_match(hm->uri, mg_str("/hello"), NULL)) {
            mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "hello %s", "world");
        } else if(mg_match(hm->uri, mg_str("/echo"), NULL)) {
            char q[32];
            int n = mg_http_get_var(&hm->query, "tag", q, sizeof(q));
            // A missing tag and an empty one both print as "-". The body has no terminator, hence
            // the length with %.*s.
            mg_http_reply(c, 200, "", "%s:%.*s", n > 0 ? q : "-", (int)hm->body.len, hm->body.buf);
        } else if(mg_match(hm->uri, mg_str("/status/*"), NULL)) {
            // "/status/" is 8 characters long. The URI is not terminated, but atoi stops at the
            // space that follows it in the request line.
            mg_http_reply(c, atoi(hm->uri.buf + 8), "", "");
        } else if(mg_match(hm->uri, mg_str("/chunks"), NULL)) {
            mg_printf(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            mg_http_printf_chunk(c, "ab");
            mg_http_write_chunk(c, "cdefghijklmnopq", 15);
            // An empty chunk is written as "0" and ends the body, so it has to be the last call.
            mg_http_printf_chunk(c, "");
        } else if(mg_match(hm->uri, mg_str("/files/#"), NULL)) {
            struct mg_http_serve_opts opts = {};
            // The full URI is appended to this directory: /files/a.txt is read from root +
            // "/files/a.txt", and the root itself lies one level above what is served.
            opts.root_dir = site->root.c_str();
            opts.extra_headers = "X-Site: test\r\n";
            mg_http_serve_dir(c, hm, &opts);
        } else {
            mg_http_reply(c, 404, "", "nothing at %.*s\n", (int)hm->uri.len, hm->uri.buf);
        }
    }
}

class HttpServerTest : public ::testing::Test {
  protected:
    // Builds a fresh directory for each test and fills it before the server starts, so no request
    // can find it half written.
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/mg_http_test_XXXXXX";
        site_.root = mkdtemp(tmpl);
        mkdir((site_.root + "/files").c_str(), 0755);
        mkdir((site_.root + "/files/sub").c_str(), 0755);
        write("/files/a.txt", "0123456789");
        write("/files/page.html", "<p>plain</p>");
        // Not real gzip data: the text only shows which of the two files was sent.
        write("/files/page.html.gz", "GZIPBYTES");
        write("/files/sub/index.html", "<p>index</p>");
        // Lies beside /files and not in it, as the target of the path traversal test.
        write("/secret.txt", "do not serve");
        server_ = std::make_unique<ServerThread>([this](struct mg_mgr* mgr) {
            struct mg_connection* lsn = mg_http_listen(mgr, "http://127.0.0.1:0", site_handler, &site_);
            // The port is picked by the system. Tests build their URLs from port_, so it has to be
            // set by the time SetUp returns.
            port_ = mgtest::port_of(lsn);
        });
    }
    void TearDown() override {
        // The server goes first, because its handler still uses site_ and the directory removed
        // next.
        server_.reset();
        run("rm -rf " + site_.root);
    }
    void write(const std::string& rel, const std::string& data) {
        // The temporary stream is closed at the end of the statement, so the data is on disk when
        // write() returns.
        std::ofstream(site_.root + rel, std::ios::binary) << data;
    }
    std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string curl(const std::string& args) {
        // The time limit turns a reply that never ends into a failed comparison instead of a
        // hanging test. The arguments go through a shell, so callers have to quote & and similar
        // characters.
        return run("curl -s --max-time 10 " + args);
    }

    Site site_;
    uint16_t port_ = 0;
    // Declared last and so destroyed first, before the site_ that its handler points to.
    std::unique_ptr<ServerThread> server_;
};

} // namespace

TEST_F(HttpServerTest, ReplyIsByteExact) {
    EXPECT_EQ(curl("-i " + url("/hello")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world");
    // 17 is the length of "nothing at /nope" plus the newline. There is no Date header as long as
    // the server's clock is unknown.
    EXPECT_EQ(curl("-i " + url("/nope")), "HTTP/1.1 404 Not Found\r\nContent-Length: 17\r\n\r\nnothing at /nope\n");
}

TEST_F(HttpServerTest, StatusLinesCarryTheirReasonPhrase) {
    const std::pair<int, const char*> codes[] = {
        {400, "Bad Request"},         {403, "Forbidden"},
        {404, "Not Found"},           {405, "Method Not Allowed"},
        {406, "Not Acceptable"},      {410, "Gone"},
        {413, "Payload Too Large"},   {414, "URI Too Long"},
        {429, "Too Many Requests"},   {431, "Request Header Fields Too Large"},
        {503, "Service Unavailable"}, {507, "Insufficient Storage"},
    };
    for(const auto& [code, reason] : codes) {
        const std::string status = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
        // Only the status line is compared, since the headers after it are not the point here.
        EXPECT_EQ(curl("-i " + url("/status/" + std::to_string(code))).substr(0, status.size()), status);
    }
}

TEST_F(HttpServerTest, RequestBodiesPlainAndChunked) {
    // The quotes keep the shell from cutting the command at &. The query value is percent-decoded,
    // the body is passed on untouched.
    EXPECT_EQ(curl("--data-binary 'a=1&b=2' '" + url("/echo?tag=x%20y") + "'"), "x y:a=1&b=2");
    // curl sends a body from stdin chunked when told to
    EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' --data-binary @- " + url("/echo") + " < /etc/hostname"),
              "-:" + run("cat /etc/hostname"));
    // By hand: chunks with an extension and a trailer, then a second request
    RawClient raw(port_);
    ASSERT_TRUE(raw.connected());
    // Chunk sizes are hexadecimal: 3 plus 0x10 = 16 make 19 body bytes, and with "-:" in front the
    // reply is 21 long. If the trailer were left unread, the second request would not parse.
    raw.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3;ext=1\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nX-Trailer: t\r\n\r\n"
             "GET /hello HTTP/1.1\r\n\r\n");
    const std::string want = "HTTP/1.1 200 OK\r\nContent-Length: 21\r\n\r\n-:abc0123456789abcdef"
                             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world";
    // Stops at the expected size but compares everything read, so surplus bytes that arrived with
    // it fail the test.
    EXPECT_EQ(raw.read_until([&](const std::string& d) { return d.size() >= want.size(); }), want);
}

TEST_F(HttpServerTest, PipelinedRequestsAnsweredInOrder) {
    RawClient raw(port_);
    ASSERT_TRUE(raw.connected());
    // Three requests in one write, the last one split across two writes
    raw.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
             "POST /echo?tag=2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"
             "GET /files/a.txt HTTP/1.1\r\n");
    // Gives the server time to read the unfinished third request, so that its head really arrives
    // in two pieces.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    raw.send("Range: bytes=2-4\r\n\r\n");
    // The blank line directly followed by 234 can only be the end of the third reply.
    std::string got = raw.read_until([](const std::string& d) { return d.find("\r\n\r\n234") != std::string::npos; });
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world";
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n2:body";
    // An ASSERT, because the offsets used below are only valid if the first reply is there in
    // full.
    ASSERT_EQ(got.substr(0, first.size()), first);
    ASSERT_EQ(got.substr(first.size(), second.size()), second);
    std::string third = got.substr(first.size() + second.size());
    EXPECT_EQ(third.substr(0, 25), "HTTP/1.1 206 Partial Cont");
    // Both ends of a range count, so 2-4 is 3 bytes, and 10 is the size of the whole file.
    EXPECT_NE(third.find("Content-Range: bytes 2-4/10\r\n"), std::string::npos);
    EXPECT_NE(third.find("Content-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(third.substr(third.size() - 3), "234");
    EXPECT_EQ(site_.messages.load(), 3);
}

TEST_F(HttpServerTest, HeadersEventOncePerRequestHoweverTheBodyArrives) {
    RawClient raw(port_);
    raw.send("POST /echo HTTP/1.1\r\nContent-Length: 6\r\n\r\nab");
    // The pauses split the body into three reads, each of which could wrongly raise the headers
    // event again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raw.send("cd");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raw.send("ef");
    std::string got = raw.read_until([](const std::string& d) { return d.find("-:abcdef") != std::string::npos; });
    EXPECT_NE(got.find("-:abcdef"), std::string::npos);
    EXPECT_EQ(site_.headers_events.load(), 1);
    EXPECT_EQ(site_.messages.load(), 1);
}

TEST_F(HttpServerTest, HeaderStageTakeoverForRefusalsAndRawUploads) {
    RawClient busy(port_);
    busy.send("POST /busy HTTP/1.1\r\nContent-Length: 100000\r\n\r\npartial body");
    // The phrase comes from the status code, while the handler's own text is in the body. read_all
    // returns although most of the 100000 announced bytes were never sent, because the server
    // closes after its reply.
    EXPECT_EQ(busy.read_all(),
              "HTTP/1.1 508 Loop Detected\r\nContent-Length: 35\r\n\r\n{\"error\":\"Resource Limit Reached\"}\n");
    EXPECT_TRUE(busy.closed());

    RawClient up(port_);
    // Three body bytes travel with the head and five follow, so both the leftover in recv and a
    // later read are covered.
    up.send("PUT /upload HTTP/1.1\r\nContent-Length: 8\r\n\r\nabc");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    up.send("defgh");
    std::string got = up.read_until([](const std::string& d) { return d.find("got 8") != std::string::npos; });
    EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ngot 8");
    EXPECT_EQ(site_.uploaded, "abcdefgh");
    EXPECT_EQ(site_.messages.load(), 0); // Neither became a whole-message event
}

TEST_F(HttpServerTest, ReplyStillSentWhenTheClientStopsSendingFirst) {
    RawClient raw(port_);
    raw.send("GET /files/a.txt HTTP/1.1\r\n\r\n");
    // Closes only the sending side. The server sees the end of the input but must still write its
    // answer before it closes.
    raw.shutdown_write();
    std::string got = raw.read_all();
    EXPECT_EQ(got.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // The last 10 bytes are the whole file, so the reply was not cut short by the early end.
    EXPECT_EQ(got.substr(got.size() - 10), "0123456789");
    EXPECT_TRUE(raw.closed());
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndTheConnectionCloses) {
    // Lines that are no request, two different lengths, a length together with chunked, a control
    // character in a header name, and a negative length. After such a head the server can't tell
    // where the next request starts, so it has to close.
    const char* cases[] = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET / HTTP/1.1\r\nBad\x01Header: x\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
    };
    for(const char* req : cases) {
        // A new connection for each case, since the server closes the one before.
        RawClient raw(port_);
        raw.send(req);
        std::string got = raw.read_all();
        EXPECT_EQ(got.substr(0, 24), "HTTP/1.1 400 Bad Request") << req;
        EXPECT_TRUE(raw.closed()) << req;
    }
    RawClient raw(port_);
    raw.send("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n");
    // A well-formed request with a transfer coding the server does not implement gets 501 and not
    // 400.
    EXPECT_EQ(raw.read_all().substr(0, 12), "HTTP/1.1 501");
    // None of these requests may reach the handler as a whole message.
    EXPECT_EQ(site_.messages.load(), 0);
}

TEST_F(HttpServerTest, ChunkedResponseFraming) {
    RawClient raw(port_);
    raw.send("GET /chunks HTTP/1.1\r\n\r\n");
    const std::string want =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nf\r\ncdefghijklmnopq\r\n0\r\n\r\n";
    // Compares the raw framing: sizes in hexadecimal (15 is f), and the zero chunk with its blank
    // line at the end.
    EXPECT_EQ(raw.read_until([&](const std::string& d) { return d.size() >= want.size(); }), want);
    // curl removes the framing, so only the joined text is left.
    EXPECT_EQ(curl(url("/chunks")), "abcdefghijklmnopq");
}

TEST_F(HttpServerTest, ServesFilesWithGzipVariantRangesAndConditionals) {
    std::string plain = curl("-i " + url("/files/a.txt"));
    EXPECT_EQ(plain.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(plain.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(plain.find("X-Site: test\r\n"), std::string::npos);
    EXPECT_EQ(plain.substr(plain.size() - 10), "0123456789");

    // gzip stands second in the list and has a weight, so a plain comparison of the header value
    // would miss it.
    std::string gz = curl("-i -H 'Accept-Encoding: deflate, gzip;q=0.8' " + url("/files/page.html"));
    EXPECT_NE(gz.find("Content-Encoding: gzip\r\n"), std::string::npos);
    // The type is that of page.html, not of the .gz file the bytes come from.
    EXPECT_NE(gz.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(gz.substr(gz.size() - 9), "GZIPBYTES");
    std::string nogz = curl(url("/files/page.html"));
    // Without Accept-Encoding the same URL has to give the uncompressed file.
    EXPECT_EQ(nogz, "<p>plain</p>");

    // The ETag of the first reply makes a 304
    size_t at = plain.find("Etag: ");
    ASSERT_NE(at, std::string::npos);
    // 6 is the length of "Etag: ". The value runs up to the line end, so its length is that
    // position minus at minus 6.
    std::string etag = plain.substr(at + 6, plain.find("\r\n", at) - at - 6);
    // The single quotes hand the tag to curl unchanged, with any double quotes that belong to it.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -H 'If-None-Match: " + etag + "' " + url("/files/a.txt")), "304");

    // An open range runs to the end of the file: bytes 7, 8 and 9.
    EXPECT_EQ(curl("-r 7- " + url("/files/a.txt")), "789");
    // The range starts at 50 in a file of 10 bytes, so nothing of it can be served.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -r 50-60 " + url("/files/a.txt")), "416");
    std::string head = curl("-I " + url("/files/a.txt"));
    // HEAD reports the length that a GET would have sent.
    EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n"); // No body after HEAD
}

TEST_F(HttpServerTest, DirectoriesAndPathsOutsideTheRoot) {
    EXPECT_EQ(curl(url("/files/sub/")), "<p>index</p>");
    std::string redirect = curl("-i " + url("/files/sub"));
    EXPECT_NE(redirect.find("HTTP/1.1 301"), std::string::npos);
    // The redirect adds the slash, without which relative links in the index page would resolve
    // against the parent directory.
    EXPECT_NE(redirect.find("Location: /files/sub/\r\n"), std::string::npos);
    // /files/ has no index.html, so its contents are listed; directories get a trailing slash in
    // name and link.
    std::string listing = curl(url("/files/"));
    EXPECT_NE(listing.find("<a href=\"a.txt\">a.txt</a>"), std::string::npos);
    EXPECT_NE(listing.find("<a href=\"sub/\">sub/</a>"), std::string::npos);
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + url("/files/missing.txt")), "404");
    // Traversal attempts, raw and escaped, never reach the file above the root
    for(const char* path : {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/sub/..%2f..%2fsecret.txt",
                            "/files/a.txt%00.html"}) {
        // curl would normally resolve ../ itself before sending; --path-as-is passes the path on
        // as written.
        std::string got = curl("--path-as-is -i " + url(path));
        // Refused as malformed and not reported as missing, so the reply gives no hint whether the
        // target exists. The %00 case is refused too, as a zero byte would cut the file name
        // short.
        EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 400") << path;
        EXPECT_EQ(got.find("do not serve"), std::string::npos) << path;
    }
}

// ---------------------------------------------------------------------------
// Client

namespace {

// Filled by client_handler through fn_data. A status of 0 means that no complete response arrived.
struct ClientResult {
    bool done = false;
    int status = 0;
    std::string body;
    std::string error;
    std::vector<int> events;
};

void client_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* r = (ClientResult*)c->fn_data;
    if(ev == MG_EV_CONNECT) {
        // The path waits in c->data, where fetch() puts it between opening the connection and the
        // first poll.
        mg_printf(c, "GET %s HTTP/1.1\r\nHost: x\r\n\r\n", (const char*)c->data);
    } else if(ev == MG_EV_HTTP_HDRS || ev == MG_EV_HTTP_MSG) {
        r->events.push_back(ev);
        if(ev == MG_EV_HTTP_MSG) {
            auto* hm = (struct mg_http_message*)ev_data;
            r->status = mg_http_status(hm);
            // Copied, because the body points into the receive buffer, which does not outlive the
            // connection.
            r->body.assign(hm->body.buf, hm->body.len);
            c->is_draining = 1;
        }
    } else if(ev == MG_EV_ERROR) {
        r->error = (const char*)ev_data;
    } else if(ev == MG_EV_CLOSE) {
        r->done = true;
    }
}

// Answers every connection with a fixed text, then closes.
void fixed_reply(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if(ev == MG_EV_READ && c->recv.len > 0) {
        // The text goes through "%s", so a percent sign in a reply is not taken as a format.
        mg_printf(c, "%s", (const char*)c->fn_data);
        c->recv.len = 0;
        // Closing after the reply is what ends a response that has neither a length nor chunks.
        c->is_draining = 1;
    }
}

// Runs the server and the client on one manager in the calling thread, so neither side needs a
// lock. reply has to stay alive until the manager is freed, because the listener keeps a pointer
// to its text.
ClientResult fetch(const std::string& reply, const char* path = "/x") {
    ClientResult r;
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    struct mg_connection* lsn = mg_listen(&mgr, "tcp://127.0.0.1:0", fixed_reply, (void*)reply.c_str());
    std::string u = "http://127.0.0.1:" + std::to_string(mgtest::port_of(lsn));
    struct mg_connection* c = mg_http_connect(&mgr, u.c_str(), client_handler, &r);
    // Still in time after mg_http_connect, because the connect completes in a later poll.
    snprintf(c->data, sizeof(c->data), "%s", path);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while(!r.done && std::chrono::steady_clock::now() < end)
        mg_mgr_poll(&mgr, 10);
    // Freed before r is returned, since closing the remaining connections can still write through
    // the pointer to it.
    mg_mgr_free(&mgr);
    return r;
}

} // namespace

TEST(HttpClient, ResponsesByLengthChunksOrConnectionEnd) {
    struct Case {
        const char* reply;
        int status;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 201, "abcde"},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", 200, "until the end"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
    };
    for(const auto& tc : cases) {
        ClientResult r = fetch(tc.reply);
        EXPECT_EQ(r.status, tc.status) << tc.reply;
        EXPECT_EQ(r.body, tc.body) << tc.reply;
        // One headers event and one message event, in this order, also when only the close marks
        // the end of the body.
        EXPECT_EQ(r.events, (std::vector<int>{MG_EV_HTTP_HDRS, MG_EV_HTTP_MSG})) << tc.reply;
    }
}

TEST(HttpClient, MalformedResponseIsAnError) {
    ClientResult r = fetch("NOT HTTP AT ALL\x01\r\n\r\n");
    EXPECT_TRUE(r.done);
    // The status is set only by a whole message, so 0 shows that the broken response never became
    // one.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.error.find("HTTP parse"), std::string::npos);
    ClientResult bad_chunk = fetch("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    // The head is valid here but "zz" is no hexadecimal size, so the error comes from the body and
    // the message event must not follow.
    EXPECT_EQ(bad_chunk.status, 0);
    EXPECT_FALSE(bad_chunk.error.empty());
}

TEST(HttpParse, RequestLineHeadersAndQuery) {
    const char req[] =
        "GET /a/b?x=1&y=%41 HTTP/1.1\r\nHost:  example \r\nX-Empty:\r\nContent-Length: 3\r\n\r\nabcEXTRA";
    struct mg_http_message hm;
    // The terminating zero of the array is left out. The result is the length of the head,
    // including its blank line.
    int n = mg_http_parse(req, sizeof(req) - 1, &hm);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(hm.method.buf, hm.method.len), "GET");
    EXPECT_EQ(std::string(hm.uri.buf, hm.uri.len), "/a/b");
    EXPECT_EQ(std::string(hm.query.buf, hm.query.len), "x=1&y=%41");
    EXPECT_EQ(std::string(hm.proto.buf, hm.proto.len), "HTTP/1.1");
    // Header names are matched without regard to case, and the spaces around the value are
    // trimmed.
    struct mg_str* host = mg_http_get_header(&hm, "host");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::string(host->buf, host->len), "example");
    struct mg_str* empty = mg_http_get_header(&hm, "X-Empty");
    ASSERT_NE(empty, nullptr);
    // A header without a value is found with length 0, which differs from the null returned for a
    // header that is absent.
    EXPECT_EQ(empty->len, 0u);
    EXPECT_EQ(hm.body.len, 3u);
    // The message is the head plus the 3 bytes of Content-Length, so "EXTRA" stays outside as the
    // start of whatever comes next.
    EXPECT_EQ(hm.message.len, (size_t)n + 3);
    char y[8];
    // "%41" is decoded to "A", and the decoded length 1 is returned.
    EXPECT_EQ(mg_http_get_var(&hm.query, "y", y, sizeof(y)), 1);
    EXPECT_STREQ(y, "A");
    // A missing variable has its own negative code, so callers can tell it from an empty value.
    EXPECT_EQ(mg_http_get_var(&hm.query, "z", y, sizeof(y)), -4);
    char tiny[2];
    struct mg_str long_query = mg_str("v=abcdef");
    EXPECT_LT(mg_http_get_var(&long_query, "v", tiny, sizeof(tiny)), 0); // Does not fit
    // 0 asks for more data, while -1 stands for input that more data can't repair.
    EXPECT_EQ(mg_http_parse(req, 20, &hm), 0);                           // Head not complete
}

TEST(HttpParse, AnyTokenIsAMethodOthersAreRefused) {
    const char req[] = "\r\nFOO /api/version HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab";
    struct mg_http_message hm;
    // Empty lines before the request line are skipped, so the leading CRLF is no error.
    int n = mg_http_parse(req, sizeof(req) - 1, &hm);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(hm.method.buf, hm.method.len), "FOO");
    EXPECT_EQ(std::string(hm.uri.buf, hm.uri.len), "/api/version");
    struct mg_str* host = mg_http_get_header(&hm, "Host");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::string(host->buf, host->len), "x");
    EXPECT_EQ(hm.body.len, 2u);
    // A parenthesis is not allowed in a method name, the second line has no URI, and the third has
    // a control character in a header name.
    for(const char* bad : {"FO(O / HTTP/1.1\r\n\r\n", "FOO\r\n\r\n", "FOO / HTTP/1.1\r\nBad\x01: x\r\n\r\n"}) {
        EXPECT_EQ(mg_http_parse(bad, strlen(bad), &hm), -1) << bad;
    }
}

// Replies framed as RFC 9112 has them, each checked with a second request
// behind it on the same connection, so a body too many shows as a reply
// out of step.
TEST_F(HttpServerTest, RepliesAreFramedForTheRequest) {
    struct Case {
        const char* name;
        std::string request;
        std::string reply; // Every byte up to the peer's close
    } cases[] = {
        {"head gets the length and no body", "HEAD /hello HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\n"},
        {"head of a refusal", "HEAD /nope HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 17\r\n\r\n"},
        {"head of a chunked reply", "HEAD /chunks HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"absolute form", "GET http://127.0.0.1:80/hello HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world"},
        {"absolute form with a query", "POST HTTPS://x/echo?tag=q HTTP/1.1\r\nContent-Length: 1\r\n\r\nb",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nq:b"},
        {"absolute form without a path", "GET http://x HTTP/1.1\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\nnothing at /\n"},
    };
    // Asks for the close, without which read_all would have no end to wait for.
    const std::string next = "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n";
    const std::string hello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world";
    for(const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawClient c(port_);
        // Both requests go out in one write, so the second is already waiting when the first is
        // answered.
        c.send(tc.request + next);
        // Any body sent for a HEAD request would stand between the two replies and break the
        // match.
        EXPECT_EQ(c.read_all(), tc.reply + hello);
    }
}

// The end of a connection: HTTP/1.0 closes after its reply unless it asks
// to stay; a space before a header's colon is refused and ends it.
TEST_F(HttpServerTest, ConnectionsEndAsTheRequestSays) {
    const std::string hello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"http/1.0", "GET /hello HTTP/1.0\r\n\r\nGET /hello HTTP/1.0\r\n\r\n", hello},
        {"http/1.0 keep-alive", "GET /hello HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\nGET /hello HTTP/1.0\r\n\r\n",
         hello + hello},
        {"space before a colon", "GET /hello HTTP/1.1\r\nHost : x\r\n\r\nGET /hello HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\n\r\nBad Request\n"},
        {"tab before a colon", "GET /hello HTTP/1.1\r\nX-A\t: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\n\r\nBad Request\n"},
    };
    for(const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawClient c(port_);
        c.send(tc.request);
        // The keep-alive case gives two replies: its second request does not ask to stay, so the
        // close follows that one.
        EXPECT_EQ(c.read_all(), tc.reply); // read_all ends only with the server's close
        EXPECT_TRUE(c.closed());
    }
}

// A client that waits for leave to send its body gets a 100 when the body
// will be read, and none when the request is answered without it.
TEST_F(HttpServerTest, ExpectContinueIsAnswered) {
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    // An interim reply is only a head, so the blank line ends it; the wait is limited to 3
    // seconds.
    auto head_reply = [](RawClient& c) {
        return c.read_until([](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; }, 3000);
    };
    {
        RawClient c(port_);
        // Written with a capital C here and in lower case below, as the value is matched without
        // regard to case.
        c.send("POST /echo HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n");
        EXPECT_EQ(head_reply(c), cont);
        // Drops the interim reply, so the next comparison starts with the final one.
        c.take(cont.size());
        // Sent only after the 100 has been seen, in the way a waiting client behaves.
        c.send("body");
        EXPECT_EQ(c.read_until([](const std::string& d) { return d.find("-:body") != std::string::npos; }),
                  "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n-:body");
    }
    {
        // Taken over at the header stage: the body is still wanted
        RawClient c(port_);
        c.send("PUT /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 8\r\n\r\n");
        EXPECT_EQ(head_reply(c), cont);
        c.take(cont.size());
        c.send("12345678");
        EXPECT_EQ(c.read_until([](const std::string& d) { return d.find("got 8") != std::string::npos; }),
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ngot 8");
    }
    // Answered without the body, or from a client that cannot wait for one:
    // the first reply is the final one
    struct Case {
        const char* name;
        std::string request;
        std::string status;
    } others[] = {
        {"refused at the header stage", "POST /busy HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n",
         "HTTP/1.1 508"},
        {"too large", "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 999999999\r\n\r\n",
         "HTTP/1.1 413"},
        {"all of the body sent", "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
         "HTTP/1.1 200"},
        {"http/1.0", "POST /echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 200"},
    };
    for(const auto& tc : others) {
        SCOPED_TRACE(tc.name);
        RawClient c(port_);
        c.send(tc.request);
        std::string got = c.read_until([](const std::string& d) { return d.size() >= 12; }, 1000);
        // The body is sent only if nothing came within a second. For HTTP/1.0 that silence is
        // expected, as such a client does not know the 100 status.
        if(got.empty()) c.send("hi"); // Only the HTTP/1.0 one waits for its body
        got = c.read_until([](const std::string& d) { return d.size() >= 12; });
        // The first 12 characters hold the version and the code, so an unwanted "HTTP/1.1 100" in
        // front would show here.
        EXPECT_EQ(got.substr(0, 12), tc.status);
    }
}

TEST_F(HttpServerTest, RepliesCarryTheDateOnceTheClockIsKnown) {
    mgtest::unix_millis = 784111777000; // Sun, 06 Nov 1994 08:49:37 GMT
    RawClient c(port_);
    // The second request asks for the close so that read_all can finish. It covers the file
    // server, whose head is built apart from that of mg_http_reply.
    c.send("GET /hello HTTP/1.1\r\n\r\nGET /files/a.txt HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string all = c.read_all();
    // Reset before any ASSERT can leave the function, because the byte-exact tests expect replies
    // without a date.
    mgtest::unix_millis = 0;
    // With a line break on both sides the search matches a whole header line only.
    const std::string date = "\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
    size_t first = all.find(date);
    ASSERT_NE(first, std::string::npos) << all;
    // Searching from first + 1 finds a second date, which has to belong to the other reply.
    EXPECT_NE(all.find(date, first + 1), std::string::npos) << all; // The served file's too
}
