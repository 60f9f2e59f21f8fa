// The texts of Wi-Fi addresses, and the DHCP host name.
#include "wifi_internal.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns Wi-Fi addresses and the device name into text in buffers the caller owns, and copies scan
// answers out to the caller. Text is written by snprintf with the buffer's size, so a result that
// does not fit is cut and still terminated. The address writers take a size of 0 and then leave
// the buffer alone.
constexpr const char* ProductName = "Ovrelta";

// snprintf that keeps appending from where the text ends, never past size.
void append(char* text, size_t size, size_t& used, const char* format, unsigned value) {
    // used grows by the length snprintf wanted, so after a cut it is size or more. Without this
    // test size - used would wrap round to a huge room.
    if(used >= size) return;
    int written = snprintf(text + used, size - used, format, value);
    if(written > 0) used += size_t(written);
}

} // namespace

void wifi_format_bssid(const uint8_t bssid[WIFI_BSSID_SIZE], char* text, size_t size) {
    rova_check(bssid && text);
    if(size == 0) return;
    text[0] = '\0';
    size_t used = 0;
    for(size_t i = 0; i < WIFI_BSSID_SIZE; i++)
        append(text, size, used, i ? ":%02X" : "%02X", bssid[i]);
}

void wifi_format_ipv4(const WifiIpv4* address, char* text, size_t size) {
    rova_check(address && text);
    if(size == 0) return;
    snprintf(text, size, "%hhu.%hhu.%hhu.%hhu", address->bytes[0], address->bytes[1], address->bytes[2],
             address->bytes[3]);
}

void wifi_format_ipv6(const WifiIpv6* address, char* text, size_t size) {
    rova_check(address && text);
    if(size == 0) return;
    uint16_t groups[8];
    for(size_t i = 0; i < 8; i++)
        groups[i] = uint16_t(address->bytes[2 * i] << 8 | address->bytes[2 * i + 1]);
    // The first longest run of zero groups; a single zero is written out.
    size_t best_start = 8, best_length = 0;
    for(size_t i = 0; i < 8;) {
        if(groups[i] != 0) {
            i++;
            continue;
        }
        size_t start = i;
        while(i < 8 && groups[i] == 0)
            i++;
        // Only a strictly longer run wins, so the first of two equal ones stays:
        // 2001:db8:0:0:1:0:0:1 gives start 2 and length 2, and prints as 2001:db8::1:0:0:1.
        if(i - start > best_length) {
            best_start = start;
            best_length = i - start;
        }
    }
    if(best_length < 2) best_start = 8;
    text[0] = '\0';
    size_t used = 0;
    for(size_t i = 0; i < 8; i++) {
        if(i == best_start) {
            append(text, size, used, "::", 0);
            // The loop's own i++ makes the last step, to the first group after the run.
            i += best_length - 1;
            continue;
        }
        // "::" already ends in a colon, so the group after it must not bring its own.
        bool after_gap = best_start < 8 && i == best_start + best_length;
        append(text, size, used, i == 0 || after_gap ? "%x" : ":%x", groups[i]);
    }
}

void wifi_build_dhcp_host_name(const char* device_name, char* text, size_t size) {
    rova_check(device_name && text && size > 0);
    if(strcmp(device_name, ProductName) == 0)
        snprintf(text, size, "%s", ProductName);
    else
        snprintf(text, size, "%s %s", ProductName, device_name);
}

uint8_t wifi_take_scan_results(const WifiScanResults& scan, WifiScanResult* results, uint8_t max_count) {
    uint8_t count = scan.count;
    if(count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
    if(count > max_count) count = max_count;
    // Without a buffer the caller still gets the capped count.
    if(!results) return count;
    memcpy(results, scan.data, count * sizeof(WifiScanResult));
    for(uint8_t i = 0; i < count; i++)
        results[i].ssid[WIFI_SSID_SIZE - 1] = '\0';
    return count;
}
