// The rules of the automatic update (its window of the local day, then the
// order of its other conditions) and the update directory's reading.
#include "updater_test_support.h"

#include <gtest/gtest.h>

namespace {

// Checks the automatic update's decisions with tables of inputs, and then the reading of the
// update directory from JSON. Times are minutes since midnight: 2:10 becomes 130, which lies in
// the window 120 to 300. For the directory, small builders nest files into versions and versions
// into channels. Each text is written to storage, parsed from there, and compared by the version
// and URL offered.
int at(int hour, int minute) {
    return hour * 60 + minute;
}

// The start belongs to the window and the end does not: with 120 to 300, minute 299 is inside and
// 300 outside. A start after the end wraps over midnight, so 1380 to 60 runs from 23:00 to 0:59.
// Equal bounds make an empty window, and 0 to 1439 leaves out the minute 23:59.
TEST(AutoupdateRules, TheWindowOfTheLocalDay) {
    const struct {
        int start, end, minute;
        bool inside;
    } cases[] = {
        {120, 300, at(1, 59), false}, {120, 300, at(2, 0), true},    {120, 300, at(4, 59), true},
        {120, 300, at(5, 0), false},  {1380, 60, at(23, 0), true},   {1380, 60, at(0, 59), true},
        {1380, 60, at(1, 0), false},  {1380, 60, at(22, 59), false}, {300, 300, at(5, 0), false},
        {300, 300, at(4, 59), false}, {0, 1439, at(23, 59), false},  {0, 1439, at(0, 0), true},
    };
    for(const auto& c : cases)
        EXPECT_EQ(updater_autoupdate_is_inside_window(c.minute, c.start, c.end), c.inside)
            << c.start << ".." << c.end << " at " << c.minute / 60 << ":" << c.minute % 60;
}

// Most rows change one condition of the clear case and so show what that condition does alone. The
// paused row breaks two, since 12:00 is minute 720 and outside the window, and so proves that the
// pause is looked at before the time.
TEST(AutoupdateRules, TheFirstRuleThatAppliesDecides) {
    const UpdaterCheckState found{UpdaterCheckResultAvailable, UpdaterCheckEventStop};
    const struct {
        const char* what;
        UpdaterAutoupdateInputs inputs;
        UpdaterAutoupdateDecision expected;
    } cases[] = {
        {"all clear", {false, false, at(2, 10), 120, 300, found, false}, UpdaterAutoupdateGo},
        {"paused, also outside", {true, false, at(12, 0), 120, 300, found, false}, UpdaterAutoupdateSkipPaused},
        {"debug", {false, true, at(2, 10), 120, 300, found, false}, UpdaterAutoupdateSkipDebug},
        {"outside", {false, false, at(5, 0), 120, 300, found, false}, UpdaterAutoupdateSkipOutsideWindow},
        {"nothing offered",
         {false, false, at(2, 10), 120, 300, {UpdaterCheckResultNotAvailable, UpdaterCheckEventStop}, false},
         UpdaterAutoupdateSkipNoUpdate},
        {"never checked",
         {false, false, at(2, 10), 120, 300, {UpdaterCheckResultNone, UpdaterCheckEventNone}, false},
         UpdaterAutoupdateSkipNoUpdate},
        {"check running",
         {false, false, at(2, 10), 120, 300, {UpdaterCheckResultAvailable, UpdaterCheckEventStart}, false},
         UpdaterAutoupdateSkipCheckRunning},
        {"installed before and did not take",
         {false, false, at(2, 10), 120, 300, found, true},
         UpdaterAutoupdateSkipAlreadyTried},
    };
    for(const auto& c : cases)
        EXPECT_EQ(updater_autoupdate_decide(&c.inputs), c.expected) << c.what;
}

// Owns the five strings of one parse result and frees them at the end. It must not be copied,
// since both copies would free the same strings. A new one for each case keeps results from
// carrying over.
struct Found {
    UpdateMetadata metadata{rova_string_alloc(), rova_string_alloc(), rova_string_alloc(), rova_string_alloc(),
                            rova_string_alloc()};
    ~Found() {
        for(RovaString* s : {metadata.url, metadata.id, metadata.version, metadata.sha256, metadata.changelog})
            rova_string_free(s);
    }
    std::string version() const {
        return rova_string_get_cstr(metadata.version);
    }
    std::string url() const {
        return rova_string_get_cstr(metadata.url);
    }
};

// The parts are joined without escaping, so a quote or backslash in an argument would break the
// JSON. The hash is a fixed text, as these tests do not compare it.
std::string file(const char* target, const char* type, const char* url) {
    return std::string("{\"target\":\"") + target + "\",\"type\":\"" + type + "\",\"url\":\"" + url +
           "\",\"sha256\":\"00ff\"}";
}

// The files come as ready JSON objects; a caller with several puts the commas between them, as the
// test does for versions.
std::string version(const char* name, const std::string& files) {
    return std::string("{\"version\":\"") + name + "\",\"changelog\":\"notes\",\"files\":[" + files + "]}";
}

std::string channel(const char* id, const std::string& versions) {
    return std::string("{\"id\":\"") + id + "\",\"versions\":[" + versions + "]}";
}

// The last version that has a matching file wins, not simply the last one: 1.1 for f8 is passed
// over and 1.0 is offered. A repeated channel is not merged, so 2.0 in the second "release" is
// ignored.
TEST(UpdateDirectory, TheLastVersionWithAFileForThisDeviceIsOffered) {
    storage_test::StorageService service;
    const std::string mine = file("f7", "update_signed_tgz", "https://u/mine.tgz");
    const struct {
        const char* what;
        std::string directory;
        bool found;
        std::string version, url;
    } cases[] = {
        {"two versions: the second",
         "{\"channels\":[" + channel("release", version("1.0", mine) + "," + version("1.1", mine)) + "]}", true, "1.1",
         "https://u/mine.tgz"},
        {"a later version for another target",
         "{\"channels\":[" +
             channel("release",
                     version("1.0", mine) + "," + version("1.1", file("f8", "update_signed_tgz", "https://u/f8"))) +
             "]}",
         true, "1.0", "https://u/mine.tgz"},
        {"unsigned bundle on a signed device",
         "{\"channels\":[" + channel("release", version("1.0", file("f7", "update_tgz", "https://u/plain"))) + "]}",
         false, "", ""},
        {"the channel twice: only the first counts",
         "{\"channels\":[" + channel("release", version("1.0", mine)) + "," + channel("release", version("2.0", mine)) +
             "]}",
         true, "1.0", "https://u/mine.tgz"},
        {"another channel only", "{\"channels\":[" + channel("beta", version("3.0", mine)) + "]}", false, "", ""},
        {"versions not an array", "{\"channels\":[{\"id\":\"release\",\"versions\":{}}]}", false, "", ""},
        {"not JSON", "{\"channels\":[", false, "", ""},
        {"no file", "", false, "", ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case wrote. Without this the "no file" case would read the
        // broken JSON of the case before it.
        storage_simply_remove(service.storage(), "/ext/directory.json");
        // An empty text means that no file is written at all, not that an empty file exists.
        if(!c.directory.empty()) {
            ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/directory.json", c.directory));
        }
        Found found;
        // The number 7 selects the files whose target is "f7", and the type must match as well,
        // which is why the plain "update_tgz" bundle is not offered.
        EXPECT_EQ(
            update_parser_metadata_parse_ex("/ext/directory.json", "release", "update_signed_tgz", 7, &found.metadata),
            c.found);
        // The strings are compared only after a success; what they hold after a failed parse is
        // left open.
        if(c.found) {
            EXPECT_EQ(found.version(), c.version);
            EXPECT_EQ(found.url(), c.url);
        }
    }
}

} // namespace
