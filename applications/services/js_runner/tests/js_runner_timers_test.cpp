// Timers: the delay and id rules, clearing, errors in callbacks, and the
// run that lasts exactly as long as a timer is registered.
#include "js_runner_test_support.h"

namespace js_test {
namespace {

using RunnerTimers = RunnerTest;

// Checks the timer functions through the order of the lines a script prints, not by measuring
// time. A run returns once no timer is registered any more, so the end of run_text is itself part
// of each check: a timer left behind by mistake would hang the test. Errors thrown in a callback
// go to the console and leave the result at JsRunnerErrorNone. Jobs queued by promises run after
// the script and after a callback, before the run may end.
TEST_F(RunnerTimers, ShortDelaysAndNonNumbersBecomeTenMilliseconds) {
    // Each delay must give a timer that fires before one of 30 ms; NaN or a
    // huge value would not.
    for(const char* delay : {"0", "-5", "9.9", "'a'", "NaN", "10.7", "undefined"}) {
        Console console;
        // The 30 ms timer is registered first, so 'short' can come out ahead of it only through a
        // shorter delay.
        ASSERT_EQ(run_text(std::string("setTimeout(() => console.log('late'), 30);"
                                       "setTimeout(() => console.log('short'), ") +
                               delay + ");",
                           console),
                  JsRunnerErrorNone)
            << delay;
        EXPECT_EQ(console.text(), "short\nlate\n") << delay;
    }
}

TEST_F(RunnerTimers, IdsStartAtOneAndNonNumbersClearNothing) {
    Console console;
    // If clearTimeout('1') turned its string into a number, it would remove timer 1 and the line
    // 'a' would be missing. 0 matches no timer, since ids start at 1. Only the last call, with the
    // number 2 held in b, takes a timer away.
    ASSERT_EQ(run_text("const a = setTimeout(() => console.log('a'), 10);"
                       "const b = setTimeout(() => console.log('b'), 10);"
                       "console.log(a, b);"
                       "clearTimeout(undefined); clearTimeout('1'); clearTimeout(null); clearTimeout(0);"
                       "clearTimeout(b);",
                       console),
              JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "1 2\na\n");
}

TEST_F(RunnerTimers, WrongArgumentCountsThrow) {
    Console console;
    // The set functions take exactly two arguments and the clear functions exactly one, so too
    // many is refused like too few. The setInterval call must throw before it registers anything,
    // or its timer would keep the run from ending.
    ASSERT_EQ(run_text("for (const f of [() => setTimeout(() => 0), () => setTimeout(() => 0, 1, 2),"
                       "                 () => setInterval(() => 0), () => clearTimeout(),"
                       "                 () => clearInterval(1, 2)]) {"
                       "  try { f(); console.log('no throw'); } catch (e) { console.log(e.message); }"
                       "}",
                       console),
              JsRunnerErrorNone);
    EXPECT_EQ(console.text(), std::string(5 * 0, ' ') + "Wrong argument count\nWrong argument count\n"
                                                        "Wrong argument count\nWrong argument count\n"
                                                        "Wrong argument count\n");
}

TEST_F(RunnerTimers, IntervalClearedInItsOwnCallbackEndsTheRun) {
    Console console;
    // The timer is removed while its own callback is still running, and must not be armed again
    // when that callback returns. Otherwise a 4 would follow, and the run would not end.
    ASSERT_EQ(run_text("let n = 0; const id = setInterval(() => {"
                       "  n++; console.log(n); if (n === 3) clearInterval(id);"
                       "}, 10);",
                       console),
              JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "1\n2\n3\n");
}

TEST_F(RunnerTimers, ThrowingCallbackIsReportedAndTheTimerRemoved) {
    Console console;
    // The delays of 10, 20, 30 and 40 ms fix the order of the reports. The value 42 is accepted
    // when the timer is set and fails only when it fires. The interval throws at its first call
    // and still fires a second time, where it clears itself and throws once more, hence two
    // reports of 'again'.
    ASSERT_EQ(run_text("setTimeout(() => { throw new Error('bad'); }, 10);"
                       "setTimeout(() => { throw Symbol('s'); }, 20);"
                       "setTimeout(42, 30);"
                       "let n = 0; const id = setInterval(() => { n++; if (n === 2) clearInterval(id);"
                       "  throw 'again'; }, 40);",
                       console),
              JsRunnerErrorNone);
    // An error with a text form is written as two pieces, the label and the text. A thrown Symbol
    // has no such form and gives the single piece 'Uncaught exception'.
    const std::vector<Piece> expected = {
        {JsRunnerConsoleSeverityError, "Uncaught:", JsRunnerConsoleSeparatorSpace},
        {JsRunnerConsoleSeverityError, "Error: bad", JsRunnerConsoleSeparatorNewline},
        {JsRunnerConsoleSeverityError, "Uncaught exception", JsRunnerConsoleSeparatorNewline},
        {JsRunnerConsoleSeverityError, "Uncaught:", JsRunnerConsoleSeparatorSpace},
        {JsRunnerConsoleSeverityError, "TypeError: callback is not a function", JsRunnerConsoleSeparatorNewline},
        {JsRunnerConsoleSeverityError, "Uncaught:", JsRunnerConsoleSeparatorSpace},
        {JsRunnerConsoleSeverityError, "again", JsRunnerConsoleSeparatorNewline},
        {JsRunnerConsoleSeverityError, "Uncaught:", JsRunnerConsoleSeparatorSpace},
        {JsRunnerConsoleSeverityError, "again", JsRunnerConsoleSeparatorNewline},
    };
    EXPECT_EQ(console.pieces(), expected);
}

TEST_F(RunnerTimers, PromiseJobsRunAfterTheScriptAndAfterEachCallback) {
    Console console;
    // The job is queued first but has to wait until the script is done, so 'script' leads. When
    // 'timer job' is queued, the last timer has already fired; the run must still carry out that
    // job before it ends.
    ASSERT_EQ(run_text("Promise.resolve().then(() => console.log('job'));"
                       "setTimeout(() => Promise.resolve().then(() => console.log('timer job')), 10);"
                       "console.log('script');",
                       console),
              JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "script\njob\ntimer job\n");
}

TEST_F(RunnerTimers, ClearingTheLastTimerBeforeTheLoopThenStartingAnotherStillWaitsForIt) {
    // The first clear finds no timer left and asks the loop to stop before
    // it ever ran; the later timer must still fire.
    Console console;
    ASSERT_EQ(run_text("clearTimeout(setTimeout(() => 0, 10));"
                       "setTimeout(() => console.log('fired'), 20);",
                       console),
              JsRunnerErrorNone);
    // An empty console here would mean that the earlier request to stop had won over the timer set
    // after it.
    EXPECT_EQ(console.text(), "fired\n");
}

} // namespace
} // namespace js_test
