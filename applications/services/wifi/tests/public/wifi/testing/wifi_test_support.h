// The Wi-Fi service with everything it stands on, once per test process:
// the board's serial ports, the simulated co-processor with its station and
// slirp network, the intercom link, a storage card for the settings, a
// stand-in power service, lwIP, and the service thread itself.
#pragma once

#include "wifi/wifi.h"

#include "device_info/device_info.h"
#include "device_name/device_name.h"

#include "control_socket/control_socket.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "coprocessor/coprocessor_wifi.h"
#include "intercom/intercom.h"
#include "network/testing/network_test_support.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// Shorter limits for the co-processor's answer and for DHCP, so that a test
// of a silent co-processor or server ends soon. Defined by the service
// (wifi.cpp); any thread, no wait.
void wifi_set_timeouts(Wifi* wifi, uint32_t response_timeout_ms, uint32_t dhcp_timeout_ms);

namespace wifi_test {

constexpr const char* LabSsid = "Ovrelta Lab";
constexpr const char* LabPassphrase = "lab-passphrase";
constexpr const char* OpenSsid = "Open Cafe";
constexpr const char* SettingsFile = "ext/apps_data/wifi/settings.json";

inline WifiCredentials credentials(const char* ssid, const char* passphrase, WifiSecurityMode mode) {
    WifiCredentials out{};
    snprintf(out.ssid, sizeof(out.ssid), "%s", ssid);
    snprintf(out.passphrase, sizeof(out.passphrase), "%s", passphrase);
    out.security_mode = mode;
    return out;
}

inline WifiIpConfig dhcp_config() {
    WifiIpConfig config{};
    config.mgmt = WifiIpManagementDynamic;
    config.type = WifiIpTypeV4;
    return config;
}

inline WifiIpv4 ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return WifiIpv4{{a, b, c, d}};
}

// A loopback TCP port for a forward: kept bound here (address reuse, never
// listening) until the process ends, so that no test beside this one is
// handed it; the simulated network's listener binds beside it.
inline uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

struct WorldOptions {
    CoprocessorWifiConfig station;
    // Written to the card before the service starts (the saved network).
    std::string settings_json;
    uint32_t response_timeout_ms = 3000;
    uint32_t dhcp_timeout_ms = 5000;
};

class WifiWorld {
  public:
    explicit WifiWorld(WorldOptions options = {}) {
        serial_board_once();
        network_test_start();
        static int network_record = 0;
        if(!rova_record_exists("network")) rova_record_create("network", &network_record);
        // Tests pick free forwards so that runs side by side do not collide.
        http_port_ = free_port();
        options.station.slirp.forwards = {{http_port_, 80}};
        CoprocessorWifi::instance().set_config(options.station);
        Coprocessor& peer = Coprocessor::install();
        control_path_ = "/tmp/ovrelta-wifi-control-" + std::to_string(getpid());
        std::string error;
        control_ = board::ControlSocket::open("unix:" + control_path_, error);
        EXPECT_TRUE(control_) << error;
        if(control_) coprocessor_commands_add(*control_, peer);
        storage_ = std::make_unique<storage_test::StorageService>();
        if(!options.settings_json.empty()) {
            EXPECT_TRUE(storage_->card().write(SettingsFile, options.settings_json));
        }
        // The service takes its DHCP host name from the device's name.
        if(!rova_record_exists(RECORD_DEVICE_NAME)) {
            if(!rova_record_exists(RECORD_DEVICE_INFO)) device_info_on_system_start();
            start_service_thread("DeviceNameSrv", "device_name", device_name_srv);
        }
        device_name_ = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        RovaThread* thread = rova_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
        rova_thread_set_appid(thread, "wifi");
        rova_thread_start(thread);
        wifi_ = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
        wifi_set_timeouts(wifi_, options.response_timeout_ms, options.dhcp_timeout_ms);
    }

    Wifi* wifi() const {
        return wifi_;
    }
    DeviceName* device_name() const {
        return device_name_;
    }
    uint16_t http_port() const {
        return http_port_;
    }
    storage_test::StorageService& storage() {
        return *storage_;
    }

    WifiInfo info() {
        WifiInfo value;
        wifi_get_info(wifi_, &value);
        return value;
    }
    bool wait_state(WifiState state, uint32_t limit_ms = 10000) {
        return wait_for([&] { return info().state == state; }, limit_ms);
    }
    std::string control(const std::string& line) {
        return control_ ? control_->handle_line(line) : "<none>";
    }
    std::string saved_settings() {
        return storage_test::read_file(storage_->storage(), "/ext/apps_data/wifi/settings.json");
    }

  private:
    uint16_t http_port_ = 0;
    std::string control_path_;
    std::unique_ptr<board::ControlSocket> control_;
    std::unique_ptr<storage_test::StorageService> storage_;
    Wifi* wifi_ = nullptr;
    DeviceName* device_name_ = nullptr;
};

} // namespace wifi_test
