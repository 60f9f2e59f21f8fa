// The update session and its battery rule, the actions' publications, the
// settings and the status texts, against the service on a card of its own.
#include "updater_test_support.h"

#include "version/version.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using updater_test::UpdaterFixture;

// Exercises the rules around an installation: when a session may open, what is published while it
// runs, which settings are accepted and which text belongs to a status. Actions need an open
// session, and each session has to be stopped before the next can start. A session needs a charge
// of at least 40, unless the debug flag and USB are both present. A recorder subscribed to the
// update state shows the order of the events.
TEST(UpdaterSession, BatteryRuleDecidesWhetherASessionMayOpen) {
    UpdaterFixture device;
    const struct {
        uint8_t charge;
        bool debug;
        bool usb;
        UpdaterStatus expected;
    } cases[] = {
        {39, false, false, UpdaterStatusBatteryLow}, {40, false, false, UpdaterStatusOk},
        {10, true, true, UpdaterStatusOk},           {10, true, false, UpdaterStatusBatteryLow},
        {10, false, true, UpdaterStatusBatteryLow},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.charge) << "% debug=" << c.debug << " usb=" << c.usb);
        device.power().set_charge(c.charge);
        device.power().set_usb_connected(c.usb);
        // The flag outlives a case, so each one sets or clears it explicitly.
        if(c.debug)
            rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
        else
            rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
        const UpdaterStatus status = updater_session_start(device.updater());
        EXPECT_EQ(status, c.expected);
        // Only a session that did open is stopped; the next case needs it closed.
        if(status == UpdaterStatusOk) updater_session_stop(device.updater());
    }
    rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
}

TEST(UpdaterSession, OneSessionAtATimeAndItsEventsArePublished) {
    UpdaterFixture device;
    // Subscribed before the session opens, so that the recording begins with the idle state.
    updater_test::StateRecorder recorder(device.updater());
    ASSERT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    EXPECT_EQ(updater_session_start(device.updater()), UpdaterStatusInProgress);
    // An action of the open session still runs: the refusal left it alone.
    EXPECT_EQ(updater_installation_prepare(device.updater(), "/ext/none/update.json", true),
              UpdaterStatusInstallationPrepareManifestNotFound);
    updater_session_stop(device.updater());
    // Waits before the next session starts, since that one adds its own events and the stop would
    // no longer be the last.
    ASSERT_TRUE(wait_for([&] { return recorder.states().back().event == UpdaterUpdateEventSessionStop; }));
    EXPECT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    updater_session_stop(device.updater());

    const auto states = recorder.states();
    // At least five, not exactly five, because the second session's events may have arrived as
    // well.
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states[0].event, UpdaterUpdateEventNone);
    EXPECT_EQ(states[0].action, UpdaterUpdateActionNone);
    EXPECT_EQ(states[1].event, UpdaterUpdateEventSessionStart);
    // The action follows the session start directly: the refused second start published nothing.
    EXPECT_EQ(states[2].event, UpdaterUpdateEventActionBegin);
    EXPECT_EQ(states[2].action, UpdaterUpdateActionInstallationPrepare);
    EXPECT_EQ(states[2].status, UpdaterStatusInProgress);
    EXPECT_EQ(states[3].event, UpdaterUpdateEventActionDone);
    EXPECT_EQ(states[3].action, UpdaterUpdateActionInstallationPrepare);
    EXPECT_EQ(states[3].status, UpdaterStatusInstallationPrepareManifestNotFound);
    EXPECT_EQ(states[4].event, UpdaterUpdateEventSessionStop);
}

// The fixture is created inside the death statement, so the service lives only in the child
// process that is expected to die. The empty pattern accepts any output.
TEST(UpdaterSession, AnActionWithoutASessionStopsTheSystem) {
    EXPECT_DEATH(
        {
            UpdaterFixture device;
            updater_installation_prepare(device.updater(), nullptr, true);
        },
        "");
}

// Checks the defaults, then one refused and one accepted change. The refused one must leave the
// values in use untouched, and the accepted one must reach both the service and its file.
TEST(UpdaterSettings, InvalidSettingsAreRefusedAndChangeNothing) {
    UpdaterFixture device;
    UpdaterSettings settings{};
    updater_get_settings(device.updater(), &settings);
    EXPECT_STREQ(settings.check_url, "default");
    EXPECT_STREQ(settings.check_channel_id, "release");
    EXPECT_EQ(settings.check_interval, 18000000);
    EXPECT_EQ(settings.autoupdate_interval_start, 120);

    UpdaterSettings wrong = settings;
    // One below the smallest accepted interval; every other field keeps its valid default.
    wrong.check_interval = 3600000 - 1;
    EXPECT_FALSE(updater_set_settings(device.updater(), &wrong));
    UpdaterSettings now{};
    updater_get_settings(device.updater(), &now);
    EXPECT_EQ(now.check_interval, 18000000);

    UpdaterSettings changed = settings;
    changed.autoupdate_interval_start = 60;
    // Fits the buffer, which already held the longer "release".
    strcpy(changed.check_channel_id, "beta");
    EXPECT_TRUE(updater_set_settings(device.updater(), &changed));
    updater_get_settings(device.updater(), &now);
    EXPECT_EQ(now.autoupdate_interval_start, 60);
    // Reads the card directly, which shows that the change was stored and not just kept in memory.
    const std::string stored = device.card().read("ext/apps_data/updater/settings.json");
    EXPECT_NE(stored.find("\"beta\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"version\":\t2"), std::string::npos) << stored;
}

TEST(UpdaterTexts, StatusStringsAndTheActiveVersion) {
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusOk), "Success");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusInstallationPreparePointerSetupFailure),
                 "Failed to write pointer file");
    // A named status with a text of its own; numbers without a name, such as 15 and 200, get
    // "Unknown error code" instead.
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusUnknownFailure), "Unknown error");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatus(15)), "Unknown error code");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatus(200)), "Unknown error code");
    // This build's version text is a release name ("r1"): the hash stands in.
    EXPECT_STREQ(updater_get_active_version(), version_get_githash(version_get()));
}

} // namespace
