// The time service on a manual clock against an SNTP responder on the
// device's own loopback: the first synchronisation after the boot delay,
// the retry period after a failure and the background period after a
// success, Wi-Fi connections as a trigger, replies that must change
// nothing, the settings file and the two commands. Each case runs in a
// process of its own (the records exist once).
#include "time_test_support.h"

#include "cli/testing/command_output.h"

#include <gmock/gmock.h>

#include <regex>

extern "C" void cli_command_date(PipeSide* pipe, RovaString* args, void* context);
extern "C" void cli_command_timezone(PipeSide* pipe, RovaString* args, void* context);

namespace {

using namespace time_test;
using testing::ContainsRegex;
using testing::HasSubstr;

constexpr uint32_t S = 1000;
// The clock keeps stepping while the service is busy (logging, saving), and
// those steps count towards its next period; a wrong period is off by
// minutes, not by this.
constexpr uint32_t Slack = 2 * S;

TEST(TimeSyncCycle, BootDelayThenRetryAfterFailureThenBackgroundAfterSuccess) {
    TimeWorld world(settings_with());
    const uint32_t start = rova_get_tick();
    world.responder().set_reply(Reply::Silent);
    // Each exchange starts on "TimeSrv" with this line, at the tick the
    // period ends; the steps of the clock while its thread runs come after.
    constexpr const char* Started = "Starting thread...";

    world.jump(299 * S);
    EXPECT_TRUE(world.responder().requests().empty());
    ASSERT_TRUE(world.advance_until([&] { return world.responder().requests().size() == 1; }, 2 * S));
    EXPECT_NEAR(double(world.tick_of(Started, 1) - start), 300 * S, Slack);

    // No answer: the exchange ends at its deadline and counts as a failure.
    ASSERT_TRUE(
        world.advance_until([&] { return world.count("SNTP time update failed") == 1 && world.idle(); }, 40 * S));
    EXPECT_THAT(world.log().text(), HasSubstr("SNTP time update timeout"));
    EXPECT_EQ(rtc_year(), 2020);
    const uint32_t failed = world.tick_of("SNTP time update failed");

    world.responder().set_reply(Reply::Valid);
    world.jump(590 * S);
    EXPECT_EQ(world.responder().requests().size(), 1u);
    ASSERT_TRUE(world.advance_until([&] { return world.responder().requests().size() == 2; }, 20 * S));
    EXPECT_NEAR(double(world.tick_of(Started, 2) - failed), 600 * S, Slack);

    ASSERT_TRUE(
        world.advance_until([&] { return world.count("SNTP time update successful") == 1 && world.idle(); }, 5 * S));
    EXPECT_EQ(rtc_year(), 2030);
    EXPECT_THAT(world.log().text(), HasSubstr("Exact UTC time: 2030-01-02 03:04:05.500"));
    const uint32_t succeeded = world.tick_of("SNTP time update successful");

    world.jump(10790 * S);
    EXPECT_EQ(world.responder().requests().size(), 2u);
    ASSERT_TRUE(world.advance_until([&] { return world.responder().requests().size() == 3; }, 20 * S));
    EXPECT_NEAR(double(world.tick_of(Started, 3) - succeeded), 10800 * S, Slack);
}

TEST(TimeSyncCycle, RepliesThatAreNoValidAnswerChangeNothing) {
    TimeWorld world(settings_with());
    TimeSettingsV1 settings;
    time_get_settings(world.time(), &settings);
    const Reply replies[] = {Reply::ClientMode, Reply::StratumZero, Reply::ZeroTransmit, Reply::FromOtherPort};
    size_t failures = 0;
    for(Reply reply : replies) {
        SCOPED_TRACE(int(reply));
        world.responder().set_reply(reply);
        const size_t requests = world.responder().requests().size();
        // Saving the settings with synchronisation on starts one at once.
        ASSERT_TRUE(time_set_settings(world.time(), &settings));
        failures++;
        ASSERT_TRUE(world.advance_until(
            [&] { return world.count("SNTP time update failed") == failures && world.idle(); }, 40 * S));
        EXPECT_EQ(world.responder().requests().size(), requests + 1);
        EXPECT_EQ(rtc_year(), 2020);
    }
    EXPECT_EQ(world.count("Exact UTC time"), 0u);
}

TEST(TimeSyncCycle, EachWifiConnectionStartsOneSyncEvenWhenDisabled) {
    TimeWorld world(settings_with(",\"is_enabled\":false"));
    world.responder().set_reply(Reply::Silent);
    world.wifi_state(WifiStateDisconnected);
    world.wifi_state(WifiStateDisconnected);
    world.jump(10);
    EXPECT_TRUE(world.responder().requests().empty());

    world.wifi_state(WifiStateConnected);
    ASSERT_TRUE(world.advance_until([&] { return world.responder().requests().size() == 1; }, 2 * S));
    // A reconnection while the exchange runs starts no second one.
    world.wifi_state(WifiStateDisconnected);
    world.wifi_state(WifiStateConnected);
    ASSERT_TRUE(
        world.advance_until([&] { return world.count("SNTP time update failed") == 1 && world.idle(); }, 40 * S));
    EXPECT_EQ(world.responder().requests().size(), 1u);

    // Disabled: no retry and no boot-delay synchronisation.
    world.jump(4000 * S);
    EXPECT_EQ(world.responder().requests().size(), 1u);

    world.wifi_state(WifiStateConnected);
    world.jump(10);
    EXPECT_EQ(world.responder().requests().size(), 1u);
    world.wifi_state(WifiStateDisconnected);
    world.wifi_state(WifiStateConnected);
    EXPECT_TRUE(world.advance_until([&] { return world.responder().requests().size() == 2; }, 2 * S));
}

TEST(TimeSyncCycle, EnablingSyncsAtOnceAndPublishesDisablingStopsTheTimer) {
    TimeWorld world(settings_with());
    std::atomic<int> published{0};
    rova_state_subscribe(
        time_get_settings_state(world.time()),
        [](const void*, void* context) { (*static_cast<std::atomic<int>*>(context))++; }, &published);
    EXPECT_EQ(published, 1);

    TimeSettingsV1 settings;
    time_get_settings(world.time(), &settings);
    settings.is_enabled = false;
    ASSERT_TRUE(time_set_settings(world.time(), &settings));
    EXPECT_EQ(published, 2);
    world.jump(400 * S);
    EXPECT_TRUE(world.responder().requests().empty());

    settings.is_enabled = true;
    ASSERT_TRUE(time_set_settings(world.time(), &settings));
    EXPECT_EQ(published, 3);
    ASSERT_TRUE(world.advance_until([&] { return world.responder().requests().size() == 1; }, 2 * S));
    ASSERT_TRUE(world.advance_until([&] { return rtc_year() == 2030 && world.idle(); }, 5 * S));

    // An invalid value is refused before anything is saved or published.
    settings.boot_delay = 5;
    EXPECT_FALSE(time_set_settings(world.time(), &settings));
    EXPECT_EQ(published, 3);
    TimeSettingsV1 kept;
    time_get_settings(world.time(), &kept);
    EXPECT_EQ(kept.boot_delay, 300);
}

TEST(TimeSyncCycle, OutOfRangeValuesInTheFileFallBackToTheirDefaults) {
    TimeWorld world(settings_with(",\"boot_delay\":601,\"retry_sync_interval\":3600,"
                                  "\"background_sync_interval\":7199,\"timezone\":\"Nowhere\","
                                  "\"time_format\":\"13h\""));
    TimeSettingsV1 settings;
    time_get_settings(world.time(), &settings);
    EXPECT_EQ(settings.boot_delay, 300);
    EXPECT_EQ(settings.retry_sync_interval, 3600);
    EXPECT_EQ(settings.background_sync_interval, 10800);
    EXPECT_STREQ(settings.timezone.name, "New York");
    EXPECT_EQ(settings.time_format, TimeSettingTimeFormat24h);
    EXPECT_STREQ(settings.server_address, ResponderUrl);
    EXPECT_TRUE(settings.is_enabled);
    const std::string stored = world.stored_settings();
    EXPECT_THAT(stored, HasSubstr("\"boot_delay\":\t300"));
    EXPECT_THAT(stored, HasSubstr("\"retry_sync_interval\":\t3600"));
    EXPECT_THAT(stored, HasSubstr("\"timezone\":\t\"New York\""));
    EXPECT_THAT(stored, HasSubstr(ResponderUrl));
}

TEST(TimeSyncCycle, DefaultsNameTheMakersServer) {
    TimeWorld world;
    TimeSettingsV1 settings;
    time_get_settings(world.time(), &settings);
    EXPECT_STREQ(settings.server_address, "udp://time.ovrelta.test:123");
    EXPECT_EQ(settings.background_sync_interval, 10800);
}

TEST(TimeCommands, DateShowsAndSetsLocalTime) {
    TimeWorld world(settings_with(",\"is_enabled\":false"));
    EXPECT_THAT(cli_command_output_here(cli_command_date, ""), ContainsRegex("^2019-12-31T19:00:0[0-9]-05:00$"));

    struct Case {
        const char* argument;
        const char* printed;
    };
    const Case cases[] = {
        {"2030-01-02T03:04:05Z", "^New datetime is: 2030-01-01T22:04:0[56]-05:00$"},
        {"2030-07-01T12:00:00+02:00", "^New datetime is: 2030-07-01T06:00:0[01]-04:00$"},
    };
    for(const Case& c : cases) {
        EXPECT_THAT(cli_command_output_here(cli_command_date, c.argument), ContainsRegex(c.printed)) << c.argument;
    }
    EXPECT_EQ(cli_command_output_here(cli_command_date, "yesterday"),
              "Invalid datetime format, use ISO 8601 timestamp");
    EXPECT_EQ(rtc_year(), 2030);
}

TEST(TimeCommands, TimezoneShowsSetsAndListsZones) {
    TimeWorld world(settings_with(",\"is_enabled\":false"));
    EXPECT_EQ(cli_command_output_here(cli_command_timezone, ""), "New York");

    const std::string list = cli_command_output_here(cli_command_timezone, "Nowhere");
    EXPECT_EQ(list.rfind("Invalid timezone. Possible values:\r\n", 0), 0u);
    size_t lines = 0;
    for(char c : list)
        lines += c == '\n';
    EXPECT_EQ(lines, 1u + utz_num_zone_names);
    EXPECT_THAT(list, HasSubstr("\r\nBerlin\r\n"));

    EXPECT_EQ(cli_command_output_here(cli_command_timezone, "Berlin"), "Timezone set OK, new timezone: Berlin");
    EXPECT_EQ(cli_command_output_here(cli_command_timezone, ""), "Berlin");
    EXPECT_THAT(world.stored_settings(), HasSubstr("\"timezone\":\t\"Berlin\""));
}

TEST(TimeRtcAdjust, LogsTheSignedStep) {
    LogCapture log;
    // The RTC 2.5 s ahead of the server.
    const DateTimeMs ahead = datetime_timestamp_ms_to_datetime(ServerUnixMs + 2500);
    const RovaHalRtcDateTime reading = datetime_to_rtc(&ahead.dt);
    rova_hal_rtc_set_datetime(&reading);
    time_rtc_adjust(ServerUnixMs);
    EXPECT_THAT(log.text(), ContainsRegex("RTC time adjusted by -2\\.[45][0-9][0-9] seconds"));
    EXPECT_EQ(rtc_year(), 2030);

    set_rtc_wrong();
    time_rtc_adjust(ServerUnixMs);
    EXPECT_THAT(log.text(), ContainsRegex("RTC time adjusted by \\+[0-9]+\\.[0-9]{3} seconds"));
}

} // namespace

// The cases step the tick themselves.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
