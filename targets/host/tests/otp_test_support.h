// Factory areas for the OTP tests: blank, or with records placed by hand.
#pragma once

#include "peripherals/host_otp.h"
#include "rova_hal/rova_hal_version.h"

#include "rova/rova.h"

#include <array>
#include <cstring>
#include <vector>

// A blank OTP area with the given unique-id register bytes.
inline std::vector<uint8_t> blank_factory_area(const std::array<uint8_t, 12>& uid) {
    std::vector<uint8_t> area(HostOtpFileSize, 0xFF);
    memcpy(area.data() + HostOtpUidOffset, uid.data(), uid.size());
    return area;
}

template <typename Record> void place_record(std::vector<uint8_t>& area, unsigned block, const Record& record) {
    memcpy(area.data() + 0x80 * (block - 1), &record, sizeof(record));
}

constexpr std::array<uint8_t, 12> TestUid = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};

// The core's start-up, once for the whole test binary.
inline void start_core_once() {
    static const bool started = [] {
        rova_init();
        return true;
    }();
    (void)started;
}
