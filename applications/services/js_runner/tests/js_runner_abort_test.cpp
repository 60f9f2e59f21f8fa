// Aborts from other threads: endless loops at the top level and in timer
// callbacks, intervals never cleared, two apps at once, and apps that reach
// their memory limit.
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

// Whatever holds the bytes (the heap, array buffers, typed arrays) and
// wherever the script runs, reaching the limit ends that app alone, once.
TEST_F(RunnerAbort, ReachingTheLimitEndsOnlyThatApp) {
    struct Case {
        const char* what;
        const char* script;
    };
    const Case cases[] = {
        {"heap", "const kept = []; while (true) kept.push(new Array(10000).fill(kept.length));"},
        {"buffers", "const kept = []; while (true) kept.push(new ArrayBuffer(1 << 20));"},
        {"one buffer past the limit", "const big = new ArrayBuffer(32 << 20); console.log('kept', big.byteLength);"},
        {"one array past the limit", "const a = new Array(3e6).fill(0.5); console.log('kept', a.length);"},
        {"typed arrays", "const kept = []; for (;;) kept.push(new Float64Array(1 << 17));"},
        {"buffers, refusals caught",
         "const kept = []; for (;;) { try { kept.push(new Uint8Array(1 << 20)); } catch (e) {} }"},
        {"heap in a timer", "const kept = []; setInterval(() => { for (let i = 0; i < 20000; i++) "
                            "kept.push({i, s: 'x' + i}); }, 10);"},
        {"buffers in a timer", "const kept = []; setInterval(() => kept.push(new ArrayBuffer(1 << 20)), 10);"},
        {"heap in a promise job", "const kept = []; const grow = () => { kept.push(new Array(10000).fill(1)); "
                                  "return Promise.resolve().then(grow); }; grow();"},
    };
    write_script("/ext/apps/test/ticker.js", "let n = 0; setInterval(() => console.log('tick', ++n), 10);");
    Console ticker_console;
    AppThread ticker(runner_, "/ext/apps/test/ticker.js", ticker_console);
    ASSERT_TRUE(ticker_console.wait_for_text("tick 1"));

    for(const Case& c : cases) {
        write_script("/ext/apps/test/hog.js", c.script);
        LogCapture log;
        Console hog_console;
        AppThread hog(runner_, "/ext/apps/test/hog.js", hog_console, 65536);
        ASSERT_TRUE(hog.wait_finished(60000)) << c.what;
        EXPECT_EQ(hog.result(), JsRunnerErrorNone) << c.what;
        // The end is the console's last word, said once. Before it the
        // script may have seen its RangeError (a callback's uncaught one is
        // printed), or finished the statement it was in.
        const std::string text = hog_console.text();
        EXPECT_TRUE(text.ends_with("Out of memory\n")) << c.what << ": " << text;
        EXPECT_EQ(text.find("Out of memory"), text.rfind("Out of memory")) << c.what << ": " << text;
        EXPECT_NE(log.text().find("Script ran out of its heap"), std::string::npos) << c.what;

        const size_t ticks = ticker_console.pieces().size();
        ASSERT_TRUE(wait_for([&] { return ticker_console.pieces().size() > ticks + 4; })) << c.what;
    }
    js_runner_abort_all(runner_);
    ASSERT_TRUE(ticker.wait_finished());
}

// A script without WebAssembly: its memory would be outside the app's
// limit.
TEST_F(RunnerAbort, NoWebAssembly) {
    Console console;
    EXPECT_EQ(run_text("console.log(typeof WebAssembly);", console), JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "undefined\n");
}

} // namespace
} // namespace js_test
