// Serial ports as byte pipes with the test playing the peer: polled and
// per-byte interrupt transfers, RTS/CTS, line errors, DMA and baud rates.
#include "board/testing/serial_test_support.h"

#include "cmsis/cmsis_host.h"
#include "peripherals/host_power.h"
#include "rova_hal/rova_hal_serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Drives USART1 through the serial driver while the test acts as the device at the other end,
// using the host_serial_peer calls. The fixture brings the board up once, then for each test
// connects the peer, acquires the port and initialises it; teardown releases the port and drains
// what the peer has not read. Bytes the firmware sends come out of peer_read, and peer_write feeds
// the receive side, where the test polls them or a callback or DMA takes them. The callbacks
// record into the Received or the counter passed as their context.
constexpr uint8_t Usart1 = RovaHalSerialIdUsart1;
// On Cortex-M the external interrupts follow the 16 core exception numbers, so interrupt 61 reads
// as 77 in IPSR.
constexpr uint32_t Usart1Exception = 16 + 61;

// What the firmware's callbacks saw, filled in interrupt context.
struct Received {
    // Taken by on_rx and by the tests that use it. The DMA callbacks do without it: their tests
    // wait on the event flag before reading the fields.
    std::mutex mutex;
    std::string bytes;
    // Receive events in the low bits, transmit events shifted up by 8; bits accumulate until a
    // test clears them.
    uint32_t events = 0;
    int calls = 0;
    // Starts true and is ANDed on every call, so one call outside interrupt context leaves it
    // false for good.
    bool all_in_isr = true;
    uint32_t ipsr = 0;
    // Must be allocated before on_dma_rx or on_tx can run: they set bit 1 for reception and bit 2
    // for transmission. on_rx does not use it.
    RovaEventFlag* done = nullptr;
};

void on_rx(RovaHalSerialHandle* handle, RovaHalSerialRxEvent events, void* context) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(received->mutex);
    received->calls++;
    received->events |= events;
    received->all_in_isr = received->all_in_isr && rova_kernel_is_irq_or_masked();
    received->ipsr = __get_IPSR();
    // One byte is taken per call, and only when the event says there is one; a call for a line
    // error alone leaves the receiver unread.
    if(events & RovaHalSerialRxEventData) received->bytes.push_back(char(rova_hal_serial_rx(handle)));
}

void on_dma_rx(RovaHalSerialHandle*, RovaHalSerialRxEvent events, void* context) {
    auto* received = static_cast<Received*>(context);
    received->events |= events;
    received->all_in_isr = received->all_in_isr && rova_kernel_is_irq_or_masked();
    rova_event_flag_set(received->done, 1);
}

void on_tx(RovaHalSerialHandle*, RovaHalSerialTxEvent event, void* context) {
    auto* received = static_cast<Received*>(context);
    // The shift keeps a transmit event from being mistaken for a receive event in the same word.
    received->events |= uint32_t(event) << 8;
    received->all_in_isr = received->all_in_isr && rova_kernel_is_irq_or_masked();
    rova_event_flag_set(received->done, 2);
}

// Collects until count bytes are there, since one read may return fewer. A read that yields
// nothing within 2 s ends the loop, so a lost byte shows as a short string and not as a hang. It
// asks for up to 64 bytes at a time and may return more than count, so comparing the result also
// catches surplus bytes.
std::string peer_read(uint8_t port, size_t count) {
    std::string text;
    uint8_t buffer[64];
    while(text.size() < count) {
        size_t got = host_serial_peer_read(port, buffer, sizeof(buffer), 2000);
        if(!got) break;
        text.append(reinterpret_cast<char*>(buffer), got);
    }
    return text;
}

// Returns how many bytes were accepted, which may be fewer than the text holds when the timeout
// runs out first.
size_t peer_write(uint8_t port, const std::string& text, uint32_t timeout_ms = 1000) {
    return host_serial_peer_write(port, reinterpret_cast<const uint8_t*>(text.data()), text.size(), timeout_ms);
}

class SerialPortTest : public testing::Test {
  protected:
    void SetUp() override {
        serial_board_once();
        host_serial_peer_connect(Usart1);
        handle_ = rova_hal_serial_control_acquire(RovaHalSerialIdUsart1);
        ASSERT_NE(handle_, nullptr);
        rova_hal_serial_init(handle_, 115200);
    }
    // The peer's state outlives the fixture, so a test that left CTS deasserted or bytes unread
    // would otherwise disturb the next one.
    void TearDown() override {
        rova_hal_serial_control_release(handle_);
        host_serial_peer_set_cts(Usart1, true);
        // Nothing left over for the next test's peer.
        uint8_t rest[256];
        while(host_serial_peer_read(Usart1, rest, sizeof(rest), 0)) {
        }
    }
    RovaHalSerialHandle* handle_ = nullptr;
};

} // namespace

TEST_F(SerialPortTest, BytesFlowBothWaysWithTheReceiveCallbackInInterruptContext) {
    EXPECT_EQ(rova_hal_serial_control_acquire(RovaHalSerialIdUsart1), nullptr);
    Received received;
    rova_hal_serial_set_rx_callback(handle_, on_rx, &received);
    rova_hal_serial_async_rx_start(handle_, true);
    EXPECT_EQ(peer_write(Usart1, "hello"), 5u);
    {
        // Nothing waits here: the test counts on the callbacks having run by the time peer_write
        // returns. The scope ends the lock before the port is used again, as on_rx takes the same
        // mutex.
        std::lock_guard<std::mutex> lock(received.mutex);
        EXPECT_EQ(received.bytes, "hello");
        EXPECT_EQ(received.calls, 5);
        EXPECT_TRUE(received.all_in_isr);
        EXPECT_EQ(received.ipsr, Usart1Exception);
    }

    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(rova_hal_serial_tx(handle_, ping, sizeof(ping), RovaWaitForever), sizeof(ping));
    EXPECT_TRUE(rova_hal_serial_tx_wait_complete(handle_, 100));
    EXPECT_EQ(peer_read(Usart1, 4), "ping");
    // A timer that has run out sends nothing.
    EXPECT_EQ(rova_hal_serial_tx(handle_, ping, sizeof(ping), 0), 0u);
    EXPECT_EQ(peer_read(Usart1, 0), "");

    // Line errors reach the callback once, with or without a byte.
    host_serial_peer_inject_errors(Usart1, HostSerialErrorFrame | HostSerialErrorParity);
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        // The data bit is masked out because an error may come with a byte or without one.
        EXPECT_EQ(received.events & ~uint32_t(RovaHalSerialRxEventData),
                  uint32_t(RovaHalSerialRxEventFrameError | RovaHalSerialRxEventParityError));
        // Cleared so that the noise check below does not see the frame and parity bits again.
        received.events = 0;
    }
    host_serial_peer_inject_errors(Usart1, HostSerialErrorNoise);
    // Locked only after the injection; held across it, the mutex would block on_rx.
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.events, uint32_t(RovaHalSerialRxEventNoiseError));
}

TEST_F(SerialPortTest, RtsHoldsThePeerOffAFullFifoAndCtsHoldsTheFirmwareBack) {
    rova_hal_serial_set_hw_flow_control(handle_, RovaHalSerialHwFlowControlRtsCts);
    EXPECT_TRUE(host_serial_peer_get_rts(Usart1));
    // The pin state is the electrical level and RTS is active low: false here means asserted, true
    // further down means the peer is held off.
    EXPECT_FALSE(rova_hal_serial_get_pin_state(handle_, RovaHalSerialPinRts));
    // Nobody reads: eight bytes fill the receive FIFO, RTS drops, the ninth
    // waits and is not lost.
    EXPECT_EQ(peer_write(Usart1, "12345678"), 8u);
    EXPECT_FALSE(host_serial_peer_get_rts(Usart1));
    EXPECT_TRUE(rova_hal_serial_get_pin_state(handle_, RovaHalSerialPinRts));
    // With no time to wait the ninth byte is refused, not kept, so it has to be written again once
    // there is room.
    EXPECT_EQ(peer_write(Usart1, "9", 0), 0u);
    ASSERT_TRUE(rova_hal_serial_rx_available(handle_));
    EXPECT_EQ(rova_hal_serial_rx(handle_), '1');
    // Taking one byte out of the full FIFO is enough to assert RTS again.
    EXPECT_TRUE(host_serial_peer_get_rts(Usart1));
    EXPECT_EQ(peer_write(Usart1, "9"), 1u);
    std::string rest;
    while(rova_hal_serial_rx_available(handle_))
        rest.push_back(char(rova_hal_serial_rx(handle_)));
    EXPECT_EQ(rest, "23456789");

    // The peer deasserts CTS: the firmware's send waits until it may go on.
    host_serial_peer_set_cts(Usart1, false);
    EXPECT_TRUE(rova_hal_serial_get_pin_state(handle_, RovaHalSerialPinCts));
    const uint8_t data[] = {'a', 'b'};
    // Times out with nothing sent, so the "ab" read later comes from the sender thread alone.
    EXPECT_EQ(rova_hal_serial_tx(handle_, data, sizeof(data), 20), 0u);
    std::atomic<size_t> sent{0};
    // Waiting forever would block this thread before it could assert CTS, so the send runs on its
    // own.
    std::thread sender([&] { sent = rova_hal_serial_tx(handle_, data, sizeof(data), RovaWaitForever); });
    uint8_t byte;
    EXPECT_EQ(host_serial_peer_read(Usart1, &byte, 1, 20), 0u);
    host_serial_peer_set_cts(Usart1, true);
    EXPECT_EQ(peer_read(Usart1, 2), "ab");
    // Joined before sent is checked, since the peer may have both bytes before the call has
    // returned.
    sender.join();
    EXPECT_EQ(sent, 2u);
}

TEST_F(SerialPortTest, WithoutFlowControlAFullFifoOverruns) {
    Received received;
    // Without RTS the peer is not held back: all nine bytes are accepted although the FIFO has
    // room for eight.
    EXPECT_EQ(peer_write(Usart1, "123456789"), 9u);
    rova_hal_serial_set_rx_callback(handle_, on_rx, &received);
    rova_hal_serial_async_rx_start(handle_, true);
    // A mask of 0 adds no error of its own, so the overrun seen below stems from the ninth byte.
    host_serial_peer_inject_errors(Usart1, 0);
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_TRUE(received.events & RovaHalSerialRxEventOverrunError);
}

TEST_F(SerialPortTest, DmaMovesWholeBuffersAndCallsBackInInterruptContext) {
    Received received;
    received.done = rova_event_flag_alloc();
    rova_hal_serial_set_rx_callback(handle_, on_dma_rx, &received);
    rova_hal_serial_set_tx_callback(handle_, on_tx, &received);
    rova_hal_serial_dma_init(handle_);

    // Static storage keeps the bytes in place for as long as the DMA may read them.
    static const uint8_t frame[] = "a frame for the co-processor";
    rova_hal_serial_dma_tx(handle_, frame, sizeof(frame) - 1);
    EXPECT_EQ(rova_event_flag_wait(received.done, 2, RovaFlagWaitAny, 2000), 2u);
    EXPECT_EQ(peer_read(Usart1, sizeof(frame) - 1), reinterpret_cast<const char*>(frame));
    EXPECT_TRUE(rova_hal_serial_tx_wait_complete(handle_, 100));

    uint8_t buffer[6] = {};
    // Written before reception starts, these two wait in the FIFO and must come first in the
    // buffer. Of the six that follow, "cdef" completes it, and "gh" is left over.
    EXPECT_EQ(peer_write(Usart1, "ab"), 2u);
    rova_hal_serial_dma_rx_start(handle_, buffer, 6);
    EXPECT_EQ(peer_write(Usart1, "cdefgh"), 6u);
    EXPECT_EQ(rova_event_flag_wait(received.done, 1, RovaFlagWaitAny, 2000), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "abcdef");
    // An exact comparison: a line error or another transmit event would add a bit and fail it.
    EXPECT_EQ(received.events, uint32_t(RovaHalSerialRxEventData) | (uint32_t(RovaHalSerialTxEventComplete) << 8));
    EXPECT_TRUE(received.all_in_isr);
    rova_event_flag_free(received.done);
}

// Between two DMA buffers the peer's bytes past the FIFO wait in its own
// transmitter, not in its call, and the next buffer takes them at once, in
// order; the transmitter's room is bounded.
TEST_F(SerialPortTest, DmaReceptionTakesWhatThePeerHeldBetweenBuffers) {
    Received received;
    received.done = rova_event_flag_alloc();
    rova_hal_serial_set_hw_flow_control(handle_, RovaHalSerialHwFlowControlRtsCts);
    rova_hal_serial_set_rx_callback(handle_, on_dma_rx, &received);
    rova_hal_serial_dma_init(handle_);

    std::string sent;
    for(int i = 0; i < 24; i++)
        sent.push_back(char('A' + i));
    uint8_t first[4] = {};
    rova_hal_serial_dma_rx_start(handle_, first, sizeof(first));
    // Four complete the buffer, eight fill the FIFO, twelve are held: none
    // waits for the device.
    EXPECT_EQ(peer_write(Usart1, sent, 0), sent.size());
    EXPECT_EQ(rova_event_flag_wait(received.done, 1, RovaFlagWaitAny, 2000), 1u);
    EXPECT_FALSE(host_serial_peer_get_rts(Usart1));

    // Filled within the start, and completed.
    uint8_t second[20] = {};
    rova_hal_serial_dma_rx_start(handle_, second, sizeof(second));
    // Compared before waiting for the flag, which shows that the eight bytes in the FIFO and the
    // twelve held ones were moved inside the start call.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 4) + std::string(reinterpret_cast<char*>(second), 20), sent);
    EXPECT_EQ(rova_event_flag_wait(received.done, 1, RovaFlagWaitAny, 2000), 1u);
    EXPECT_TRUE(received.all_in_isr);

    // With the FIFO full again, 64 KiB more are held and the rest waits.
    const std::string bulk(8 + 64 * 1024 + 100, 'x');
    // Of the 65644 bytes, 8 go to the FIFO and 65536 to the transmitter; the last 100 are refused.
    EXPECT_EQ(peer_write(Usart1, bulk, 0), 8u + 64 * 1024);
    rova_event_flag_free(received.done);
}

// Takes an atomic counter as its context, not a Received. Counting shows a missing or doubled
// completion, which an event bit would hide.
void on_tx_counted(RovaHalSerialHandle*, RovaHalSerialTxEvent event, void* context) {
    if(event == RovaHalSerialTxEventComplete) static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// An idle line takes the whole buffer at once: its completion is raised
// within the call, on the caller's thread, with no board thread woken.
TEST_F(SerialPortTest, DmaSendOnAnIdleLineCompletesWithinTheCall) {
    std::atomic<int> completions{0};
    rova_hal_serial_set_tx_callback(handle_, on_tx_counted, &completions);
    rova_hal_serial_dma_init(handle_);
    static const uint8_t frame[] = "at once";
    rova_hal_serial_dma_tx(handle_, frame, sizeof(frame) - 1);
    // Read straight after the call with no wait, so a completion raised later would fail here.
    EXPECT_EQ(completions.load(), 1);
    EXPECT_FALSE(host_usart_dma_tx_busy(Usart1));
    EXPECT_EQ(peer_read(Usart1, sizeof(frame) - 1), reinterpret_cast<const char*>(frame));
}

TEST_F(SerialPortTest, DmaSendsStartedWhileOneRunsFollowItInOrderAndEachCompletes) {
    std::atomic<int> completions{0};
    rova_hal_serial_set_hw_flow_control(handle_, RovaHalSerialHwFlowControlRtsCts);
    rova_hal_serial_set_tx_callback(handle_, on_tx_counted, &completions);
    rova_hal_serial_dma_init(handle_);

    // The peer holds the line, so the first send stays on it while the
    // others queue behind it.
    host_serial_peer_set_cts(Usart1, false);
    static const uint8_t first[] = "first,", second[] = "second,", third[] = "third";
    rova_hal_serial_dma_tx(handle_, first, sizeof(first) - 1);
    rova_hal_serial_dma_tx(handle_, second, sizeof(second) - 1);
    rova_hal_serial_dma_tx(handle_, third, sizeof(third) - 1);
    // All three calls have returned while the line is held, so queueing a send neither blocks nor
    // reports it as done.
    EXPECT_EQ(completions.load(), 0);
    host_serial_peer_set_cts(Usart1, true);

    // 6 + 7 + 5 bytes; the terminating zeros are not sent.
    EXPECT_EQ(peer_read(Usart1, 18), "first,second,third");
    EXPECT_TRUE(rova_hal_serial_tx_wait_complete(handle_, 2000));
    // One completion each, none lost to the next send's programming; the
    // last one's interrupt follows the line's going idle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The deadline bounds the wait, and the check after the loop then reports how many completions
    // did arrive.
    while(completions.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(completions.load(), 3);
}

TEST_F(SerialPortTest, BaudRatesComeBackFromTheDivider) {
    struct Case {
        uint32_t baud;
        uint32_t actual;
    };
    // The expected rates fit 160 MHz over a rounded whole divider, with the result cut to an
    // integer. For 230400 that is 694.4, so 694 and 230547; for 115200 it is 1388.9, so 1389 and
    // 115190; for 11250000 it is 14.2, so 14 and 11428571.
    const Case cases[] = {
        {10, 10},
        {9600, 9599},
        {115200, 115190},
        {230400, 230547},
        {10000000, 10000000},
        {11250000, 11428571},
        {20000000, 20000000},
    };
    for(const Case& c : cases) {
        rova_hal_serial_set_baud_rate(handle_, c.baud);
        EXPECT_EQ(rova_hal_serial_get_baud_rate(handle_), c.actual) << c.baud;
    }
    // Both limits, 10 and 20000000, are themselves supported.
    EXPECT_FALSE(rova_hal_serial_is_baud_rate_supported(handle_, 9));
    EXPECT_TRUE(rova_hal_serial_is_baud_rate_supported(handle_, 10));
    EXPECT_TRUE(rova_hal_serial_is_baud_rate_supported(handle_, 20000000));
    EXPECT_FALSE(rova_hal_serial_is_baud_rate_supported(handle_, 20000001));

    // Automatic detection takes the rate of the peer's frames.
    EXPECT_FALSE(rova_hal_serial_set_auto_baud_rate(handle_, RovaHalSerialAutoBaudRateMode0x7FFrame, 0));
    host_serial_peer_set_frame_baud(Usart1, 115200);
    EXPECT_TRUE(rova_hal_serial_set_auto_baud_rate(handle_, RovaHalSerialAutoBaudRateMode0x7FFrame, 100));
    // The detected 115200 reads back as the same rate as when it is set directly.
    EXPECT_EQ(rova_hal_serial_get_baud_rate(handle_), 115190u);
    // The fixture does not reset the frame rate, so the test does it for the tests that follow.
    host_serial_peer_set_frame_baud(Usart1, 0);
}

using SerialPortDeathTest = SerialPortTest;

// EXPECT_EXIT runs its statement in a child process, so the stop does not reach this one and
// handle_ is still valid for teardown.
TEST_F(SerialPortDeathTest, MisuseStopsTheSystem) {
    // SetUp has initialised the port already; a second init without a release fails the check.
    EXPECT_EXIT(rova_hal_serial_init(handle_, 115200), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    // 5 is below the lowest supported rate of 10.
    EXPECT_EXIT(rova_hal_serial_set_baud_rate(handle_, 5), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(rova_hal_serial_set_transfer_direction(handle_, RovaHalSerialDirection(4)),
                testing::ExitedWithCode(HostExitReset), "Serial: Invalid transfer direction");
    // The null buffer is caught even though a timeout of 0 would send nothing.
    EXPECT_EXIT(rova_hal_serial_tx(handle_, nullptr, 1, 0), testing::ExitedWithCode(HostExitReset),
                "rova_check failed");
    // The first release is legitimate; it is the second, on a port no longer held, that stops the
    // system.
    EXPECT_EXIT(
        {
            RovaHalSerialHandle* other = rova_hal_serial_control_acquire(RovaHalSerialIdUsart2);
            rova_hal_serial_init(other, 9600);
            rova_hal_serial_control_release(other);
            rova_hal_serial_control_release(other);
        },
        testing::ExitedWithCode(HostExitReset), "rova_check failed");
}
