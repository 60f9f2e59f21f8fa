// The system commands against the simulated peripheral: enable, disable and
// forget from every status, the saved setting, and the answers that fail a
// call instead of hanging it. Each case boots the link once, so each runs
// in a process of its own (as ctest runs them).
#include "ble_test_support.h"

namespace {

using ble_test::BleWorld;
using ble_test::WorldOptions;

// Checks what enable, disable and forget return and which status they leave, first as a table over
// six starting statuses, then in single tests for the saved setting, the status pubsub and a
// co-processor that stays silent. reach() brings a BleWorld to a starting status through the API,
// through control lines that play the phone, or through a corrupted frame. The silent cases put
// swallow in place of the peer's handler on the Ble channel, so a command leaves but no answer
// comes back.
constexpr const char* SettingsPath = "/ext/apps_data/ble/settings.json";

std::string saved_settings(BleWorld& world) {
    std::string text = storage_test::read_file(world.storage().storage(), SettingsPath), compact;
    // Dropping the whitespace lets the tests search for fixed text such as
    // "values":{"enabled":true} however the file is laid out. The cast is needed because isspace
    // is undefined for a negative char.
    for(char c : text)
        if(!isspace(static_cast<unsigned char>(c))) compact += c;
    return compact;
}

// Drives an initialised service to `status` through the API and the phone.
void reach(BleWorld& world, BleServiceStatus status) {
    if(status == BleServiceStatusReset) return;
    if(status == BleServiceStatusError) {
        // A corrupt frame ends the link; the service deinitialises.
        ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
        ASSERT_EQ(world.control("fault CorruptCrc"), "ok");
        world.peer().send(IntercomChannelIdDebug, std::vector<uint8_t>{1});
        ASSERT_TRUE(world.wait_status(BleServiceStatusError));
        return;
    }
    if(world.status() == BleServiceStatusReset || world.status() == BleServiceStatusInitialization) {
        ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    }
    // From any later status, stopping first gives one common starting point, Ready, so the steps
    // below need not care where the service was.
    if(world.status() != BleServiceStatusReady) {
        ASSERT_TRUE(ble_stop(world.ble()));
    }
    if(status == BleServiceStatusReady) return;
    ASSERT_TRUE(ble_start(world.ble()));
    if(status == BleServiceStatusAdvertising) {
        // A phone paired before makes the radio come up connectable.
        if(world.status() == BleServiceStatusConnectable) {
            ASSERT_TRUE(ble_forget(world.ble()));
        }
        ASSERT_TRUE(world.wait_status(BleServiceStatusAdvertising));
        return;
    }
    // Connectable is also reached through a connection, because it is the status left once a
    // paired phone has gone.
    ASSERT_EQ(world.control("ble connect"), "ok");
    ASSERT_TRUE(world.wait_status(BleServiceStatusConnected));
    if(status == BleServiceStatusConnected) return;
    ASSERT_EQ(world.control("ble disconnect"), "ok");
    ASSERT_TRUE(world.wait_status(BleServiceStatusConnectable));
}

// The three actions are independent: each one is expected to start from `from`, not from where the
// one before it ended. In the Connectable row, forget gives Advertising, start keeps Connectable
// and stop gives Ready.
struct StatusRow {
    const char* name;
    BleServiceStatus from;
    bool start;
    BleServiceStatus after_start;
    bool stop;
    BleServiceStatus after_stop;
    bool forget;
    BleServiceStatus after_forget;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const StatusRow& row, std::ostream* out) {
    *out << row.name;
}

// Reset: the peer never announces the channel, so no command can leave.
constexpr StatusRow status_rows[] = {
    {"Reset", BleServiceStatusReset, false, BleServiceStatusReset, false, BleServiceStatusReset, false,
     BleServiceStatusReset},
    {"Ready", BleServiceStatusReady, true, BleServiceStatusAdvertising, true, BleServiceStatusReady, false,
     BleServiceStatusReady},
    {"Advertising", BleServiceStatusAdvertising, true, BleServiceStatusAdvertising, true, BleServiceStatusReady, false,
     BleServiceStatusAdvertising},
    {"Connectable", BleServiceStatusConnectable, true, BleServiceStatusConnectable, true, BleServiceStatusReady, true,
     BleServiceStatusAdvertising},
    {"Connected", BleServiceStatusConnected, true, BleServiceStatusConnected, true, BleServiceStatusReady, true,
     BleServiceStatusAdvertising},
    {"Error", BleServiceStatusError, false, BleServiceStatusError, false, BleServiceStatusError, false,
     BleServiceStatusError},
};

class BleStatusTableTest : public testing::TestWithParam<StatusRow> {};

TEST_P(BleStatusTableTest, EnableDisableForget) {
    const StatusRow& row = GetParam();
    WorldOptions options;
    // Only the Reset row leaves the channel unserved; with it served, the service would initialise
    // and move on from Reset.
    options.serve_ble = row.from != BleServiceStatusReset;
    options.command_timeout_ms = BLE_COMMAND_TIMEOUT_MS;
    BleWorld world(options);
    LogCapture log;

    reach(world, row.from);
    EXPECT_EQ(ble_forget(world.ble()), row.forget);
    // This one waits, while the checks after start and stop read the status at once: those calls
    // must return with the status already changed.
    EXPECT_TRUE(world.wait_status(row.after_forget)) << int(world.status());

    // The Connected row is in Advertising after the forget, so reach() stops, starts and connects
    // again. The Error row has not moved and skips this, which it must, as reach() would wait for
    // a Ready that no longer comes.
    if(world.status() != row.from) reach(world, row.from);
    EXPECT_EQ(ble_start(world.ble()), row.start);
    EXPECT_EQ(world.status(), row.after_start);

    if(world.status() != row.from) reach(world, row.from);
    EXPECT_EQ(ble_stop(world.ble()), row.stop);
    EXPECT_EQ(world.status(), row.after_stop);
    if(row.from == BleServiceStatusError) {
        BleState state{};
        EXPECT_FALSE(ble_get_state(world.ble(), &state));
        EXPECT_NE(log.text().find("No enable, error occurred"), std::string::npos);
    }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Statuses, BleStatusTableTest, testing::ValuesIn(status_rows),
                         [](const testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

TEST(BleCommandsTest, SavedEnabledStartsAdvertisingAndEnableIsSaved) {
    WorldOptions options;
    options.settings_json = R"({"version":1,"values":{"enabled":true}})";
    BleWorld world(options);
    ASSERT_TRUE(world.wait_status(BleServiceStatusAdvertising));
    EXPECT_NE(world.control("ble status").find("status=Advertising"), std::string::npos);

    ASSERT_TRUE(ble_stop(world.ble()));
    // Read without a wait, so the file must be written before ble_stop returns.
    EXPECT_NE(saved_settings(world).find(R"("values":{"enabled":false})"), std::string::npos);
    ASSERT_TRUE(ble_start(world.ble()));
    EXPECT_NE(saved_settings(world).find(R"("values":{"enabled":true})"), std::string::npos);
}

TEST(BleCommandsTest, StatusPushesReachThePubsubAndGetState) {
    BleWorld world;
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    struct Seen {
        std::mutex mutex;
        std::vector<BleState> states;
    } seen;
    // Subscribed only after Ready, which keeps the start-up statuses out of the count checked
    // below. The callback runs on "BleSrv" while the test thread reads the list, hence the mutex.
    rova_pubsub_subscribe(
        ble_get_pubsub(world.ble()),
        [](const void* message, void* context) {
            auto* s = static_cast<Seen*>(context);
            std::lock_guard lock(s->mutex);
            s->states.push_back(*static_cast<const BleState*>(message));
        },
        &seen);
    ASSERT_TRUE(ble_start(world.ble()));
    ASSERT_EQ(world.control("ble connect 11:22:33:44:55:66"), "ok");
    ASSERT_TRUE(world.wait_status(BleServiceStatusConnected));
    BleState state{};
    ASSERT_TRUE(ble_get_state(world.ble(), &state));
    EXPECT_EQ(state.status, BleServiceStatusConnected);
    EXPECT_STREQ(state.remote_device_address, "11:22:33:44:55:66");

    std::lock_guard lock(seen.mutex);
    // One message for the start and one for the connection; the ble_get_state call above must add
    // none.
    ASSERT_EQ(seen.states.size(), 2u);
    EXPECT_EQ(seen.states[0].status, BleServiceStatusAdvertising);
    EXPECT_STREQ(seen.states[0].remote_device_address, "");
    EXPECT_EQ(seen.states[1].status, BleServiceStatusConnected);
    EXPECT_STREQ(seen.states[1].remote_device_address, "11:22:33:44:55:66");
}

void swallow(Coprocessor&, std::span<const uint8_t>, void*) {}

TEST(BleCommandsTest, LostAnswerFailsTheCallAndTheNextOneWorks) {
    WorldOptions options;
    // Far below the 3000 ms allowed to the call, so a slow machine does not fail the test.
    options.command_timeout_ms = 300;
    BleWorld world(options);
    LogCapture log;
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    // Replaced only after Ready, because initialisation itself needs the peer's answers.
    world.peer().set_handler(IntercomChannelIdBle, swallow, nullptr);
    returns_within(3000, "an unanswered enable", [&] { EXPECT_FALSE(ble_start(world.ble())); });
    EXPECT_NE(log.text().find("Command 3 not answered in time"), std::string::npos);
    EXPECT_EQ(world.status(), BleServiceStatusReady);

    // A null handler gives the channel back to the simulated peripheral, as the successful start
    // below shows.
    world.peer().set_handler(IntercomChannelIdBle, nullptr, nullptr);
    EXPECT_TRUE(ble_start(world.ble()));
    EXPECT_EQ(world.status(), BleServiceStatusAdvertising);
}

TEST(BleCommandsTest, LinkErrorAnswersTheWaitingCallAndIsFinal) {
    WorldOptions options;
    // Longer than the 3000 ms the caller gets to finish below, so a call that ends in time was
    // ended by the link error and not by its timeout.
    options.command_timeout_ms = 5000;
    BleWorld world(options);
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    world.peer().set_handler(IntercomChannelIdBle, swallow, nullptr);
    Worker caller([&] { EXPECT_FALSE(ble_start(world.ble())); });
    // The command must already be waiting when the link breaks; otherwise the start could meet the
    // Error status and fail without ever having waited.
    ASSERT_TRUE(caller.wait_blocked());
    ASSERT_EQ(world.control("fault CorruptCrc"), "ok");
    world.peer().send(IntercomChannelIdDebug, std::vector<uint8_t>{1});
    ASSERT_TRUE(wait_for([&] { return caller.finished(); }, 3000));
    EXPECT_TRUE(world.wait_status(BleServiceStatusError));
    EXPECT_FALSE(ble_start(world.ble()));
}

} // namespace
