// The GATT mirror against the simulated peripheral: the device's values
// reach the phone's side, the phone's writes reach their callbacks, and a
// characteristic waits for its acknowledgement but never for ever.
#include "ble_test_support.h"

#include "rova_hal/rova_hal_info.h"

#include <cstring>

namespace {

using ble_test::BleWorld;

std::string hex(const std::string& bytes) {
    std::string out;
    // Two hex digits and the terminating zero.
    char piece[3];
    for(unsigned char byte : bytes) {
        snprintf(piece, sizeof(piece), "%02x", byte);
        out += piece;
    }
    return out;
}

// Walks through the device information and keeps the value whose key matches. The lambda captures
// nothing so that it can be passed as a plain function pointer, and reaches the search through
// `context`. A key that is not found gives an empty string.
std::string fact(const char* wanted) {
    struct Search {
        const char* key;
        std::string value;
    } search{wanted, {}};
    rova_hal_info_get(
        [](const char* key, const char* value, bool, void* context) {
            auto* s = static_cast<Search*>(context);
            if(strcmp(key, s->key) == 0) s->value = value;
        },
        '_', &search);
    return search.value;
}

TEST(BleGattMirrorTest, DeviceValuesReachThePhoneAndFollowPower) {
    BleWorld world;
    world.power().set(57, false);
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));

    // The name fills 21 bytes: the text, then zeros.
    EXPECT_EQ(world.read("device-name"), "ok " + hex("Ovrelta") + std::string(2 * (21 - 7), '0'));
    EXPECT_EQ(world.read("appearance"), "ok c000");
    EXPECT_EQ(world.read("serial-number"), "ok " + hex(fact("u5_hardware_uid")));
    EXPECT_EQ(world.read("hardware-revision"), "ok " + hex(fact("u5_firmware_target")));
    EXPECT_EQ(world.read("software-revision"), "ok " + hex(fact("u5_firmware_commit")));
    // Guards the comparison above: a missing fact would be empty and could match an empty
    // characteristic.
    EXPECT_FALSE(fact("u5_firmware_commit").empty());
    // 57 %; present, discharging, level good, constant-current type.
    EXPECT_EQ(world.read("battery-level"), "ok 39");
    EXPECT_EQ(world.read("battery-status"), "ok 00c104");

    // Plugged in: wired source and charging bits.
    world.power().set(58, true);
    // Published after the new values are set, so that a service reading them on this event finds
    // both the level and the charging flag.
    world.power().publish(PowerEventChargingStateUpdate);
    // The last two bytes are one number, low byte first: 0x04c1 has become 0x04a3. Bit 1 is now
    // set, and bits 5 and 6 together went from 2 to 1.
    EXPECT_TRUE(wait_for([&] { return world.read("battery-status") == "ok 00a304"; }));
    // Read without a wait: once the new status is visible, the level (58 is 0x3a) must have
    // arrived too.
    EXPECT_EQ(world.read("battery-level"), "ok 3a");
    EXPECT_EQ(world.control("ble status").rfind("ok status=Ready", 0), 0u);
}

TEST(BleGattMirrorTest, DeviceNameFollowsTheDeviceNameService) {
    BleWorld world;
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    // A name of the full 20 characters fills 20 bytes and one zero.
    RovaString* name = rova_string_alloc_set_str("Desk by the window 2");
    ASSERT_EQ(device_name_set(world.device_name(), name), DeviceNameErrorNone);
    rova_string_free(name);
    EXPECT_TRUE(wait_for([&] { return world.read("device-name") == "ok " + hex("Desk by the window 2") + "00"; }))
        << world.read("device-name");
}

struct Received {
    std::mutex mutex;
    std::vector<std::string> writes;
    // Takes the lock itself, so it must not be called with `mutex` held.
    size_t count() {
        std::lock_guard lock(mutex);
        return writes.size();
    }
};

void keep_write(size_t size, const uint8_t* data, void* context) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard lock(received->mutex);
    // Copies by size, because the data may hold zeros (the counter's value is four of them) and
    // need not outlive the callback.
    received->writes.emplace_back(reinterpret_cast<const char*>(data), size);
}

TEST(BleGattMirrorTest, PhoneWritesReachTheRxCallbacksInOrder) {
    BleWorld world;
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    Received nordic, counter;
    ble_uart_set_rx_callback(world.ble(), BleUartChannelNordic, keep_write, &nordic);
    ble_uart_set_session_callback(world.ble(), keep_write, &counter);
    // Refused before it reaches the service, so it must not add to the counts awaited below.
    EXPECT_EQ(world.control("ble write uart-rx 00"), "error no phone connected");
    ASSERT_TRUE(ble_start(world.ble()));
    ASSERT_EQ(world.control("ble connect"), "ok");

    // Back to back: the second waits on the phone's side for the first's
    // acknowledgement, and both arrive whole.
    ASSERT_EQ(world.control("ble write uart-rx " + hex("GET /api/version")), "ok");
    ASSERT_EQ(world.control("ble write uart-rx " + hex(" HTTP/1.1\r\n")), "ok");
    ASSERT_EQ(world.control("ble write uart-cnt 00000000"), "ok");
    ASSERT_TRUE(wait_for([&] { return nordic.count() == 2 && counter.count() == 1; }));
    // Only the 16 and 11 bytes of the texts sent are compared; whatever may follow them in the
    // value is left open.
    EXPECT_EQ(nordic.writes[0].substr(0, 16), "GET /api/version");
    EXPECT_EQ(nordic.writes[1].substr(0, 11), " HTTP/1.1\r\n");
    EXPECT_EQ(counter.writes[0], std::string(4, '\0'));
    EXPECT_EQ(world.control("ble write uart-rx 0g"), "error the value must be an even number of hex digits");
    EXPECT_EQ(world.control("ble write uart-nope 00"), "error unknown characteristic \"uart-nope\"");
}

void count_done(void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST(BleGattMirrorTest, TxWaitsForItsAcknowledgementButNotForEver) {
    BleWorld world;
    LogCapture log;
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    std::atomic<int> done{0};
    ble_uart_set_tx_done_callback(world.ble(), BleUartChannelHM10, count_done, &done);
    ASSERT_EQ(world.control("ble subscribe hm10-tx"), "ok");

    // One byte over the limit and exactly at it.
    const std::vector<uint8_t> too_long(238, 0x11), full(237, 0x22);
    EXPECT_FALSE(ble_uart_tx_data(world.ble(), BleUartChannelHM10, too_long.data(), too_long.size()));
    EXPECT_NE(log.text().find("HM10 Tx - Unable to set data, wrong size!"), std::string::npos);
    ASSERT_TRUE(ble_uart_tx_data(world.ble(), BleUartChannelHM10, full.data(), full.size()));
    // Waiting here leaves the characteristic idle, so the next write cannot fail because of this
    // one.
    ASSERT_TRUE(wait_for([&] { return done.load() == 1; }));
    std::string filled;
    for(int i = 0; i < 237; i++)
        filled += "22";
    // The 1 counts notifications: the value that was too long never reached the phone.
    EXPECT_EQ(world.control("ble notifications hm10-tx"), "ok 1 " + filled);

    // The acknowledgement is lost: the next write waits 250 ms and fails...
    ASSERT_EQ(world.control("ble acks off"), "ok");
    const uint8_t one[] = {1}, two[] = {2};
    ASSERT_TRUE(ble_uart_tx_data(world.ble(), BleUartChannelHM10, one, sizeof(one)));
    // The value arrives although its acknowledgement does not, so the failure below comes from the
    // missing answer and not from a lost write.
    ASSERT_TRUE(wait_for([&] { return world.read("hm10-tx") == "ok 01"; }));
    EXPECT_FALSE(ble_uart_tx_data(world.ble(), BleUartChannelHM10, two, sizeof(two)));
    EXPECT_NE(log.text().find("HM10 Tx - Lock failed!"), std::string::npos);
    // ...but the characteristic is given back once the wait is clearly lost.
    ASSERT_EQ(world.control("ble acks on"), "ok");
    // Retried because a single attempt gives up after 250 ms, which may be before the
    // characteristic is given back.
    EXPECT_TRUE(wait_for([&] { return ble_uart_tx_data(world.ble(), BleUartChannelHM10, two, sizeof(two)); }, 5000));
    EXPECT_NE(log.text().find("HM10 Tx - acknowledgement lost"), std::string::npos);
    // The two are `full` and `two`; the acknowledgement of `one` was dropped.
    EXPECT_TRUE(wait_for([&] { return done.load() == 2; }));
    EXPECT_TRUE(wait_for([&] { return world.read("hm10-tx").substr(0, 5) == "ok 02"; }));
}

} // namespace
