// A runner and a storage service of the test's own, scripts written to the
// card, and the console pieces a run writes.
#pragma once

#include "js_runner/js_runner.h"

#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace js_test {

// Gives the tests a fixture that runs scripts against a storage service of their own, and collects
// what those scripts print. The runner calls Console::write with one Piece at a time, and the test
// reads the pieces back under the same mutex. RunnerTest::run blocks until the script has ended;
// AppThread makes the same call on another thread, for tests that have to act while a script is
// running. A Console passed to AppThread must outlive the run, since it is held by reference.
struct Piece {
    JsRunnerConsoleSeverity severity;
    std::string text;
    JsRunnerConsoleSeparator separator;
    bool operator==(const Piece&) const = default;
};

// What a run printed; written on the app's thread, read by the test's.
class Console {
  public:
    // The context is the Console whose address was given to js_runner_run. The text is copied by
    // its size, so it needs no terminating zero and nothing points into the runner's buffer
    // afterwards.
    static void write(JsRunnerConsoleSeverity severity, const char* buf, size_t size,
                      JsRunnerConsoleSeparator separator, void* context) {
        auto* self = static_cast<Console*>(context);
        std::lock_guard lock(self->mutex_);
        self->pieces_.push_back(Piece{severity, std::string(buf, size), separator});
    }
    // Returns a copy, so the caller can compare it while the script goes on printing.
    std::vector<Piece> pieces() {
        std::lock_guard lock(mutex_);
        return pieces_;
    }
    // The text of every piece, separators as " " and "\n".
    std::string text() {
        std::lock_guard lock(mutex_);
        std::string out;
        for(const Piece& piece : pieces_) {
            out += piece.text;
            if(piece.separator == JsRunnerConsoleSeparatorSpace) out += " ";
            if(piece.separator == JsRunnerConsoleSeparatorNewline) out += "\n";
        }
        return out;
    }
    bool wait_for_text(const std::string& needle, uint32_t limit_ms = 10000) {
        // Each look takes the mutex inside text() and lets it go again, which leaves the script
        // free to print between two looks. Holding it here would deadlock, as std::mutex cannot be
        // locked twice by one thread.
        return wait_for([&] { return text().find(needle) != std::string::npos; }, limit_ms);
    }

  private:
    std::mutex mutex_;
    std::vector<Piece> pieces_;
};

class RunnerTest : public ::testing::Test {
  protected:
    explicit RunnerTest(storage_test::ServiceOptions options = {}) : service_(options) {}
    void SetUp() override {
        runner_ = static_cast<JsRunner*>(rova_record_open(RECORD_JS_RUNNER));
    }
    void TearDown() override {
        rova_record_close(RECORD_JS_RUNNER);
    }
    static void SetUpTestSuite() {
        // Several suites share this fixture within one process, and the service thread is started
        // only if its record is not there yet.
        if(!rova_record_exists(RECORD_JS_RUNNER)) start_service_thread("JsRunnerSrv", "js_runner", js_runner_srv, 2048);
    }

    Storage* storage() {
        return service_.storage();
    }
    void write_script(const std::string& path, const std::string& text) {
        const std::string dir = path.substr(0, path.rfind('/'));
        // A failed ASSERT returns from this function alone; the calling test goes on to its run.
        ASSERT_TRUE(storage_simply_mkpath(storage(), dir.c_str()));
        // Opening with FSOM_CREATE_ALWAYS and writing nothing leaves a file of zero bytes.
        if(text.empty()) {
            File* file = storage_file_alloc(storage());
            EXPECT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
            storage_file_free(file);
            return;
        }
        ASSERT_TRUE(storage_test::write_file(storage(), path.c_str(), text));
    }
    JsRunnerError run(const std::string& path, Console& console, const char* id = "test.app", size_t heap = 65536) {
        return js_runner_run(runner_, id, path.c_str(), heap, Console::write, &console);
    }
    JsRunnerError run_text(const std::string& text, Console& console, const char* id = "test.app") {
        // Uses one fixed path, so each call replaces the script of the call before.
        write_script("/ext/apps/test/main.js", text);
        return run("/ext/apps/test/main.js", console, id);
    }

    storage_test::StorageService service_;
    JsRunner* runner_ = nullptr;
};

// A run on a firmware thread of its own.
class AppThread {
  public:
    AppThread(JsRunner* runner, std::string path, Console& console, size_t heap = 65536)
        : runner_(runner), path_(std::move(path)), console_(console), heap_(heap) {
        // Started from the constructor's body, when the members that body() uses, such as result_
        // and done_, are already initialised.
        thread_ = rova_thread_alloc_ex("ScriptApp", 8192, body, this);
        rova_thread_start(thread_);
    }
    ~AppThread() {
        if(!finished()) return;
        rova_thread_join(thread_);
        rova_thread_free(thread_);
    }
    AppThread(const AppThread&) = delete;
    AppThread& operator=(const AppThread&) = delete;

    RovaThread* thread() const {
        return thread_;
    }
    bool finished() const {
        return done_;
    }
    bool wait_finished(uint32_t limit_ms = 10000) {
        return wait_for([this] { return finished(); }, limit_ms);
    }
    JsRunnerError result() const {
        return result_;
    }

  private:
    static int32_t body(void* context) {
        auto* self = static_cast<AppThread*>(context);
        // The result is stored before done_ is set. A test that has seen finished() return true
        // therefore reads the final result.
        self->result_ =
            js_runner_run(self->runner_, "test.app", self->path_.c_str(), self->heap_, Console::write, &self->console_);
        self->done_ = true;
        return 0;
    }
    JsRunner* runner_;
    std::string path_;
    Console& console_;
    size_t heap_;
    RovaThread* thread_ = nullptr;
    // Starts as a code that no finished run is expected to give, so a result read too early does
    // not pass for JsRunnerErrorNone.
    std::atomic<JsRunnerError> result_{JsRunnerErrorMax};
    std::atomic<bool> done_{false};
};

} // namespace js_test
