// The RTC over the host clock: the calendar and its first-boot marker kept in
// the rtc file across resets, the register sequences, the wait for the
// registers' synchronisation, and the decoding of what the registers hold.
#include "peripherals/host_rtc.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"
#include "../rova_hal/rova_hal_rtc_internal.h"
#include "peripherals/host_power.h"
#include "board/testing/register_sequence.h"
#include "board/testing/temporary_state_dir.h"
#include "peripherals/host_clock.h"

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

// A lost backup domain: write access, the domain's reset, the crystal on
// low drive and ready, the RTC's clock selection; then the RTC's clock. A
// kept one has the crystal running and the RTC on it already.
TEST_F(Rtc, LostBackupDomainStartsTheCrystalAndSelectsIt) {
    using namespace host_clock_bits;
    host_register_log_start();
    boot();
    expect_register_steps(host_register_log_stop(), {
                                                        {"PWR_DBPR", Dbp, Dbp},
                                                        {"RCC_BDCR", BdRst, BdRst},
                                                        {"RCC_BDCR", BdRst, 0},
                                                        {"RCC_BDCR", LseDrvMask, 0},
                                                        {"RCC_BDCR", LseOn, LseOn},
                                                        {"RCC_BDCR", RtcSelMask, RtcSelLse << RtcSelShift},
                                                        {"RCC_BDCR", RtcEn, RtcEn},
                                                    });
    EXPECT_TRUE(host_rtc_lse_selected());
    EXPECT_TRUE(host_clock_read(HostClockRegister::RccBdcr) & LseRdy);

    host_rtc_detach();
    host_register_log_start();
    boot();
    expect_register_steps(host_register_log_stop(), {{"RCC_BDCR", RtcEn, RtcEn}});
}

TEST_F(Rtc, ALostBackupDomainWhoseCrystalNeverStartsStopsTheBoot) {
    EXPECT_EXIT(
        {
            host_clock_hold_ready(HostClockReady::Lse, true);
            boot();
        },
        testing::ExitedWithCode(HostExitReset), "LSE not ready");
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

TEST_F(Rtc, SettingTheCalendarLeavesTheWriteProtectionOn) {
    boot();
    // 24-hour format and the 1 Hz prescalers.
    EXPECT_EQ(host_rtc_read_register(HostRtcRegister::Cr) & HostRtcCrFmt, 0u);
    EXPECT_EQ(host_rtc_read_register(HostRtcRegister::Prer), 0x007F00FFu);
    DateTime set = datetime_timestamp_to_datetime(NewYear2026);
    const RovaHalRtcDateTime reading = datetime_to_rtc(&set);
    rova_hal_rtc_set_datetime(&reading);
    EXPECT_EQ(rova_hal_rtc_get_timestamp(), NewYear2026);
    // Locked again: initialisation mode cannot be entered without the keys.
    host_rtc_write_register(HostRtcRegister::Icsr, HostRtcIcsrInit);
    EXPECT_EQ(host_rtc_read_register(HostRtcRegister::Icsr) & HostRtcIcsrInitf, 0u);
}

// The sub-second counter shifted back across a second boundary: the fields
// still show the second the shift began in, the reading is a second earlier.
TEST_F(Rtc, AReadRightAfterAShiftIsOneSecondEarlierThanTheRegisters) {
    host_now = int64_t(1700000000) * NsPerSecond + 50000000; // 12 ticks into the second
    boot();
    host_rtc_write_register(HostRtcRegister::Wpr, HostRtcWprKey1);
    host_rtc_write_register(HostRtcRegister::Wpr, HostRtcWprKey2);
    host_rtc_write_register(HostRtcRegister::Shiftr, 100);
    host_rtc_write_register(HostRtcRegister::Wpr, 0xFF);
    EXPECT_EQ(host_rtc_read_register(HostRtcRegister::Ssr), 255u - 168u + 256u);
    EXPECT_EQ(host_rtc_read_register(HostRtcRegister::Tr), 0x221320u); // 22:13:20
    host_rtc_read_register(HostRtcRegister::Dr);
    // 50 ms less 100/256 s.
    EXPECT_EQ(rova_hal_rtc_get_timestamp_ms(), uint64_t(1699999999) * 1000 + 656);
    advance_ms(700);
    EXPECT_EQ(rova_hal_rtc_get_timestamp_ms(), uint64_t(1700000000) * 1000 + 359);
}

using RtcDeathTest = Rtc;

TEST_F(RtcDeathTest, RegistersThatNeverSynchroniseStopTheSystem) {
    EXPECT_EXIT(
        {
            boot();
            // The first read clears the flag; it never comes back.
            host_rtc_stall_sync(true);
            RovaHalRtcDateTime now;
            rova_hal_rtc_get_datetime(&now);
            rova_hal_rtc_get_datetime(&now);
        },
        testing::ExitedWithCode(HostExitReset), "RTC sync timeout: RS flag not set in time");
}

TEST(RtcDecoding, ReadingsAfterAShiftAreOneSecondEarlier) {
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
        const rova_hal_rtc::Reading reading = {rova_hal_rtc::encode_time(shown), rova_hal_rtc::encode_date(shown),
                                               c.ssr, rova_hal_rtc::PredivS};
        DateTimeMs read = rova_hal_rtc::to_datetime_ms(reading);
        EXPECT_EQ(datetime_datetime_to_timestamp(&read.dt), time_t(NewYear2026 + 3600 - c.seconds_back));
        EXPECT_EQ(read.millis, c.millis);
    }
}

TEST(RtcDecoding, CalendarFieldsInBcd) {
    struct Case {
        uint32_t timestamp;
        uint32_t tr;
        uint32_t dr; // year, weekday (1 Monday .. 7 Sunday), month, day
    };
    const Case cases[] = {
        {946684800, 0x000000, 0x00C101},                                       // 2000-01-01 00:00:00, Saturday
        {1709210096, 0x123456, 0x248229},                                      // 2024-02-29 12:34:56, Thursday
        {NewYear2026, 0x000000, 0x268101},                                     // 2026-01-01 00:00:00, Thursday
        {1767225600 + 86400 * 3 + 19 * 3600 + 9 * 60 + 7, 0x190907, 0x26E104}, // 2026-01-04 19:09:07, Sunday
        {4102444799, 0x235959, 0x999231},                                      // 2099-12-31 23:59:59, Thursday
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.timestamp);
        const DateTime dt = datetime_timestamp_to_datetime(c.timestamp);
        EXPECT_EQ(rova_hal_rtc::encode_time(dt), c.tr);
        EXPECT_EQ(rova_hal_rtc::encode_date(dt), c.dr);
        DateTime back = rova_hal_rtc::decode(c.tr, c.dr);
        EXPECT_EQ(back.dayofweek, dt.dayofweek);
        EXPECT_EQ(datetime_datetime_to_timestamp(&back), time_t(c.timestamp));
    }
}

} // namespace
