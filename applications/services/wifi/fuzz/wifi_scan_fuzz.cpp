// Fuzzes how the Wi-Fi service hands on a scan answer from the co-processor:
// whatever its bytes, the caller gets at most what it asked for, each name a
// terminated text within its field.
//
// Input: byte 0 is the caller's maximum, the rest the scan payload.
#include "../wifi_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    uint8_t max_count = data[0];
    WifiScanResults scan{};
    memcpy(&scan, data + 1, size - 1 < sizeof(scan) ? size - 1 : sizeof(scan));
    WifiScanResult results[256];
    uint8_t count = wifi_take_scan_results(scan, results, max_count);
    if(count > max_count || count > WIFI_SCAN_RESULTS_MAX) abort();
    for(uint8_t i = 0; i < count; i++)
        if(!memchr(results[i].ssid, 0, sizeof(results[i].ssid))) abort();
    return 0;
}
