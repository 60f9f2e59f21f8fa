// The Matter service against the simulated node and its controller:
// commissioning, the switch both ways, the certification declaration, the
// factory reset, and frames the service must drop. Each case boots the link
// once, so each runs in a process of its own (as ctest runs them).
#include "matter_test_support.h"

#include "rova_hal/rova_hal_rtc.h"

#include <cstring>

namespace {

using matter_test::EventLog;
using matter_test::MatterWorld;
using matter_test::WorldOptions;

// Follows commissioning through its states: the node refuses while no window is open, opening one
// yields the codes, and a controller's commissioning then shows up as events and as a stored
// summary. The steps depend on each other, so their order matters.
TEST(MatterServiceTest, CommissioningReportsCodesEventsAndFabrics) {
    MatterWorld world;
    LogCapture log;
    ASSERT_TRUE(world.wait_backend());
    // The default WorldOptions hold one production declaration of 300 bytes, so the node must
    // report just that length. The closing space keeps a longer number such as 3000 from matching.
    EXPECT_NE(world.control("matter status").find(" cd=300 "), std::string::npos);
    // Subscribed before any commissioning starts, because the log holds only what is published
    // after its constructor ran.
    EventLog events(world.matter());
    EXPECT_EQ(world.control("matter commission"), "error commissioning window closed");

    MatterCommissioningInfo info{};
    ASSERT_EQ(matter_enable_commissioning(world.matter(), &info), MatterStatusOk);
    EXPECT_STREQ(info.manual_code, "34970112332");
    EXPECT_STREQ(info.qr_code, "MT:Y.K9042C00KA0648G00");
    EXPECT_EQ(info.window_duration_s, 900u);
    // The pairing code lets a controller join the device, so it must reach the caller but not the
    // log.
    EXPECT_EQ(log.text().find("34970112332"), std::string::npos);

    // Read before the command is given, so even a commissioning that completes within the same
    // millisecond satisfies the not-earlier check on last_status_at.
    uint64_t before = rova_hal_rtc_get_timestamp_ms();
    ASSERT_EQ(world.control("matter commission"), "ok");
    // Events are published while the test goes on, so it polls for them. The assertion also guards
    // the indexing below: with fewer than three events, seen[2] would lie outside the vector.
    ASSERT_TRUE(wait_for([&] { return events.count() == 3; }));
    std::vector<MatterEvent> seen = events.copy();
    EXPECT_EQ(seen[0].type, MatterEventTypeCommissioning);
    EXPECT_EQ(seen[0].commissioning.status, MatterCommissioningStatusStarted);
    EXPECT_EQ(seen[1].commissioning.status, MatterCommissioningStatusComplete);
    EXPECT_EQ(seen[2].type, MatterEventTypeFabricCountChanged);
    EXPECT_EQ(seen[2].fabric_count, 1u);

    MatterCommissionedFabrics fabrics{};
    ASSERT_EQ(matter_get_commissioned_fabrics(world.matter(), &fabrics), MatterStatusOk);
    EXPECT_EQ(fabrics.count, 1u);
    EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusComplete);
    EXPECT_GE(fabrics.last_status_at, before);

    // An unprovisioned node has no codes to give.
    ASSERT_EQ(world.control("matter provisioned no"), "ok");
    // The same call succeeded above, so the changed status can only come from the node having lost
    // its provisioning.
    EXPECT_EQ(matter_enable_commissioning(world.matter(), &info), MatterStatusUnprovisioned);
    EXPECT_NE(log.text().find("Failed to get pairing info"), std::string::npos);
}

// Drives the switch first from the device and then from a controller, and checks after each step
// that the service's state agrees with the node.
TEST(MatterServiceTest, SwitchFollowsBothWays) {
    MatterWorld world;
    LogCapture log;
    ASSERT_TRUE(world.wait_backend());
    EXPECT_EQ(world.switch_state(), MatterSwitchStateUnknown);
    EXPECT_EQ(world.control("matter on"), "error not commissioned");

    // From the device: the node reports the change back.
    ASSERT_EQ(matter_set_switch_state(world.matter(), MatterSwitchStateOn), MatterStatusOk);
    // The set call returning MatterStatusOk does not mean the state has changed yet. The published
    // state follows the node's report, hence the wait.
    ASSERT_TRUE(wait_for([&] { return world.switch_state() == MatterSwitchStateOn; }));
    EXPECT_NE(world.control("matter status").find("switch=ON"), std::string::npos);
    // The state it already has sends nothing.
    ASSERT_EQ(matter_set_switch_state(world.matter(), MatterSwitchStateOn), MatterStatusOk);
    // The startup mode serves as a marker. It is sent after the repeated On, so once the node
    // shows TOGGLE, a second switch frame would have been counted too. switch_frames=1 therefore
    // proves that the repeat sent nothing.
    ASSERT_EQ(matter_set_switch_startup_mode(world.matter(), MatterSwitchStartupModeToggle), MatterStatusOk);
    ASSERT_TRUE(wait_for([&] { return world.control("matter status").find("startup=TOGGLE") != std::string::npos; }));
    EXPECT_NE(world.control("matter status").find("switch_frames=1 "), std::string::npos);

    // From a controller.
    MatterCommissioningInfo info{};
    ASSERT_EQ(matter_enable_commissioning(world.matter(), &info), MatterStatusOk);
    // The controller's commands need a fabric: without one the node answered "error not
    // commissioned" above.
    ASSERT_EQ(world.control("matter commission"), "ok");
    // Off comes first because the switch is already on. Each of the two commands then makes a real
    // change that the wait can see.
    ASSERT_EQ(world.control("matter off"), "ok");
    ASSERT_TRUE(wait_for([&] { return world.switch_state() == MatterSwitchStateOff; }));
    ASSERT_EQ(world.control("matter on"), "ok");
    ASSERT_TRUE(wait_for([&] { return world.switch_state() == MatterSwitchStateOn; }));
    EXPECT_NE(log.text().find("Switch state: OFF"), std::string::npos);
    EXPECT_NE(log.text().find("Switch state: ON"), std::string::npos);
}

// Checks the order of a reset that reboots by itself: the event announcing it, the node's reset,
// and only then the reboot, late enough for listeners to react.
TEST(MatterServiceTest, FactoryResetWithRebootAnnouncesItAndReboots) {
    MatterWorld world;
    ASSERT_TRUE(world.wait_backend());
    EventLog events(world.matter());
    ASSERT_EQ(matter_factory_reset(world.matter(), MatterRebootAutomatically), MatterStatusOk);
    ASSERT_TRUE(wait_for([&] {
        for(const MatterEvent& event : events.copy())
            if(event.type == MatterEventTypeWillReboot) return true;
        return false;
    }));
    // Read after polling has seen the event, so the gap measured below can be shorter than the
    // real one but not longer. A pass at 2400 ticks thus means at least that much time.
    uint32_t announced = rova_get_tick();
    EXPECT_TRUE(wait_for([&] { return world.control("matter status").find("resets=1") != std::string::npos; }));
    // The limit is given explicitly because the reboot is expected no sooner than 2400 ticks after
    // the announcement.
    ASSERT_TRUE(wait_for([&] { return world.power().reboots() == 1; }, 5000));
    EXPECT_GE(rova_get_tick() - announced, 2400u);
}

// One case of the declaration search: the files on the card, the selection, and what the service
// must make of them. In wanted and actual, MatterCertificationTypeMax means that there is no such
// type.
struct CertificationRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> declarations;
    // Without a value no selection file is written at all. That differs from an empty string,
    // which would write an empty file.
    std::optional<std::string> selection;
    MatterCertificationType wanted;
    MatterCertificationType actual;
    const char* log_line;
    const char* never = nullptr; // a line that must not be logged
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages instead of a
// dump of the struct's bytes.
void PrintTo(const CertificationRow& row, std::ostream* out) {
    *out << row.name;
}

class MatterCertificationTest : public testing::TestWithParam<CertificationRow> {};

TEST_P(MatterCertificationTest, PicksTheDeclaration) {
    const CertificationRow& row = GetParam();
    // Started before the world, since the MatterWorld constructor starts the service thread, which
    // may log its choice before the constructor returns.
    LogCapture log;
    WorldOptions options;
    options.declarations = row.declarations;
    options.selection = row.selection;
    MatterWorld world(options);
    MatterCertificationConfig config{};
    matter_get_certification_config(world.matter(), &config);
    EXPECT_EQ(config.wanted, row.wanted);
    EXPECT_EQ(config.actual, row.actual);
    EXPECT_TRUE(wait_for([&] { return log.text().find(row.log_line) != std::string::npos; })) << log.text();
    // Looked at only after the expected line has appeared. Checked earlier, the absence of a line
    // would prove nothing, as the search might not have run yet.
    if(row.never != nullptr) {
        EXPECT_EQ(log.text().find(row.never), std::string::npos) << log.text();
    }
    // No usable declaration was found, so the backend must stay down and both ways to
    // commissioning must be closed. In the other rows the backend must come up.
    if(row.actual == MatterCertificationTypeMax) {
        EXPECT_TRUE(wait_for([&] { return log.text().find("Backend set-up failed: 4") != std::string::npos; }));
        EXPECT_NE(world.control("matter status").find("backend=down"), std::string::npos);
        // A node without a declaration opens no commissioning window.
        MatterCommissioningInfo info{};
        EXPECT_NE(matter_enable_commissioning(world.matter(), &info), MatterStatusOk);
        EXPECT_EQ(world.control("matter commission"), "error commissioning window closed");
    } else {
        EXPECT_TRUE(world.wait_backend());
    }
}

// Not a real declaration. The rows that use it still expect a choice and a running backend, so
// what counts here is that the file exists, is not empty and stays within 512 bytes.
const std::string Der(100, 'D');
// The rows mark the edges of the search. With "dev" selected, a certification file is accepted as
// the next best, but a lone production file is not. Without a valid selection, whichever
// declaration is there gets used, be it production or dev. "dev\n" counts as no valid selection,
// and 513 bytes is one more than the limit allows.
INSTANTIATE_TEST_SUITE_P(Files, MatterCertificationTest,
                         testing::Values(CertificationRow{"NoneAtAll",
                                                          {},
                                                          std::nullopt,
                                                          MatterCertificationTypeMax,
                                                          MatterCertificationTypeMax,
                                                          "No certification data available"},
                                         CertificationRow{"NoSelection",
                                                          {{"production", Der}},
                                                          std::nullopt,
                                                          MatterCertificationTypeMax,
                                                          MatterCertificationTypeProduction,
                                                          "Certification type not configured or invalid"},
                                         CertificationRow{"DevWithOnlyProduction",
                                                          {{"production", Der}},
                                                          "dev",
                                                          MatterCertificationTypeDevelopment,
                                                          MatterCertificationTypeMax,
                                                          "No certification data available"},
                                         CertificationRow{"DevGoesUpward",
                                                          {{"certification", Der}},
                                                          "dev",
                                                          MatterCertificationTypeDevelopment,
                                                          MatterCertificationTypeProvisional,
                                                          "Config loaded"},
                                         CertificationRow{"ExactNameOnly",
                                                          {{"production", Der}},
                                                          "dev\n",
                                                          MatterCertificationTypeMax,
                                                          MatterCertificationTypeProduction,
                                                          "Certification type not configured or invalid"},
                                         // A fresh device: the search passes the missing ones by without an error
                                         CertificationRow{"NoSelectionOnlyDev",
                                                          {{"dev", Der}},
                                                          std::nullopt,
                                                          MatterCertificationTypeMax,
                                                          MatterCertificationTypeDevelopment,
                                                          "Config loaded",
                                                          "Failed to read"},
                                         CertificationRow{"EmptyDeclaration",
                                                          {{"production", ""}},
                                                          "production",
                                                          MatterCertificationTypeProduction,
                                                          MatterCertificationTypeMax,
                                                          "Failed to read certification data file"},
                                         CertificationRow{"OversizedDeclaration",
                                                          {{"production", std::string(513, 'D')}},
                                                          "production",
                                                          MatterCertificationTypeProduction,
                                                          MatterCertificationTypeMax,
                                                          "larger than 512 bytes"}),
                         [](const testing::TestParamInfo<CertificationRow>& info) {
                             // The name becomes the last part of the test's name, for example
                             // Files/MatterCertificationTest.PicksTheDeclaration/DevGoesUpward.
                             // GoogleTest therefore needs it to be unique and made of letters and
                             // digits.
                             return std::string(info.param.name);
                         });

// The file must hold the bare name without a line end, because the reader takes exact names only,
// as the ExactNameOnly row shows.
TEST(MatterServiceTest, SettingTheSelectionWritesItsName) {
    MatterWorld world;
    ASSERT_EQ(matter_set_certification_config(world.matter(), MatterCertificationTypeDevelopment), MatterStatusOk);
    EXPECT_EQ(storage_test::read_file(world.storage().storage(), "/ext/apps_data/matter/cd_selection.txt"), "dev");
}

// Builds a raw frame with the type in byte 0, the value in byte 2 and zeros elsewhere. The size
// checks allow truncated frames: with size 1 only the type is stored and the value is left out.
std::vector<uint8_t> frame(uint8_t type, uint8_t value, size_t size = MATTER_INTERCOM_FRAME_SIZE) {
    std::vector<uint8_t> bytes(size, 0);
    if(size > 0) bytes[0] = type;
    if(size > 2) bytes[2] = value;
    return bytes;
}

// Sends malformed frames straight from the peer, past the simulated node, which has no command
// here to produce them. Each must cost one warning and nothing else.
TEST(MatterServiceTest, HostileFramesAreDroppedAndTheServiceGoesOn) {
    MatterWorld world;
    ASSERT_TRUE(world.wait_backend());
    EventLog events(world.matter());
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* warning;
    };
    const Row rows[] = {
        {"short", frame(MatterIntercomFrameTypeSwitchState, 2, 537), "Dropped a frame of 537 bytes"},
        {"one byte", frame(MatterIntercomFrameTypeSwitchState, 2, 1), "Dropped a frame of 1 bytes"},
        {"type past the table", frame(9, 0), "Dropped a frame of type 9"},
        {"type 255", frame(255, 0), "Dropped a frame of type 255"},
        {"switch state past the table", frame(MatterIntercomFrameTypeSwitchState, 3), "Dropped a switch state 3"},
        {"commissioning status past the table", frame(MatterIntercomFrameTypeCommissionStatus, 4),
         "Dropped a commissioning status 4"},
    };
    for(const Row& row : rows) {
        // A new capture for each row, so that a warning has to come from this row's frame and not
        // from an earlier one.
        LogCapture log;
        ASSERT_TRUE(world.peer().send(IntercomChannelIdMatter, row.bytes)) << row.name;
        EXPECT_TRUE(wait_for([&] { return log.text().find(row.warning) != std::string::npos; }, 3000)) << row.name;
    }
    // Checked after the last warning, when the service has dealt with all the rows. Had one frame
    // got through, the state, the event count or the last status would have moved from its
    // starting value.
    EXPECT_EQ(world.switch_state(), MatterSwitchStateUnknown);
    EXPECT_EQ(events.count(), 0u);
    MatterCommissionedFabrics fabrics{};
    EXPECT_EQ(matter_get_commissioned_fabrics(world.matter(), &fabrics), MatterStatusOk);
    EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusNeverStarted);
}

// Takes frames and answers none, which makes a request look sent while its reply never arrives.
void swallow(Coprocessor&, std::span<const uint8_t>, void*) {}

TEST(MatterServiceTest, LostPairingCodesTimeOutAndFreeTheService) {
    WorldOptions options;
    // Shortens the service's wait for an answer from the default 2000, so that the timeout comes
    // well inside the limit of 3000 used below.
    options.response_timeout_ms = 300;
    MatterWorld world(options);
    ASSERT_TRUE(world.wait_backend());
    // Installed only once the backend is up, because from here on it swallows what the service
    // sends on this channel, which would include set-up traffic.
    world.peer().set_handler(IntercomChannelIdMatter, swallow, nullptr);
    MatterCommissioningInfo info{};
    // Bounds the call from outside, so that a service that never gives up fails the test instead
    // of hanging it.
    returns_within(3000, "a commissioning request without an answer",
                   [&] { EXPECT_EQ(matter_enable_commissioning(world.matter(), &info), MatterStatusTimeout); });
    // Without the handler, requests are answered again. The second call succeeding shows that the
    // timed-out request left nothing pending that blocks the next one.
    world.peer().set_handler(IntercomChannelIdMatter, nullptr, nullptr);
    EXPECT_EQ(matter_enable_commissioning(world.matter(), &info), MatterStatusOk);
}

} // namespace
