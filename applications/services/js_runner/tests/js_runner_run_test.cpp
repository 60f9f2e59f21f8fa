// A run from its file to its end: ids, sizes, parse, throw and link errors,
// modules from the app's own folder, the console's pieces and local time.
#include "js_runner_test_support.h"

#include "js_time_zone.h"

#include "time/time_srv.h"

namespace js_test {
namespace {

using RunnerRun = RunnerTest;

// Runs scripts from the card and checks the ways a run reports: the returned JsRunnerError, the
// captured log and the console pieces. A script that cannot be loaded, parsed or linked gives an
// error code, whereas one that starts and then throws still returns JsRunnerErrorNone and leaves
// its error in the log. Most tests write their files first, run one main script to its end on the
// calling thread, and then compare. Log and console are created anew for each case, so that text
// from one case cannot satisfy the next.
TEST_F(RunnerRun, IdAndSizeTable) {
    write_script("/ext/apps/test/one.js", ";");
    write_script("/ext/apps/test/empty.js", "");
    // A comment fills the file to the size.
    write_script("/ext/apps/test/max.js", "//" + std::string(JS_RUNNER_SOURCE_SIZE_MAX - 2, 'x'));
    // Two slashes and MAX - 1 letters make MAX + 1 bytes, the smallest size that is refused;
    // max.js above has exactly MAX and runs.
    write_script("/ext/apps/test/over.js", "//" + std::string(JS_RUNNER_SOURCE_SIZE_MAX - 1, 'x'));
    struct Case {
        const char* id;
        const char* path;
        JsRunnerError result;
    };
    // Letters, digits, the dot and the underscore pass in an id; a hyphen, a space, a slash and
    // the two bytes of a non-ASCII letter do not.
    const Case cases[] = {
        {"app.vexa.cli", "/ext/apps/test/one.js", JsRunnerErrorNone},
        {"", "/ext/apps/test/one.js", JsRunnerErrorNone},
        {"A_1.b", "/ext/apps/test/one.js", JsRunnerErrorNone},
        {"my-app", "/ext/apps/test/one.js", JsRunnerErrorInvalidAppId},
        {"my app", "/ext/apps/test/one.js", JsRunnerErrorInvalidAppId},
        {"a/b", "/ext/apps/test/one.js", JsRunnerErrorInvalidAppId},
        {"caf\xc3\xa9", "/ext/apps/test/one.js", JsRunnerErrorInvalidAppId},
        // An invalid id opens nothing: no "Cannot open file" for a missing one.
        {"my-app", "/ext/apps/test/missing.js", JsRunnerErrorInvalidAppId},
        {"app", "/ext/apps/test/missing.js", JsRunnerErrorCannotOpenFile},
        {"app", "/ext/apps/test/empty.js", JsRunnerErrorInvalidFileSize},
        {"app", "/ext/apps/test/over.js", JsRunnerErrorInvalidFileSize},
        {"app", "/ext/apps/test/max.js", JsRunnerErrorNone},
    };
    // Calls js_runner_run itself, as the id is what varies here and the returned code is the whole
    // check.
    for(const Case& c : cases) {
        Console console;
        EXPECT_EQ(js_runner_run(runner_, c.id, c.path, 65536, Console::write, &console), c.result)
            << c.id << " " << c.path;
    }
    EXPECT_STREQ(js_runner_get_error_message(JsRunnerErrorInvalidAppId), "Invalid App ID");
    // JsRunnerErrorMax stands for no real outcome, so it shows the text given for a code without a
    // message of its own.
    EXPECT_STREQ(js_runner_get_error_message(JsRunnerErrorMax), "Unknown");
}

TEST_F(RunnerRun, ParseErrorThrowAndLinkErrorEachReportTheirOwnWay) {
    // The same kind of syntax error is placed in the main script and in an imported one. Both
    // return JsRunnerErrorParseException, but the first is logged as a parsing error and the
    // second as a linking error.
    write_script("/ext/apps/test/syntax.js", "let = ;");
    write_script("/ext/apps/test/throws.js", "console.log('before'); throw new Error('boom'); ");
    write_script("/ext/apps/test/missing_import.js", "import { f } from './lib/none.js'; f();");
    write_script("/ext/apps/test/bad_import.js", "import { f } from './lib/bad.js'; f();");
    write_script("/ext/apps/test/lib/bad.js", "export function f( {");
    // The imported file exists and parses; it merely has no export of that name, which is found
    // while linking.
    write_script("/ext/apps/test/no_export.js", "import { nothing } from './lib/util.js';");
    write_script("/ext/apps/test/lib/util.js", "export function twice(x) { return 2 * x; }");
    // A rejection after an await ends the app as a throw does, timers and
    // all.
    write_script("/ext/apps/test/late.js", "setInterval(() => {}, 10); await new Promise((r) => setTimeout(r, 20));\n"
                                           "throw new Error('late');");
    // The main script has no code of its own after the import, so the rejection has to travel from
    // the imported module's await up to the run.
    write_script("/ext/apps/test/late_import.js", "import './lib/late.js';");
    write_script("/ext/apps/test/lib/late.js",
                 "setInterval(() => {}, 10); await new Promise((r) => setTimeout(r, 20)); throw new Error('inner');");
    // The 10 ms interval is never cleared. If the rejection did not end the app, the timer would
    // keep the run alive and this test would hang.
    write_script("/ext/apps/test/late_rejection.js",
                 "setInterval(() => {}, 10); await Promise.reject(new TypeError('refused'));");
    struct Case {
        const char* path;
        JsRunnerError result;
        const char* logged;
    };
    const Case cases[] = {
        {"/ext/apps/test/syntax.js", JsRunnerErrorParseException, "Error parsing script: SyntaxError"},
        {"/ext/apps/test/throws.js", JsRunnerErrorNone, "Error running script: Error: boom"},
        {"/ext/apps/test/missing_import.js", JsRunnerErrorCannotOpenFile,
         "Cannot open file /ext/apps/test/lib/none.js"},
        {"/ext/apps/test/bad_import.js", JsRunnerErrorParseException, "Error linking modules"},
        {"/ext/apps/test/no_export.js", JsRunnerErrorParseException, "Error linking modules"},
        {"/ext/apps/test/late.js", JsRunnerErrorNone, "Error running script: Error: late"},
        {"/ext/apps/test/late_import.js", JsRunnerErrorNone, "Error running script: Error: inner"},
        {"/ext/apps/test/late_rejection.js", JsRunnerErrorNone, "Error running script: TypeError: refused"},
    };
    for(const Case& c : cases) {
        LogCapture log;
        Console console;
        EXPECT_EQ(run(c.path, console), c.result) << c.path;
        const std::string text = log.text();
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.path << "\n" << text;
        // The first and the last place of the text are the same only if it occurs once, so an
        // error reported by two layers fails here.
        EXPECT_EQ(text.find(c.logged), text.rfind(c.logged)) << c.path << " logged twice\n" << text;
    }
}

TEST_F(RunnerRun, ModulesComeFromTheAppsFolderOnceEach) {
    // The imports are evaluated before the body of the main script, which puts the counter's own
    // line first. After it come twice(21) = 42, count = 1 and again = 1 + 1 = 2.
    write_script("/ext/apps/app1/scripts/main.js", "import { twice } from './lib/util.js';\n"
                                                   "import { count } from './lib/counter.js';\n"
                                                   "import { again } from './lib/again.js';\n"
                                                   "console.log(twice(21), count, again);");
    write_script("/ext/apps/app1/scripts/lib/util.js", "export function twice(x) { return 2 * x; }");
    write_script("/ext/apps/app1/scripts/lib/counter.js", "console.log('counter evaluated'); export const count = 1;");
    // The same module by another spelling of its path.
    write_script("/ext/apps/app1/scripts/lib/again.js",
                 "import { count } from '../lib/./counter.js'; export const again = count + 1;");
    Console console;
    EXPECT_EQ(run("/ext/apps/app1/scripts/main.js", console), JsRunnerErrorNone);
    // A second copy of counter.js, loaded under its other spelling, would print its line again.
    // From lib/again.js, '../lib/./counter.js' goes up to scripts, back into lib and ends at the
    // same file.
    EXPECT_EQ(console.text(), "counter evaluated\n42 1 2\n");
}

TEST_F(RunnerRun, ImportsCannotLeaveTheAppsFolder) {
    // Files that a climbing import would reach.
    ASSERT_TRUE(storage_test::write_file(storage(), "/ext/x.js", "export const x = 1;"));
    write_script("/ext/apps/app1/secret.js", "export const x = 2;");
    // Paths are judged after the dots are resolved: 'lib/../../secret.js' enters lib, leaves it
    // and then leaves scripts, ending at /ext/apps/app1/secret.js just like '../secret.js'. A
    // leading slash gives no way around this, as it starts at the scripts folder too.
    for(const char* import : {"../../../../x.js", "../secret.js", "/../secret.js", "lib/../../secret.js"}) {
        write_script("/ext/apps/app1/scripts/main.js",
                     std::string("import { x } from '") + import + "'; console.log(x);");
        LogCapture log;
        Console console;
        // A refused import returns the same code as a missing file, so the text checks below are
        // what tell the two apart.
        EXPECT_EQ(run("/ext/apps/app1/scripts/main.js", console), JsRunnerErrorCannotOpenFile) << import;
        // Nothing of the file ran; the refusal is shown where the script ran
        EXPECT_EQ(console.text(), "Error linking modules: Error: Import outside the app's folder\n") << import;
        EXPECT_NE(log.text().find("Import outside the app's folder"), std::string::npos) << import;
    }
    // "/" names the app's own folder.
    write_script("/ext/apps/app1/scripts/lib/util.js", "export const x = 3;");
    // Resolves to /ext/apps/app1/scripts/lib/util.js, not to a lib folder at the root of the
    // storage.
    write_script("/ext/apps/app1/scripts/main.js", "import { x } from '/lib/util.js'; console.log(x);");
    Console console;
    EXPECT_EQ(run("/ext/apps/app1/scripts/main.js", console), JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "3\n");
}

TEST_F(RunnerRun, ImportedFilesKeepTheSizeRules) {
    write_script("/ext/apps/test/lib/empty.js", "");
    write_script("/ext/apps/test/lib/over.js", "//" + std::string(JS_RUNNER_SOURCE_SIZE_MAX - 1, 'x'));
    // The text before the filler, 'export const y = 5;//', is 21 characters long, so the file has
    // exactly JS_RUNNER_SOURCE_SIZE_MAX bytes. Change the 21 together with that text.
    write_script("/ext/apps/test/lib/max.js",
                 "export const y = 5;//" + std::string(JS_RUNNER_SOURCE_SIZE_MAX - 21, 'x'));
    struct Case {
        const char* module;
        JsRunnerError result;
        const char* logged;
    };
    const Case cases[] = {
        {"./lib/empty.js", JsRunnerErrorInvalidFileSize, "File is empty /ext/apps/test/lib/empty.js"},
        {"./lib/over.js", JsRunnerErrorInvalidFileSize, "File is too large /ext/apps/test/lib/over.js"},
        {"./lib/max.js", JsRunnerErrorNone, ""},
    };
    for(const Case& c : cases) {
        write_script("/ext/apps/test/main.js", std::string("import * as m from '") + c.module + "'; console.log(m.y);");
        LogCapture log;
        Console console;
        EXPECT_EQ(run("/ext/apps/test/main.js", console), c.result) << c.module;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.module;
    }
}

TEST_F(RunnerRun, ConsolePieces) {
    Console console;
    ASSERT_EQ(run_text("console.log(); console.log(1, 'x', true); console.info('i'); console.error('');", console),
              JsRunnerErrorNone);
    // One piece per argument: a space follows each but the last, which gets the newline.
    // console.log() without arguments writes no piece, so the list starts with the 1 of the second
    // call.
    const std::vector<Piece> expected = {
        {JsRunnerConsoleSeverityLog, "1", JsRunnerConsoleSeparatorSpace},
        {JsRunnerConsoleSeverityLog, "x", JsRunnerConsoleSeparatorSpace},
        {JsRunnerConsoleSeverityLog, "true", JsRunnerConsoleSeparatorNewline},
        {JsRunnerConsoleSeverityInfo, "i", JsRunnerConsoleSeparatorNewline},
        {JsRunnerConsoleSeverityError, "", JsRunnerConsoleSeparatorNewline},
    };
    EXPECT_EQ(console.pieces(), expected);
    // A value without a text form prints empty; nothing throws.
    Console symbols;
    ASSERT_EQ(run_text("console.log(Symbol('s'), 'after');", symbols), JsRunnerErrorNone);
    EXPECT_EQ(symbols.text(), " after\n");
}

TEST_F(RunnerRun, DeepRecursionIsARangeErrorOnTheThreadsOwnStack) {
    Console console;
    // Ten million calls overflow the stack, and the script must be able to catch that as a
    // RangeError. down(500) then shows that the script can still recurse normally: it adds 1 per
    // level and gives 500.
    ASSERT_EQ(run_text("function down(n) { return n === 0 ? 0 : 1 + down(n - 1); }"
                       "try { down(1e7); } catch (e) { console.log(e.name); }"
                       "console.log(down(500));",
                       console),
              JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "RangeError\n500\n");
}

TEST_F(RunnerRun, DateIsTheDevicesClockAndLocalTimeItsZone) {
    utz_zone_t berlin;
    ASSERT_TRUE(utz_get_zone_by_name("Berlin", &berlin));
    js_time_zone_set_source([berlin] { return berlin; });
    Console console;
    // Berlin is two hours ahead of UTC in July and one in January. getTimezoneOffset counts
    // minutes from local time to UTC, hence -120 and -60, and 12:00 UTC in July is hour 14.
    ASSERT_EQ(run_text("console.log(new Date(Date.UTC(2024, 6, 15, 12)).getTimezoneOffset(),"
                       " new Date(Date.UTC(2024, 0, 15, 12)).getTimezoneOffset(),"
                       " new Date(Date.UTC(2024, 6, 15, 12)).getHours(), Date.now());",
                       console),
              JsRunnerErrorNone);
    const std::string text = console.text();
    EXPECT_EQ(text.substr(0, 11), "-120 -60 14") << text;
    // The first three values take 11 characters and a space, so Date.now() starts at index 12. It
    // has to lie within five seconds of the device's clock.
    const double now = std::stod(text.substr(12));
    EXPECT_LE(std::abs(now - double(time_get_timestamp_ms())), 5000) << text;

    utz_zone_t utc;
    ASSERT_TRUE(utz_get_zone_by_name("Universal", &utc));
    // The source is replaced between two runs, and the next run must follow it: the July date that
    // gave -120 now gives 0.
    js_time_zone_set_source([utc] { return utc; });
    Console in_utc;
    ASSERT_EQ(run_text("console.log(new Date(Date.UTC(2024, 6, 15, 12)).getTimezoneOffset());", in_utc),
              JsRunnerErrorNone);
    EXPECT_EQ(in_utc.text(), "0\n");
    // The texts of local time do not depend on a zone name ICU knows.
    Console texts;
    ASSERT_EQ(run_text("const d = new Date(Date.UTC(2024, 6, 15, 12));"
                       "console.log(d.toString().length > 0, d.toLocaleString('en-GB').length > 0,"
                       "  typeof Intl.DateTimeFormat().resolvedOptions().timeZone);",
                       texts),
              JsRunnerErrorNone);
    EXPECT_EQ(texts.text().substr(0, 10), "true true ") << texts.text();
    // The source is set through a free function and not through the runner, so it is cleared here
    // to keep the zone from reaching later tests.
    js_time_zone_set_source({});
}

} // namespace
} // namespace js_test
