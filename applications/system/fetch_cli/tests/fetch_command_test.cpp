// The "fetch" command against a scripted server on the loopback interface:
// the request it makes from its options, the body on the console and in a
// file with its progress line, and what it refuses before any traffic.
#include "cli/testing/command_output.h"
#include "fetch/testing/fetch_test_server.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <string>

// Runs the command function with an argument string and compares its console text, the request the
// scripted server received and the files on the test card. The cases cover the options, the header
// limit, escaped control bytes, progress, a body cut short and refusals. A FetchTestServer has to
// exist before the command runs, because its url supplies the address to fetch.
extern "C" void fetch_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

using After = FetchTestServer::After;

// A separate copy of the command's usage text, so a change of wording there has to be made here
// too.
const std::string Usage =
    "Usage:\r\n\tfetch [options] <url>\r\nOptions:\r\n\t-o Output file path\r\n\t-d HTTP POST/PUT data\r\n\t-H "
    "Custom header(s)\r\n\t-X Request method\r\n\t-k (TLS) Ignore server certificate\r\n\t-a (TLS) Client auth type "
    "(\"none\" (default), \"device\" or \"cert\")\r\n\t-C (TLS) Custom client certificate file path\r\n\t-K (TLS) "
    "Custom client private key file path\r\n\t-v Enable full output\r\n";

std::string run(const std::string& args) {
    return cli_command_output(fetch_cli_command, args.c_str());
}

class FetchCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        fetch_test_environment();
    }
    // Built with a new fixture object for each test, before SetUp runs.
    storage_test::StorageService storage;
};

TEST_F(FetchCommandTest, RequestFromOptionsAndBodyOnTheConsole) {
    // The explicit length matches the Content-Length of 18. The blank after \x7f matters too: a
    // hex escape takes in the hex digits that follow, so an "e" directly behind it would become
    // part of it.
    const std::string body("line one\nbin\x01\x7f end", 18);
    FetchTestServer server("HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\n" + body, After::Close);
    // A bare host and path: plain HTTP.
    const std::string bare = server.url("/where").substr(strlen("http://"));
    std::string args = "-X POST -d \"a=1&b=2\"";
    // Eleven headers go in, one more than the command keeps, so the tenth and eleventh show both
    // sides of the limit.
    for(int i = 1; i <= 11; i++)
        args += " -H \"X-N" + std::to_string(i) + ": v\"";
    const std::string out = run(args + " " + bare);
    // The newline gains a carriage return, and the control bytes 0x01 and 0x7f come out as
    // four-character escapes.
    EXPECT_EQ(out, "line one\n\rbin\\x01\\x7f end");

    const std::string request = server.request();
    EXPECT_TRUE(request.starts_with("POST /where HTTP/1.0\r\n")) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\na=1&b=2")) << request;
    EXPECT_NE(request.find("X-N10: v\r\n"), std::string::npos) << request;
    // The eleventh header is dropped without an error.
    EXPECT_EQ(request.find("X-N11"), std::string::npos) << request;
}

TEST_F(FetchCommandTest, FullOutputShowsTheHead) {
    FetchTestServer server("HTTP/1.0 200 OK\r\nX-Kind: test\r\n\r\nbody", After::Close);
    // The head goes through the same escaping as the body, so each "\r\n" gains a further "\r",
    // including the blank line just before the body.
    EXPECT_EQ(run("-v " + server.url("/")), "HTTP/1.0 200 OK\r\n\rX-Kind: test\r\n\r\r\n\rbody");
}

TEST_F(FetchCommandTest, DownloadToAFileWithProgress) {
    // 1000 bytes is under the 2048 limit of the progress line, so its figures are in B and not
    // KiB.
    const std::string body(1000, 'b');
    FetchTestServer server("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + body, After::Close);
    // The test does not create dl/new first, so the download also depends on missing folders being
    // made.
    const std::string out = run("-o /ext/dl/new/file.bin " + server.url("/file"));
    EXPECT_NE(out.find("\rDownloaded: 100% [====================] "), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(" KiB/s, 1000 B/1000 B")) << out;
    EXPECT_EQ(storage.card().read("ext/dl/new/file.bin"), body);

    // A cut body is an error, and leaves no file.
    FetchTestServer cut("HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\nonly this", After::Close);
    const std::string failed = run("-o /ext/dl/cut.bin " + cut.url("/cut"));
    EXPECT_NE(failed.find("Error: Incomplete response body\r\n"), std::string::npos) << failed;
    // 9 of 4000 bytes arrived, which in whole KiB is 0 of 3: hence 0% and 20 blanks.
    EXPECT_TRUE(failed.find("\rDownloaded:   0% [                    ]") != std::string::npos) << failed;
    EXPECT_FALSE(storage.card().exists("ext/dl/cut.bin"));
}

TEST_F(FetchCommandTest, RefusalsBeforeAnyTraffic) {
    FetchTestServer server("HTTP/1.0 200 OK\r\n\r\nbody", After::Close);
    const std::string url = server.url("/");
    // Validation asks only whether the file exists, so its content is free. none.pem and key.pem
    // are not created, which the two missing-file cases need.
    ASSERT_TRUE(storage_test::write_file(storage.storage(), "/ext/cert.pem", "cert"));
    // Parsing and validation errors are followed by the usage text; a refused output path prints
    // its error alone.
    const struct {
        std::string args;
        std::string output;
    } cases[] = {
        {"-o", "Error: Invalid arguments\r\n" + Usage},
        {"-v", "Error: No URL specified\r\n" + Usage},
        {"-a tls " + url, "Error: Invalid client auth type\r\n" + Usage},
        {"-a cert " + url, "Error: No certificate file specified\r\n" + Usage},
        {"-a cert -C /ext/cert.pem " + url, "Error: No private key file specified\r\n" + Usage},
        {"-a cert -C /ext/none.pem -K /ext/cert.pem " + url, "Error: Certificate file does not exist\r\n" + Usage},
        {"-a cert -C /ext/cert.pem -K /ext/key.pem " + url, "Error: Private key file does not exist\r\n" + Usage},
        // Downloads stay on the user partition, however the path is spelt.
        {"-o /bkp/file.bin " + url, "Error: Output file must be on /ext\r\n"},
        {"-o /ext/../bkp/file.bin " + url, "Error: Output file must be on /ext\r\n"},
        {"-o /ext/ " + url, "Error: Output file must be on /ext\r\n"},
        {"-o ext/file.bin " + url, "Error: Output file must be on /ext\r\n"},
        {"-o /data/file.bin " + url, "Error: Output file must be on /ext\r\n"},
    };
    for(const auto& c : cases)
        EXPECT_EQ(run(c.args), c.output) << c.args;
    // Zero connections shows that the refusals came before the network was used, not after a
    // failed exchange.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(storage.card().exists("bkp/file.bin"));
}

} // namespace
