// Downloads into files on a storage service of the test's own, from a
// scripted server on the loopback interface. Only a complete 2xx answer
// leaves a file.
#include "fetch/fetch_loader.h"

#include "fetch/testing/fetch_test_server.h"
#include "storage/testing/storage_test_support.h"
#include "storage_utils/temp_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using After = FetchTestServer::After;
using storage_test::StorageService;

// Filled by the loader's callbacks and read by the test. Only `done` is atomic: the done callback
// sets it last, after `status`, so a test that has seen it true can read the other fields without
// a lock.
struct Download {
    std::vector<std::string> states;
    std::atomic<bool> done{false};
    FetchStatus status = FetchStatusOk;
    size_t progress_reports = 0;
};

class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fetch_test_environment();
        // The loader opens the storage record here. The service behind it is a member of the
        // fixture, so it exists before SetUp and outlives the loader, which TearDown frees at the
        // latest.
        loader_ = fetch_loader_alloc();
        fetch_loader_set_callback_context(loader_, &download_);
        fetch_loader_set_state_callback(loader_, [](const char* state, void* context) {
            static_cast<Download*>(context)->states.emplace_back(state);
        });
        fetch_loader_set_progress_callback(
            loader_, [](const FetchProgress*, void* context) { static_cast<Download*>(context)->progress_reports++; });
        fetch_loader_set_done_callback(loader_, [](FetchStatus status, void* context) {
            auto* download = static_cast<Download*>(context);
            download->status = status;
            download->done = true;
        });
    }
    void TearDown() override {
        if(loader_) fetch_loader_free(loader_);
    }
    // A completed file stays open until its loader is freed, as the
    // loader's callers free it before they read what it fetched.
    void free_loader() {
        fetch_loader_free(loader_);
        // Tells TearDown that there is nothing left to free.
        loader_ = nullptr;
    }

    // Runs one download to its end. The old states and `done` are reset before the start, or the
    // wait would end at once on the previous run's flag. The progress count is not reset and adds
    // up over several downloads.
    FetchStatus download(const std::string& url, const char* path) {
        download_.states.clear();
        download_.done = false;
        fetch_loader_start(loader_, url.c_str(), path);
        EXPECT_TRUE(wait_for([this] { return download_.done.load(); }, 20000));
        return download_.status;
    }

    StorageService service_;
    FetchLoader* loader_ = nullptr;
    Download download_;
};

TEST_F(LoaderTest, DownloadsIntoANewDirectory) {
    // The length is given because of the zero byte: 4 + 1 + 6 = 11, matching the announced
    // Content-Length. Without it the string would end after "file".
    const std::string body("file\0 bytes", 11);
    FetchTestServer server("HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n" + body, After::Close);
    EXPECT_EQ(download(server.url("/f.bin"), "/ext/downloads/new/f.bin"), FetchStatusOk);
    EXPECT_EQ(fetch_loader_get_http_status(loader_), 200);
    // A successful download reports this one state and no closing message.
    EXPECT_EQ(download_.states, std::vector<std::string>{"Connecting to server..."});
    EXPECT_GE(download_.progress_reports, 1u);
    free_loader();
    EXPECT_EQ(service_.card().read("ext/downloads/new/f.bin"), body);
    EXPECT_NE(server.request().find("GET /f.bin HTTP/1.0\r\n"), std::string::npos);
}

// Whatever made the download fail, the partial file is removed and the
// reason reaches the state callback.
TEST_F(LoaderTest, FailedDownloadsLeaveNoFile) {
    struct Case {
        const char* name;
        std::string answer;
        // The code comes from the response even when the download fails: the incomplete body keeps
        // its 200, and only the missing bytes (11 of 100 arrived) make it an error.
        int http_status;
        const char* state;
    };
    const Case cases[] = {
        {"not found", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!", 404,
         "Server answered with status 404"},
        {"server error, no length", "HTTP/1.0 500 Oops\r\n\r\nerror page", 500, "Server answered with status 500"},
        {"redirect", "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n", 302, "Server answered with status 302"},
        {"incomplete body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly sixty?", 200,
         "Incomplete response body"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchTestServer server(c.answer, After::Close);
        EXPECT_EQ(download(server.url("/f"), "/ext/dl/f.bin"), FetchStatusError);
        EXPECT_EQ(fetch_loader_get_http_status(loader_), c.http_status);
        // The first state is the connecting message, the second the reason. The assertion protects
        // the index below.
        ASSERT_EQ(download_.states.size(), 2u);
        EXPECT_EQ(download_.states[1], c.state);
        EXPECT_FALSE(service_.card().exists("ext/dl/f.bin"));
    }
}

// A stopped download leaves no file, and the loader downloads again after it.
TEST_F(LoaderTest, StopAbortsAndTheLoaderStaysUsable) {
    {
        FetchTestServer server("HTTP/1.0 200 OK\r\n\r\n", After::Trickle);
        // Reset by hand because download() would block until the end, while this test has to act
        // in the middle.
        download_.done = false;
        // The URL is a temporary that dies with this statement; the loader works on its own copy.
        fetch_loader_start(loader_, server.url("/endless").c_str(), "/ext/dl/endless.bin");
        // The server sends 512 bytes at a time and pauses while 4096 or more are queued, so
        // passing 8192 (the 17th piece, 8704) proves that data has left its buffer and the
        // transfer is under way.
        ASSERT_TRUE(wait_for([&] { return server.trickled() > 8192; }));
        fetch_loader_stop(loader_);
        ASSERT_TRUE(wait_for([this] { return download_.done.load(); }, 20000));
        EXPECT_EQ(download_.status, FetchStatusAborted);
        EXPECT_FALSE(service_.card().exists("ext/dl/endless.bin"));
    }
    FetchTestServer server("HTTP/1.0 200 OK\r\n\r\nsecond", After::Close);
    EXPECT_EQ(download(server.url("/again"), "/ext/dl/again.bin"), FetchStatusOk);
    free_loader();
    EXPECT_EQ(service_.card().read("ext/dl/again.bin"), "second");
}

TEST_F(LoaderTest, FileThatCannotBeCreatedFailsWithoutTraffic) {
    FetchTestServer server("HTTP/1.0 200 OK\r\n\r\nbody", After::Close);
    // Keeps the target open, so the loader cannot create its file there.
    TempFile* holder = temp_file_alloc(service_.storage());
    ASSERT_TRUE(temp_file_create(holder, "/ext/dl/held.bin"));
    ASSERT_TRUE(temp_file_write(holder, "mine", 4));
    EXPECT_EQ(download(server.url("/f"), "/ext/dl/held.bin"), FetchStatusError);
    // The file is created before the connecting state is reported, so a failure at this step
    // leaves the list empty.
    EXPECT_TRUE(download_.states.empty());
    EXPECT_EQ(server.connections(), 0);
    // Closes the file before it is read. Its content must have survived: a failed download may not
    // remove or empty a file it did not create.
    temp_file_free(holder);
    EXPECT_EQ(service_.card().read("ext/dl/held.bin"), "mine");
}

} // namespace
