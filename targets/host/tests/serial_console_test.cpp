// The log console on USART6: every log line in the log's own format, off
// while a user holds the port, back at 230400 baud when it is released.
#include "board/testing/serial_test_support.h"

#include "board/board_options.h"
#include "rova_hal/rova_hal_serial.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::Not;

namespace {

// Logs through the firmware's log and reads the console's file back to see what reached USART6,
// with and without a user holding the port. The board is set up once per process and the file
// keeps growing, so the tests search the text for their own lines and do not compare it whole. The
// option test at the end only parses arguments and needs no board.
class SerialConsoleTest : public testing::Test {
  protected:
    void SetUp() override {
        serial_board_once();
    }
};

} // namespace

TEST_F(SerialConsoleTest, LogLinesReachTheConsoleInTheLogFormat) {
    ROVA_LOG_I("ConsoleTest", "hello %d", 5);
    ROVA_LOG_E("ConsoleTest", "broken");
    // The leading group lets other lines come before the match; the second log line must follow
    // the first directly.
    EXPECT_THAT(serial_console_text(),
                testing::ContainsRegex("(^|\n)[0-9]+ \033\\[0;32m\\[I\\]\\[ConsoleTest\\] \033\\[0mhello 5\r\n"
                                       "[0-9]+ \033\\[0;31m\\[E\\]\\[ConsoleTest\\] \033\\[0mbroken\r\n"));
    // The rate the whole-number divider really gives when 230400 is asked for.
    EXPECT_EQ(host_serial_peer_get_baud(RovaHalSerialIdUsart6), 230547u);
}

TEST_F(SerialConsoleTest, AUserOfUsart6StopsTheConsoleUntilItReleasesThePort) {
    RovaHalSerialHandle* handle = rova_hal_serial_control_acquire(RovaHalSerialIdUsart6);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(rova_hal_serial_control_acquire(RovaHalSerialIdUsart6), nullptr);
    ROVA_LOG_I("ConsoleTest", "while acquired");

    // Its own bytes still go out; flow control is ignored on a port without
    // RTS and CTS pins.
    rova_hal_serial_init(handle, 9600);
    rova_hal_serial_set_hw_flow_control(handle, RovaHalSerialHwFlowControlRtsCts);
    // Were flow control in force, this would hold the send below back and it would return short
    // after its 100 ms.
    host_serial_peer_set_cts(RovaHalSerialIdUsart6, false);
    const uint8_t own[] = "own bytes\r\n";
    EXPECT_EQ(rova_hal_serial_tx(handle, own, sizeof(own) - 1, 100), sizeof(own) - 1);
    EXPECT_FALSE(rova_hal_serial_get_pin_state(handle, RovaHalSerialPinRts));
    host_serial_peer_set_cts(RovaHalSerialIdUsart6, true);

    rova_hal_serial_control_release(handle);
    ROVA_LOG_I("ConsoleTest", "after release");
    std::string text = serial_console_text();
    // The text is read after the release, so this also shows that the line was dropped and not
    // queued until the port came back.
    EXPECT_THAT(text, Not(HasSubstr("while acquired")));
    EXPECT_THAT(text, HasSubstr("own bytes\r\n"));
    EXPECT_THAT(text, HasSubstr("\033[0mafter release\r\n"));
    // The release has replaced the user's 9600 baud with the console's rate.
    EXPECT_EQ(host_serial_peer_get_baud(RovaHalSerialIdUsart6), 230547u);
}

TEST(SerialConsoleOption, LogFileIsABoardOption) {
    std::string error;
    auto options = board::board_options_parse({"--log", "/tmp/console.log"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->log_file, "/tmp/console.log");
    EXPECT_FALSE(board::board_options_parse({"--log"}, error));
    EXPECT_THAT(std::string(board::board_options_usage()), HasSubstr("--log FILE"));
}
