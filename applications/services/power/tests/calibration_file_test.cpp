// Calibration files on "/bkp": a good file replaces the built-in curves,
// every damaged one is refused without reading past its header.
#include "power/power_calibration.h"

#include "rova/testing/log_capture.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using storage_test::StorageService;

constexpr const char* Path = "/bkp/cal/factory.bat_cal";

// A header plus `current_points` flat curves of `percent_points` points:
// 3000 mV, 3100 mV, then +10 mV per point, the last two absolute.
std::string make_file(uint16_t percent_points, uint16_t current_points, uint8_t version = 0,
                      uint16_t current_range = 3000) {
    PowerBatCalHeader header{};
    memcpy(header.signature, "ovlbcal", 7);
    header.version = version;
    header.tolerance = 5;
    header.current_range = current_range;
    header.percent_points = percent_points;
    header.current_points = current_points;
    std::string file(reinterpret_cast<const char*>(&header), sizeof(header));
    for(uint16_t c = 0; c < current_points; ++c) {
        auto put16 = [&](uint16_t v) {
            file.push_back(char(v & 0xFF));
            file.push_back(char(v >> 8));
        };
        put16(3000);
        put16(3100);
        for(int i = 2; i < percent_points - 2; ++i)
            file.push_back(char(10));
        put16(4000);
        put16(4100);
    }
    return file;
}

// The file is put on the card as the factory does, behind the service.
PowerBatCalibration* load(StorageService& service, const std::string& content) {
    storage_backup_set_readonly(service.storage(), false);
    EXPECT_TRUE(service.card().write("bkp/cal/factory.bat_cal", content));
    storage_backup_set_readonly(service.storage(), true);
    return power_load_bat_calibration(Path);
}

TEST(CalibrationFile, AWholeFileLoadsAndDrivesTheLookup) {
    StorageService service;
    LogCapture log;
    const std::string file = make_file(11, 3);
    ASSERT_EQ(file.size(), 16u + 3 * 15);
    PowerBatCalibration* cal = load(service, file);
    ASSERT_NE(cal, nullptr);
    EXPECT_FALSE(cal->is_in_flash);
    EXPECT_EQ(cal->percent_points, 11);
    EXPECT_EQ(cal->current_points, 3);
    EXPECT_NE(log.text().find("Loaded cal: -3000mA<=I<=3000mA, Istep=2000mA, %step=10%, tol=+/-5%"), std::string::npos);
    // Points: 3000, 3100, 3110 .. 3170 (by differences), 4000, 4100.
    EXPECT_EQ(power_get_battery_charge(cal, 3000, 0), 0);
    EXPECT_EQ(power_get_battery_charge(cal, 3131, 0), 40);
    EXPECT_EQ(power_get_battery_charge(cal, 4000, 0), 90);
    EXPECT_EQ(power_get_battery_charge(cal, 5000, 0), 100);
}

struct RefusedCase {
    const char* what;
    std::string content;
    const char* log;
};

TEST(CalibrationFile, DamagedFilesAreRefusedAndLogged) {
    StorageService service;
    const std::string good = make_file(21, 2);
    std::string bad_signature = good;
    bad_signature[0] = 'X';
    const RefusedCase cases[] = {
        {"short header", good.substr(0, 15), "Incomplete header: /bkp/cal/factory.bat_cal"},
        {"short curves", good.substr(0, good.size() - 1), "Incomplete curves: /bkp/cal/factory.bat_cal"},
        {"signature", bad_signature, "Signature mismatch: /bkp/cal/factory.bat_cal"},
        {"version", make_file(21, 2, 1), "Unsupported version: /bkp/cal/factory.bat_cal declares 1, we only support 0"},
        {"3 points", make_file(3, 2), "Invalid curve size"},
        {"no curves", make_file(21, 0), "Invalid curve size"},
        {"zero range", make_file(21, 2, 0, 0), "Invalid current range"},
        // Declares 65535 x 65539 bytes of curves but holds a header only.
        {"huge", make_file(21, 2).substr(0, 12) + std::string("\xFF\xFF\xFF\xFF", 4), "Curves too large"},
    };
    for(const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(load(service, c.content), nullptr) << c.what;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << ": " << log.text();
        // The same bytes from memory are refused for the same reason.
        LogCapture memory_log;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.content.data());
        EXPECT_EQ(power_bat_calibration_from_bytes("/bkp/cal/factory.bat_cal", bytes, c.content.size()), nullptr)
            << c.what;
        EXPECT_NE(memory_log.text().find(c.log), std::string::npos) << c.what << ": " << memory_log.text();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(good.data());
    PowerBatCalibration* from_memory = power_bat_calibration_from_bytes("good", bytes, good.size());
    ASSERT_NE(from_memory, nullptr);
    EXPECT_EQ(power_get_battery_charge(from_memory, 5000, 0), 100);
    power_bat_calibration_free(from_memory);
    // A missing file is the normal case of a device without a calibration:
    // said at info level, not as an error.
    LogCapture log;
    EXPECT_EQ(power_load_bat_calibration("/bkp/cal/missing.bat_cal"), nullptr);
    EXPECT_NE(
        log.text().find("[I][PowerSoc] \033[0mNo calibration file /bkp/cal/missing.bat_cal: built-in battery curves"),
        std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("[E]"), std::string::npos) << log.text();
}

} // namespace
