// Local storage: the members and their errors, the file across runs, a
// damaged file set aside, and a full partition that leaves the data whole.
#include "js_runner_test_support.h"

namespace js_test {
namespace {

// Checks that the entries a script sets are kept in a JSON file named after the app id, and that a
// damaged file or a full card does not cost the stored data. Each test runs a script to its end
// and compares what it printed; the tests about the file then read it back from the card. The path
// has no leading slash because the card is read directly here, while the storage calls take the
// same path with a slash in front. Runs within one test share a card, so a second run sees what
// the first one saved.
constexpr const char* StoreFile = "ext/apps_data/jsrunner/my.app.localstorage.json";

using LocalStorageTest = RunnerTest;

TEST_F(LocalStorageTest, MembersAndTheirErrors) {
    Console console;
    // Values are stored as strings, so the number 1 comes back with typeof string. In key(), 1.5
    // is cut to index 1 and gives b, whereas 'x' gives null and does not count as index 0.
    // Removing a name that was not set changes nothing: the two removeItem calls take the length
    // from 2 to 1.
    ASSERT_EQ(run_text("console.log(localStorage.length);"
                       "localStorage.setItem('a', 1); localStorage.setItem('b', 'two');"
                       "console.log(typeof localStorage.getItem('a'), localStorage.getItem('a'),"
                       "  localStorage.getItem('none'), localStorage.length);"
                       "console.log(localStorage.key(0), localStorage.key(1), localStorage.key(2),"
                       "  localStorage.key(-1), localStorage.key('x'), localStorage.key(1.5));"
                       "localStorage.removeItem('none'); localStorage.removeItem('a');"
                       "console.log(localStorage.length);"
                       "for (const f of [() => localStorage.getItem(), () => localStorage.setItem('k'),"
                       "                 () => localStorage.getItem.call({}, 'a'),"
                       "                 () => localStorage.setItem(Symbol('s'), 'v')]) {"
                       "  try { f(); console.log('no throw'); } catch (e) { console.log(e.name + ': ' + e.message); }"
                       "}",
                       console, "my.app"),
              JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "0\n"
                              "string 1 null 2\n"
                              "a b null null null b\n"
                              "1\n"
                              "TypeError: At least 1 arguments required\n"
                              "TypeError: At least 2 arguments required\n"
                              "TypeError: Invalid \"this\" value\n"
                              "TypeError: Cannot convert a Symbol value to a string\n");
}

// "length" is a getter only: module code (strict) cannot delete or assign
// it, and a Symbol is no index.
TEST_F(LocalStorageTest, LengthIsAnAccessorAndASymbolIsNoIndex) {
    Console console;
    // The third function calls the getter on a plain object, which must throw since there is no
    // store behind it. None of the three may disturb the entry, hence the length of 1 printed
    // afterwards.
    ASSERT_EQ(run_text("localStorage.setItem('a', 1);"
                       "for (const f of [() => { delete localStorage.length; },"
                       "                 () => { localStorage.length = 5; },"
                       "                 () => Object.getOwnPropertyDescriptor(localStorage, 'length').get.call({})]) {"
                       "  try { f(); console.log('no throw'); } catch (e) { console.log(e.name); }"
                       "}"
                       "console.log(localStorage.length, localStorage.key(Symbol()), "
                       "Object.keys(localStorage).includes('length'));",
                       console, "my.app"),
              JsRunnerErrorNone);
    EXPECT_EQ(console.text(), "TypeError\nTypeError\nTypeError\n1 null false\n");
}

TEST_F(LocalStorageTest, EntriesLastAcrossRuns) {
    Console first;
    ASSERT_EQ(run_text("localStorage.setItem('a', 1);", first, "my.app"), JsRunnerErrorNone);
    const std::string file = service_.card().read(StoreFile);
    // The tab after the colon is part of the file's layout, so these searches fail if the JSON is
    // printed in another style. The number 1 lies in the file as a quoted string.
    EXPECT_NE(file.find("\"format_version\":\t1"), std::string::npos) << file;
    EXPECT_NE(file.find("\"a\":\t\"1\""), std::string::npos) << file;
    Console second;
    ASSERT_EQ(run_text("console.log(localStorage.getItem('a'));", second, "my.app"), JsRunnerErrorNone);
    EXPECT_EQ(second.text(), "1\n");
    // Another app id has a store of its own.
    Console other;
    ASSERT_EQ(run_text("console.log(localStorage.getItem('a'));", other, "other.app"), JsRunnerErrorNone);
    EXPECT_EQ(other.text(), "null\n");
}

TEST_F(LocalStorageTest, ADamagedFileIsSetAsideNotOverwritten) {
    // Three kinds of damage: a format_version of 2 where the store writes 1, JSON cut off in the
    // middle, and an array as the root. From the second pass on, a .bad file is already there and
    // must give way to the new one.
    for(const char* damaged : {"{\"format_version\":2,\"data\":{\"a\":\"1\"}}", "{\"format_version\":1,", "[1]"}) {
        ASSERT_TRUE(storage_simply_mkpath(storage(), "/ext/apps_data/jsrunner"));
        ASSERT_TRUE(storage_test::write_file(storage(), (std::string("/") + StoreFile).c_str(), damaged));
        LogCapture log;
        Console console;
        ASSERT_EQ(run_text("console.log(localStorage.length); localStorage.setItem('b', 'x');", console, "my.app"),
                  JsRunnerErrorNone);
        EXPECT_EQ(console.text(), "0\n") << damaged;
        EXPECT_EQ(service_.card().read(std::string(StoreFile) + ".bad"), damaged);
        EXPECT_NE(log.text().find("set aside"), std::string::npos) << damaged;
        EXPECT_NE(service_.card().read(StoreFile).find("\"b\":\t\"x\""), std::string::npos) << damaged;
    }
}

// A user partition of 2 MiB, quickly filled.
class LocalStorageFull : public RunnerTest {
  protected:
    // small_card() is static because it is called before the base class is built. 4096 sectors of
    // 512 bytes make the 2 MiB.
    LocalStorageFull() : RunnerTest(small_card()) {}
    static storage_test::ServiceOptions small_card() {
        storage_test::ServiceOptions options;
        options.external_sectors = 4096;
        return options;
    }
};

TEST_F(LocalStorageFull, AFullPartitionLeavesTheOldDataWhole) {
    Console first;
    ASSERT_EQ(run_text("localStorage.setItem('a', 'kept');", first, "my.app"), JsRunnerErrorNone);
    const std::string before = service_.card().read(StoreFile);
    // Written while there is still room: run_text would have to write its script to the full card.
    write_script("/ext/apps/test/grow.js",
                 "try { localStorage.setItem('b', 'x'.repeat(100000)); } catch (e) { console.log(e.message); }"
                 "console.log(localStorage.getItem('a'), localStorage.getItem('b').length);");
    {
        File* file = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(file, "/ext/filler.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        std::string block(1 << 20, 'f');
        // A write shorter than the block means that the partition has no space left.
        while(storage_file_write(file, block.data(), block.size()) == block.size()) {
        }
        storage_file_free(file);
    }
    Console second;
    ASSERT_EQ(run("/ext/apps/test/grow.js", second, "my.app"), JsRunnerErrorNone);
    // The failed save throws, yet the new value stays in memory: getItem('b') gives 100000
    // characters in the same run, while the file keeps its old bytes.
    EXPECT_EQ(second.text(), "Local storage database cannot be saved\nkept 100000\n");
    EXPECT_EQ(service_.card().read(StoreFile), before);
}

} // namespace
} // namespace js_test
