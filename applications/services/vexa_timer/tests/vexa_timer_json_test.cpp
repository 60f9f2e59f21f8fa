// The snapshot and profile JSON: the texts peers exchange, byte for byte,
// and every rule a reader applies to what comes in.
#include "vexa_timer/vexa_timer_json.h"

#include "peripherals/host_rtc.h"
#include "rova_hal/rova_hal_rtc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr int64_t NowMs = 1767225600000; // 2026-01-01, the device's clock in these cases

// Nanoseconds for the clock hook, milliseconds everywhere else here, hence the factor.
int64_t fixed_clock() {
    return NowMs * 1000000;
}

// Member order and the missing blanks are part of the contract, since the serializer's output is
// compared with this text as a whole. Its stamp is exactly NowMs, which puts it on the accepted
// side of the clock check.
const std::string IntervalSnapshotText =
    R"({"snapshot":{"type":"INTERVAL","card_id":"00000000-0000-0000-0000-000000000000","is_paused":false,)"
    R"("current_interval":2,"current_interval_time_total_ms":1200000,"current_interval_time_left_ms":845000,)"
    R"("interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
    R"("interval_work_cycles_count":3,"is_autostart_enabled":false},"ovrelta_settings":{"theme":"vexa",)"
    R"("show_work_phase_only":false,"trigger_smart_home":true}},"snapshot_timestamp_ms":1767225600000})";

// The profile counterpart: it has no clock check, and its stamp of 0 and negative sort order are
// valid values that must survive a round trip.
const std::string VexaProfileText =
    R"({"sort_order":-1,"title":"VEXA","id":"00000000-0000-0000-0000-000000000000","timer_settings":)"
    R"({"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,)"
    R"("is_autostart_enabled":false},"ovrelta_settings":{"theme":"vexa","show_work_phase_only":false,)"
    R"("trigger_smart_home":true},"profile_timestamp_ms":0})";

// With the clock fixed, the limit on stamps from the future can be tested to the second.
class VexaTimerJson : public testing::Test {
  protected:
    void SetUp() override {
        host_rtc_use_clock(fixed_clock);
    }
    void TearDown() override {
        host_rtc_use_clock(nullptr);
    }
};

// Changes the first match only, so a pattern that occurs twice needs enough context:
// "type":"INTERVAL" is in the snapshot and again in its settings, and a row meant for the first
// also names "card_id". A pattern that is not found fails the case, so a mistyped row cannot pass
// by testing the unchanged example.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if(at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Copies the result out even when the read fails, and works without an out for rows that only ask
// whether the text is accepted. The length is passed along, so the reader does not depend on a
// terminator.
bool read_snapshot(const std::string& text, VexaTimerSnapshot* out = nullptr) {
    VexaTimerSnapshot snapshot = {};
    const bool ok = vexa_timer_snapshot_deserialize(&snapshot, text.data(), text.size());
    if(out) *out = snapshot;
    return ok;
}

bool read_profile(const std::string& text, VexaTimerProfile* out) {
    *out = {};
    // The record was cleared just above, so a member the reader does not fill in shows up as zero
    // and not as the remains of an earlier read.
    return vexa_timer_profile_deserialize(out, text.data(), text.size());
}

std::string serialized(const VexaTimerSnapshot& snapshot) {
    // cJSON allocated the text, so it is copied into a string and then handed back through
    // cJSON_free.
    char* text = vexa_timer_snapshot_serialize(&snapshot);
    std::string result = text;
    cJSON_free(text);
    return result;
}

std::string serialized(const VexaTimerProfile& profile) {
    // The same ownership rule as for the snapshot.
    char* text = vexa_timer_profile_serialize(&profile);
    std::string result = text;
    cJSON_free(text);
    return result;
}

} // namespace

TEST_F(VexaTimerJson, ExamplesAreWrittenByteForByteAndReadBack) {
    VexaTimerSnapshot snapshot;
    ASSERT_TRUE(read_snapshot(IntervalSnapshotText, &snapshot));
    EXPECT_EQ(snapshot.type, VexaTimerSnapshotTypeInterval);
    EXPECT_EQ(snapshot.interval.state.index, 2u);
    EXPECT_EQ(snapshot.interval.state.time_left_ms, 845000u);
    EXPECT_EQ(snapshot.interval.config.cycles_count, 3u);
    EXPECT_STREQ(snapshot.app_config.theme_name, "vexa");
    EXPECT_EQ(snapshot.timestamp_ms, NowMs);
    // Reading and writing must be exact inverses: a dropped, reordered or reformatted member would
    // show here.
    EXPECT_EQ(serialized(snapshot), IntervalSnapshotText);

    VexaTimerProfile profile;
    ASSERT_TRUE(read_profile(VexaProfileText, &profile));
    // Reading a profile does not judge its ranges, so validity is asked for separately. A snapshot
    // gets both checks in its read.
    EXPECT_TRUE(vexa_timer_profile_is_valid(&profile));
    EXPECT_EQ(profile.metadata.sort_order, -1);
    EXPECT_EQ(serialized(profile), VexaProfileText);
}

TEST_F(VexaTimerJson, OtherSnapshotTypesKeepTheirMembersOnly) {
    VexaTimerSnapshot snapshot = {};
    snapshot.type = VexaTimerSnapshotTypeNotStarted;
    snapshot.timestamp_ms = 5;
    strcpy(snapshot.app_config.theme_name, "keep_out");
    // Nothing but the type, the app config and the stamp is written: no card id, no paused flag
    // and no time left, although the record has room for them.
    EXPECT_EQ(serialized(snapshot), R"({"snapshot":{"type":"NOT_STARTED","ovrelta_settings":{"theme":"keep_out",)"
                                    R"("show_work_phase_only":false,"trigger_smart_home":false}},)"
                                    R"("snapshot_timestamp_ms":5})");
    snapshot.type = VexaTimerSnapshotTypeSimple;
    // The upper-case digits must come out as they went in; the writer does not normalise the id.
    strcpy(snapshot.simple.common.card_id, "0123abcd-0000-0000-0000-00000000ABCD");
    snapshot.simple.common.is_paused = true;
    snapshot.simple.time_left_ms = 1500;
    const std::string text = serialized(snapshot);
    EXPECT_EQ(text, R"({"snapshot":{"type":"SIMPLE","card_id":"0123abcd-0000-0000-0000-00000000ABCD","is_paused":true,)"
                    R"("time_left_ms":1500,"ovrelta_settings":{"theme":"keep_out","show_work_phase_only":false,)"
                    R"("trigger_smart_home":false}},"snapshot_timestamp_ms":5})");
    VexaTimerSnapshot back;
    ASSERT_TRUE(read_snapshot(text, &back));
    EXPECT_EQ(back.simple.time_left_ms, 1500u);
    // Set through simple.common above and read through common here, so both paths have to lead to
    // the same value.
    EXPECT_TRUE(back.common.is_paused);
}

// Each row changes the valid example in one place.
TEST_F(VexaTimerJson, SnapshotValidityBoundaries) {
    // A snapshot's card id must have exactly 36 characters, with hexadecimal digits of either case
    // and the dashes in their places. Unlike a profile's id, one that is too long is refused and
    // not cut.
    const std::string card = "00000000-0000-0000-0000-000000000000";
    // The same moment as the fixed clock. Up to 60 s ahead is accepted, with 60 s itself included,
    // so ...660000 passes and ...661000 does not. There is no limit on how old a stamp may be.
    const std::string stamp = "1767225600000";
    struct Row {
        const char* what;
        std::string from;
        std::string to;
        bool valid;
    };
    // Index 68 is the last one of the longest timer: 35 cycles have 35 works and 34 rests, so
    // indexes 0 to 68. It is accepted although this example has only 3 cycles, so the index is
    // checked against the general limit and not against its own config. 4294967298 is 2^32 + 2 and
    // would pass as 2 if it were narrowed before the check. Fractions are cut before the range
    // check, which is why 1.9 cycles count as 1 and fail.
    const Row rows[] = {
        {"card id of 35", card, card.substr(0, 35), false},
        {"card id of 36 with upper case", card, "ABCDEF00-0000-0000-0000-000000000000", true},
        {"card id of 37", card, card + "0", false},
        {"card id with a dash moved", card, "0000000-00000-0000-0000-000000000000", false},
        {"card id not hexadecimal", card, "g0000000-0000-0000-0000-000000000000", false},
        {"cycles 1", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":1)", false},
        {"cycles 2", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":2)", true},
        {"cycles 35", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":35)", true},
        {"cycles 36", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":36)", false},
        {"work 299999 ms", R"("interval_work_ms":1200000)", R"("interval_work_ms":299999)", false},
        {"rest 28800001 ms", R"("interval_rest_ms":300000)", R"("interval_rest_ms":28800001)", false},
        {"interval 68", R"("current_interval":2)", R"("current_interval":68)", true},
        {"interval 69", R"("current_interval":2)", R"("current_interval":69)", false},
        {"left above total", R"("current_interval_time_left_ms":845000)", R"("current_interval_time_left_ms":1200001)",
         false},
        {"stamped 59 s ahead", stamp, "1767225659000", true},
        {"stamped 60 s ahead", stamp, "1767225660000", true},
        {"stamped 61 s ahead", stamp, "1767225661000", false},
        {"stamped long ago", stamp, "1000", true},
        {"negative count", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":-3)", false},
        {"fractional index cut to 2", R"("current_interval":2)", R"("current_interval":2.5)", true},
        {"fractional count cut to 1", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":1.9)",
         false},
        {"index beyond 32 bits", R"("current_interval":2)", R"("current_interval":4294967298)", false},
        {"fractional stamp", stamp, "1767225600000.5", true},
        {"left of -1 ms", R"("current_interval_time_left_ms":845000)", R"("current_interval_time_left_ms":-1)", false},
        {"stamp beyond 64 bits", stamp, "1e19", false},
        {"number as text", R"("current_interval":2)", R"("current_interval":"2")", false},
        {"unknown type", R"("type":"INTERVAL","card_id")", R"("type":"COUNTDOWN","card_id")", false},
        {"no stamp", R"(,"snapshot_timestamp_ms":1767225600000)", "", false},
        {"paused missing", R"("is_paused":false,)", "", false},
    };
    for(const Row& row : rows) {
        // The helper's own check runs first, so a refused row was refused because of its change.
        EXPECT_EQ(read_snapshot(replaced(IntervalSnapshotText, row.from, row.to)), row.valid) << row.what;
    }
    // A fraction is cut off, as a cast would; the rest is kept.
    VexaTimerSnapshot cut;
    // Rounding would give 845000 and NowMs + 1, so these two values tell cutting from rounding.
    ASSERT_TRUE(read_snapshot(replaced(replaced(IntervalSnapshotText, R"("current_interval_time_left_ms":845000)",
                                                R"("current_interval_time_left_ms":844999.9)"),
                                       stamp, "1767225600000.9"),
                              &cut));
    EXPECT_EQ(cut.interval.state.time_left_ms, 844999u);
    EXPECT_EQ(cut.timestamp_ms, NowMs);
    // Valid JSON, but not an object.
    EXPECT_FALSE(read_snapshot("[1,2]"));
    // Only the last brace is missing: a message cut short in transit is refused even though its
    // members arrived.
    EXPECT_FALSE(read_snapshot(IntervalSnapshotText.substr(0, IntervalSnapshotText.size() - 1)));
}

TEST_F(VexaTimerJson, ProfileValidityBoundaries) {
    // A profile goes through two gates. A wrong shape fails the read, while a value outside its
    // range is read and then fails vexa_timer_profile_is_valid.
    struct Row {
        const char* what;
        std::string from;
        std::string to;
        bool parses;
        bool valid;
    };
    // Limits are inclusive: 2 and 35 cycles, 300000 ms of work and 86400000 ms of a simple timer
    // are valid, and the next value outside is not. An id of 37 characters is cut to 36 and so
    // becomes valid, while one of 35 cannot be completed. The sort order has to fit 32 signed
    // bits, so 2147483648 already fails the read, and -1.5 is cut towards zero to -1.
    const Row rows[] = {
        {"cycles 1", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":1)", true, false},
        {"cycles 2", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":2)", true, true},
        {"cycles 35", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":35)", true, true},
        {"cycles 36", R"("interval_work_cycles_count":3)", R"("interval_work_cycles_count":36)", true, false},
        {"work 299999 ms", R"("interval_work_ms":1200000)", R"("interval_work_ms":299999)", true, false},
        {"work 300000 ms", R"("interval_work_ms":1200000)", R"("interval_work_ms":300000)", true, true},
        {"id of 37 is cut to 36", R"("id":"00000000-0000-0000-0000-000000000000")",
         R"("id":"00000000-0000-0000-0000-0000000000001")", true, true},
        {"id of 35", R"("id":"00000000-0000-0000-0000-000000000000")", R"("id":"00000000-0000-0000-0000-00000000000")",
         true, false},
        {"simple at its limit",
         R"("type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false)",
         R"("type":"SIMPLE","total_time_ms":86400000)", true, true},
        {"simple above its limit",
         R"("type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false)",
         R"("type":"SIMPLE","total_time_ms":86400001)", true, false},
        {"infinite",
         R"("type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false)",
         R"("type":"INFINITE")", true, true},
        {"no mode", R"("type":"INTERVAL",)", "", false, false},
        {"sort order beyond 32 bits", R"("sort_order":-1)", R"("sort_order":2147483648)", false, false},
        {"fractional sort order cut to -1", R"("sort_order":-1)", R"("sort_order":-1.5)", true, true},
        {"sort order below 32 bits", R"("sort_order":-1)", R"("sort_order":-2147483649)", false, false},
        {"app config a string", R"({"theme":"vexa","show_work_phase_only":false,"trigger_smart_home":true})",
         R"("vexa")", false, false},
        {"app config missing a member", R"(,"trigger_smart_home":true)", "", false, false},
    };
    for(const Row& row : rows) {
        VexaTimerProfile profile;
        const bool parses = read_profile(replaced(VexaProfileText, row.from, row.to), &profile);
        EXPECT_EQ(parses, row.parses) << row.what;
        // A failed read leaves no complete record, so there is nothing to ask about its validity.
        if(parses) {
            EXPECT_EQ(vexa_timer_profile_is_valid(&profile), row.valid) << row.what;
        }
    }
}

TEST_F(VexaTimerJson, MissingAppConfigGetsTheDefaultOfItsKind) {
    // Starts with the comma before the member, so taking it out leaves valid JSON.
    const std::string app_config =
        R"(,"ovrelta_settings":{"theme":"vexa","show_work_phase_only":false,"trigger_smart_home":true})";
    VexaTimerSnapshot snapshot;
    strcpy(snapshot.app_config.theme_name, "x");
    ASSERT_TRUE(read_snapshot(replaced(IntervalSnapshotText, app_config, ""), &snapshot));
    // A snapshot describes a timer that has to be shown now, so it gets a usable theme with smart
    // home on.
    EXPECT_STREQ(snapshot.app_config.theme_name, "vexa");
    EXPECT_TRUE(snapshot.app_config.is_smart_home_enabled);
    EXPECT_FALSE(snapshot.app_config.is_show_work_only_enabled);
    // A snapshot's broken app config is only a missing one.
    ASSERT_TRUE(read_snapshot(replaced(IntervalSnapshotText, app_config, R"(,"ovrelta_settings":7)"), &snapshot));
    EXPECT_STREQ(snapshot.app_config.theme_name, "vexa");

    // For a profile, a missing member and an explicit null mean the same. Another wrong type, such
    // as a string, fails the read, where a snapshot would fall back to its default.
    for(const std::string& absent : {std::string(), std::string(R"(,"ovrelta_settings":null)")}) {
        VexaTimerProfile profile;
        ASSERT_TRUE(read_profile(replaced(VexaProfileText, app_config, absent), &profile)) << absent;
        // The theme stays empty and the flags off, so a profile without its app config remains
        // recognisable as such.
        EXPECT_STREQ(profile.app_config.theme_name, "") << absent;
        EXPECT_FALSE(profile.app_config.is_smart_home_enabled) << absent;
        EXPECT_FALSE(profile.app_config.is_show_work_only_enabled) << absent;
    }
}

TEST_F(VexaTimerJson, ThemeNamesThatCouldLeaveTheThemesReadAsUnknown) {
    const char* names[] = {"../etc", "a/b", "a\\\\b", "..", "bell\\u0007", "x..y"};
    for(const char* name : names) {
        VexaTimerProfile profile;
        ASSERT_TRUE(read_profile(
            replaced(VexaProfileText, R"("theme":"vexa")", std::string("\"theme\":\"") + name + "\""), &profile))
            << name;
        // The profile itself is still read; only the name is blanked, just as if the theme had
        // been lost.
        EXPECT_STREQ(profile.app_config.theme_name, "") << name;
    }
    VexaTimerProfile profile;
    ASSERT_TRUE(read_profile(replaced(VexaProfileText, R"("theme":"vexa")", R"("theme":"keep_out.v2")"), &profile));
    // A single dot is allowed, so names with a version suffix keep working.
    EXPECT_STREQ(profile.app_config.theme_name, "keep_out.v2");
}

TEST_F(VexaTimerJson, LongTextsAreCutOnACharacterBoundary) {
    // 127 ASCII bytes and a two-byte character: 129 bytes do not fit 128.
    const std::string title = std::string(127, 't') + "\xC3\xA9";
    VexaTimerProfile profile;
    ASSERT_TRUE(read_profile(replaced(VexaProfileText, R"("title":"VEXA")", "\"title\":\"" + title + "\""), &profile));
    // A cut by bytes alone would keep the first half of the last character and leave invalid
    // UTF-8. The whole character goes instead, so 127 bytes remain.
    EXPECT_EQ(std::string(profile.metadata.title), std::string(127, 't'));

    // One byte too many for the 64 a theme name may have. Cutting at 64 would split the sign after
    // two of its three bytes, so the name falls back to 62.
    const std::string theme = std::string(62, 'a') + "\xE2\x82\xAC"; // 65 bytes, the euro sign last
    ASSERT_TRUE(read_profile(replaced(VexaProfileText, R"("theme":"vexa")", "\"theme\":\"" + theme + "\""), &profile));
    EXPECT_EQ(std::string(profile.app_config.theme_name), std::string(62, 'a'));
    // One letter fewer and the sign ends exactly on byte 64: a text that just fits must not lose
    // its last character.
    const std::string fits = std::string(61, 'a') + "\xE2\x82\xAC"; // 64 bytes
    ASSERT_TRUE(read_profile(replaced(VexaProfileText, R"("theme":"vexa")", "\"theme\":\"" + fits + "\""), &profile));
    EXPECT_EQ(std::string(profile.app_config.theme_name), fits);
}
