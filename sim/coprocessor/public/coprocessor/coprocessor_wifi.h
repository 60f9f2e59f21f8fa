// The simulated co-processor's Wi-Fi station. On WifiControl it answers the
// device's requests: Init with the station's MAC, Scan from the networks of
// its configuration, Connect (the network must be there and the passphrase
// right, unless a test scripts the answer) and Disconnect; a test sends the
// unsolicited link reports. On WifiData it bridges the device's frames to a
// slirp network made at Connect and dropped at Disconnect.
//
// One station a process, like the co-processor's channel table. Every call
// may come from any host thread.
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_slirp.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace board {
class ControlSocket;
}

struct CoprocessorWifiNetwork {
    std::string ssid;
    uint8_t security_mode; // WifiSecurityMode
    std::string passphrase;
    uint8_t rssi; // the signal is -rssi dBm
    uint16_t channel;
    std::array<uint8_t, 6> bssid;
};

struct CoprocessorWifiConfig {
    std::array<uint8_t, 6> mac = {0x02, 0x4F, 0x56, 0x52, 0x00, 0x01};
    std::vector<CoprocessorWifiNetwork> networks = {
        {"Ovrelta Lab", 2, "lab-passphrase", 42, 6, {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01}},
        {"Open Cafe", 0, "", 67, 11, {0x02, 0xAA, 0x00, 0x00, 0x00, 0x02}},
    };
    CoprocessorSlirpConfig slirp;
};

// How the station answers the next Connect.
enum class CoprocessorWifiConnectScript : uint8_t {
    Normal, // by the configuration
    Silent, // no answer at all
    Status, // the scripted status
};

class CoprocessorWifi {
  public:
    static CoprocessorWifi& instance();

    void set_config(const CoprocessorWifiConfig& config);
    CoprocessorWifiConfig config();
    void script_next_connect(CoprocessorWifiConnectScript script, uint8_t status = 0);
    // Sends an unsolicited report (WifiBackendState). A lost link carries no
    // frames until it is up again; an idle one drops the network.
    bool report(uint8_t backend_state);

    bool connected();
    // The host name the device's DHCP requests on the joined network carry;
    // "" without a network or before a request with one.
    std::string dhcp_host_name();
    // What a started network could not set up (forwards in use).
    std::vector<std::string> network_errors();

    // The channel handlers of the co-processor's table.
    static void control_handler(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);
    static void data_handler(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

  private:
    CoprocessorWifi() = default;
    void handle_control(Coprocessor& coprocessor, std::span<const uint8_t> record);
    void handle_data(std::span<const uint8_t> record);
    void answer(Coprocessor& coprocessor, std::span<const uint8_t> response);

    std::mutex mutex_;
    CoprocessorWifiConfig config_;
    CoprocessorWifiConnectScript script_ = CoprocessorWifiConnectScript::Normal;
    uint8_t script_status_ = 0;
    Coprocessor* coprocessor_ = nullptr;
    std::optional<CoprocessorWifiNetwork> joined_;
    bool link_lost_ = false;
    // Made and dropped outside mutex_; frames take network_mutex_.
    std::mutex network_mutex_;
    std::unique_ptr<CoprocessorSlirp> network_;
};

// The host loopback ports forwarded to the device's ports 80 and 23 by the
// networks made from now on; 0 forwards none.
void coprocessor_wifi_set_forwards(uint16_t http_port, uint16_t telnet_port);

// The rows "wifi-link lost|up|idle" and "wifi-connect normal|silent|STATUS".
void coprocessor_wifi_commands_add(board::ControlCommandTable& control);
