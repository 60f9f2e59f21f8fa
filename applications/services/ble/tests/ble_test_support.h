// The BLE service with everything it stands on, once per test process: the
// board's serial ports, the simulated co-processor with its peripheral and
// control socket, the intercom link, a storage card for the settings, a
// stand-in power service that answers its snapshot, and the service thread.
#pragma once

#include "../ble_internal.h"

#include "control_socket/control_socket.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "device_info/device_info.h"
#include "device_name/device_name.h"
#include "intercom/intercom.h"
#include "power/testing/power_stand_in.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace ble_test {

// Describes and starts the whole stack for one test. The BleWorld constructor applies these
// options at the point where each matters: the served channels before the link starts, the
// settings file before the BLE service reads it, the timeout once the service's record is open.
// After that a test uses the service through ble(), plays the phone through control() and read(),
// and polls with wait_status().
struct WorldOptions {
    // Written to the card before the service starts.
    std::string settings_json;
    bool serve_ble = true;
    uint32_t command_timeout_ms = BLE_COMMAND_TIMEOUT_MS;
};

class BleWorld {
  public:
    explicit BleWorld(WorldOptions options = {}) {
        serial_board_once();
        Coprocessor& peer = Coprocessor::install();
        // Clears the one bit of channel Ble and leaves the others served. This has to come before
        // IntercomSrv starts.
        if(!options.serve_ble) peer.set_served_channels(CoprocessorAllChannels & ~(1u << IntercomChannelIdBle));
        std::string error;
        // The process id keeps test processes that run side by side from sharing one socket.
        control_ = board::ControlSocket::open("unix:/tmp/ovrelta-ble-control-" + std::to_string(getpid()), error);
        EXPECT_TRUE(control_) << error;
        // EXPECT_TRUE records a failure but does not stop the constructor, so the pointer still
        // needs its own check.
        if(control_) coprocessor_commands_add(*control_, peer);
        power_ = &power_test::power_stand_in();
        storage_ = std::make_unique<storage_test::StorageService>();
        if(!options.settings_json.empty()) {
            EXPECT_TRUE(storage_->card().write("ext/apps_data/ble/settings.json", options.settings_json));
        }
        device_info_on_system_start();
        start_service_thread("DeviceNameSrv", "device_name", device_name_srv);
        device_name_ = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        intercom_ = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
        // Started last, when the card, the device name and the link are in place.
        start_service_thread("BleSrv", "ble", ble_srv);
        ble_ = static_cast<Ble*>(rova_record_open(RECORD_BLE));
        // Needs the service's pointer, so it cannot be set before the service has started.
        ble_set_command_timeout(ble_, options.command_timeout_ms);
    }

    Ble* ble() const {
        return ble_;
    }
    Intercom* intercom() const {
        return intercom_;
    }
    DeviceName* device_name() const {
        return device_name_;
    }
    power_test::PowerStandIn& power() {
        return *power_;
    }
    Coprocessor& peer() {
        return Coprocessor::install();
    }
    storage_test::StorageService& storage() {
        return *storage_;
    }

    std::string control(const std::string& line) {
        // Without a socket the answer is a text that matches no expected reply, so a test fails on
        // its comparison instead of using a null pointer.
        return control_ ? control_->handle_line(line) : "<none>";
    }
    BleServiceStatus status() {
        return ble_get_local_status(ble_);
    }
    bool wait_status(BleServiceStatus status, uint32_t limit_ms = 10000) {
        // The parameter hides the method of the same name, hence `this->`.
        return wait_for([&] { return this->status() == status; }, limit_ms);
    }
    // What the phone reads from a characteristic, as hex.
    std::string read(const std::string& characteristic) {
        return control("ble read " + characteristic);
    }

  private:
    std::unique_ptr<board::ControlSocket> control_;
    power_test::PowerStandIn* power_ = nullptr;
    std::unique_ptr<storage_test::StorageService> storage_;
    Intercom* intercom_ = nullptr;
    DeviceName* device_name_ = nullptr;
    Ble* ble_ = nullptr;
};

} // namespace ble_test
