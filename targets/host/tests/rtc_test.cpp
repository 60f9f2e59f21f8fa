// The RTC over the host clock: the calendar and its first-boot marker kept in
// the rtc file across resets.
#include "peripherals/host_rtc.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"
#include "board/rtc_reading.h"
#include "board/testing/temporary_state_dir.h"

#include "rova/testing/log_capture.h"
#include "rova/rova.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr int64_t NsPerSecond = 1000000000;
constexpr uint32_t NewYear2026 = 1767225600;

std::atomic<int64_t> host_now{int64_t(1700000000) * NsPerSecond};

int64_t fake_clock() {
    return host_now.load();
}

void advance_ms(int64_t ms) {
    host_now += ms * 1000000;
}

class Rtc : public testing::Test {
  protected:
    void SetUp() override {
        host_rtc_use_clock(fake_clock);
    }
    void TearDown() override {
        host_rtc_detach();
        host_rtc_use_clock(nullptr);
    }
    // One boot: the early step before the scheduler, then the one on "Init".
    std::string boot() {
        LogCapture log;
        rova_hal_rtc_init_early();
        rova_hal_rtc_init();
        return log.text();
    }
    TemporaryStateDir state;
};

TEST_F(Rtc, LostBackupDomainStartsAtTheHostsRealTime) {
    std::string log = boot();
    EXPECT_NE(log.find("[I][RovaHalRtc] \033[0mInit OK"), std::string::npos) << log;
    EXPECT_EQ(host_rtc_read_backup(0), 0x10F1u);
    // 1700000000: 2023-11-14 22:13:20, a Tuesday.
    EXPECT_EQ(rova_hal_rtc_get_timestamp(), 1700000000u);
    RovaHalRtcDateTime now;
    rova_hal_rtc_get_datetime(&now);
    EXPECT_EQ(now.year, 2023);
    EXPECT_EQ(now.month, 11);
    EXPECT_EQ(now.day, 14);
    EXPECT_EQ(now.hour, 22);
    EXPECT_EQ(now.weekday, UTZ_TUESDAY);
    advance_ms(90500);
    EXPECT_EQ(rova_hal_rtc_get_timestamp(), 1700000000u + 90);
    EXPECT_EQ(rova_hal_rtc_get_timestamp_ms(), uint64_t(1700000000) * 1000 + 90500);
    // The next boot keeps what the first one found.
    host_rtc_detach();
    boot();
    EXPECT_EQ(rova_hal_rtc_get_timestamp(), 1700000000u + 90);
}

TEST_F(Rtc, CalendarAndMarkerSurviveAReset) {
    boot();
    DateTime set = datetime_timestamp_to_datetime(1900000000);
    const RovaHalRtcDateTime reading = datetime_to_rtc(&set);
    rova_hal_rtc_set_datetime(&reading);
    advance_ms(5000);
    host_rtc_detach();

    boot();
    EXPECT_EQ(rova_hal_rtc_get_timestamp(), 1900000005u);
    // The host clock going on while the device is off moves the calendar too.
    host_rtc_detach();
    advance_ms(60000);
    boot();
    EXPECT_EQ(rova_hal_rtc_get_timestamp(), 1900000065u);
}

TEST_F(Rtc, CorruptFileIsKeptAsideAndCountsAsALostBackupDomain) {
    const std::vector<uint8_t> bad = {'l', 's', 'e', ' ', '7', '\n'};
    state.write("rtc", bad);
    std::string log = boot();
    EXPECT_NE(log.find("[E][HostRtc]"), std::string::npos) << log;
    EXPECT_EQ(state.read("rtc.bad"), bad);
    EXPECT_EQ(rova_hal_rtc_get_timestamp(), uint32_t(host_now.load() / NsPerSecond));
}

TEST(RtcRegisters, ReadingsAfterAShiftAreOneSecondEarlier) {
    DateTime shown = datetime_timestamp_to_datetime(NewYear2026 + 3600);
    struct Case {
        uint32_t ssr;
        uint32_t seconds_back;
        uint16_t millis;
    };
    const Case cases[] = {
        {255, 0, 0}, {128, 0, 496}, {0, 0, 996}, {256 + 128, 1, 496}, {256 + 255, 1, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.ssr);
        rtc::Registers registers = {rtc::encode_time(shown), rtc::encode_date(shown), c.ssr, rtc::PredivS};
        DateTimeMs read = rtc::to_datetime_ms(registers);
        EXPECT_EQ(datetime_datetime_to_timestamp(&read.dt), time_t(NewYear2026 + 3600 - c.seconds_back));
        EXPECT_EQ(read.millis, c.millis);
    }
}

TEST(RtcRegisters, CalendarFieldsRoundTripThroughBcd) {
    DateTime dt = datetime_timestamp_to_datetime(4102444799); // 2099-12-31 23:59:59
    rtc::Registers registers = {rtc::encode_time(dt), rtc::encode_date(dt), 255, 255};
    EXPECT_EQ(registers.tr, 0x235959u);
    DateTime back = rtc::decode<DateTime>(registers.tr, registers.dr);
    EXPECT_EQ(back.year, 2099);
    EXPECT_EQ(back.month, 12);
    EXPECT_EQ(back.dayofmonth, 31);
    EXPECT_EQ(back.dayofweek, dt.dayofweek);
    EXPECT_EQ(datetime_datetime_to_timestamp(&back), 4102444799);
}

} // namespace
