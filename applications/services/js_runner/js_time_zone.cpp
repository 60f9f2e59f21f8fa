// The device's zone as an ICU zone. The engine takes ICU's default zone for
// every local-time conversion of a script; this one asks the time service for
// the configured zone at each request, as the rest of the device does.
#include "js_time_zone.h"

#include "datetime/datetime.h"
#include "rova/rova.h"
#include "time/time_srv.h"

#include <unicode/basictz.h>

#include <cmath>
#include <mutex>

namespace {

// Gives ICU a default time zone that holds no rules of its own: an offset query first fetches the
// zone through current_zone, from the replaceable source or, when that is empty, from the time
// service. js_time_zone_offset_ms then works out the offset at a UTC instant, and getOffset splits
// it into the standard part and the rest; the wall-time and calendar-field variants end in that
// same method. The source is the one piece of shared state, and this mutex guards it.
std::mutex source_mutex;
JsZoneSource zone_source;

utz_zone_t time_service_zone() {
    auto* time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    TimeSettingsV1 settings;
    time_get_settings(time, &settings);
    rova_record_close(RECORD_TIME);
    return settings.timezone;
}

utz_zone_t current_zone() {
    JsZoneSource source;
    {
        // Only the copy is made under the lock. The source may block, or call
        // js_time_zone_set_source itself, without holding up or deadlocking other threads.
        std::lock_guard lock(source_mutex);
        source = zone_source;
    }
    return source ? source() : time_service_zone();
}

int32_t standard_offset_ms(const utz_zone_t& zone) {
    return (int32_t(zone.offset.hours) * 60 + int32_t(zone.offset.minutes)) * 60000;
}

class DeviceTimeZone final : public icu::BasicTimeZone {
  public:
    DeviceTimeZone() : icu::BasicTimeZone(icu::UnicodeString(u"Device")) {}
    DeviceTimeZone(const DeviceTimeZone& other) = default;

    DeviceTimeZone* clone() const override {
        return new DeviceTimeZone(*this);
    }
    UClassID getDynamicClassID() const override {
        static char id = 0;
        return &id;
    }
    bool operator==(const icu::TimeZone& other) const override {
        // The object has no zone data to compare, so two instances are equal whatever zone is
        // configured.
        return typeid(other) == typeid(*this);
    }

    void getOffset(UDate date, UBool local, int32_t& raw, int32_t& dst, UErrorCode& status) const override {
        if(U_FAILURE(status)) return;
        // Read once per call, so that raw and dst come from the same zone even if the setting
        // changes meanwhile.
        const utz_zone_t zone = current_zone();
        raw = standard_offset_ms(zone);
        int64_t utc = int64_t(std::trunc(date));
        // A wall time needs the offset to find its UTC instant, so the standard offset serves as a
        // first guess. With +1 h standard and +2 h summer, 12:00 in summer is tried as 11:00 UTC,
        // which gives +2 h, hence 10:00 UTC and a dst of 3600000.
        if(local) utc -= js_time_zone_offset_ms(zone, utc - raw);
        dst = js_time_zone_offset_ms(zone, utc) - raw;
    }
    void getOffsetFromLocal(UDate date, UTimeZoneLocalOption, UTimeZoneLocalOption, int32_t& raw, int32_t& dst,
                            UErrorCode& status) const override {
        // Both options for skipped and repeated wall times are ignored; the guess in getOffset
        // settles those cases.
        getOffset(date, true, raw, dst, status);
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t, int32_t millis,
                      UErrorCode& status) const override {
        if(U_FAILURE(status)) return 0;
        // The calendar fields of a local wall time, as the old ICU interface
        // hands them.
        if(era == 0) year = 1 - year;
        // ICU months count from 0, hence the + 1. Era 0 counts backwards, so its year 1 has become
        // year 0 and its year 2 year -1.
        const int64_t days = days_from_civil(year, month + 1, day);
        int32_t raw = 0;
        int32_t dst = 0;
        getOffset(double(days * 86400000 + millis), true, raw, dst, status);
        return raw + dst;
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t day_of_week, int32_t millis,
                      int32_t, UErrorCode& status) const override {
        return getOffset(era, year, month, day, day_of_week, millis, status);
    }
    void setRawOffset(int32_t) override {}
    int32_t getRawOffset() const override {
        return standard_offset_ms(current_zone());
    }
    UBool useDaylightTime() const override {
        return current_zone().rules_len > 0;
    }
    UBool inDaylightTime(UDate date, UErrorCode& status) const override {
        int32_t raw = 0;
        int32_t dst = 0;
        getOffset(date, false, raw, dst, status);
        return dst != 0;
    }
    UBool hasSameRules(const icu::TimeZone& other) const override {
        return *this == other;
    }
    // The rules are not handed out as ICU rule objects: nothing of the engine
    // asks for them.
    UBool getNextTransition(UDate, UBool, icu::TimeZoneTransition&) const override {
        return false;
    }
    UBool getPreviousTransition(UDate, UBool, icu::TimeZoneTransition&) const override {
        return false;
    }
    int32_t countTransitionRules(UErrorCode&) const override {
        return 0;
    }
    void getTimeZoneRules(const icu::InitialTimeZoneRule*& initial, const icu::TimeZoneRule*[], int32_t& count,
                          UErrorCode&) const override {
        initial = nullptr;
        count = 0;
    }

  private:
    // Days since 1970-01-01, with years counted from March so that a leap day falls last. For
    // 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
    // is 0.
    static int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
        y -= m <= 2;
        // Rounds down for negative years too: -1 gives era -1 and yoe 399, where plain division
        // would leave yoe negative before its unsigned cast.
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = unsigned(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + int64_t(doe) - 719468;
    }
};

} // namespace

int32_t js_time_zone_offset_ms(const utz_zone_t& zone, int64_t unix_ms) {
    const DateTimeMs utc = datetime_timestamp_ms_to_datetime(time_t(unix_ms));
    utz_offset_t offset = {};
    utz_get_current_offset(&zone, &utc.dt, &offset);
    return (int32_t(offset.hours) * 60 + int32_t(offset.minutes)) * 60000;
}

void js_time_zone_set_source(JsZoneSource source) {
    std::lock_guard lock(source_mutex);
    zone_source = std::move(source);
}

void js_time_zone_install() {
    // ICU takes ownership of the object, so it must not be deleted here.
    icu::TimeZone::adoptDefault(new DeviceTimeZone());
}
