// The clock view: a row of the calendar icon and a column of the time line
// and the date line. The time is a row of labels (hour, colon, minute,
// colon, second, AM/PM) so that each colon can blink on its own.
#include "clock_view.h"

#include "clock_view_text.h"

#include "gui_modules/flex_box.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"

#include "rova/rova.h"

#include <array>
#include <cstdio>
#include <new>

namespace {

// Draws the time and date with an icon and labels under one flex row, which the caller places
// through clock_view_get_base. Each setter stores its value and calls refresh, which derives
// visibility, texts and colours from the stored state, so the setters work in any order.
// clock_view_compose_text does the formatting without touching a widget. The view takes no lock
// itself; the scenes hold the GUI lock around their calls.
constexpr const char* CalendarIcon = "/ext/apps_assets/clock/images/calendar_13x14.image";
constexpr const char* BoldFont = "/ext/apps_assets/shared/fonts/vexa_bold_7.font";
constexpr const char* RegularFont = "/ext/apps_assets/shared/fonts/vexa_regular_5.font";
constexpr const char* SuperscriptFont = "/ext/apps_assets/shared/fonts/vexa_superscript_7.font";

constexpr std::array<const char*, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> weekday_names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// 102 of 255 is 40 percent, so a dimmed colon stays faintly visible.
constexpr uint8_t ColonOpacityDim = 102;
constexpr uint8_t OpacityFull = 255;
constexpr uint8_t DateOpacity = 127;

constexpr Color white(uint8_t alpha = OpacityFull) {
    return {.b = 255, .g = 255, .r = 255, .a = alpha};
}
constexpr Color day_colour = {.b = 0x32, .g = 0x32, .r = 0x32, .a = 255};

std::string two_digits(uint8_t value) {
    // Three digits and the terminator fit, which covers every uint8_t; 7 gives "07".
    char text[4];
    snprintf(text, sizeof(text), "%02u", unsigned(value));
    return text;
}

} // namespace

// Parts that are switched off stay empty strings. The month is checked even when the date is
// hidden, the weekday only when it is shown.
ClockViewText clock_view_compose_text(const DateTime& dt, const ClockViewOptions& options) {
    rova_check(dt.month >= 1 && dt.month <= 12);
    ClockViewText text{};
    if(options.show_date) {
        rova_check(dt.dayofweek >= 1 && dt.dayofweek <= 7);
        text.day = std::to_string(dt.dayofmonth);
        // Months and weekdays count from 1, with Monday as 1, hence the subtraction: month 3 and
        // weekday 7 give "Mar, Sun".
        text.date = std::string(month_names[dt.month - 1]) + ", " + weekday_names[dt.dayofweek - 1];
    }
    if(options.time_format == TimeSettingTimeFormat24h) {
        text.hour = two_digits(dt.hour);
    } else {
        rova_check(options.time_format == TimeSettingTimeFormat12h);
        // Hour 0 becomes 12 (AM), 12 stays 12 (PM) and 13 becomes 1 (PM). Unlike the 24-hour form,
        // the result gets no leading zero.
        const unsigned hour12 = dt.hour == 0 ? 12 : dt.hour > 12 ? dt.hour - 12 : dt.hour;
        text.hour = std::to_string(hour12);
        text.meridian = dt.hour < 12 ? "AM" : "PM";
    }
    text.minute = two_digits(dt.minute);
    if(options.show_seconds) {
        text.second_colon = ":";
        text.second = two_digits(dt.second);
    }
    // Odd seconds dim the colons and even ones show them fully: second 7 gives 102, second 8 gives
    // 255. Only the opacity changes, so the digits do not shift.
    text.colon_opacity = (options.blink_colons && dt.second % 2 == 1) ? ColonOpacityDim : OpacityFull;
    return text;
}

// The row is the root of the widget tree; the other widget pointers are kept for updates and are
// not freed singly.
struct ClockView {
    FlexBox* row;
    Image* icon;
    Label* icon_label_date;
    FlexBox* column;
    FlexBox* time_line;
    Label* time_hour_span;
    Label* time_minute_colon_span;
    Label* time_minute_span;
    Label* time_second_colon_span;
    Label* time_second_span;
    Label* time_meridian_label;
    Label* date_label;
    ClockViewOptions options;
    DateTime shown;
    // False until the first clock_view_set_date_time. Before that, shown is all zero, and its
    // month 0 would fail the check in clock_view_compose_text.
    bool has_time;
};

namespace {

// Lets a function check the pointer and use it in one expression.
ClockView* checked(ClockView* view) {
    rova_check(view);
    return view;
}

Label* text_label(Widget* parent, const char* font, Color colour) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text_color(label, colour);
    widget_set_size_content(label_get_base(label));
    return label;
}

// Sets everything anew from options and shown. Visibility is applied even without a time; the
// texts have to wait for one.
void refresh(ClockView* view) {
    // The day number is a child of the icon, so it disappears with it.
    widget_set_visible(image_get_base(view->icon), view->options.show_date);
    widget_set_visible(label_get_base(view->date_label), view->options.show_date);
    widget_set_visible(label_get_base(view->time_meridian_label),
                       view->options.time_format == TimeSettingTimeFormat12h);
    if(!view->has_time) return;
    const ClockViewText text = clock_view_compose_text(view->shown, view->options);
    label_set_text(view->icon_label_date, text.day.c_str());
    label_set_text(view->date_label, text.date.c_str());
    label_set_text(view->time_hour_span, text.hour.c_str());
    label_set_text(view->time_minute_span, text.minute.c_str());
    // With seconds off, this label and the next get empty text instead of being hidden.
    label_set_text(view->time_second_colon_span, text.second_colon.c_str());
    label_set_text(view->time_second_span, text.second.c_str());
    label_set_text(view->time_meridian_label, text.meridian.c_str());
    label_set_text_color(view->time_minute_colon_span, white(text.colon_opacity));
    label_set_text_color(view->time_second_colon_span, white(text.colon_opacity));
}

} // namespace

ClockView* clock_view_alloc(Widget* parent) {
    rova_check(parent);
    auto* view = new(std::nothrow) ClockView{};
    rova_check(view);
    // Starting values that hold until the setters replace them; they must be set before the
    // refresh at the end.
    view->options = {TimeSettingTimeFormat12h, true, true, true};

    view->row = flex_box_alloc(parent);
    Widget* row = flex_box_get_base(view->row);
    widget_set_size_content(row);
    flex_box_set_flow(view->row, FlexBoxFlowRow);
    flex_box_set_align(view->row, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(view->row, 2);

    view->icon = image_alloc(row);
    image_set_source(view->icon, CalendarIcon);
    // Parented to the icon, so that the day number is drawn on the calendar sheet.
    view->icon_label_date = text_label(image_get_base(view->icon), SuperscriptFont, day_colour);
    Widget* day = label_get_base(view->icon_label_date);
    widget_set_align(day, AlignBottomMid);
    widget_set_padding(day, 1, 0, 0, -2);

    view->column = flex_box_alloc(row);
    widget_set_size_content(flex_box_get_base(view->column));
    flex_box_set_flow(view->column, FlexBoxFlowColumn);

    view->time_line = flex_box_alloc(flex_box_get_base(view->column));
    Widget* line = flex_box_get_base(view->time_line);
    widget_set_size_content(line);
    flex_box_set_flow(view->time_line, FlexBoxFlowRow);
    flex_box_set_align(view->time_line, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(view->time_line, 1);
    // The row places its labels in the order of creation, so this order is the reading order, as
    // in 9:05:07 PM.
    view->time_hour_span = text_label(line, BoldFont, white());
    view->time_minute_colon_span = text_label(line, BoldFont, white());
    // This text stays fixed and refresh changes only its colour, while the second colon's text
    // comes and goes with the seconds.
    label_set_text(view->time_minute_colon_span, ":");
    view->time_minute_span = text_label(line, BoldFont, white());
    view->time_second_colon_span = text_label(line, BoldFont, white());
    view->time_second_span = text_label(line, BoldFont, white());
    view->time_meridian_label = text_label(line, RegularFont, white());

    view->date_label = text_label(flex_box_get_base(view->column), RegularFont, white(DateOpacity));
    widget_set_margin(label_get_base(view->date_label), 0, 0, -2, 0);
    refresh(view);
    return view;
}

void clock_view_free(ClockView* view) {
    // The row holds every other widget of the view.
    flex_box_free(checked(view)->row);
    delete view;
}

Widget* clock_view_get_base(ClockView* view) {
    return flex_box_get_base(checked(view)->row);
}

void clock_view_set_time_format(ClockView* view, TimeSettingTimeFormat format) {
    // Checked at once, since clock_view_compose_text would notice a bad format only after a time
    // is set.
    rova_check(format == TimeSettingTimeFormat24h || format == TimeSettingTimeFormat12h);
    checked(view)->options.time_format = format;
    refresh(view);
}

void clock_view_set_show_date(ClockView* view, bool show) {
    checked(view)->options.show_date = show;
    refresh(view);
}

void clock_view_set_show_seconds(ClockView* view, bool show) {
    checked(view)->options.show_seconds = show;
    refresh(view);
}

void clock_view_set_blink_colons(ClockView* view, bool blink) {
    checked(view)->options.blink_colons = blink;
    refresh(view);
}

void clock_view_set_date_time(ClockView* view, const DateTime* date_time) {
    rova_check(date_time);
    // Stored as a copy, so the caller may pass a local, as follow_time does.
    checked(view)->shown = *date_time;
    view->has_time = true;
    refresh(view);
}
