// The USB PD sink against the charger model on the far end of UCPD1: Type-C
// current alone, fixed and programmable contracts, Reject, Hard Reset and
// the fall back to passive mode, and messages that must be refused.
#include "../power_usb_pd_internal.h"

#include "peripherals/host_ucpd.h"
#include "rova/testing/log_capture.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova/testing/test_support.h"
#include "chips/usb_pd_source_model.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The sink may report from the thread that serves its queue or from the timer thread, while the
// test reads on its own, so `updates` is touched only under this lock.
std::mutex updates_mutex;
std::vector<std::pair<uint32_t, uint32_t>> updates;

// Returns a copy, so a caller can inspect the list after the lock is released while further
// reports arrive.
std::vector<std::pair<uint32_t, uint32_t>> reported() {
    std::lock_guard lock(updates_mutex);
    return updates;
}

// Plays the power service's entry.
void record_update(void*, uint32_t voltage_mv, uint32_t current_ma) {
    std::lock_guard lock(updates_mutex);
    updates.emplace_back(voltage_mv, current_ma);
}

using Fixed = UsbPdSourceModel;
// Positions 1, 2 and 3 as the source numbers them. 5 V and 9 V lie in the programmable range too,
// while 7 V can be met by position 3 alone.
const std::vector<uint32_t> FiveNinePps = {Fixed::fixed_pdo(5000, 3000), Fixed::fixed_pdo(9000, 3000),
                                           Fixed::pps_pdo(3300, 11000, 3000)};

// The test thread plays the power service's loop: the sink's messages are handled only while a
// test calls `serve_until` or drains the queue itself. Between those calls the interrupt and the
// timers may still post.
class UsbPdSink : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Suite setup can run again when the tests are repeated in one process; the bus, DMA and
        // record setup must happen once. The record's variable is static so that its address
        // outlives the lambda.
        static std::once_flag once;
        std::call_once(once, [] {
            rova_hal_bus_init_early();
            rova_hal_resources_init_early();
            rova_hal_dma_init_early();
            static int power_stand_in;
            rova_record_create("power", &power_stand_in);
        });
    }

    void SetUp() override {
        host_ucpd_reset();
        {
            std::lock_guard lock(updates_mutex);
            updates.clear();
        }
        // Allocating here makes the test thread the sink's `loop_thread`, which decides whether a
        // post to a full queue waits or is carried out at once.
        pd_ = power_usb_pd_alloc(&queue_, record_update, nullptr);
    }

    void TearDown() override {
        // The timers go before the queue and the sink, which their callbacks use.
        rova_timer_free(pd_->cc_poll_timer);
        rova_timer_free(pd_->pps_keep_alive_timer);
        // A sink that was never started has no interrupt handler or DMA channels to give back. The
        // handler is removed before the channels, the queue and the sink it works with.
        if(pd_->started) {
            rova_hal_interrupt_set_isr(RovaHalInterruptIdUCPD1, nullptr, nullptr);
            rova_hal_dma_free_gpdma_channel(pd_->rx_dma_ch);
            rova_hal_dma_free_gpdma_channel(pd_->tx_dma_ch);
        }
        // The charger model belongs to the fixture and not to the sink, so it is unplugged
        // explicitly; one test runs TearDown and SetUp in the middle of its body and plugs the
        // same model again.
        source_.unplug();
        host_ucpd_reset();
        rova_message_queue_free(queue_);
        rova_semaphore_free(pd_->tx_idle_sem);
        rova_mutex_free(pd_->cap_mutex);
        delete pd_;
    }

    // Serves the sink's queue as the power service's loop would, until
    // `condition` holds.
    template <typename Condition> bool serve_until(Condition condition, uint32_t limit_ms = 5000) {
        // The handler takes one message per call, so the queue is emptied before each check of the
        // condition. With a condition that is always false this simply serves the queue for
        // `limit_ms`, and the result is ignored.
        return wait_for(
            [&] {
                while(rova_message_queue_get_count(queue_) > 0)
                    power_usb_pd_msg_handler(queue_, pd_);
                return condition();
            },
            limit_ms);
    }

    void post(PdEventId event) {
        PdMessage msg{};
        msg.event = event;
        // Waits without limit although this thread is also the one that drains the queue, so it
        // must not be called with the queue full. A failed assertion leaves this helper only, not
        // the calling test.
        ASSERT_EQ(rova_message_queue_put(queue_, &msg, RovaWaitForever), RovaStatusOk);
    }

    PowerUsbPdCapability caps() {
        PowerUsbPdCapability c{};
        power_usb_pd_get_capabilities(pd_, &c);
        return c;
    }

    // Looks at the newest report alone, and is false before the first one. An older report with
    // the same numbers satisfies it at once, so callers wait for values that differ from the
    // previous ones or check something else as well.
    bool reported_last(uint32_t voltage, uint32_t current) {
        auto u = reported();
        return !u.empty() && u.back() == std::make_pair(voltage, current);
    }

    // Plugs a PD charger, starts the sink and waits for the first contract.
    void negotiate(const std::vector<uint32_t>& pdos, uint8_t revision = 2) {
        UsbPdSourceConfig config;
        config.pdos = pdos;
        config.revision = revision;
        source_.plug(config);
        power_usb_pd_start(pd_);
        ASSERT_TRUE(serve_until([&] { return source_.contract().valid && caps().cap_id_current == 1; }));
        // The first report is the Type-C current and the second the contract. Both can read 5000
        // mV and 3000 mA, so they are counted rather than compared.
        ASSERT_TRUE(serve_until([&] { return reported().size() >= 2; }));
    }

    // The type number alone is ambiguous: 4 is Reject as a control message but Sink_Capabilities
    // as a data message, hence the `data` argument.
    size_t sink_messages_of_type(uint8_t type, bool data) {
        size_t n = 0;
        for(const auto& m : source_.received())
            n += m.type() == type && m.is_data() == data;
        return n;
    }

    RovaMessageQueue* queue_ = nullptr;
    PowerUsbPd* pd_ = nullptr;
    UsbPdSourceModel source_;
};

TEST_F(UsbPdSink, TypeCCurrentAloneSelectsTheOneActiveLine) {
    struct Row {
        uint8_t cc1, cc2, line;
        uint32_t current;
    };
    // Each row is a fresh plug seen by the next CC poll, after a start with
    // nothing attached.
    power_usb_pd_start(pd_);
    ASSERT_TRUE(serve_until([&] { return pd_->started && reported_last(5000, 500); }));
    for(Row row : {Row{1, 0, 1, 500}, Row{0, 0, 0, 500}, Row{0, 2, 2, 1500}, Row{3, 3, 0, 500}, Row{3, 0, 1, 3000}}) {
        SCOPED_TRACE(testing::Message() << "cc1 " << int(row.cc1) << " cc2 " << int(row.cc2));
        host_ucpd_attach(nullptr, row.cc1, row.cc2);
        post(PdEventIdCCPoll); // what the 500 ms poll timer posts
        // Line and current are both awaited because one may stay the same between rows: going from
        // {1, 0} to {0, 0} changes the line but leaves 500 mA.
        ASSERT_TRUE(
            serve_until([&] { return pd_->cc_line == row.line && caps().passive_mode_current == row.current; }));
        EXPECT_TRUE(reported_last(5000, row.current));
        EXPECT_EQ(caps().cc_line, row.line);
        EXPECT_EQ(caps().cap_number, 0u);
    }
}

TEST_F(UsbPdSink, ChargerWithoutPdLeavesTheTypeCCurrent) {
    UsbPdSourceConfig config;
    config.advertised = UsbTypeCCurrent::Current1A5;
    config.cc_line = 2;
    config.speaks_pd = false;
    source_.plug(config);
    power_usb_pd_start(pd_);
    // With no capabilities arriving the sink sends a Hard Reset, which marks the point where it
    // has tried Power Delivery and got no answer.
    ASSERT_TRUE(serve_until([&] { return source_.sink_hard_resets() == 1; }));
    host_ucpd_wait_idle(100);
    serve_until([] { return false; }, 50);
    // Compares the whole history: the Type-C current is reported once, and the Hard Reset adds no
    // second report.
    EXPECT_EQ(reported(), (std::vector<std::pair<uint32_t, uint32_t>>{{5000, 1500}}));
    EXPECT_EQ(caps().cc_line, 2);
    EXPECT_EQ(caps().cap_number, 0u);
}

TEST_F(UsbPdSink, NegotiatesFixedFiveThenNineVolts) {
    negotiate(FiveNinePps);
    const auto c = caps();
    ASSERT_EQ(c.cap_number, 3u);
    EXPECT_EQ(c.passive_mode_current, 3000u);
    EXPECT_TRUE(c.cap[0].is_fixed && c.cap[0].voltage_max == 5000 && c.cap[0].current_max == 3000);
    EXPECT_TRUE(c.cap[1].is_fixed && c.cap[1].voltage_min == 9000 && c.cap[1].voltage_max == 9000);
    EXPECT_FALSE(c.cap[2].is_fixed);
    EXPECT_EQ(c.cap[2].voltage_min, 3300u);
    EXPECT_EQ(c.cap[2].voltage_max, 11000u);
    for(uint8_t n = 0; n < 3; ++n)
        EXPECT_EQ(c.cap[n].pdo_id, n + 1);
    EXPECT_EQ(reported(), (std::vector<std::pair<uint32_t, uint32_t>>{{5000, 3000}, {5000, 3000}}));

    // A current of 0 asks for the capability's maximum, here 3000 mA. 9 V also fits the
    // programmable supply at position 3, but the fixed one at position 2 is expected.
    power_usb_pd_request_power(pd_, 9000, 0);
    ASSERT_TRUE(serve_until([&] { return reported_last(9000, 3000); }));
    const UsbPdContract contract = source_.contract();
    EXPECT_EQ(contract.position, 2);
    EXPECT_EQ(contract.voltage_mv, 9000u);
    // The parts are 2 << 28 for the position, 3 << 24 for the two flags, and 300 (3000 mA in 10 mA
    // units) both at bit 10 and at bit 0: 0x20000000 + 0x03000000 + 0x4B000 + 0x12C.
    EXPECT_EQ(contract.rdo, 0x2304B12Cu); // position 2, USB capable, no suspend, 3 A / 3 A
    EXPECT_EQ(caps().cap_id_current, 2);
}

TEST_F(UsbPdSink, ARequestFromTheServingThreadNeverWaitsForItsOwnQueue) {
    negotiate(FiveNinePps);
    // The power service asks from inside the loop that serves this queue,
    // here while the queue is full.
    PdMessage poll{};
    poll.event = PdEventIdCCPoll;
    // A timeout of 0 makes the put fail instead of wait, which ends the loop once the queue is
    // full.
    while(rova_message_queue_put(queue_, &poll, 0) == RovaStatusOk) {
    }
    returns_within(10000, "power_usb_pd_request_power", [&] { power_usb_pd_request_power(pd_, 9000, 0); });
    // Uses plain `wait_for`, so nobody serves the queue meanwhile: the contract can only come from
    // a request sent directly by the call above.
    ASSERT_TRUE(wait_for([&] { return source_.contract().voltage_mv == 9000; }));
    EXPECT_EQ(source_.contract().position, 2);
    serve_until([&] { return rova_message_queue_get_count(queue_) == 0; });
}

TEST_F(UsbPdSink, ProgrammableSupplyIsHeldByRepeatingTheRequest) {
    negotiate(FiveNinePps);
    power_usb_pd_request_power(pd_, 7000, 0);
    ASSERT_TRUE(serve_until([&] { return reported_last(7000, 3000); }));
    UsbPdContract contract = source_.contract();
    EXPECT_EQ(contract.position, 3);
    // A programmable request counts voltage in 20 mV and current in 50 mA steps: 7000 / 20 = 350
    // at bit 9 and 3000 / 50 = 60 at bit 0, giving 0x3302BC3C.
    EXPECT_EQ(contract.rdo, 3u << 28 | 3u << 24 | (7000u / 20) << 9 | 3000u / 50);
    const size_t reports = reported().size();
    const size_t requests = sink_messages_of_type(2, true);

    // What the keep-alive timer posts every 10 s.
    post(PdEventIdPpsKeepAlive);
    // Seeing the repeated request is not enough; the flag must be clear again before the reports
    // are counted.
    ASSERT_TRUE(serve_until([&] { return sink_messages_of_type(2, true) == requests + 1 && !pd_->pps_keep_alive; }));
    host_ucpd_wait_idle(50);
    // Serves a little longer so that an unwanted report would have time to show up.
    serve_until([] { return false; }, 30);
    EXPECT_EQ(reported().size(), reports) << "a renewed PPS contract is not reported again";
    EXPECT_EQ(source_.received().back().objects.at(0), contract.rdo);

    // A fixed request ends the repetition.
    power_usb_pd_request_power(pd_, 5000, 0);
    ASSERT_TRUE(serve_until([&] { return reported_last(5000, 3000); }));
    EXPECT_FALSE(pd_->pps_keep_alive);
}

TEST_F(UsbPdSink, SkippedObjectsKeepTheirPositionsAndCurrentsAreCapped) {
    // Positions 2 (variable) and 4 (battery) are skipped, so entries 0, 1 and 2 of the kept list
    // carry positions 1, 3 and 5.
    negotiate({Fixed::fixed_pdo(5000, 5000), Fixed::variable_pdo(9000, 12000, 2000), Fixed::fixed_pdo(9000, 2000),
               Fixed::battery_pdo(9000, 15000, 30000), Fixed::pps_pdo(5000, 11000, 2500)});
    const auto c = caps();
    ASSERT_EQ(c.cap_number, 3u);
    EXPECT_EQ(c.cap[0].pdo_id, 1);
    EXPECT_EQ(c.cap[0].current_max, 3000u) << "5 A is recorded as 3 A";
    EXPECT_EQ(c.cap[1].pdo_id, 3);
    EXPECT_EQ(c.cap[2].pdo_id, 5);

    power_usb_pd_request_power(pd_, 9000, 0);
    ASSERT_TRUE(serve_until([&] { return reported_last(9000, 2000); }));
    // The request must carry `pdo_id` and not the entry's place in the list: the 9 V supply is the
    // second entry kept, yet position 2 at the source is the variable supply.
    EXPECT_EQ(source_.contract().position, 3);

    // Nothing matches 20 V: nothing is sent and the contract stays.
    const size_t requests = sink_messages_of_type(2, true);
    power_usb_pd_request_power(pd_, 20000, 0);
    serve_until([] { return false; }, 50);
    EXPECT_EQ(sink_messages_of_type(2, true), requests);
    EXPECT_TRUE(reported_last(9000, 2000));
}

TEST_F(UsbPdSink, RejectedRequestKeepsTheTypeCContract) {
    UsbPdSourceConfig config;
    config.pdos = FiveNinePps;
    config.reject_requests = true;
    source_.plug(config);
    power_usb_pd_start(pd_);
    // Control message 16 (Not_Supported) from the sink is taken as the sign that the Reject has
    // been handled.
    ASSERT_TRUE(serve_until([&] { return sink_messages_of_type(16, false) >= 1; }));
    EXPECT_EQ(caps().cap_number, 3u);
    // The offers stay listed after a Reject, but none is marked as accepted, and the Type-C
    // current remains the only report.
    EXPECT_EQ(caps().cap_id_current, 0);
    EXPECT_EQ(reported(), (std::vector<std::pair<uint32_t, uint32_t>>{{5000, 3000}}));
    EXPECT_FALSE(source_.contract().valid);
}

TEST_F(UsbPdSink, PingIsAnsweredByRevision) {
    // Header revision 2 is PD 3.0, where an unsupported message is answered with Not_Supported
    // (16). Revision 1 is PD 2.0, which has no such message, so Reject (4) is expected.
    for(auto [revision, answer] : {std::pair<uint8_t, uint8_t>{2, 16}, std::pair<uint8_t, uint8_t>{1, 4}}) {
        SCOPED_TRACE(testing::Message() << "revision " << int(revision));
        // The second revision needs a fresh sink, so the fixture is rebuilt in place; the
        // framework's own TearDown then frees this second sink.
        if(pd_->started) {
            TearDown();
            SetUp();
        }
        negotiate(FiveNinePps, revision);
        const size_t before = sink_messages_of_type(answer, false);
        source_.send_control(5); // Ping
        ASSERT_TRUE(serve_until([&] { return sink_messages_of_type(answer, false) == before + 1; }));
    }
}

TEST_F(UsbPdSink, ThirdHardResetFallsBackToPassiveUntilTheLineChanges) {
    LogCapture log;
    UsbPdSourceConfig config;
    // 1.5 A on the CC line keeps passive mode (5000, 1500) distinct from the contract (5000, 3000)
    // in the reports.
    config.advertised = UsbTypeCCurrent::Current1A5;
    config.pdos = FiveNinePps;
    source_.plug(config);
    power_usb_pd_start(pd_);
    ASSERT_TRUE(serve_until([&] { return source_.contract().valid; }));
    for(int n = 1; n <= 3; ++n) {
        source_.send_hard_reset();
        ASSERT_TRUE(serve_until([&] {
            std::string text = log.text();
            size_t count = 0;
            for(size_t at = text.find("HRST"); at != std::string::npos; at = text.find("HRST", at + 1))
                ++count;
            // Counts every "HRST" logged so far and asks for exactly n, so each reset is handled
            // before the next one is sent.
            return count == size_t(n);
        }));
        // After the first and second reset the sink negotiates again; after the third no new
        // contract is expected.
        if(n < 3) {
            ASSERT_TRUE(serve_until([&] { return caps().cap_id_current == 1; }));
        }
    }
    ASSERT_TRUE(serve_until([&] { return log.text().find("Fallback to passive mode") != std::string::npos; }));
    EXPECT_TRUE(reported_last(5000, 1500));
    EXPECT_EQ(caps().cap_number, 0u);
    // The charger keeps offering, but the sink no longer listens.
    ASSERT_TRUE(serve_until([&] { return host_ucpd_lost_messages() > 0; }));
    EXPECT_EQ(caps().cap_number, 0u);

    // A new plug brings Power Delivery back.
    source_.unplug();
    // The sink must notice the empty line before the charger returns; an immediate replug could
    // show it the same line and level as before.
    ASSERT_TRUE(serve_until([&] { return pd_->cc_line == 0; }));
    source_.plug(config);
    ASSERT_TRUE(serve_until([&] { return caps().cap_id_current == 1 && reported_last(5000, 3000); }));
}

TEST_F(UsbPdSink, MalformedMessagesAreRefusedAndTheContractStays) {
    negotiate(FiveNinePps);
    LogCapture log;
    // Comes to 0x31A1: type 1, source roles in bits 5 and 8, revision 2 and a count of 3. That
    // count calls for 2 + 3 * 4 = 14 bytes, while `short_caps` holds 6.
    const uint16_t caps3 = 1 | 1u << 5 | 2u << 6 | 1u << 8 | 3u << 12; // Source_Capabilities, 3 objects
    const uint32_t low = Fixed::fixed_pdo(5000, 1000);
    const std::vector<uint8_t> short_caps = {uint8_t(caps3),    uint8_t(caps3 >> 8), uint8_t(low),
                                             uint8_t(low >> 8), uint8_t(low >> 16),  uint8_t(low >> 24)};
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool crc_error;
    };
    // A message needs a 2-byte header, and the longest the parser expects is 2 + 7 * 4 = 30 bytes,
    // so 1 byte is too few and 40 exceed even the 32-byte message buffer.
    const std::vector<Row> rows = {
        {"fewer objects than the header says", short_caps, false},
        {"one byte", {0x61}, false},
        {"longer than any message", std::vector<uint8_t>(40, 0xA1), false},
        {"bad CRC", short_caps, true},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = log.text();
        source_.send_raw(row.bytes, row.crc_error);
        ASSERT_TRUE(serve_until([&] { return log.text().size() > before.size(); }));
        // The search starts where the log ended before this row, so an error logged for an earlier
        // row cannot satisfy it.
        EXPECT_NE(log.text().find("Rx error", before.size()), std::string::npos);
        EXPECT_EQ(caps().cap_number, 3u);
        EXPECT_EQ(caps().cap[1].voltage_max, 9000u);
    }

    // Well-formed but unsupported: answered, not acted upon.
    const uint16_t extended = 1 | 1u << 5 | 2u << 6 | 1u << 8 | 1u << 12 | 1u << 15;
    const uint16_t bist = 3 | 1u << 5 | 2u << 6 | 1u << 8 | 1u << 12;
    const uint16_t from_sink = 1 | 2u << 6 | 1u << 12; // roles Sink/UFP: ignored
    // One at a time: the sink sends its next message without waiting for
    // the GoodCRC of the last, and the charger would take it for a repeat.
    for(uint16_t h : {extended, bist}) {
        const size_t answers = sink_messages_of_type(16, false);
        source_.send_raw({uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0});
        ASSERT_TRUE(serve_until([&] { return sink_messages_of_type(16, false) == answers + 1; }));
    }
    // Counts messages of every type, since a message with sink roles must draw no answer at all.
    const size_t answers = source_.received().size();
    source_.send_raw({uint8_t(from_sink), uint8_t(from_sink >> 8), 0, 0, 0, 0});
    host_ucpd_wait_idle(50);
    serve_until([] { return false; }, 30);
    EXPECT_EQ(source_.received().size(), answers) << "a message with sink roles is ignored";
    EXPECT_NE(log.text().find("Unsupported ext msg 1"), std::string::npos);
    EXPECT_NE(log.text().find("Unsupported data msg 3"), std::string::npos);
    EXPECT_EQ(caps().cap_number, 3u);

    // A normal request still succeeds, so the refused messages have left the receiver and the
    // stored capabilities usable.
    power_usb_pd_request_power(pd_, 9000, 0);
    ASSERT_TRUE(serve_until([&] { return reported_last(9000, 3000); }));
}

TEST_F(UsbPdSink, GetSinkCapAnswersFiveAndNineVolts) {
    negotiate(FiveNinePps);
    source_.send_control(8);
    ASSERT_TRUE(serve_until([&] { return sink_messages_of_type(4, true) == 1; }));
    for(const auto& m : source_.received()) {
        if(m.is_data() && m.type() == 4) {
            // Fixed supplies in 50 mV and 10 mA units: 100 << 10 and 180 << 10 are 5 V and 9 V,
            // each with 300 for 3 A. Bit 26 marks USB communication.
            EXPECT_EQ(m.objects, (std::vector<uint32_t>{0x0401912C, 0x0402D12C}));
        }
    }
}

TEST_F(UsbPdSink, ADiscardedTransmissionLeavesTheTransmitterFree) {
    negotiate(FiveNinePps);
    // While the transmit DMA is off the port discards what the sink sends:
    // the acknowledgement of the request and the answer both.
    const uint32_t cfgr1 = host_ucpd_read(RovaHalUcpdRegCfgr1);
    host_ucpd_write(RovaHalUcpdRegCfgr1, cfgr1 & ~UCPD_CFGR1_TXDMAEN);
    source_.send_control(8);
    host_ucpd_wait_idle();
    // Drained by hand while the DMA is still off, so that the answer is attempted and discarded
    // before the register is restored.
    while(rova_message_queue_get_count(queue_) > 0)
        power_usb_pd_msg_handler(queue_, pd_);
    host_ucpd_wait_idle();
    EXPECT_EQ(sink_messages_of_type(4, true), 0u);
    // A discard ends the transmission as a sent message does, so the next
    // answer goes out instead of waiting for ever.
    host_ucpd_write(RovaHalUcpdRegCfgr1, cfgr1);
    source_.send_control(8);
    // Exactly one answer is expected: the second request's. The discarded one is not sent again.
    EXPECT_TRUE(serve_until([&] { return sink_messages_of_type(4, true) == 1; }));
}

} // namespace
