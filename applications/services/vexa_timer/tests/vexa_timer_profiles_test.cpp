// Profiles offered to the timer service: which it takes, what it publishes
// and what reaches the profile's settings file; presets from the setup.
#include "../vexa_timer_internal.h"
#include "vexa_timer/testing/vexa_timer_test_support.h"

#include "rova/testing/log_capture.h"

using namespace vexa_timer_test;

namespace {

VexaTimerProfile stored(VexaTimerProfileId id) {
    VexaTimerProfile profile;
    vexa_timer_get_profile(timer(), id, &profile);
    return profile;
}

VexaTimerProfile simple_profile(int64_t timestamp_ms, const char* title) {
    VexaTimerProfile profile = {};
    strcpy(profile.app_config.theme_name, "vexa");
    profile.app_config.is_smart_home_enabled = true;
    profile.timer_config = simple_config(1500);
    profile.metadata.sort_order = 4;
    strcpy(profile.metadata.title, title);
    strcpy(profile.metadata.card_id, "0123abcd-0000-4000-8000-00000000abcd");
    profile.timestamp_ms = timestamp_ms;
    return profile;
}

// The name picks the file: "vexa" reads ext/apps_data/vexa_timer/settings_vexa.json from the
// test's card.
std::string settings_file(const char* name) {
    return service().storage().card().read(std::string("ext/apps_data/vexa_timer/settings_") + name + ".json");
}

// Offers a profile and lets the profile debounce run out.
Texts offer(VexaTimerProfileId id, const VexaTimerProfile& profile) {
    // The call only queues the profile, so sync() has to come before the clock moves.
    vexa_timer_set_profile(timer(), id, &profile);
    service().sync();
    // 300 ms is past the 250 ms debounce. The update count is back at zero afterwards, so the next
    // offer publishes at once and is not merged into this burst.
    service().advance_ms(300);
    return service().log().take();
}

} // namespace

TEST(VexaTimerProfiles, NewerProfilesAreTakenOthersRejected) {
    service().reset();
    // The built-in profile carries stamp 0, so an offer with a positive stamp counts as newer.
    const VexaTimerProfile builtin = stored(VexaTimerProfileIdVexa);
    EXPECT_STREQ(builtin.metadata.title, "VEXA");
    EXPECT_EQ(builtin.timestamp_ms, 0);

    const int64_t now = rtc_now_ms();
    // One line, not two: a single change publishes at the start of its burst, and the profile
    // timer repeats it only from the second change on.
    EXPECT_EQ(offer(VexaTimerProfileIdVexa, simple_profile(now - 1000, "Focus")),
              Texts{"Profile vexa " + std::to_string(now - 1000)});
    EXPECT_STREQ(stored(VexaTimerProfileIdVexa).metadata.title, "Focus");
    EXPECT_NE(settings_file("vexa").find("\"Focus\""), std::string::npos) << settings_file("vexa");
    // The quotes belong to the search: the stamp is kept in the file as a JSON string.
    EXPECT_NE(settings_file("vexa").find("\"" + std::to_string(now - 1000) + "\""), std::string::npos);

    // The same stamp is our own copy coming back: nothing happens.
    EXPECT_EQ(offer(VexaTimerProfileIdVexa, simple_profile(now - 1000, "Echo")), Texts{});
    // An older one: ours goes out again so that the sender learns of it.
    EXPECT_EQ(offer(VexaTimerProfileIdVexa, simple_profile(now - 2000, "Old")),
              Texts{"Profile vexa " + std::to_string(now - 1000)});
    // The outdated offer published the stored copy but did not overwrite it.
    EXPECT_STREQ(stored(VexaTimerProfileIdVexa).metadata.title, "Focus");

    // Invalid: nothing, whatever its stamp.
    VexaTimerProfile invalid = simple_profile(now, "Broken");
    // The stamp is newer than the stored one here, so only the validity check can turn this offer
    // down. That check comes before the stamps are compared.
    invalid.timer_config = interval_config(300, 300, 1, false);
    EXPECT_EQ(offer(VexaTimerProfileIdVexa, invalid), Texts{});
    strcpy(invalid.metadata.card_id, "not-a-card");
    invalid.timer_config = simple_config(10);
    EXPECT_EQ(offer(VexaTimerProfileIdVexa, invalid), Texts{});
    EXPECT_STREQ(stored(VexaTimerProfileIdVexa).metadata.title, "Focus");

    // From the future: taken, stamped now.
    const int64_t taken_at = rtc_now_ms();
    // The clock is moved by hand, so the handler reads the same time as taken_at. The offered
    // stamp lies an hour, 3,600,000 ms, ahead and is cut back to that time.
    EXPECT_EQ(offer(VexaTimerProfileIdVexa, simple_profile(taken_at + 3600 * 1000, "Later")),
              Texts{"Profile vexa " + std::to_string(taken_at)});
    EXPECT_EQ(stored(VexaTimerProfileIdVexa).timestamp_ms, taken_at);

    // The other profile is its own.
    EXPECT_STREQ(stored(VexaTimerProfileIdCustom).metadata.title, "ZEN");
}

TEST(VexaTimerProfiles, ThemeNamesThatCouldLeaveTheThemesAreStoredAsUnknown) {
    service().reset();
    VexaTimerProfile profile = simple_profile(rtc_now_ms() - 10, "Path");
    strcpy(profile.app_config.theme_name, "../../etc");
    // The theme name is cleared only after the profile has passed the validity check and been
    // copied, so the title offered with it survives.
    offer(VexaTimerProfileIdCustom, profile);
    EXPECT_STREQ(stored(VexaTimerProfileIdCustom).app_config.theme_name, "");
    EXPECT_STREQ(stored(VexaTimerProfileIdCustom).metadata.title, "Path");
}

TEST(VexaTimerProfiles, PresetsStoreIntoTheProfileAndLeaveTheRunningTimer) {
    service().start(simple_config(600));
    // Lets the burst from the start run out, so that clearing the log leaves only what the presets
    // publish.
    service().advance_ms(300);
    service().log().clear();
    // Kept for comparison: a preset has no title or card id, and storing one must leave both
    // alone.
    const VexaTimerMetadata metadata = stored(VexaTimerProfileIdCustom).metadata;
    VexaTimerPreset preset = {};
    strcpy(preset.app_config.theme_name, "night");
    preset.timer_config = interval_config(600, 300, 4, true);
    preset.is_demo_mode_enabled = true;
    vexa_timer_set_preset(timer(), VexaTimerProfileIdCustom, &preset);
    // Same content and same clock reading, yet it counts as a second change: unlike an offered
    // profile, a preset is not compared by stamp.
    vexa_timer_set_preset(timer(), VexaTimerProfileIdCustom, &preset);
    service().sync();
    const int64_t stamped = rtc_now_ms();
    // Two changes in a burst: out at once and after the burst.
    EXPECT_EQ(service().log().take(), Texts{"Profile custom " + std::to_string(stamped)});
    // Exactly the debounce time, which is enough for the closing publication.
    service().advance_ms(250);
    EXPECT_EQ(service().log().take(), (Texts{"Profile custom " + std::to_string(stamped)}));

    VexaTimerPreset back;
    vexa_timer_get_preset(timer(), VexaTimerProfileIdCustom, &back);
    EXPECT_STREQ(back.app_config.theme_name, "night");
    EXPECT_EQ(back.timer_config.interval.cycles_count, 4u);
    EXPECT_TRUE(back.is_demo_mode_enabled);
    // The preset is an interval timer, but the running timer works on its own copy of the
    // configuration and stays simple.
    EXPECT_EQ(service().run_info().config.mode, VexaTimerModeSimple);
    EXPECT_STREQ(stored(VexaTimerProfileIdCustom).metadata.title, metadata.title);
    EXPECT_STREQ(stored(VexaTimerProfileIdCustom).metadata.card_id, metadata.card_id);
    const std::string file = settings_file("custom");
    EXPECT_NE(file.find("\"night\""), std::string::npos) << file;
    // The tab is how cJSON's formatted printing separates a key from its value.
    EXPECT_NE(file.find("\"interval_work_cycles_count\":\t4"), std::string::npos) << file;
}

TEST(VexaTimerProfiles, CloudMessagesAreParsedAndThoseThatDoNotParseDropped) {
    service().reset();
    VexaTimerProfile profile = simple_profile(rtc_now_ms() - 5, "From the cloud");
    char* text = vexa_timer_profile_serialize(&profile);
    // Copied first, because the serialized text has to be given back with cJSON_free.
    const std::string good = text;
    cJSON_free(text);
    // Without its last character, the closing brace, the text is no longer complete JSON.
    const std::string broken = good.substr(0, good.size() - 1);
    {
        LogCapture log;
        vexa_timer_cloud_receive(timer(), VexaTimerCloudTopicProfileVexa, broken.data(), broken.size());
        vexa_timer_cloud_receive(timer(), VexaTimerCloudTopicProfileCustom, "", 0);
        // This one is well-formed JSON, but an empty object is still refused as a snapshot.
        vexa_timer_cloud_receive(timer(), VexaTimerCloudTopicSnapshot, "{}", 2);
        EXPECT_NE(log.text().find("[W][VexaTimer] \033[0mInvalid vexa profile data"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("[W][VexaTimer] \033[0mInvalid custom profile data"), std::string::npos);
        EXPECT_NE(log.text().find("[W][VexaTimer] \033[0mInvalid snapshot data"), std::string::npos);
    }
    service().sync();
    // The refused messages changed nothing, so no publication follows either.
    EXPECT_EQ(service().log().take(), Texts{});

    vexa_timer_cloud_receive(timer(), VexaTimerCloudTopicProfileCustom, good.data(), good.size());
    service().sync();
    EXPECT_STREQ(stored(VexaTimerProfileIdCustom).metadata.title, "From the cloud");

    // Zeroed, so is_paused is false and the adopted timer has to run.
    VexaTimerSnapshot snapshot = {};
    snapshot.type = VexaTimerSnapshotTypeInfinite;
    strcpy(snapshot.common.card_id, "0123abcd-0000-4000-8000-00000000abcd");
    // The snapshot needs a stamp newer than the last known one, or apply_snapshot ignores it.
    snapshot.timestamp_ms = rtc_now_ms();
    text = vexa_timer_snapshot_serialize(&snapshot);
    const std::string snapshot_text = text;
    cJSON_free(text);
    vexa_timer_cloud_receive(timer(), VexaTimerCloudTopicSnapshot, snapshot_text.data(), snapshot_text.size());
    service().sync();
    EXPECT_EQ(service().run_info().config.mode, VexaTimerModeInfinite);
    EXPECT_TRUE(vexa_timer_is_running(timer()));
}

TEST(VexaTimerProfiles, CommandsKeepTheStateFileForTheNextPowerUp) {
    service().start(simple_config(600));
    const std::string path = "ext/apps_data/vexa_timer/state.json";
    // The clock does not move between here and the stop, which is what puts both commands on the
    // same reading.
    const int64_t started_at = service().snapshot().timestamp_ms;
    const std::string started = service().storage().card().read(path);
    EXPECT_NE(started.find("\"SIMPLE\""), std::string::npos) << started;
    EXPECT_NE(started.find(std::to_string(started_at)), std::string::npos) << started;

    // In the same tick: the stop still gets a stamp of its own, or the file
    // would keep the running timer for the next power-up.
    vexa_timer_stop(timer());
    service().sync();
    EXPECT_EQ(service().snapshot().timestamp_ms, started_at + 1);
    // The stop falls into the burst opened by the start, so its snapshot reaches the file only
    // when the 250 ms debounce runs out.
    service().advance_ms(300);
    const std::string stopped = service().storage().card().read(path);
    EXPECT_NE(stopped.find("\"NOT_STARTED\""), std::string::npos) << stopped;
    EXPECT_NE(stopped.find(std::to_string(started_at + 1)), std::string::npos) << stopped;
}

// The exact stamps expected above hold only while time moves through advance_ms alone.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
