// The texts a ClockView shows for a date-time, apart from the widgets, so
// that they can be checked on their own. Pure; any thread.
#pragma once

#include "time/time_srv.h"

#include "datetime/datetime.h"

#include <cstdint>
#include <string>

struct ClockViewOptions {
    TimeSettingTimeFormat time_format;
    bool show_date;
    bool show_seconds;
    bool blink_colons;
};

struct ClockViewText {
    std::string day; // day of month on the calendar icon; empty without the date
    std::string hour;
    std::string minute;
    std::string second; // empty without seconds
    std::string second_colon;
    std::string meridian; // "AM" / "PM"; empty in the 24-hour format
    std::string date;     // "Jan, Mon"; empty without the date
    uint8_t colon_opacity;
};

// A month outside 1..12 or (with the date) a weekday outside 1..7 stops the
// system.
ClockViewText clock_view_compose_text(const DateTime& date_time, const ClockViewOptions& options);
