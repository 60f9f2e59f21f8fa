// The link against the simulated co-processor: start-up, channels, frame
// splitting, and each error state with its log. Every case boots the link
// once, so each needs a process of its own.
#include "intercom/intercom.h"

#include "control_socket/control_socket.h"
#include "intercom/testing/control_client.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "peripherals/host_serial.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Upper limit in milliseconds for steps that should succeed. It is long so that a slow machine
// does not fail a case; a step that succeeds sooner does not use it up.
constexpr uint32_t Generous = 10000;

// Collects records on whichever thread delivers them while the test thread polls the count, hence
// the lock around every access to the list.
struct Records {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> items;

    void add(std::span<const uint8_t> record) {
        std::lock_guard lock(mutex);
        // The bytes must be copied here: on the receiving side the span points into the link's one
        // receive buffer, which the next frame reuses.
        items.emplace_back(record.begin(), record.end());
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return items.size();
    }
    // Hands out a snapshot, so the caller can walk the records without holding the lock while more
    // arrive.
    std::vector<std::vector<uint8_t>> copy() {
        std::lock_guard lock(mutex);
        return items;
    }
};

void peer_keeps(Coprocessor&, std::span<const uint8_t> record, void* context) {
    static_cast<Records*>(context)->add(record);
}

void mcu_keeps(const uint8_t* data, size_t size, void* context) {
    static_cast<Records*>(context)->add({data, size});
}

// The i / 256 term keeps the bytes from repeating every 256: byte 0 is 0 but byte 256 is 1.
// Swapped or repeated frames therefore show up in a comparison; the second frame of a long record
// starts at index 1019 with 104, not 0.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++)
        bytes[i] = uint8_t(i * 31 + i / 256);
    return bytes;
}

class IntercomLinkTest : public testing::Test {
  protected:
    void SetUp() override {
        static int cases = 0;
        // The counter is static and so survives from one fixture object to the next. In a shared
        // process the first case runs and later ones are skipped before they touch the board.
        if(cases++ > 0) GTEST_SKIP() << "the link boots once a process; run each case alone (ctest does)";
        serial_board_once();
    }

    // Boots the link with the peer as configured and waits for the record.
    void start() {
        // Taken before the thread starts, so a time measured from it includes the whole start-up.
        start_tick_ = rova_get_tick();
        RovaThread* thread = rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        rova_thread_start(thread);
        intercom_ = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    }

    // Reads the current state byte afresh on each call, which is what lets wait_state() poll it.
    IntercomStatus state() {
        uint8_t value = 0;
        rova_state_get(intercom_get_state(intercom_), &value);
        return IntercomStatus(value);
    }

    bool wait_state(IntercomStatus wanted) {
        return wait_for([&] { return state() == wanted; }, Generous);
    }

    // The simulated peer is in place once the fixture is built, before start(). A case can
    // therefore set handlers, served channels or faults that must already hold during the
    // handshake.
    Coprocessor& peer_ = Coprocessor::install();
    Intercom* intercom_ = nullptr;
    uint32_t start_tick_ = 0;
    // Also built before start(), so the lines logged during start-up can be searched.
    LogCapture log_;
};

TEST_F(IntercomLinkTest, CarriesRecordsBothWays) {
    Records at_peer, at_mcu;
    peer_.set_handler(IntercomChannelIdDebug, peer_keeps, &at_peer);
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    IntercomChannel* channel = intercom_channel_open(intercom_, IntercomChannelIdDebug, mcu_keeps, &at_mcu);
    // Bit n of the mask stands for channel id n. Waiting for it proves that the announcement made
    // by the open has crossed the link.
    ASSERT_TRUE(wait_for([&] { return peer_.mcu_ready_channels() & (1u << IntercomChannelIdDebug); }));
    EXPECT_TRUE(wait_for([&] { return peer_.heartbeats_received() > 0; }));

    // A long record leaves as whole frames plus the rest.
    std::vector<uint8_t> sent = pattern(2500);
    EXPECT_EQ(intercom_tx(channel, sent.data(), sent.size(), Generous), 2500u);
    // 2500 bytes need three frames. The send returns once the frames are queued, not when the peer
    // has them, so the arrival has to be awaited.
    ASSERT_TRUE(wait_for([&] { return at_peer.count() == 3; }));
    std::vector<uint8_t> joined;
    std::vector<size_t> sizes;
    for(const auto& record : at_peer.copy()) {
        sizes.push_back(record.size());
        joined.insert(joined.end(), record.begin(), record.end());
    }
    // 2500 - 2 * 1019 = 462 is left for the last frame. Each frame reaches the handler as a record
    // of its own; the link does not join them again.
    EXPECT_EQ(sizes, (std::vector<size_t>{1019, 1019, 462}));
    EXPECT_EQ(joined, sent);

    // The largest payload arrives whole.
    std::vector<uint8_t> largest = pattern(1019);
    ASSERT_TRUE(peer_.send(IntercomChannelIdDebug, largest));
    std::vector<uint8_t> smallest = {0x42};
    ASSERT_TRUE(peer_.send(IntercomChannelIdDebug, smallest));
    // Both records are awaited together, and comparing them by index then also checks that they
    // arrive in the order sent.
    ASSERT_TRUE(wait_for([&] { return at_mcu.count() == 2; }));
    EXPECT_EQ(at_mcu.copy()[0], largest);
    EXPECT_EQ(at_mcu.copy()[1], smallest);
    EXPECT_EQ(peer_.bad_frames_received(), 0u);
    EXPECT_EQ(state(), IntercomStatusOk);
}

TEST_F(IntercomLinkTest, UnopenedChannelAndRepeatedReadyChangeNothing) {
    Records at_peer, at_mcu;
    peer_.set_handler(IntercomChannelIdCli, peer_keeps, &at_peer);
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));

    // Nobody opened Input: the frame is dropped with a warning.
    const uint8_t key[] = {1, 2, 3};
    // The frame itself is sound, so a missing receiver must cost no more than this record. The
    // state check further down confirms that the link stays up.
    ASSERT_TRUE(peer_.send(IntercomChannelIdInput, key));
    EXPECT_TRUE(wait_for([&] {
        return log_.text().find("Receive callback is NOT set, but other side is sending data") != std::string::npos;
    }));

    IntercomChannel* channel = intercom_channel_open(intercom_, IntercomChannelIdCli, mcu_keeps, &at_mcu);
    // The peer serves this channel and announces it by itself, so this is the repeat. Records must
    // still pass in both directions afterwards.
    ASSERT_TRUE(peer_.announce(IntercomChannelIdCli));
    ASSERT_TRUE(peer_.send(IntercomChannelIdCli, key));
    ASSERT_TRUE(wait_for([&] { return at_mcu.count() == 1; }));
    EXPECT_EQ(state(), IntercomStatusOk);
    EXPECT_EQ(intercom_tx(channel, key, sizeof(key), Generous), sizeof(key));
    EXPECT_TRUE(wait_for([&] { return at_peer.count() == 1; }));
}

TEST_F(IntercomLinkTest, SendBeforeChannelReadyTimesOut) {
    // Clearing the bit keeps the peer from announcing Matter, while the link itself comes up as
    // usual.
    peer_.set_served_channels(CoprocessorAllChannels & ~(1u << IntercomChannelIdMatter));
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    // The open returns although the peer has not announced the channel, because it waits for the
    // link alone. The wait for the peer falls to the send.
    IntercomChannel* channel = intercom_channel_open(intercom_, IntercomChannelIdMatter, nullptr, nullptr);

    const uint8_t data[] = {9, 8, 7};
    uint32_t before = rova_get_tick();
    EXPECT_EQ(intercom_tx(channel, data, sizeof(data), 100), 0u);
    // A send that gave up at once would also return 0, so the elapsed time is checked to show that
    // it really waited.
    EXPECT_GE(rova_get_tick() - before, 100u);

    // The earlier timeout leaves nothing behind: once the peer announces the channel, the same
    // handle sends normally.
    ASSERT_TRUE(peer_.announce(IntercomChannelIdMatter));
    EXPECT_EQ(intercom_tx(channel, data, sizeof(data), Generous), sizeof(data));
}

TEST_F(IntercomLinkTest, AbsentPeerFailsSync) {
    peer_.set_fault(CoprocessorFault::Absent);
    start();
    ASSERT_TRUE(wait_state(IntercomStatusErrorSync));
    // The service must give the peer at least this long to appear before it declares the sync
    // failed.
    EXPECT_GE(rova_get_tick() - start_tick_, 2000u);
    // The lines follow the state.
    EXPECT_TRUE(log_.wait_for_text("No presence signal from the other side"));
    EXPECT_TRUE(log_.wait_for_text("Failed to sync with the other side"));
    EXPECT_TRUE(log_.wait_for_text("Unrecoverable error encountered. Suspending service..."));

    // Opens wait for a link that never comes.
    Worker opener([&] { intercom_channel_open(intercom_, IntercomChannelIdInput, nullptr, nullptr); });
    // Blocking alone could be a short wait, so the opener is looked at again after a further 200
    // ms and must still not have returned.
    EXPECT_TRUE(opener.wait_blocked());
    rova_delay_ms(200);
    EXPECT_FALSE(opener.finished());
}

TEST_F(IntercomLinkTest, WrongHandshakeFailsSync) {
    peer_.set_fault(CoprocessorFault::WrongHandshake);
    start();
    ASSERT_TRUE(wait_state(IntercomStatusErrorSync));
    EXPECT_TRUE(log_.wait_for_text("Handshake failure, possible version mismatch"));
    // Here the peer is present and only its handshake text is wrong. The missing line shows that
    // start-up got past the presence step, which tells this failure from that of an absent peer
    // although both end in the same state.
    EXPECT_EQ(log_.text().find("No presence signal"), std::string::npos);
}

TEST_F(IntercomLinkTest, StalledTransmitTimesOut) {
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    IntercomChannel* channel = intercom_channel_open(intercom_, IntercomChannelIdWifiData, nullptr, nullptr);
    // Stall only once the opening frame has left.
    ASSERT_TRUE(wait_for([&] { return peer_.mcu_ready_channels() & (1u << IntercomChannelIdWifiData); }));
    peer_.set_fault(CoprocessorFault::StalledTransmit);

    // The frame never leaves, and the watchdog fires. A heartbeat stuck
    // meanwhile may fire it first, so what this send took is not looked at.
    const uint8_t data[] = {1};
    // One byte is enough, since the fault holds back a frame of any size.
    intercom_tx(channel, data, sizeof(data), Generous);
    ASSERT_TRUE(wait_state(IntercomStatusErrorTimeout));
    EXPECT_TRUE(wait_for([&] { return log_.text().find("Other side is not responding") != std::string::npos; }));
    // With the link in its error state a send must still return within its own limit and report
    // that nothing was sent.
    EXPECT_EQ(intercom_tx(channel, data, sizeof(data), 100), 0u);
}

// The watchdog rests once it finds the line idle; the first frame after
// that wakes it with a period of its own, so a stall then is still caught,
// and not early.
TEST_F(IntercomLinkTest, StallAfterTheWatchdogRestedTimesOutAFullPeriodLater) {
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    IntercomChannel* channel = intercom_channel_open(intercom_, IntercomChannelIdDebug, nullptr, nullptr);
    ASSERT_TRUE(wait_for([&] { return peer_.mcu_ready_channels() & (1u << IntercomChannelIdDebug); }));
    // 3000 bytes make three frames (1019, 1019 and 962), so the watchdog has had real traffic to
    // watch before the line goes idle.
    std::vector<uint8_t> data = pattern(3000);
    EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), Generous), data.size());
    // Past a period: the watchdog has fired on the idle line.
    rova_delay_ms(1500);
    ASSERT_EQ(state(), IntercomStatusOk);

    peer_.set_fault(CoprocessorFault::StalledTransmit);
    // Read before the send, so the time measured can only be longer than the stall itself, never
    // shorter.
    const uint32_t stalled = rova_get_tick();
    intercom_tx(channel, data.data(), 1, Generous);
    ASSERT_TRUE(wait_state(IntercomStatusErrorTimeout));
    // A period left over from the earlier traffic could end soon after this frame starts. Lasting
    // at least 900 ms shows that the period began with the stalled frame.
    EXPECT_GE(rova_get_tick() - stalled, rova_ms_to_ticks(900));
}

TEST_F(IntercomLinkTest, ControlSocketDrivesInputAndFaults) {
    Records input;
    // The process id keeps cases that run side by side, each in its own process, from sharing a
    // socket path.
    const std::string path = "/tmp/ovrelta-intercom-control-" + std::to_string(getpid());
    std::string error;
    auto control = board::ControlSocket::open("unix:" + path, error);
    ASSERT_TRUE(control) << error;
    coprocessor_commands_add(*control, peer_);
    // rfind() with position 0 can match only at the very start, so this compares a prefix and
    // leaves the rest of the reply open. It is used the same way below.
    EXPECT_EQ(control_request(path, "link").rfind("ok linked=no ", 0), 0u);
    // Before start() there is no link to carry the event, so the command is refused.
    EXPECT_EQ(control_request(path, "button ok press"), "error link down");

    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    intercom_channel_open(intercom_, IntercomChannelIdInput, mcu_keeps, &input);
    // The events need an open channel on this side. Without one, their records would be dropped
    // with a warning and the count below would never be reached.
    ASSERT_TRUE(wait_for([&] { return peer_.mcu_ready_channels() & (1u << IntercomChannelIdInput); }));

    // Each change is one 4-byte record: device, padding, then its data.
    struct Case {
        const char* line;
        std::vector<uint8_t> record;
    };
    // For buttons the third byte is the key and the fourth is 0 for a press, 1 for a release.
    // Encoder steps are a signed 16-bit number, low byte first: -3 is 0xFFFD and goes out as FD
    // FF, and the lower limit -32768 is 0x8000 and goes out as 00 80.
    const Case cases[] = {
        {"button ok press", {0, 0, 0, 0}},      {"button back release", {0, 0, 1, 1}},
        {"button start press", {0, 0, 2, 0}},   {"switch vexa", {1, 0, 0, 0}},
        {"switch settings", {1, 0, 4, 0}},      {"encoder -3", {2, 0, 0xFD, 0xFF}},
        {"encoder +1", {2, 0, 1, 0}},           {"encoder 0", {2, 0, 0, 0}},
        {"encoder -32768", {2, 0, 0x00, 0x80}},
    };
    for(const Case& c : cases)
        EXPECT_EQ(control_request(path, c.line), "ok") << c.line;
    // The replies come over the socket and the records over the link, so an "ok" does not mean
    // that the record has already arrived.
    ASSERT_TRUE(wait_for([&] { return input.count() == std::size(cases); }));
    for(size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(input.copy()[i], cases[i].record) << cases[i].line;

    // Missing words, unknown names, surplus words, and numbers that are not whole or do not fit:
    // 40000 is above 32767, the largest signed 16-bit value.
    const char* refused[] = {
        "button",  "button ok",   "button menu press", "button ok hold", "switch 3", "switch status now",
        "encoder", "encoder 1.5", "encoder 40000",     "encoder x",      "fault",    "fault Sometimes",
        "link now"};
    for(const char* line : refused)
        EXPECT_EQ(control_request(path, line).rfind("error ", 0), 0u) << line;

    std::string link = control_request(path, "link");
    // Only Input, channel 0, has been opened, hence the mask 0x0001. The number of heartbeats
    // depends on timing, so the comparison stops in front of it and the tail is searched for
    // separately.
    EXPECT_EQ(link.rfind("ok linked=yes mcu_ready=0x0001 heartbeats=", 0), 0u) << link;
    EXPECT_NE(link.find(" bad_frames=0 fault=None"), std::string::npos) << link;

    // Faults by their names, in any case; a mute co-processor sends nothing.
    EXPECT_EQ(control_request(path, "fault MUTE"), "ok");
    EXPECT_NE(control_request(path, "link").find(" fault=Mute"), std::string::npos);
    EXPECT_EQ(control_request(path, "switch off"), "error link down");
    // The count is unchanged, so the refused commands and the one sent to the mute co-processor
    // produced no record.
    EXPECT_EQ(input.count(), std::size(cases));
    EXPECT_EQ(state(), IntercomStatusOk);
}

// 11,250,000 baud at 10 bits a byte: no frame crosses faster than the wire.
TEST_F(IntercomLinkTest, PacedLinkKeepsToWireSpeed) {
    using Clock = std::chrono::steady_clock;
    // 11,250,000 / 10 = 1,125,000 bytes a second, the start and stop bits being part of the ten.
    constexpr double WireBytesPerSecond = 1125000.0;
    constexpr size_t Frames = 24;
    // What may run ahead of the wire (a millisecond of it) each way.
    constexpr double AheadSeconds = 0.001;
    // Set before start(), so the link is paced from its first byte.
    host_serial_set_pacing(0, 11250000);
    Records at_peer, at_mcu;
    peer_.set_handler(IntercomChannelIdDebug, peer_keeps, &at_peer);
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    IntercomChannel* channel = intercom_channel_open(intercom_, IntercomChannelIdDebug, mcu_keeps, &at_mcu);
    ASSERT_TRUE(wait_for([&] { return peer_.mcu_ready_channels() & (1u << IntercomChannelIdDebug); }));

    // A multiple of the payload limit fills every frame, so the peer must receive exactly 24
    // records.
    std::vector<uint8_t> data = pattern(Frames * IntercomFramePayloadMax);
    auto begin = Clock::now();
    ASSERT_EQ(intercom_tx(channel, data.data(), data.size(), Generous), data.size());
    ASSERT_TRUE(wait_for([&] { return at_peer.count() == Frames; }));
    double to_peer = std::chrono::duration<double>(Clock::now() - begin).count();
    // The bound counts whole frames of 1024 bytes, not just their payload: 24 * 1024 = 24,576
    // bytes take about 21.8 ms, less the 1 ms allowance. Only a minimum is checked, so a busy
    // machine cannot fail it.
    EXPECT_GE(to_peer, Frames * IntercomFrameSize / WireBytesPerSecond - AheadSeconds);

    std::vector<uint8_t> record = pattern(IntercomFramePayloadMax);
    // The clock starts again for the other direction, which is measured by itself against the same
    // bound.
    begin = Clock::now();
    for(size_t i = 0; i < Frames; i++)
        ASSERT_TRUE(peer_.send(IntercomChannelIdDebug, record, Generous));
    ASSERT_TRUE(wait_for([&] { return at_mcu.count() == Frames; }));
    double to_mcu = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_GE(to_mcu, Frames * IntercomFrameSize / WireBytesPerSecond - AheadSeconds);
    EXPECT_EQ(at_mcu.copy().back(), record);
    EXPECT_EQ(state(), IntercomStatusOk);
}

// A fault to inject, with the size line that the console dump must then show.
struct CorruptCase {
    CoprocessorFault fault;
    const char* size_line;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter; without it the
// output would be raw bytes.
void PrintTo(const CorruptCase& c, std::ostream* out) {
    *out << c.size_line;
}

// The base fixture is a plain test class, so the parameter comes in through WithParamInterface.
class IntercomCorruptFrameTest : public IntercomLinkTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(IntercomCorruptFrameTest, IsFramingErrorWithDump) {
    Records at_mcu;
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    // A channel the co-processor never speaks on first (it sends its
    // information list as soon as the SlInfo channel opens).
    intercom_channel_open(intercom_, IntercomChannelIdCryptoBackup, mcu_keeps, &at_mcu);

    // Set only after the link is up and the channel is open, so that the handshake and the
    // announcements still pass undamaged.
    peer_.set_fault(GetParam().fault);
    std::vector<uint8_t> record(5, 0xAB);
    ASSERT_TRUE(peer_.send(IntercomChannelIdCryptoBackup, record));
    ASSERT_TRUE(wait_state(IntercomStatusErrorFraming));
    // The dump is written piece by piece. Its check line is awaited first, so that the text read
    // next already holds the lines compared below.
    ASSERT_TRUE(wait_for([&] { return serial_console_text().find("\r\ncheck: 0x") != std::string::npos; }));

    std::string console = serial_console_text();
    // The dump shows the header as received: with the oversize fault it says 1020 although the
    // record sent was 5 bytes long. In both cases the data starts with those five bytes.
    EXPECT_NE(console.find(std::string("chan : 6\r\n") + GetParam().size_line + "data : \r\nAB AB AB AB AB "),
              std::string::npos);
    EXPECT_TRUE(wait_for([&] { return log_.text().find("Corrupt frame received") != std::string::npos; }));
    // Nothing of a bad frame, nor of later ones, reaches the channel.
    peer_.send(IntercomChannelIdCryptoBackup, record, 200);
    // Leaves time for a wrongly delivered record to arrive before the count is taken as final.
    rova_delay_ms(50);
    EXPECT_EQ(at_mcu.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, IntercomCorruptFrameTest,
                         testing::Values(CorruptCase{CoprocessorFault::CorruptCrc, "size : 5\r\n"},
                                         CorruptCase{CoprocessorFault::OversizeDataSize, "size : 1020\r\n"}),
                         [](const testing::TestParamInfo<CorruptCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and each must be unique within the suite.
                             return info.param.fault == CoprocessorFault::CorruptCrc ? "CorruptCrc" : "OversizeSize";
                         });

// Frames that are sound on the wire but break the link's own protocol: each
// is a framing error, and a meta-shaped payload under a channel number that
// names nothing marks no channel ready.
struct HostileFrame {
    // Serves both as the printed text and as the suffix of the test name, so it must be unique and
    // free of spaces and punctuation.
    const char* name;
    uint8_t channel_id;
    std::vector<uint8_t> payload;
};

void PrintTo(const HostileFrame& c, std::ostream* out) {
    *out << c.name;
}

class IntercomHostileFrameTest : public IntercomLinkTest, public testing::WithParamInterface<HostileFrame> {};

TEST_P(IntercomHostileFrameTest, IsFramingError) {
    // StatusLights is send-only: the peer never announces it itself here.
    peer_.set_served_channels(CoprocessorAllChannels & ~(1u << IntercomChannelIdStatusLights));
    start();
    ASSERT_TRUE(wait_state(IntercomStatusOk));
    IntercomChannel* lights = intercom_channel_open(intercom_, IntercomChannelIdStatusLights, nullptr, nullptr);

    // send_frame() takes a bare channel number, so it can also send numbers that no channel has.
    // The frame is otherwise well formed, so the link has to refuse it for its content.
    ASSERT_TRUE(peer_.send_frame(GetParam().channel_id, GetParam().payload));
    ASSERT_TRUE(wait_state(IntercomStatusErrorFraming));
    EXPECT_TRUE(wait_for([&] {
        return serial_console_text().find("chan : " + std::to_string(GetParam().channel_id) + "\r\n") !=
               std::string::npos;
    }));
    // The log and the send below look at the same rule from two sides: a refused frame must not
    // make the channel count as announced by the peer.
    EXPECT_EQ(log_.text().find("OTHER side ready: StatusLights"), std::string::npos);
    const uint8_t off[] = {0};
    EXPECT_EQ(intercom_tx(lights, off, sizeof(off), 100), 0u);
}

// Channel ids end at 10, so 11 is the first one a ready message must not name. A meta payload is
// two bytes, the type and its argument, so a third byte makes it invalid even when the first two
// would be accepted.
INSTANTIATE_TEST_SUITE_P(
    Frames, IntercomHostileFrameTest,
    testing::Values(HostileFrame{"ReadyOnChannel12", 12, {IntercomMetaFrameTypeChannelReady, 3}},
                    HostileFrame{"ReadyOnChannel200", 200, {IntercomMetaFrameTypeChannelReady, 3}},
                    HostileFrame{"HeartbeatOnChannel255", 255, {IntercomMetaFrameTypeHeartbeat, 0}},
                    HostileFrame{"MetaOfThreeBytes", IntercomMetaChannel, {IntercomMetaFrameTypeChannelReady, 3, 0}},
                    HostileFrame{"ReadyForChannel11", IntercomMetaChannel, {IntercomMetaFrameTypeChannelReady, 11}},
                    HostileFrame{"UnknownMetaType", IntercomMetaChannel, {7, 3}}),
    [](const testing::TestParamInfo<HostileFrame>& info) { return std::string(info.param.name); });

} // namespace
