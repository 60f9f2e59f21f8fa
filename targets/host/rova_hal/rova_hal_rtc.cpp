// The calendar RTC, over the register model of host_rtc.
#include "rova_hal/rova_hal_rtc.h"

#include "datetime/datetime_rtc.h"

#include "peripherals/host_rtc.h"
#include "board/rtc_reading.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"

namespace {

constexpr const char* TAG = "RovaHalRtc";

// The backup-domain reset clears the calendar and the backup registers, so
// the first-boot marker is gone with them.
void start_lse_and_select() {
    host_rtc_backup_domain_reset();
    host_rtc_select_lse();
}

} // namespace

void rova_hal_rtc_init_early(void) {
    host_rtc_attach();
    if(!host_rtc_lse_selected()) start_lse_and_select();
    rova_hal_rtc_clock_enable();
}

void rova_hal_rtc_clock_enable(void) {
    // The host's RTC model has no clock gates.
}

void rova_hal_rtc_init(void) {
    // A fresh backup domain's calendar is the host's real-time clock (the
    // model starts at no offset from it), so the first boot shows the right
    // time before any time server answers: only the marker is written.
    if(host_rtc_read_backup(0) != rtc::FirstBootMarker) host_rtc_write_backup(0, rtc::FirstBootMarker);
    ROVA_LOG_I(TAG, "Init OK");
}

void rova_hal_rtc_get_datetime(RovaHalRtcDateTime* out) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(out);
    // The model's shadow registers are always in step with the calendar, so
    // the registers-synchronised wait never waits.
    const DateTimeMs now = rtc::to_datetime_ms(host_rtc_read());
    *out = datetime_to_rtc(&now.dt);
    out->millis = now.millis;
}

void rova_hal_rtc_set_datetime(const RovaHalRtcDateTime* dt) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(dt);
    const DateTime calendar = datetime_from_rtc(dt).dt;
    host_rtc_write(rtc::encode_time(calendar), rtc::encode_date(calendar));
}

uint32_t rova_hal_rtc_get_timestamp(void) {
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    const DateTimeMs now = datetime_from_rtc(&reading);
    return uint32_t(datetime_datetime_to_timestamp(&now.dt));
}

uint64_t rova_hal_rtc_get_timestamp_ms(void) {
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    const DateTimeMs now = datetime_from_rtc(&reading);
    return uint64_t(datetime_datetime_to_timestamp_ms(&now));
}
