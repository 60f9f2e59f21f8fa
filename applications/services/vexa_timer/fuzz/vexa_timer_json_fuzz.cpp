// Fuzzes the readers of snapshots and profiles that arrive from the cloud
// and the HTTP API: whatever the text, a snapshot taken is valid, and what
// is taken writes out as a text that reads back the same.
#include "vexa_timer/vexa_timer_json.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void snapshot_round_trip(const char* text, size_t size) {
    VexaTimerSnapshot snapshot = {};
    if(!vexa_timer_snapshot_deserialize(&snapshot, text, size)) return;
    if(!vexa_timer_snapshot_is_valid(&snapshot)) abort();
    char* written = vexa_timer_snapshot_serialize(&snapshot);
    VexaTimerSnapshot back = {};
    if(!vexa_timer_snapshot_deserialize(&back, written, strlen(written))) abort();
    char* again = vexa_timer_snapshot_serialize(&back);
    if(strcmp(written, again) != 0) abort();
    cJSON_free(again);
    cJSON_free(written);
}

void profile_round_trip(const char* text, size_t size) {
    VexaTimerProfile profile = {};
    if(!vexa_timer_profile_deserialize(&profile, text, size)) return;
    if(!vexa_timer_theme_name_is_plain(profile.app_config.theme_name)) abort();
    char* written = vexa_timer_profile_serialize(&profile);
    VexaTimerProfile back = {};
    if(!vexa_timer_profile_deserialize(&back, written, strlen(written))) abort();
    char* again = vexa_timer_profile_serialize(&back);
    if(strcmp(written, again) != 0) abort();
    cJSON_free(again);
    cJSON_free(written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    snapshot_round_trip(text.data(), text.size());
    profile_round_trip(text.data(), text.size());
    return 0;
}
