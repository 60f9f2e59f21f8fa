// The profile settings files and the state file on a card: what a load
// makes of a file that lost parts of itself, and the snapshot kept across a
// reboot.
#include "storage/testing/storage_test_support.h"
#include "vexa_timer/vexa_timer_json.h"
#include "../vexa_timer_settings.h"

#include "peripherals/host_rtc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Records compared by what they hold, as their JSON text: a byte compare
// would also compare padding, which a copy need not keep.
std::string text_of(const VexaTimerSnapshot& snapshot) {
    // The text belongs to the caller and was allocated by cJSON, so it is copied and then released
    // with cJSON_free.
    char* text = vexa_timer_snapshot_serialize(&snapshot);
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The demo flag lives beside the profile, not in it, and is appended so that a difference in it
// shows too.
std::string text_of(const VexaTimerSettings& settings) {
    char* text = vexa_timer_profile_serialize(&settings.profile);
    std::string out = text;
    cJSON_free(text);
    return out + (settings.is_demo_mode_enabled ? " demo" : "");
}

// Milliseconds, the unit of the stored stamps.
constexpr int64_t NowMs = 1767225600000;

// The clock hook counts in nanoseconds, hence the factor of a million; the product still fits into
// 64 bits.
int64_t fixed_clock() {
    return NowMs * 1000000;
}

constexpr const char* VexaPath = "/ext/apps_data/vexa_timer/settings_vexa.json";
constexpr const char* StatePath = "/ext/apps_data/vexa_timer/state.json";

// A stored "vexa" profile of the user's own, in the settings store's layout.
std::string profile_file(const std::string& metadata,
                         const std::string& timer_config = R"({"type":"SIMPLE","total_time_ms":1500000})",
                         const std::string& theme = "night") {
    // The metadata and the timer go in as raw JSON, so a row can pass "{}" or leave a member out,
    // while the theme goes inside its quotes. The stamp is stored as text, not as a number.
    return R"({"version":1,"values":{"profile":{"app_config":{"theme_name":")" + theme +
           R"(","is_smart_home_enabled":false,"is_show_work_only_enabled":true},"timer_config":)" + timer_config +
           R"(,"metadata":)" + metadata + R"(,"timestamp_ms":"1767225000000"},"is_demo_mode_enabled":true}})";
}

// A complete record, so that a row using it has its defect elsewhere.
const std::string FullMetadata = R"({"sort_order":7,"title":"Deep work","id":"0123abcd-0000-4000-8000-00000000abcd"})";

// Each case gets a fixture of its own, and with it a new storage service. The clock stands still
// because whether a stored snapshot is accepted depends on how far its stamp lies ahead of now.
class VexaTimerFiles : public testing::Test {
  protected:
    void SetUp() override {
        host_rtc_use_clock(fixed_clock);
        // The cases write their files here directly, before any load or save runs, so the
        // directory has to exist.
        ASSERT_TRUE(storage_simply_mkpath(service_.storage(), "/ext/apps_data/vexa_timer"));
    }
    void TearDown() override {
        // The hook is global and would otherwise stay in place for whatever runs next.
        host_rtc_use_clock(nullptr);
    }

    // Puts the file on the card first and then loads it under the app's identity. The load may
    // rewrite the file, so a case can call read() afterwards to see what was left there.
    VexaTimerSettings load_vexa(const std::string& file) {
        EXPECT_TRUE(storage_test::write_file(service_.storage(), VexaPath, file));
        VexaTimerSettings settings = {};
        storage_test::run_as_app("vexa_timer", [&] { vexa_timer_settings_load(&settings, VexaTimerProfileIdVexa); });
        return settings;
    }
    VexaTimerSavedState load_state(const std::string& file) {
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(storage_test::write_file(service_.storage(), StatePath, file));
        VexaTimerSavedState state = {};
        storage_test::run_as_app("vexa_timer", [&] { vexa_timer_saved_state_load(&state); });
        return state;
    }
    std::string read(const char* path) {
        return storage_test::read_file(service_.storage(), path);
    }

    storage_test::StorageService service_;
};

} // namespace

// A profile that lost one of these parts is replaced as a whole: the title, stamp and demo flag
// that were still readable are not carried over.
TEST_F(VexaTimerFiles, ProfileThatLostItsTimerThemeOrIdBecomesTheBuiltInOne) {
    struct Row {
        const char* what;
        std::string file;
    };
    // One defect in each row. The theme rows use an INFINITE timer, which is valid, so only the
    // theme can be the cause, and 86400001 is one millisecond above the longest simple timer.
    const Row rows[] = {
        {"empty id", profile_file(R"({"sort_order":7,"title":"Deep work","id":""})")},
        {"no id", profile_file(R"({"sort_order":7,"title":"Deep work"})")},
        {"timer without a mode", profile_file(FullMetadata, "{}")},
        {"timer of an unknown mode", profile_file(FullMetadata, R"({"type":"POMODORO"})")},
        {"timer out of range", profile_file(FullMetadata, R"({"type":"SIMPLE","total_time_ms":86400001})")},
        {"empty theme", profile_file(FullMetadata, R"({"type":"INFINITE"})", "")},
        {"theme leading out of the themes", profile_file(FullMetadata, R"({"type":"INFINITE"})", "../x")},
        {"not JSON", "{\"version\":1,"},
    };
    VexaTimerSettings builtin;
    vexa_timer_settings_get_default(&builtin, VexaTimerProfileIdVexa);
    for(const Row& row : rows) {
        const VexaTimerSettings settings = load_vexa(row.file);
        EXPECT_EQ(text_of(settings), text_of(builtin)) << row.what;
        // The stored title was "Deep work", so "VEXA" in the file shows that the load also wrote
        // the built-in profile back.
        EXPECT_NE(read(VexaPath).find("\"VEXA\""), std::string::npos) << row.what << ": " << read(VexaPath);
    }
}

// The sort order has a usable default, 0, so losing it does not cost the user the profile.
TEST_F(VexaTimerFiles, ProfileMissingOnlyItsSortOrderKeepsTheRest) {
    const VexaTimerSettings settings =
        load_vexa(profile_file(R"({"title":"Deep work","id":"0123abcd-0000-4000-8000-00000000abcd"})"));
    EXPECT_EQ(settings.profile.metadata.sort_order, 0);
    EXPECT_STREQ(settings.profile.metadata.title, "Deep work");
    EXPECT_STREQ(settings.profile.app_config.theme_name, "night");
    EXPECT_FALSE(settings.profile.app_config.is_smart_home_enabled);
    EXPECT_EQ(settings.profile.timer_config.mode, VexaTimerModeSimple);
    EXPECT_EQ(settings.profile.timer_config.simple.total_time_ms, 1500000u);
    // Stored as text, read back as a 64-bit number.
    EXPECT_EQ(settings.profile.timestamp_ms, 1767225000000);
    EXPECT_TRUE(settings.is_demo_mode_enabled);
    // The repaired record is written back with the default filled in. The tab is part of the
    // stored layout.
    EXPECT_NE(read(VexaPath).find("\"sort_order\":\t0"), std::string::npos) << read(VexaPath);
}

TEST_F(VexaTimerFiles, ProfileSavedIsLoadedBack) {
    VexaTimerSettings settings = load_vexa(profile_file(FullMetadata));
    // Cleared before the mode changes, so nothing of the simple timer stays in the record.
    settings.profile.timer_config = {};
    settings.profile.timer_config.mode = VexaTimerModeInterval;
    // 35 cycles are the most a valid interval timer may have, which makes the step to 36 below the
    // first invalid value.
    settings.profile.timer_config.interval = {1500000, 300000, 35, true};
    // A negative stamp must survive the trip through the file as well.
    settings.profile.timestamp_ms = -5;
    bool saved = false;
    storage_test::run_as_app("vexa_timer",
                             [&] { saved = vexa_timer_settings_save(&settings, VexaTimerProfileIdVexa); });
    ASSERT_TRUE(saved);
    VexaTimerSettings back = {};
    storage_test::run_as_app("vexa_timer", [&] { vexa_timer_settings_load(&back, VexaTimerProfileIdVexa); });
    EXPECT_EQ(text_of(back), text_of(settings));

    // An invalid record is not written at all.
    settings.profile.timer_config.interval.cycles_count = 36;
    storage_test::run_as_app("vexa_timer",
                             [&] { saved = vexa_timer_settings_save(&settings, VexaTimerProfileIdVexa); });
    EXPECT_FALSE(saved);
    // The refused save must leave the previous file in place, so the 35 written before is still
    // there.
    EXPECT_NE(read(VexaPath).find("\"interval_work_cycles_count\":\t35"), std::string::npos) << read(VexaPath);
}

TEST_F(VexaTimerFiles, StateFileKeepsAValidSnapshotAndRefusesOneFromTheFuture) {
    VexaTimerSavedState state = {};
    VexaTimerSnapshot& snapshot = state.snapshot;
    snapshot.type = VexaTimerSnapshotTypeInterval;
    strcpy(snapshot.common.card_id, "0123abcd-0000-4000-8000-00000000abcd");
    // Index 2 is a work interval, so its total equals the 1200000 ms of work in the config, and
    // the time left lies below it.
    snapshot.interval.state = {2, 1200000, 845000};
    snapshot.interval.config = {1200000, 300000, 3, false};
    strcpy(snapshot.app_config.theme_name, "vexa");
    snapshot.timestamp_ms = NowMs - 5000;
    bool saved = false;
    storage_test::run_as_app("vexa_timer", [&] { saved = vexa_timer_saved_state_save(&state); });
    ASSERT_TRUE(saved);
    // Kept as the template for the rows below, which differ from a file the app wrote itself only
    // in their stamp.
    const std::string file = read(StatePath);
    VexaTimerSavedState back = {};
    storage_test::run_as_app("vexa_timer", [&] { vexa_timer_saved_state_load(&back); });
    EXPECT_EQ(text_of(back.snapshot), text_of(state.snapshot)) << file;

    struct Row {
        int64_t ahead_ms;
        bool kept;
    };
    // The two rows lie on either side of the 60 s a stamp may be ahead of the clock. The refused
    // row has to come last, because the reads after the loop look at the file it left behind.
    for(const Row row : {Row{59000, true}, Row{61000, false}}) {
        const std::string stamp = std::to_string(NowMs - 5000);
        std::string text = file;
        // Finds the stamp by its digits, 1767225595000. If it were not in the file, replace()
        // would throw instead of testing an unchanged text.
        text.replace(text.find(stamp), stamp.size(), std::to_string(NowMs + row.ahead_ms));
        const VexaTimerSavedState loaded = load_state(text);
        EXPECT_EQ(loaded.snapshot.type, row.kept ? VexaTimerSnapshotTypeInterval : VexaTimerSnapshotTypeNotStarted)
            << row.ahead_ms;
        // A refused snapshot leaves nothing of itself, so its stamp falls back to 0 together with
        // its type.
        EXPECT_EQ(loaded.snapshot.timestamp_ms, row.kept ? NowMs + row.ahead_ms : 0) << row.ahead_ms;
    }
    // The refused one was replaced by the default on the card.
    EXPECT_NE(read(StatePath).find("\"NOT_STARTED\""), std::string::npos) << read(StatePath);
    // With the stamp back at 0, the rejected future time cannot return at the next load.
    EXPECT_NE(read(StatePath).find("\"snapshot_timestamp_ms\":\t0"), std::string::npos) << read(StatePath);
}
