// Host-facing half of the RTC.
#include "peripherals/host_rtc.h"

#include "state/host_state.h"
#include "sim_log/sim_log.h"

#include <stdio.h>
#include <time.h>

#include <cinttypes>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

constexpr const char* TAG = "HostRtc";
constexpr int64_t NsPerSecond = 1000000000;

struct BackupDomain {
    bool lse = false;
    // Calendar time minus host time.
    int64_t offset_ns = 0;
    uint32_t backup[HostRtcBackupRegisters] = {};
};

std::mutex mutex;
BackupDomain domain;

// UTC calendar fields of seconds since 1970, and back.
rtc::Calendar calendar_of(time_t seconds) {
    struct tm fields = {};
    gmtime_r(&seconds, &fields);
    return rtc::Calendar{uint16_t(fields.tm_year + 1900), uint8_t(fields.tm_mon + 1),
                         uint8_t(fields.tm_mday),         uint8_t(fields.tm_wday == 0 ? 7 : fields.tm_wday),
                         uint8_t(fields.tm_hour),         uint8_t(fields.tm_min),
                         uint8_t(fields.tm_sec)};
}

time_t seconds_of(const rtc::Calendar& calendar) {
    struct tm fields = {};
    fields.tm_year = calendar.year - 1900;
    fields.tm_mon = calendar.month - 1;
    fields.tm_mday = calendar.dayofmonth;
    fields.tm_hour = calendar.hour;
    fields.tm_min = calendar.minute;
    fields.tm_sec = calendar.second;
    return timegm(&fields);
}
int64_t (*clock_source)() = nullptr;

int64_t host_now_ns() {
    if(clock_source) return clock_source();
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

std::string format(const BackupDomain& values) {
    std::string text =
        "lse " + std::to_string(values.lse ? 1 : 0) + "\noffset_ns " + std::to_string(values.offset_ns) + "\nbackup";
    char word[12];
    for(uint32_t value : values.backup) {
        snprintf(word, sizeof(word), " %08" PRIx32, value);
        text += word;
    }
    return text + "\n";
}

bool parse(const std::string& text, BackupDomain& values) {
    std::istringstream in(text);
    std::string lse_key, offset_key, backup_key;
    int lse = -1;
    in >> lse_key >> lse >> offset_key >> values.offset_ns >> backup_key;
    if(!in || lse_key != "lse" || (lse != 0 && lse != 1) || offset_key != "offset_ns" || backup_key != "backup")
        return false;
    values.lse = lse == 1;
    for(uint32_t& value : values.backup) {
        std::string word;
        in >> word;
        if(!in || word.size() != 8 || word.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        value = uint32_t(std::stoul(word, nullptr, 16));
    }
    std::string rest;
    return !(in >> rest);
}

// Called with the mutex held.
void save() {
    std::string path = board::host_state_path("rtc");
    std::string text = format(domain);
    if(!board::host_state_write_file(path, text.data(), text.size()))
        sim_log_error(TAG, "%s: cannot be written; the clock is lost at the next reset", path.c_str());
}

} // namespace

void host_rtc_attach() {
    std::lock_guard lock(mutex);
    domain = {};
    std::string path = board::host_state_path("rtc");
    std::ifstream file(path, std::ios::binary);
    if(!file) return;
    std::stringstream text;
    text << file.rdbuf();
    BackupDomain loaded;
    if(text.str().size() < 4096 && parse(text.str(), loaded)) {
        domain = loaded;
        return;
    }
    std::string kept = path + ".bad";
    rename(path.c_str(), kept.c_str());
    sim_log_error(TAG, "%s: not a clock state, kept as %s; the backup domain starts afresh", path.c_str(),
                  kept.c_str());
}

void host_rtc_detach() {
    std::lock_guard lock(mutex);
    domain = {};
}

void host_rtc_use_clock(int64_t (*now_ns)()) {
    std::lock_guard lock(mutex);
    clock_source = now_ns;
}

bool host_rtc_lse_selected() {
    std::lock_guard lock(mutex);
    return domain.lse;
}

void host_rtc_backup_domain_reset() {
    std::lock_guard lock(mutex);
    domain = {};
    save();
}

void host_rtc_select_lse() {
    std::lock_guard lock(mutex);
    domain.lse = true;
    save();
}

uint32_t host_rtc_read_backup(unsigned index) {
    std::lock_guard lock(mutex);
    return index < HostRtcBackupRegisters ? domain.backup[index] : 0;
}

void host_rtc_write_backup(unsigned index, uint32_t value) {
    std::lock_guard lock(mutex);
    if(index >= HostRtcBackupRegisters) return;
    domain.backup[index] = value;
    save();
}

rtc::Registers host_rtc_read() {
    int64_t calendar_ns;
    {
        std::lock_guard lock(mutex);
        calendar_ns = host_now_ns() + domain.offset_ns;
    }
    if(calendar_ns < 0) calendar_ns = 0;
    const rtc::Calendar dt = calendar_of(time_t(calendar_ns / NsPerSecond));
    uint32_t ticks = uint32_t((calendar_ns % NsPerSecond) * (rtc::PredivS + 1) / NsPerSecond);
    return rtc::Registers{rtc::encode_time(dt), rtc::encode_date(dt), rtc::PredivS - ticks, rtc::PredivS};
}

void host_rtc_write(uint32_t tr, uint32_t dr) {
    int64_t calendar_ns = int64_t(seconds_of(rtc::decode(tr, dr))) * NsPerSecond;
    std::lock_guard lock(mutex);
    domain.offset_ns = calendar_ns - host_now_ns();
    save();
}
