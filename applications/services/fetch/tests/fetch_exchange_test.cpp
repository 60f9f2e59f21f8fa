// The HTTP client against a scripted server on the loopback interface: the
// bytes it sends, how it reads the answers a server may give, its limits,
// stopping, and requests it must refuse.
#include "../fetch_internal.h"

#include "fetch/testing/fetch_test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using After = FetchTestServer::After;

// The line the client puts between Host and Accept in its request, with its line end. The request
// is compared byte for byte, so a change to the client's text has to be repeated here.
const std::string UserAgentLine = "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                  "(KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36\r\n";

// Everything the callbacks saw during one run.
struct Seen {
    std::vector<std::string> heads;
    std::string body;
    std::vector<std::string> errors;
    std::vector<FetchProgress> progress;
    // Counts calls of the data callback, not bytes. The progress test derives the expected number
    // of reports from it.
    size_t chunks = 0;
    // Read by other threads while the run goes on.
    std::shared_ptr<std::atomic<size_t>> received_bytes = std::make_shared<std::atomic<size_t>>(0);
};

class Client {
  public:
    // The callbacks are C function pointers, so the lambdas capture nothing and reach the results
    // through the context, which points at this object's own `seen`. They run inside fetch_run on
    // the calling thread, so the plain fields need no lock.
    Client() : fetch_(fetch_alloc()) {
        fetch_set_callback_context(fetch_, &seen);
        fetch_set_header_callback(fetch_, [](const char* head, size_t size, void* context) {
            static_cast<Seen*>(context)->heads.emplace_back(head, size);
        });
        fetch_set_rx_data_callback(fetch_, [](const uint8_t* data, size_t size, void* context) {
            auto* seen = static_cast<Seen*>(context);
            seen->body.append(reinterpret_cast<const char*>(data), size);
            seen->chunks++;
            // Added after the body has been extended. Another thread may read only this counter,
            // through the shared pointer; the strings and vectors belong to the thread in
            // fetch_run.
            seen->received_bytes->fetch_add(size);
        });
        fetch_set_error_callback(
            fetch_, [](const char* error, void* context) { static_cast<Seen*>(context)->errors.emplace_back(error); });
        fetch_set_progress_callback(fetch_, [](const FetchProgress* progress, void* context) {
            static_cast<Seen*>(context)->progress.push_back(*progress);
        });
    }
    // A running fetch cannot be freed. fetch_run blocks, so a client that runs and dies on the
    // same thread meets that rule.
    ~Client() {
        fetch_free(fetch_);
    }
    // A copy would free the same Fetch twice, and its callbacks would still write into the first
    // object's `seen`.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Fetch* fetch() const {
        return fetch_;
    }
    // The zeroed request means GET, no headers, no body and own addresses allowed. It only borrows
    // the text of `url`, which outlives the blocking call.
    FetchStatus get(const std::string& url) {
        FetchRequest request = {};
        request.url = url.c_str();
        return fetch_run(fetch_, &request);
    }

    Seen seen;

  private:
    Fetch* fetch_;
};

class FetchTest : public ::testing::Test {
  protected:
    // Runs before each test because the network has to be ready for the calling thread; the
    // records behind it are created once per process.
    void SetUp() override {
        fetch_test_environment();
    }
};

TEST_F(FetchTest, SendsTheExactRequestBytes) {
    FetchTestServer server("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", After::Close);
    Client client;
    const std::string url = server.url("/api/v1/item?id=7&x=y");
    // Holds a zero byte, so the expected text below is built with an explicit length; as a C
    // string it would end after "hello".
    const uint8_t body[] = {'h', 'e', 'l', 'l', 'o', 0, 1};
    FetchRequest request = {};
    request.url = url.c_str();
    request.method = "PUT";
    request.headers.data[0] = "X-Token: abc";
    request.headers.data[1] = "Content-Type: application/octet-stream";
    request.headers.count = 2;
    request.body = {body, sizeof(body)};
    ASSERT_EQ(fetch_run(client.fetch(), &request), FetchStatusOk);
    // The order is fixed: request line, the client's own lines, the length, then the caller's
    // headers in array order. Host carries no port although the URL has one. The length is 7 for
    // five letters and the bytes 0 and 1, and the server looks for this exact spelling of
    // "Content-length" to know how much body to await before it answers.
    EXPECT_EQ(server.request(), "PUT /api/v1/item?id=7&x=y HTTP/1.0\r\n"
                                "Host: 127.0.0.1\r\n" +
                                    UserAgentLine +
                                    "Accept: */*\r\nConnection: close\r\n"
                                    "Content-length: 7\r\n"
                                    "X-Token: abc\r\n"
                                    "Content-Type: application/octet-stream\r\n"
                                    "\r\n" +
                                    std::string(reinterpret_cast<const char*>(body), sizeof(body)));

    // No method, no path, no body: a plain GET of "/" without a length line.
    FetchTestServer second("HTTP/1.0 200 OK\r\n\r\n", After::Close);
    // The same client runs again, as a finished fetch that was not stopped is reusable. The server
    // is a new one because a server appends the bytes of all its connections to one text.
    ASSERT_EQ(client.get(second.url()), FetchStatusOk);
    EXPECT_EQ(second.request(),
              "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + UserAgentLine + "Accept: */*\r\nConnection: close\r\n\r\n");
}

// What a server answers and how the exchange ends decide the status; the
// body is handed over raw whatever the head says.
TEST_F(FetchTest, ReadsEachKindOfAnswer) {
    // One scripted answer and all that must come of it. An empty `head` means that the header
    // callback must not run at all.
    struct Case {
        const char* name;
        std::string answer;
        FetchStatus status;
        const char* error; // nullptr: none
        std::string head;
        std::string body;
    };
    // Sixty bytes against an announced 100: the body received so far is still handed over, and the
    // run then ends with an error.
    const std::string sixty(60, 'b');
    const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
    const Case cases[] = {
        {"known length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", FetchStatusOk, nullptr,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
        {"read until close", "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nuntil the end", FetchStatusOk, nullptr,
         "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\n", "until the end"},
        {"closed after 60 of 100", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + sixty, FetchStatusError,
         "Incomplete response body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", sixty},
        {"empty body", "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n", FetchStatusOk, nullptr,
         "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n", ""},
        {"status left to the caller", "HTTP/1.0 404 Not Found\r\n\r\nmissing", FetchStatusOk, nullptr,
         "HTTP/1.0 404 Not Found\r\n\r\n", "missing"},
        {"chunks not decoded", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, FetchStatusOk,
         nullptr, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked},
        {"closed without an answer", "", FetchStatusError, "Connection closed before the response head", "", ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchTestServer server(c.answer, After::Close);
        Client client;
        EXPECT_EQ(client.get(server.url("/file")), c.status);
        if(c.error) {
            EXPECT_EQ(client.seen.errors, std::vector<std::string>{c.error});
        } else {
            // The message is evaluated only when the check fails, that is, when there is at least
            // one error to index.
            EXPECT_TRUE(client.seen.errors.empty()) << client.seen.errors[0];
        }
        if(c.head.empty()) {
            EXPECT_TRUE(client.seen.heads.empty());
        } else {
            EXPECT_EQ(client.seen.heads, std::vector<std::string>{c.head});
        }
        EXPECT_EQ(client.seen.body, c.body);
        // Even an exchange without a head ends with a progress report, here with 0 bytes received.
        // The assertion also guards back(), which needs a non-empty vector.
        ASSERT_FALSE(client.seen.progress.empty());
        // Counts body bytes only: the case with a known length must report 5, without the bytes of
        // the head.
        EXPECT_EQ(client.seen.progress.back().received_download_size, c.body.size());
    }
}

// A large body streams in many chunks; progress comes every 96 of them and
// once at the end, with the announced total.
TEST_F(FetchTest, StreamsALargeBodyWithProgress) {
    // Each KiB shifts the pattern by one, so a lost or repeated block shows up: byte 0 is 0, while
    // byte 1024 is 1024 * 31 + 1, which is 1 modulo 256. Without the shift the content would
    // repeat every 256 bytes.
    std::string body(3 * 1024 * 1024, '\0');
    for(size_t i = 0; i < body.size(); i++)
        body[i] = char(i * 31 + (i >> 10));
    FetchTestServer server("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                           After::Close);
    Client client;
    ASSERT_EQ(client.get(server.url("/big")), FetchStatusOk);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 3 MiB.
    EXPECT_TRUE(client.seen.body == body);
    const auto& progress = client.seen.progress;
    // One report for each full 96 chunks plus the final one: 200 chunks give 200 / 96 + 1 = 3. How
    // many chunks arrive depends on the network, hence the count taken by the client.
    ASSERT_EQ(progress.size(), client.seen.chunks / 96 + 1);
    for(const FetchProgress& p : progress) {
        EXPECT_TRUE(p.has_total_download_size);
        EXPECT_EQ(p.total_download_size, body.size());
    }
    EXPECT_EQ(progress.back().received_download_size, body.size());
    EXPECT_GT(progress.back().speed_bytes_per_sec, 0u);
}

TEST_F(FetchTest, SilentServerEndsWithInactivityTimeout) {
    struct Case {
        const char* name;
        std::string answer;
        // The number of heads expected before the timeout. In the second case 3 of 10 body bytes
        // arrive, and the open connection must end as a timeout, not as an incomplete body.
        size_t heads;
    };
    const Case cases[] = {
        {"no answer at all", "", 0},
        {"head, then nothing", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", 1},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchTestServer server(c.answer, After::Silent);
        Client client;
        // Shortens the limit through the internal struct, so that each case need not wait the
        // usual 5 s.
        client.fetch()->inactivity_timeout_ms = 300;
        const uint32_t start = rova_get_tick();
        EXPECT_EQ(client.get(server.url()), FetchStatusError);
        // Only a lower bound, since a loaded machine may take longer. The unsigned difference
        // stays right if the tick counter wraps during the run.
        EXPECT_GE(rova_get_tick() - start, 300u);
        EXPECT_EQ(client.seen.errors, std::vector<std::string>{"Inactivity timeout"});
        EXPECT_EQ(client.seen.heads.size(), c.heads);
    }
}

TEST_F(FetchTest, StopFromAnotherThreadAbortsForGood) {
    FetchTestServer server("HTTP/1.0 200 OK\r\n\r\n", After::Trickle);
    Client client;
    Fetch* fetch = client.fetch();
    // Stops only after a body byte has arrived, so the abort hits a transfer in progress and the
    // body checked below cannot be empty.
    Worker stopper([&] {
        wait_for([&] { return client.seen.received_bytes->load() > 0; });
        fetch_stop(fetch);
    });
    EXPECT_EQ(client.get(server.url()), FetchStatusAborted);
    EXPECT_TRUE(client.seen.errors.empty());
    EXPECT_FALSE(client.seen.body.empty());
    ASSERT_TRUE(stopper.wait_finished());

    // The object stays stopped: a later run answers at once, without traffic.
    const int connections = server.connections();
    // Safe only after the stopper has finished, because it reads through `seen`. The assignment
    // also brings a new byte counter; the address of `seen` stays, so the context set in the
    // constructor remains valid.
    client.seen = {};
    EXPECT_EQ(client.get(server.url()), FetchStatusAborted);
    EXPECT_EQ(server.connections(), connections);
    EXPECT_TRUE(client.seen.heads.empty());

    // A stop requested before the first run counts as well.
    Client fresh;
    fetch_stop(fresh.fetch());
    EXPECT_EQ(fresh.get(server.url()), FetchStatusAborted);
    EXPECT_EQ(server.connections(), connections);
}

// Line breaks in what goes into the request would let a caller's text add
// lines of its own: such requests never reach the server.
TEST_F(FetchTest, RefusesLineBreaksBeforeAnyTraffic) {
    FetchTestServer server("HTTP/1.0 200 OK\r\n\r\n", After::Close);
    // The table below keeps bare pointers into these strings, so they must live as long as it
    // does.
    const std::string clean = server.url("/a");
    const std::string path_cr = server.url("/a\r\nX-Evil: 1");
    const std::string path_lf = server.url("/a\nb");
    struct Case {
        const char* name;
        const char* url;
        const char* method;
        const char* header;
    };
    const Case cases[] = {
        {"method", clean.c_str(), "GET /x HTTP/1.0\r\n\r\nGET", nullptr},
        {"path with CR LF", path_cr.c_str(), nullptr, nullptr},
        {"path with LF", path_lf.c_str(), nullptr, nullptr},
        {"header with LF", clean.c_str(), nullptr, "X-A: 1\nX-B: 2"},
        {"header with CR", clean.c_str(), nullptr, "X-A: 1\r"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        FetchRequest request = {};
        request.url = c.url;
        request.method = c.method;
        request.headers.data[0] = "X-Fine: yes";
        request.headers.data[1] = c.header;
        // Without a header under test the second slot is null and stays outside the count. A bad
        // header comes after a good one, so checking just the first line would not be enough.
        request.headers.count = c.header ? 2 : 1;
        EXPECT_EQ(fetch_run(client.fetch(), &request), FetchStatusError);
        EXPECT_EQ(client.seen.errors, std::vector<std::string>{"Line break in request method, URL or header"});
    }
    // One server serves all the cases, so a single connection from any of them would show here.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(server.request(), "");
}

// A request that must not reach the device itself is refused on the
// resolved address, before a connection is opened; others are served.
TEST_F(FetchTest, RefusesOwnAddressesWhenAsked) {
    FetchTestServer server("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", After::Close);
    // What follows the 17 characters of the prefix is the port alone, as url() without an argument
    // adds no path.
    const std::string port = server.url().substr(strlen("http://127.0.0.1:"));
    const std::string urls[] = {server.url("/a"), "http://127.1.2.3:" + port + "/a", "http://0.0.0.0:" + port + "/a",
                                "http://[::1]:" + port + "/a"};
    for(const std::string& url : urls) {
        SCOPED_TRACE(url);
        Client client;
        FetchRequest request = {};
        request.url = url.c_str();
        request.refuse_own_addresses = true;
        EXPECT_EQ(fetch_run(client.fetch(), &request), FetchStatusError);
        ASSERT_FALSE(client.seen.errors.empty());
        EXPECT_EQ(client.seen.errors.front(), "Refused: the device's own address");
        EXPECT_TRUE(client.seen.heads.empty());
    }
    EXPECT_EQ(server.connections(), 0);
    Client client;
    // The same server and address with the flag off, which shows that the refusals came from the
    // flag.
    EXPECT_EQ(client.get(server.url("/a")), FetchStatusOk);
    EXPECT_EQ(client.seen.body, "ok");
}

TEST_F(FetchTest, UnreachableServerReportsTheFrameworkError) {
    int port = 0;
    {
        // Borrows a port the system handed out and gives it up at the end of the block, so nothing
        // of this test listens there any more.
        FetchTestServer closed("", After::Close);
        port = std::stoi(closed.url().substr(strlen("http://127.0.0.1:")));
    }
    Client client;
    EXPECT_EQ(client.get("http://127.0.0.1:" + std::to_string(port) + "/"), FetchStatusError);
    ASSERT_EQ(client.seen.errors.size(), 1u);
    // The wording belongs to the framework, so only its presence is checked.
    EXPECT_FALSE(client.seen.errors[0].empty());
    EXPECT_TRUE(client.seen.heads.empty());

    // A URL the framework cannot even start a connection for.
    Client bad;
    EXPECT_EQ(bad.get("http://"), FetchStatusError);
    EXPECT_EQ(bad.seen.errors.size(), 1u);
}

TEST_F(FetchTest, ProgrammingErrorsStop) {
    Client client;
    FetchRequest request = {};
    // Each death test runs its statement in a child process, so the stop does not end the test and
    // `client` can be used again. The empty pattern accepts any output.
    EXPECT_DEATH(fetch_run(client.fetch(), nullptr), "");
    EXPECT_DEATH(fetch_run(client.fetch(), &request), ""); // no URL
    // With a URL set, the header count is the only error left: 11 where the array holds 10.
    request.url = "http://127.0.0.1/";
    request.headers.count = FETCH_REQUEST_HEADERS_MAX + 1;
    EXPECT_DEATH(fetch_run(client.fetch(), &request), "");
}

} // namespace
