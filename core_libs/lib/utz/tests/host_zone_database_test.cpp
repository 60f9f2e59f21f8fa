// Every zone against the host's own time-zone database, an independent
// source: offsets and abbreviations sampled every three hours through whole
// years, and each of the host's transitions checked to the second.
//
// The built-in rules are older than the host's data, and some countries have
// changed their clocks since; the differences this brings are listed below,
// zone by zone, each with its reason. A difference not listed fails, and so
// does a listed one that no longer occurs.
#include "utz/utz.h"

#include "datetime/datetime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Used to see whether a database is there and which ids exist. The C library finds the zone data
// itself from the TZ variable, in its own directory, so a path that differs from the library's
// would check one database and compare with another.
const char* const ZoneInfoDirectory = "/usr/share/zoneinfo";

// Pairs a built-in name with the host zone that holds the same place's time. Several names may
// share a host zone, as Beijing and Zhengzhou share Asia/Shanghai, but each built-in name needs
// one row of its own: the test compares the number of distinct names with the database's.
struct HostZone {
    const char* name;
    // Alternatives cover ids that were renamed, so that the test runs with older and newer host
    // data. For Godthab, America/Nuuk is tried first and America/Godthab only if that file is
    // absent.
    const char* host; // host zone ids, the preferred one first, separated by "|"
};

// clang-format off
constexpr HostZone host_zones[] = {
    {"Adak", "America/Adak"},                        {"Adelaide", "Australia/Adelaide"},
    {"Almaty", "Asia/Almaty"},                       {"Amman", "Asia/Amman"},
    {"Amsterdam", "Europe/Amsterdam"},               {"Anchorage", "America/Anchorage"},
    {"Ankara", "Europe/Istanbul"},                   {"Ashgabat", "Asia/Ashgabat"},
    {"Athens", "Europe/Athens"},                     {"Atlanta", "America/New_York"},
    {"Auckland", "Pacific/Auckland"},                {"Azores", "Atlantic/Azores"},
    {"Baghdad", "Asia/Baghdad"},                     {"Baku", "Asia/Baku"},
    {"Bangkok", "Asia/Bangkok"},                     {"Barbados", "America/Barbados"},
    {"Beijing", "Asia/Shanghai"},                    {"Beirut", "Asia/Beirut"},
    {"Belgrade", "Europe/Belgrade"},                 {"Belo Horizonte", "America/Sao_Paulo"},
    {"Berlin", "Europe/Berlin"},                     {"Bishkek", "Asia/Bishkek"},
    {"Bogota", "America/Bogota"},                    {"Boston", "America/New_York"},
    {"Brazzaville", "Africa/Brazzaville"},           {"Brisbane", "Australia/Brisbane"},
    {"Brussels", "Europe/Brussels"},                 {"Buenos Aires", "America/Argentina/Buenos_Aires"},
    {"Cairo", "Africa/Cairo"},                       {"Cape Verde", "Atlantic/Cape_Verde"},
    {"Caracas", "America/Caracas"},                  {"Casablanca", "Africa/Casablanca"},
    {"Chicago", "America/Chicago"},                  {"Chihuahua", "America/Chihuahua"},
    {"Colombo", "Asia/Colombo"},                     {"Costa Rica", "America/Costa_Rica"},
    {"Darwin", "Australia/Darwin"},                  {"Delhi", "Asia/Kolkata|Asia/Calcutta"},
    {"Denver", "America/Denver"},                    {"Dubai", "Asia/Dubai"},
    {"Dushanbe", "Asia/Dushanbe"},                   {"Fiji", "Pacific/Fiji"},
    {"Gambier", "Pacific/Gambier"},                  {"Godthab", "America/Nuuk|America/Godthab"},
    {"Guadalajara", "America/Mexico_City"},          {"Guam", "Pacific/Guam"},
    {"Halifax", "America/Halifax"},                  {"Harare", "Africa/Harare"},
    {"Helsinki", "Europe/Helsinki"},                 {"Hobart", "Australia/Hobart"},
    {"Hong Kong", "Asia/Hong_Kong"},                 {"Honolulu", "Pacific/Honolulu"},
    {"Houston", "America/Chicago"},                  {"Inland Empire", "America/Los_Angeles"},
    {"Irkutsk", "Asia/Irkutsk"},                     {"Istanbul", "Europe/Istanbul"},
    {"Jakarta", "Asia/Jakarta"},                     {"Jerusalem", "Asia/Jerusalem"},
    {"Kabul", "Asia/Kabul"},                         {"Kaliningrad", "Europe/Kaliningrad"},
    {"Karachi", "Asia/Karachi"},                     {"Katmandu", "Asia/Kathmandu|Asia/Katmandu"},
    {"Krasnoyarsk", "Asia/Krasnoyarsk"},             {"Kuala Lumpur", "Asia/Kuala_Lumpur"},
    {"Kuwait", "Asia/Kuwait"},                       {"Kyiv", "Europe/Kyiv|Europe/Kiev"},
    {"Lahore", "Asia/Karachi"},                      {"London", "Europe/London"},
    {"Los Angeles", "America/Los_Angeles"},          {"Madrid", "Europe/Madrid"},
    {"Magadan", "Asia/Magadan"},                     {"Majuro", "Pacific/Majuro"},
    {"Manaus", "America/Manaus"},                    {"Mexico City", "America/Mexico_City"},
    {"Miami", "America/New_York"},                   {"Midway", "Pacific/Midway"},
    {"Milan", "Europe/Rome"},                        {"Minsk", "Europe/Minsk"},
    {"Montevideo", "America/Montevideo"},            {"Moscow", "Europe/Moscow"},
    {"Nairobi", "Africa/Nairobi"},                   {"New York", "America/New_York"},
    {"Novosibirsk", "Asia/Novosibirsk"},             {"Omsk", "Asia/Omsk"},
    {"Perth", "Australia/Perth"},                    {"Philadelphia", "America/New_York"},
    {"Phoenix", "America/Phoenix"},                  {"Rangoon", "Asia/Yangon|Asia/Rangoon"},
    {"Regina", "America/Regina"},                    {"Rio de Janeiro", "America/Sao_Paulo"},
    {"Rome", "Europe/Rome"},                         {"Samara", "Europe/Samara"},
    {"San Francisco", "America/Los_Angeles"},        {"Santiago", "America/Santiago"},
    {"Sao Paulo", "America/Sao_Paulo"},              {"Sarajevo", "Europe/Sarajevo"},
    {"Seoul", "Asia/Seoul"},                         {"South Georgia", "Atlantic/South_Georgia"},
    {"St Johns", "America/St_Johns"},                {"Sydney", "Australia/Sydney"},
    {"Taipei", "Asia/Taipei"},                       {"Tbilisi", "Asia/Tbilisi"},
    {"Tehran", "Asia/Tehran"},                       {"Tijuana", "America/Tijuana"},
    {"Tokyo", "Asia/Tokyo"},                         {"Tongatapu", "Pacific/Tongatapu"},
    {"Ulaanbaatar", "Asia/Ulaanbaatar"},             {"Universal", "Etc/UTC"},
    {"Vladivostok", "Asia/Vladivostok"},             {"Washington, D.C.", "America/New_York"},
    {"Windhoek", "Africa/Windhoek"},                 {"Yakutsk", "Asia/Yakutsk"},
    {"Yekaterinburg", "Asia/Yekaterinburg"},         {"Yerevan", "Asia/Yerevan"},
    {"Zhengzhou", "Asia/Shanghai"},
};
// clang-format on

// Near years in full, the 2038 boundary, and a few far years. The built-in
// rows of some zones (Brazil's February ends, Iran) only begin in 2025 or
// 2026, so earlier years are not compared.
constexpr uint16_t sampled_years[] = {2026, 2027, 2028, 2029, 2030, 2036, 2037, 2038, 2100, 2200, 2255};

// Why a zone's abbreviation or offset differs from the host's.
const char* const NumericName = "the host names the offset by its number (it dropped invented abbreviations)";
// For zones where the two sides agree on the offset and only the abbreviation differs, such as
// Karachi with +05:00 PKST against +05:00 PKT.
const char* const SummerName = "the built-in name is the old summer-time one, but the zone keeps one offset all year";
// Explains only the rows at -02:00. Outside the summer both sides are at -03:00 and differ in the
// name alone, which falls under NumericName.
const char* const Brazil = "Brazil ended summer time in 2019; the built-in rows keep it from October to February";
// Only the summer state needs a row: in winter both sides give -06:00 CST, which is no difference.
const char* const Mexico = "Mexico ended summer time in 2022";
// The two calendars change at unrelated times, so each of the two built-in states meets each of
// the host's two states. That is why Casablanca has four rows with this reason.
const char* const Morocco = "Morocco keeps +01 since 2018, +00 during Ramadan; the built-in rows have the older "
                            "summer time (+01 from March to October)";

// One accepted disagreement, identified by the zone and both states together and not by date: the
// row excuses this pair at whatever sampled moment it occurs. Another pair in the same zone still
// fails, so a zone with two differing states needs two rows.
struct KnownDifference {
    const char* zone;
    // Compared as text with the result of Observation::text(), so it must have exactly that form:
    // sign, two-digit hours, colon, minutes, one space, abbreviation, as in "+05:30 SLST".
    const char* ours; // offset and abbreviation
    const char* host;
    const char* why;
};

// clang-format off
constexpr KnownDifference known_differences[] = {
    {"Almaty",         "+05:00 KZT",   "+05:00 +05",   NumericName},
    {"Amman",          "+02:00 EET",   "+03:00 +03",   "Jordan keeps +03 all year since October 2022"},
    {"Amman",          "+03:00 EEST",  "+03:00 +03",   NumericName},
    {"Ankara",         "+03:00 TRT",   "+03:00 +03",   NumericName},
    {"Ashgabat",       "+05:00 TMT",   "+05:00 +05",   NumericName},
    {"Azores",         "+00:00 AZOST", "+00:00 +00",   NumericName},
    {"Azores",         "-01:00 AZOT",  "-01:00 -01",   NumericName},
    {"Baghdad",        "+03:00 AST",   "+03:00 +03",   NumericName},
    {"Baku",           "+04:00 AZT",   "+04:00 +04",   NumericName},
    {"Bangkok",        "+07:00 ICT",   "+07:00 +07",   NumericName},
    {"Beirut",         "+03:00 EEST",  "+02:00 EET",   "the built-in October row ends summer time at 00:00 standard "
                                                       "time, Lebanon at 00:00 summer time: one hour a year differs"},
    {"Belo Horizonte", "-02:00 BRST",  "-03:00 -03",   Brazil},
    {"Belo Horizonte", "-03:00 BRT",   "-03:00 -03",   NumericName},
    {"Bishkek",        "+06:00 KGT",   "+06:00 +06",   NumericName},
    {"Bogota",         "-05:00 COST",  "-05:00 -05",   NumericName},
    {"Buenos Aires",   "-03:00 ARST",  "-03:00 -03",   NumericName},
    {"Cairo",          "+02:00 EEST",  "+02:00 EET",   SummerName},
    {"Cairo",          "+02:00 EEST",  "+03:00 EEST",  "Egypt brought summer time back in 2023 (April to October)"},
    {"Cape Verde",     "-01:00 CVT",   "-01:00 -01",   NumericName},
    {"Caracas",        "-04:00 VET",   "-04:00 -04",   NumericName},
    {"Casablanca",     "+00:00 WET",   "+00:00 +00",   Morocco},
    {"Casablanca",     "+00:00 WET",   "+01:00 +01",   Morocco},
    {"Casablanca",     "+01:00 WEST",  "+00:00 +00",   Morocco},
    {"Casablanca",     "+01:00 WEST",  "+01:00 +01",   Morocco},
    {"Chihuahua",      "-06:00 MDT",   "-06:00 CST",   "Chihuahua keeps -06 all year since 2022"},
    {"Chihuahua",      "-07:00 MST",   "-06:00 CST",   "Chihuahua keeps -06 all year since 2022"},
    {"Colombo",        "+05:30 SLST",  "+05:30 +0530", NumericName},
    {"Dubai",          "+04:00 GST",   "+04:00 +04",   NumericName},
    {"Dushanbe",       "+05:00 TJT",   "+05:00 +05",   NumericName},
    {"Fiji",           "+12:00 FJT",   "+12:00 +12",   NumericName},
    {"Fiji",           "+13:00 FJST",  "+12:00 +12",   "Fiji has had no summer time since 2022"},
    {"Gambier",        "-09:00 GAMT",  "-09:00 -09",   NumericName},
    {"Godthab",        "-02:00 WGST",  "-01:00 -01",   "Greenland moved to -02 in 2023, with summer time at -01"},
    {"Godthab",        "-03:00 WGT",   "-02:00 -02",   "Greenland moved to -02 in 2023, with summer time at -01"},
    {"Guadalajara",    "-05:00 CDT",   "-06:00 CST",   Mexico},
    {"Hong Kong",      "+08:00 HKST",  "+08:00 HKT",   SummerName},
    {"Irkutsk",        "+08:00 IRKT",  "+08:00 +08",   NumericName},
    {"Istanbul",       "+03:00 TRT",   "+03:00 +03",   NumericName},
    {"Kabul",          "+04:30 AFT",   "+04:30 +0430", NumericName},
    {"Kaliningrad",    "+02:00 KALT",  "+02:00 EET",   "the host uses the common name EET"},
    {"Karachi",        "+05:00 PKST",  "+05:00 PKT",   SummerName},
    {"Katmandu",       "+05:45 NPT",   "+05:45 +0545", NumericName},
    {"Krasnoyarsk",    "+07:00 KRAT",  "+07:00 +07",   NumericName},
    {"Kuala Lumpur",   "+08:00 MYT",   "+08:00 +08",   NumericName},
    {"Kuwait",         "+03:00 AST",   "+03:00 +03",   NumericName},
    {"Lahore",         "+05:00 PKST",  "+05:00 PKT",   SummerName},
    {"Magadan",        "+11:00 MAGT",  "+11:00 +11",   NumericName},
    {"Majuro",         "+12:00 MHT",   "+12:00 +12",   NumericName},
    {"Manaus",         "-04:00 AMT",   "-04:00 -04",   NumericName},
    {"Mexico City",    "-05:00 CDT",   "-06:00 CST",   Mexico},
    {"Minsk",          "+03:00 MSK",   "+03:00 +03",   NumericName},
    {"Montevideo",     "-03:00 UYST",  "-03:00 -03",   NumericName},
    {"Novosibirsk",    "+07:00 KRAT",  "+07:00 +07",   NumericName},
    {"Omsk",           "+06:00 OMST",  "+06:00 +06",   NumericName},
    {"Rangoon",        "+06:30 MMT",   "+06:30 +0630", NumericName},
    {"Rio de Janeiro", "-02:00 BRST",  "-03:00 -03",   Brazil},
    {"Rio de Janeiro", "-03:00 BRT",   "-03:00 -03",   NumericName},
    {"Samara",         "+04:00 SAMT",  "+04:00 +04",   NumericName},
    {"Santiago",       "-03:00 CLST",  "-03:00 -03",   NumericName},
    {"Santiago",       "-03:00 CLST",  "-04:00 -04",   "Chile's summer time runs September to April since 2019; "
                                                       "the built-in rows run it August to May"},
    {"Santiago",       "-04:00 CLT",   "-04:00 -04",   NumericName},
    {"Sao Paulo",      "-02:00 BRST",  "-03:00 -03",   Brazil},
    {"Sao Paulo",      "-03:00 BRT",   "-03:00 -03",   NumericName},
    {"South Georgia",  "-02:00 GST",   "-02:00 -02",   NumericName},
    {"Tbilisi",        "+04:00 GET",   "+04:00 +04",   NumericName},
    {"Tehran",         "+03:30 IRST",  "+03:30 +0330", NumericName},
    {"Tehran",         "+04:30 IRDT",  "+03:30 +0330", "Iran ended summer time in 2022"},
    {"Tongatapu",      "+13:00 TOT",   "+13:00 +13",   NumericName},
    {"Tongatapu",      "+14:00 TOST",  "+13:00 +13",   "Tonga kept summer time only in 2016-17"},
    {"Ulaanbaatar",    "+08:00 ULAT",  "+08:00 +08",   NumericName},
    {"Ulaanbaatar",    "+09:00 ULAST", "+08:00 +08",   "Mongolia ended summer time in 2017"},
    {"Vladivostok",    "+10:00 VLAT",  "+10:00 +10",   NumericName},
    {"Windhoek",       "+01:00 WAT",   "+02:00 CAT",   "Namibia keeps +02 (CAT) all year since 2017; the built-in "
                                                       "rows have winter time at +01 from April to September"},
    {"Windhoek",       "+02:00 WAST",  "+02:00 CAT",   "Namibia keeps +02 (CAT) all year since 2017"},
    {"Yakutsk",        "+09:00 YAKT",  "+09:00 +09",   NumericName},
    {"Yekaterinburg",  "+05:00 YEKT",  "+05:00 +05",   NumericName},
    {"Yerevan",        "+04:00 AMT",   "+04:00 +04",   NumericName},
};
// clang-format on

struct Observation {
    // Signed total, east of UTC positive. St Johns in winter is -210, which stands for -03:30.
    int offset_minutes;
    std::string abbreviation;
    // Local date and time as text. It is checked apart from the other two fields, and only where
    // both sides have the same offset.
    std::string wall_time;

    // Leaves out the wall time, which moves on with every sample. With it included, each step of
    // the sampling would look like a transition.
    bool same_zone_state(const Observation& other) const {
        return offset_minutes == other.offset_minutes && abbreviation == other.abbreviation;
    }

    // Gives the text that the rows of known_differences are written in and that keys
    // Comparison::differences. A change of its form breaks the match with the whole table.
    std::string text() const {
        // The sign is split off first, because the hours and minutes are passed as unsigned bytes.
        // For -210 the magnitude is 210, which gives 3 hours and 30 minutes with the negative flag
        // set.
        int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        utz_offset_t offset = utz_offset_init(offset_minutes < 0, static_cast<uint8_t>(magnitude / 60),
                                              static_cast<uint8_t>(magnitude % 60));
        char sign_hours[DATETIME_OFFSET_TEXT_SIZE];
        datetime_format_offset(&offset, sign_hours);
        return std::string(sign_hours) + " " + abbreviation;
    }
};

// Both sides go through this one function, so equal moments give equal strings and a plain string
// comparison is enough.
std::string wall_text(int year, int month, int day, int hour, int minute, int second) {
    char text[40];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

// Puts the rule's letters into the zone's format: "CE%sT" becomes "CEST" with "S" and "CET" with
// the empty text. `letters` must not be NULL, as it is printed with %s.
std::string format_abbreviation(const utz_zone_t& zone, const char* letters) {
    char text[32];
    // The formats are constant data of the database; a format without %s
    // ignores the letters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof text, zone.abrev_formatter, letters);
#pragma GCC diagnostic pop
    // The buffer is copied into the returned string here, before it goes out of scope.
    return text;
}

// The built-in side of a comparison: turns the timestamp into UTC fields, looks up the offset in
// force at them, and adds it to get the wall time. It does not depend on the TZ variable, so only
// the host side needs a HostZoneScope.
Observation ours_at(const utz_zone_t& zone, time_t t) {
    DateTime utc = datetime_timestamp_to_datetime(t);
    utz_offset_t offset;
    const char* letters = utz_get_current_offset(&zone, &utc, &offset);
    DateTime wall = utz_udatetime_add(&utc, offset);
    // The hours carry the sign and the minutes count upwards from them. St Johns in winter has
    // hours -4 and minutes 30, so the sum is -240 + 30 = -210, the same figure the host side
    // computes from its seconds.
    return {offset.hours * 60 + offset.minutes, format_abbreviation(zone, letters),
            wall_text(wall.year, wall.month, wall.dayofmonth, wall.hour, wall.minute, wall.second)};
}

// The host side of a comparison. The answer is for the zone that TZ named at the last tzset(), so
// it has to be called while the HostZoneScope of the wanted zone is alive.
Observation host_at(time_t t) {
    struct tm local;
    localtime_r(&t, &local);
    // tm_gmtoff counts seconds east of UTC, tm_year counts from 1900 and tm_mon from 0. The
    // abbreviation is copied into a string at once, since tm_zone points to storage of the C
    // library that a later change of zone may replace.
    return {
        static_cast<int>(local.tm_gmtoff / 60), local.tm_zone ? local.tm_zone : "",
        wall_text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec)};
}

// Returns the first id in the list for which the database has a file, or an empty string if there
// is none; the caller reports the empty result as a failure.
std::string existing_host_zone(const char* candidates) {
    std::string_view rest = candidates;
    for(;;) {
        size_t end = rest.find('|');
        // The copy supplies the terminating zero that stat() needs, since the view itself runs on
        // to the next candidate. For the last candidate `end` is npos, and substr takes all that
        // is left.
        std::string id(rest.substr(0, end));
        struct stat info;
        if(stat((std::string(ZoneInfoDirectory) + "/" + id).c_str(), &info) == 0) return id;
        // Has to come before the step to the next candidate: npos + 1 wraps to 0, so remove_prefix
        // would remove nothing and the loop would try the last id for ever.
        if(end == std::string_view::npos) return {};
        rest.remove_prefix(end + 1);
    }
}

// The timestamp of 1 January, 00:00:00 UTC; the time fields stay at the zero they were initialised
// with.
time_t start_of_year(uint16_t year) {
    DateTime dt = {};
    dt.date = utz_date_init(year, 1, 1);
    return datetime_datetime_to_timestamp(&dt);
}

// The TZ variable for one zone, and the caller's own restored afterwards.
class HostZoneScope {
  public:
    // TZ belongs to the whole process, so two of these objects for different zones cannot be of
    // use side by side, and other code that reads local time sees the change too.
    explicit HostZoneScope(const std::string& id) {
        const char* saved_tz = getenv("TZ");
        had_tz = saved_tz != nullptr;
        // Copied before setenv(), which may invalidate the pointer that getenv() returned.
        if(had_tz) saved = saved_tz;
        // The leading colon makes the C library take the rest as the name of a zone file and not
        // as a rule written out in POSIX form. The 1 lets the call replace a value already set.
        setenv("TZ", (":" + id).c_str(), 1);
        // localtime_r() is not required to look at TZ by itself. Without this call it could go on
        // using the zone of the previous scope.
        tzset();
    }
    // Runs on leaving compare_zone(), so the next zone starts from the caller's setting and not
    // from this one.
    ~HostZoneScope() {
        if(had_tz) {
            setenv("TZ", saved.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would put the old value back a second time, possibly in the middle of another zone's
    // scope.
    HostZoneScope(const HostZoneScope&) = delete;
    HostZoneScope& operator=(const HostZoneScope&) = delete;

  private:
    // Keeps a TZ that was not set apart from one set to an empty text; the two mean different
    // things to the C library, and `saved` is empty in both cases.
    bool had_tz = false;
    std::string saved;
};

struct Comparison {
    // "ours -> host" of every disagreement, with the first moment seen.
    std::map<std::pair<std::string, std::string>, time_t> differences;
    // One entry for each compared moment at which the offsets agree but the local times do not. No
    // table excuses these: with equal offsets a different local time means that the date
    // arithmetic differs.
    std::vector<std::string> wall_time_errors;
};

// Samples one zone through the sampled years; at each change the host shows,
// finds its second and looks at both sides of it.
Comparison compare_zone(const utz_zone_t& zone, const std::string& host_id) {
    // Must live until the last host_at() call below, those of the search included.
    HostZoneScope scope(host_id);
    Comparison result;
    auto compare = [&](time_t t) {
        Observation ours = ours_at(zone, t);
        Observation host = host_at(t);
        // With different offsets the local times differ as a matter of course, and the pair of
        // states is recorded below anyway.
        if(ours.offset_minutes == host.offset_minutes && ours.wall_time != host.wall_time) {
            result.wall_time_errors.push_back(ours.wall_time + " instead of " + host.wall_time);
        }
        // emplace() leaves an existing entry alone, so each pair of states is kept once, with the
        // moment at which it was first compared. A difference that lasts for months gives one
        // report, not hundreds.
        if(!ours.same_zone_state(host)) result.differences.emplace(std::make_pair(ours.text(), host.text()), t);
    };
    // In seconds: 10800, or 2920 samples in a year of 365 days. Two host transitions that fell
    // within one step and cancelled each other out would go unnoticed.
    constexpr time_t Step = 3 * 3600;
    for(uint16_t year : sampled_years) {
        // Starting from the state at the first sample means that this sample never counts as a
        // change, so the search below does not reach back before the start of the year.
        Observation previous = host_at(start_of_year(year));
        for(time_t t = start_of_year(year); t < start_of_year(year + 1); t += Step) {
            compare(t);
            Observation now = host_at(t);
            if(now.same_zone_state(previous)) continue;
            // The sample before t still had the previous state. The search keeps this up: `before`
            // has the old state and `after` does not.
            time_t before = t - Step, after = t;
            // Halving 10800 seconds takes at most 14 rounds. It ends with `before` as the last
            // second of the old state and `after` as the first second that differs from it.
            while(after - before > 1) {
                // While the two are more than one second apart, the middle lies strictly between
                // them, so each round shortens the range.
                time_t middle = before + (after - before) / 2;
                (host_at(middle).same_zone_state(previous) ? before : after) = middle;
            }
            // These two seconds test the built-in transition exactly. If it came one second early,
            // the first comparison would show a difference; if it came one second late, the second
            // would.
            compare(before);
            compare(after);
            // The state at t, not at `after`, becomes the reference, as the next sample is
            // compared with the one at t.
            previous = now;
        }
    }
    return result;
}

// Returns a pointer into known_differences itself and not to a copy, because the test uses the
// address to note which rows have occurred. NULL means that the difference is not listed.
const KnownDifference* find_known(const char* zone, const std::string& ours, const std::string& host) {
    for(const KnownDifference& known : known_differences) {
        if(strcmp(known.zone, zone) == 0 && ours == known.ours && host == known.host) return &known;
    }
    return nullptr;
}

} // namespace

TEST(HostZoneDatabase, EveryZoneAgreesWithTheHostButForTheListedDifferences) {
    struct stat info;
    // Without any database there is nothing to compare with, so the test is skipped. If only
    // single zones are missing, each of them fails further down.
    if(stat(ZoneInfoDirectory, &info) != 0) {
        GTEST_SKIP() << "no time-zone database at " << ZoneInfoDirectory << " (Debian package tzdata)";
    }
    // Addresses of the known_differences rows that occurred at least once, gathered over all zones
    // and looked at after the loop.
    std::set<const KnownDifference*> seen;
    std::set<std::string> names;
    for(const HostZone& z : host_zones) {
        // Entered before the host's file is looked for, so that a zone the host lacks fails once,
        // and not a second time in the count of names below.
        names.insert(z.name);
        std::string host_id = existing_host_zone(z.host);
        if(host_id.empty()) {
            ADD_FAILURE() << z.name << ": none of " << z.host << " in " << ZoneInfoDirectory;
            continue;
        }
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(z.name, &zone)) << z.name;
        // The lookup also succeeds on a leading part, so success alone does not prove the right
        // zone: a misspelt row "Berl" would be compared as Berlin.
        ASSERT_STREQ(zone.name, z.name);
        Comparison comparison = compare_zone(zone, host_id);
        for(const auto& [states, when] : comparison.differences) {
            const KnownDifference* known = find_known(z.name, states.first, states.second);
            if(known) {
                seen.insert(known);
                continue;
            }
            DateTime utc = datetime_timestamp_to_datetime(when);
            ADD_FAILURE() << z.name << " (" << host_id << "): " << states.first << " where the host has "
                          << states.second << ", first at "
                          << wall_text(utc.year, utc.month, utc.dayofmonth, utc.hour, utc.minute, utc.second) << " UTC";
        }
        for(const std::string& error : comparison.wall_time_errors) {
            ADD_FAILURE() << z.name << ": local time " << error;
        }
    }
    // Can only be judged after all zones have run. It keeps the table from excusing differences
    // that are gone, and so a newer host database may require rows to be removed.
    for(const KnownDifference& known : known_differences) {
        EXPECT_TRUE(seen.count(&known)) << "listed difference no longer seen: " << known.zone << " " << known.ours
                                        << " -> " << known.host;
    }
    // The table above names every zone of the database.
    EXPECT_EQ(names.size(), static_cast<size_t>(utz_num_zone_names));
    // Counting the steps completes the comparison of the two lists: each name walked must be in
    // the table, and equal counts then leave no table row without a zone.
    size_t walked = 0;
    for(const char* name = utz_zone_names; name; name = utz_next_zone_name(name)) {
        EXPECT_TRUE(names.count(name)) << name;
        walked++;
    }
    EXPECT_EQ(walked, names.size());
}
