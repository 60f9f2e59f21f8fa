// Frames from the co-processor that break the channel's records: each is
// dropped with a warning, nothing stored changes, and the service goes on
// answering.
#include "ble_test_support.h"

#include <cstring>

namespace {

using ble_test::BleWorld;

// Sends records to the Ble channel as the co-processor would and expects a warning for each, with
// the status still Connected. This function puts a header before the payload and entries() builds
// the payload of a Service frame. A claimed_size of 0 or more replaces the true data size in the
// header, and the default -1 keeps the true one. The rows share one running service, so lasting
// damage from one can show in the rows after it or in the final checks.
std::vector<uint8_t> frame(uint8_t result, uint8_t command, uint16_t service, uint8_t source, uint8_t type,
                           std::vector<uint8_t> data, int64_t claimed_size = -1) {
    BleIntercomFrameHeader header{};
    header.result = result;
    header.command = command;
    header.service_index = service;
    header.source = source;
    header.frame_type = type;
    header.data_size = claimed_size < 0 ? uint32_t(data.size()) : uint32_t(claimed_size);
    std::vector<uint8_t> out(sizeof(header) + data.size());
    memcpy(out.data(), &header, sizeof(header));
    // The data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
    if(!data.empty()) memcpy(out.data() + sizeof(header), data.data(), data.size());
    return out;
}

// One Service payload entry: index, size, type, sequence number, value.
std::vector<uint8_t> entries(uint32_t count, uint16_t index, uint16_t size, uint8_t type, size_t value_bytes) {
    // Four bytes of count, nine of entry, then the value as zeros. Neither `count` nor `size` is
    // held to what follows, so entries(1, 0, 200, Req, 3) is 16 bytes long but claims a value of
    // 200.
    std::vector<uint8_t> out(4 + 9 + value_bytes, 0);
    memcpy(out.data(), &count, 4);
    BleCharacteristicData entry{index, size, type, 0};
    memcpy(out.data() + 4, &entry, sizeof(entry));
    return out;
}

// `warning` is searched for as a part of the log, so a row may give only the end of a message.
struct Hostile {
    const char* name;
    std::vector<uint8_t> record;
    const char* warning;
};

constexpr uint8_t Sys = BleIntercomFrameSourceSystem;
constexpr uint8_t Svc = BleIntercomFrameSourceService;
constexpr uint8_t Req = BleIntercomFrameTypeRequest;
constexpr uint8_t Rsp = BleIntercomFrameTypeResponse;

TEST(BleHostileFramesTest, EachIsDroppedWithAWarning) {
    BleWorld world;
    ASSERT_TRUE(world.wait_status(BleServiceStatusReady));
    ASSERT_TRUE(ble_start(world.ble()));
    ASSERT_EQ(world.control("ble connect"), "ok");
    ASSERT_TRUE(world.wait_status(BleServiceStatusConnected));
    const std::string name_before = world.read("device-name");

    // Differs from the Connected status the service is in, so a status frame that wrongly got
    // through would show in the check after each row. It takes 19 bytes: with the 14 of the header
    // that makes the 33 in the "size past the frame" warning, whose header claims 40.
    const BleState connectable{BleServiceStatusConnectable, {}};
    std::vector<uint8_t> state(sizeof(connectable));
    memcpy(state.data(), &connectable, sizeof(connectable));
    const Hostile rows[] = {
        {"shorter than a header", std::vector<uint8_t>(10, 1), "Dropped a frame of 10 bytes: bad size"},
        {"longer than a message", frame(1, BleCommandSetStatus, 0, Sys, Req, std::vector<uint8_t>(1000, 0)),
         "Dropped a frame of 1014 bytes: bad size"},
        {"size past the frame", frame(1, BleCommandSetStatus, 0, Sys, Req, state, 40),
         "Dropped a frame of 33 bytes: bad data size"},
        {"unknown source", frame(1, BleCommandSetStatus, 0, 3, Req, state), "bad source"},
        {"unknown type", frame(1, BleCommandSetStatus, 0, Sys, 0, state), "bad type"},
        {"system command past the table", frame(1, 8, 0, Sys, Req, state), "bad command"},
        {"service command Run", frame(1, BleServiceCommandRun, 0, Svc, Req, entries(0, 0, 0, Req, 0)), "bad command"},
        {"service Init asked by the co-processor",
         frame(1, BleServiceCommandInit, 4, Svc, Req, entries(1, 0, 1, Req, 1)), "bad command"},
        {"service index past the table", frame(1, BleServiceCommandUpdate, 6, Svc, Req, entries(0, 0, 0, Req, 0)),
         "bad service index"},
        {"answer with no handler", frame(1, BleCommandDeinit, 0, Sys, Rsp, {}), "Unknown frame: command 2, type 2"},
        {"status of the wrong size", frame(1, BleCommandSetStatus, 0, Sys, Req, {5, 0}), "Dropped a status of 2 bytes"},
        {"entry value past the frame", frame(1, BleServiceCommandUpdate, 0, Svc, Req, entries(1, 0, 200, Req, 3)),
         "Generic Access - entry past the frame"},
        {"entries past the frame", frame(1, BleServiceCommandUpdate, 0, Svc, Req, entries(5, 0, 0, Req, 0)),
         "Generic Access - entry past the frame"},
        {"characteristic past the table", frame(1, BleServiceCommandUpdate, 0, Svc, Req, entries(1, 7, 0, Req, 0)),
         "Generic Access - no characteristic 7"},
        {"answer for an idle characteristic", frame(1, BleServiceCommandUpdate, 0, Svc, Rsp, entries(1, 0, 0, Rsp, 0)),
         "Device Name - DECODE_ERROR!"},
    };
    for(const Hostile& row : rows) {
        // A new capture for each row, because several rows expect the same text, such as "bad
        // command", and an earlier one's warning must not count for a later row.
        LogCapture log;
        ASSERT_TRUE(world.peer().send(IntercomChannelIdBle, row.record)) << row.name;
        EXPECT_TRUE(wait_for([&] { return log.text().find(row.warning) != std::string::npos; }, 3000)) << row.name;
        EXPECT_EQ(world.status(), BleServiceStatusConnected) << row.name;
    }
    EXPECT_EQ(world.read("device-name"), name_before);
    BleState now{};
    // A full round trip to the co-processor, which shows that commands are still sent and answered
    // after all the rows.
    ASSERT_TRUE(ble_get_state(world.ble(), &now));
    EXPECT_EQ(now.status, BleServiceStatusConnected);
    uint8_t intercom_status = 0;
    rova_state_get(intercom_get_state(world.intercom()), &intercom_status);
    // A bad record inside an intact frame is the BLE service's business alone: unlike a corrupt
    // checksum, it must not put the link into error.
    EXPECT_EQ(intercom_status, IntercomStatusOk);
}

} // namespace
