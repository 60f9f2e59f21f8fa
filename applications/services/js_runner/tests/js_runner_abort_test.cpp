// Aborts from other threads: endless loops at the top level and in timer
// callbacks, intervals never cleared, two apps at once, and an app that
// exhausts its heap.
#include "js_runner_test_support.h"

namespace js_test {
namespace {

using RunnerAbort = RunnerTest;

TEST_F(RunnerAbort, EndlessLoopsEndOnAbort) {
    struct Case {
        const char* what;
        const char* script;
    };
    const Case cases[] = {
        {"top level", "console.log('spinning'); while (true) {}"},
        {"timer callback", "setTimeout(() => { console.log('spinning'); while (true) {} }, 10);"},
        {"interval never cleared", "setInterval(() => console.log('spinning'), 10);"},
        {"promise job", "Promise.resolve().then(() => { console.log('spinning'); for (;;) {} });"},
        {"caught abort", "try { console.log('spinning'); while (true) {} } catch (e) { while (true) {} }"},
    };
    for(const Case& c : cases) {
        write_script("/ext/apps/test/spin.js", c.script);
        Console console;
        AppThread app(runner_, "/ext/apps/test/spin.js", console);
        ASSERT_TRUE(console.wait_for_text("spinning")) << c.what;
        // The map is free while the script spins: another thread's abort and
        // lookups never wait for it.
        EXPECT_FALSE(js_runner_abort(runner_, rova_thread_get_current())) << c.what;
        EXPECT_TRUE(js_runner_abort(runner_, app.thread())) << c.what;
        EXPECT_TRUE(js_runner_abort(runner_, app.thread())) << c.what;
        ASSERT_TRUE(app.wait_finished()) << c.what;
        EXPECT_EQ(app.result(), JsRunnerErrorNone) << c.what;
    }
}

TEST_F(RunnerAbort, TwoAppsAtOnceOneAborted) {
    write_script("/ext/apps/test/ticker.js", "let n = 0; setInterval(() => console.log('tick', ++n), 10);");
    write_script("/ext/apps/test/spin.js", "setTimeout(() => { console.log('spinning'); while (true) {} }, 10);");
    Console ticker_console;
    Console spin_console;
    AppThread ticker(runner_, "/ext/apps/test/ticker.js", ticker_console);
    AppThread spinner(runner_, "/ext/apps/test/spin.js", spin_console);
    ASSERT_TRUE(spin_console.wait_for_text("spinning"));
    ASSERT_TRUE(ticker_console.wait_for_text("tick 3"));
    EXPECT_TRUE(js_runner_abort(runner_, spinner.thread()));
    ASSERT_TRUE(spinner.wait_finished());
    // The other app goes on after the abort.
    const size_t ticks = ticker_console.pieces().size();
    ASSERT_TRUE(wait_for([&] { return ticker_console.pieces().size() > ticks + 4; }));
    EXPECT_FALSE(ticker.finished());
    js_runner_abort_all(runner_);
    ASSERT_TRUE(ticker.wait_finished());
    EXPECT_EQ(ticker.result(), JsRunnerErrorNone);
}

TEST_F(RunnerAbort, HeapExhaustionEndsOnlyThatApp) {
    write_script("/ext/apps/test/ticker.js", "let n = 0; setInterval(() => console.log('tick', ++n), 10);");
    write_script("/ext/apps/test/hog.js",
                 "const kept = []; while (true) kept.push(new Array(10000).fill(kept.length));");
    Console ticker_console;
    AppThread ticker(runner_, "/ext/apps/test/ticker.js", ticker_console);
    ASSERT_TRUE(ticker_console.wait_for_text("tick 1"));

    LogCapture log;
    Console hog_console;
    AppThread hog(runner_, "/ext/apps/test/hog.js", hog_console, 65536);
    ASSERT_TRUE(hog.wait_finished(60000));
    EXPECT_EQ(hog.result(), JsRunnerErrorNone);
    EXPECT_EQ(hog_console.text(), "Out of memory\n");
    EXPECT_NE(log.text().find("Script ran out of its heap"), std::string::npos);

    const size_t ticks = ticker_console.pieces().size();
    ASSERT_TRUE(wait_for([&] { return ticker_console.pieces().size() > ticks + 4; }));
    js_runner_abort_all(runner_);
    ASSERT_TRUE(ticker.wait_finished());
}

} // namespace
} // namespace js_test
