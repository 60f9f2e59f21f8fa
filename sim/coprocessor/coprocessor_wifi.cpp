/*
 * Answers the MCU's Wi-Fi requests as a simulated station and carries its network frames to and
 * from a slirp network in this process. Control records go to handle_control, which builds
 * network_ on a successful connect; data records go through handle_data into it, and its own
 * frames return by a callback. mutex_ guards settings and link state, network_mutex_ guards
 * network_. The callback may take mutex_ while network_mutex_ is held, so no code may take
 * network_mutex_ while holding mutex_. The control commands at the end script connect results and
 * link changes.
 */
#include "coprocessor/coprocessor_wifi.h"
#include "intercom_protocol/intercom_channels.h"

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor_debug_log.h"
#include "intercom_protocol/wifi_protocol.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Whether a station configured for `requested` joins a network of
// `offered`: the same mode, or a mode the network's mixed or transition
// mode also serves.
bool security_matches(uint8_t offered, uint8_t requested) {
    if(offered == requested) return true;
    switch(offered) {
    case WifiSecurityModeWpaWpa2Mixed:
        return requested == WifiSecurityModeWpa || requested == WifiSecurityModeWpa2;
    case WifiSecurityModeWpa3Transition:
        return requested == WifiSecurityModeWpa2 || requested == WifiSecurityModeWpa3;
    // The other way round: a station set to a mixed or transition mode also joins a plain WPA2
    // network. Plain WPA and WPA3 networks have no such case and need the exact mode.
    case WifiSecurityModeWpa2:
        return requested == WifiSecurityModeWpaWpa2Mixed || requested == WifiSecurityModeWpa3Transition;
    default:
        return false;
    }
}

constexpr uint8_t ControlChannel = IntercomChannelIdWifiControl;
constexpr uint8_t DataChannel = IntercomChannelIdWifiData;
constexpr uint32_t AnswerTimeoutMs = 1000;
constexpr uint32_t FrameTimeoutMs = 500;

// The field may be full to its last byte with no terminator, so its size bounds the search for
// one.
std::string text_field(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

WifiResponse response_for(WifiRequestType type, WifiStatus status) {
    WifiResponse response{};
    response.type = type;
    response.status = status;
    return response;
}

// A view of the caller's object, not a copy: the response must live until the send returns.
std::span<const uint8_t> bytes_of(const WifiResponse& response) {
    return {reinterpret_cast<const uint8_t*>(&response), sizeof(response)};
}

} // namespace

CoprocessorWifi& CoprocessorWifi::instance() {
    // Never torn down at exit: the co-processor's threads, which call in,
    // live as long as the process.
    alignas(CoprocessorWifi) static unsigned char storage[sizeof(CoprocessorWifi)];
    static CoprocessorWifi* station = new(storage) CoprocessorWifi();
    return *station;
}

// Leaves a network already joined as it is: joined_ and the running slirp hold copies of their own
// settings.
void CoprocessorWifi::set_config(const CoprocessorWifiConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
}

CoprocessorWifiConfig CoprocessorWifi::config() {
    std::lock_guard lock(mutex_);
    return config_;
}

// Arms a single connect request: handle_control sets the script back to Normal as it reads it.
// `status` counts only with the Status script.
void CoprocessorWifi::script_next_connect(CoprocessorWifiConnectScript script, uint8_t status) {
    std::lock_guard lock(mutex_);
    script_ = script;
    script_status_ = status;
}

// Stays true while the link is reported lost, because a lost link keeps network_ and only stops
// its frames.
bool CoprocessorWifi::connected() {
    std::lock_guard lock(network_mutex_);
    return network_ != nullptr;
}

// The lock is held through the call so that a disconnect on another thread cannot destroy the
// network meanwhile.
std::vector<std::string> CoprocessorWifi::network_errors() {
    std::lock_guard lock(network_mutex_);
    return network_ ? network_->errors() : std::vector<std::string>{};
}

std::string CoprocessorWifi::dhcp_host_name() {
    std::lock_guard lock(network_mutex_);
    return network_ ? network_->dhcp_host_name() : std::string();
}

void CoprocessorWifi::control_handler(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    instance().handle_control(coprocessor, record);
}

void CoprocessorWifi::data_handler(Coprocessor&, std::span<const uint8_t> record, void*) {
    instance().handle_data(record);
}

void CoprocessorWifi::answer(Coprocessor& coprocessor, std::span<const uint8_t> response) {
    if(!coprocessor.send(ControlChannel, response, AnswerTimeoutMs))
        coprocessor_debug_log("Wi-Fi: the answer did not leave");
}

void CoprocessorWifi::handle_control(Coprocessor& coprocessor, std::span<const uint8_t> record) {
    if(record.size() != sizeof(WifiRequest)) {
        coprocessor_debug_log("Wi-Fi: dropped a request of %zu bytes", record.size());
        return;
    }
    WifiRequest request;
    // Copied out because a span of bytes does not promise the alignment that WifiRequest needs.
    memcpy(&request, record.data(), sizeof(request));
    std::unique_lock lock(mutex_);
    // Kept for report() and the frame callback, which are not handed a co-processor themselves.
    coprocessor_ = &coprocessor;
    WifiResponse response = response_for(request.type, WifiStatusOk);
    bool joined = false;
    switch(request.type) {
    case WifiRequestTypeInit: {
        memcpy(response.payload.hw_address, config_.mac.data(), 6);
        joined_.reset();
        link_lost_ = false;
        // mutex_ goes first: handle_data can be inside the network with network_mutex_ held,
        // waiting for mutex_ in the frame callback. Holding both here in the opposite order could
        // deadlock.
        lock.unlock();
        std::lock_guard network_lock(network_mutex_);
        network_.reset();
        break;
    }
    case WifiRequestTypeScan: {
        size_t count = std::min<size_t>(config_.networks.size(), WIFI_SCAN_RESULTS_MAX);
        for(size_t i = 0; i < count; i++) {
            const CoprocessorWifiNetwork& network = config_.networks[i];
            WifiScanResult& result = response.payload.scan.data[i];
            // Stops one byte short of the field, so a long name cannot reach the last byte.
            memcpy(result.ssid, network.ssid.data(), std::min(network.ssid.size(), sizeof(result.ssid) - 1));
            result.security_mode = network.security_mode;
            result.rssi = network.rssi;
        }
        response.payload.scan.count = uint8_t(count);
        break;
    }
    case WifiRequestTypeConnect: {
        CoprocessorWifiConnectScript script = script_;
        // Taken back before it acts, so Silent or Status spoils one attempt and the next connect
        // goes normally.
        script_ = CoprocessorWifiConnectScript::Normal;
        // No answer leaves, and an earlier join stays as it was; the lock's destructor releases
        // mutex_.
        if(script == CoprocessorWifiConnectScript::Silent) return;
        if(script == CoprocessorWifiConnectScript::Status) {
            response.status = script_status_;
            break;
        }
        std::string ssid = text_field(request.credentials.ssid, sizeof(request.credentials.ssid));
        std::string passphrase = text_field(request.credentials.passphrase, sizeof(request.credentials.passphrase));
        const CoprocessorWifiNetwork* found = nullptr;
        // There is no break, so of two networks with the same name the last one configured wins.
        for(const auto& network : config_.networks)
            if(network.ssid == ssid) found = &network;
        if(!found) {
            response.status = WifiStatusAccessPointNotFound;
        } else if(!security_matches(found->security_mode, request.credentials.security_mode) ||
                  (found->security_mode != WifiSecurityModeOpen && found->passphrase != passphrase)) {
            // A station that asks for another security than the network
            // offers does not get through its handshake.
            response.status = WifiStatusAuthenticationFailed;
        } else {
            // joined_ and slirp are both copied under mutex_: `found` points into
            // config_.networks, which set_config may replace once the lock is gone.
            joined_ = *found;
            link_lost_ = false;
            CoprocessorSlirpConfig slirp = config_.slirp;
            // The receiver that brings the device's frames takes every
            // channel: it never waits for slirp's thread, whose pass holds
            // slirp's lock. slirp's answers still leave from that thread:
            // sent by the receiver, they held up the device's next frames,
            // and a new connection cost more on an idle machine. Only a
            // frame that gives slirp a socket to look at (the device's
            // SYN-ACK) is answered by the receiver, together with what the
            // client sent meanwhile: left to slirp's thread, it woke two
            // threads instead of one.
            slirp.queue_when_busy = true;
            slirp.look_on_input = true;
            slirp.thread_name = "WifiSlirp";
            lock.unlock();
            // Built with no lock held. The callback looks up link_lost_ and coprocessor_ for each
            // frame, so a lost link silences the network without taking it down. The send waits up
            // to FrameTimeoutMs outside mutex_, and a frame that does not leave is dropped.
            auto network = std::make_unique<CoprocessorSlirp>(slirp, [this](std::span<const uint8_t> frame) {
                Coprocessor* peer;
                {
                    std::lock_guard guard(mutex_);
                    if(link_lost_) return;
                    peer = coprocessor_;
                }
                if(peer) peer->send(DataChannel, frame, FrameTimeoutMs);
            });
            // Whoever runs the device must hear that a port is not there.
            // and which option of build/ovrelta moves it.
            for(const auto& error : network->errors()) {
                coprocessor_debug_log("Wi-Fi: forward %s", error.c_str());
                // The device port in the error text picks the option to name; 80 and 23 are the
                // ports coprocessor_wifi_set_forwards uses. A failed forward is only reported: the
                // connect still succeeds.
                const char* option = error.find("->80:") != std::string::npos   ? "--wifi-http-port"
                                     : error.find("->23:") != std::string::npos ? "--wifi-telnet-port"
                                                                                : nullptr;
                if(option)
                    fprintf(stderr, "coprocessor: Wi-Fi port forward %s (%s PORT moves it, 0 forwards none)\n",
                            error.c_str(), option);
                else
                    fprintf(stderr, "coprocessor: Wi-Fi port forward %s\n", error.c_str());
            }
            std::lock_guard network_lock(network_mutex_);
            network_ = std::move(network);
            joined = true;
        }
        break;
    }
    case WifiRequestTypeDisconnect: {
        joined_.reset();
        link_lost_ = false;
        lock.unlock();
        std::lock_guard network_lock(network_mutex_);
        network_.reset();
        break;
    }
    default:
        response.status = WifiStatusError;
        break;
    }
    // Some cases have unlocked already, and a second unlock would throw. Nothing may be held from
    // here on: the answer can wait for the MCU, and report() locks mutex_ itself.
    if(lock.owns_lock()) lock.unlock();
    answer(coprocessor, bytes_of(response));
    // As a station reports its link once associated: the access point's
    // BSSID, channel and signal.
    if(joined) report(WifiBackendStateLinkUp);
}

// The two locks are taken one after the other, not together. network_mutex_ stays held through
// input() so that network_ cannot be reset under it.
void CoprocessorWifi::handle_data(std::span<const uint8_t> record) {
    {
        std::lock_guard lock(mutex_);
        if(link_lost_) return;
    }
    std::lock_guard network_lock(network_mutex_);
    if(network_) network_->input(record);
}

// Applies the new state here, then tells the MCU. False means that there is no peer or the send
// failed; the state has changed all the same.
bool CoprocessorWifi::report(uint8_t backend_state) {
    WifiResponse response = response_for(WifiRequestTypeBackendInfo, WifiStatusOk);
    Coprocessor* peer;
    {
        std::lock_guard lock(mutex_);
        peer = coprocessor_;
        response.payload.backend_info.state = backend_state;
        if(joined_) {
            memcpy(response.payload.backend_info.bssid, joined_->bssid.data(), 6);
            // The sign is turned here: a configured 60 goes out as -60, while a scan result passes
            // the configured value on unchanged.
            response.payload.backend_info.rssi = -int32_t(joined_->rssi);
            response.payload.backend_info.channel = joined_->channel;
        }
        // Any state but LinkLost clears the flag, so "up" after "lost" resumes frames through the
        // same network.
        link_lost_ = backend_state == WifiBackendStateLinkLost;
        // Comes after the payload is filled, so an idle report still names the network being left.
        if(backend_state == WifiBackendStateIdle) joined_.reset();
    }
    if(backend_state == WifiBackendStateIdle) {
        std::lock_guard network_lock(network_mutex_);
        network_.reset();
    }
    return peer && peer->send(ControlChannel, bytes_of(response), AnswerTimeoutMs);
}

namespace {

using Args = std::span<const std::string_view>;

std::string link_command(Args args, void*) {
    if(args.size() != 1) return board::control_reply_error("usage: wifi-link lost|up|idle");
    uint8_t state;
    if(args[0] == "lost")
        state = WifiBackendStateLinkLost;
    else if(args[0] == "up")
        state = WifiBackendStateLinkUp;
    else if(args[0] == "idle")
        state = WifiBackendStateIdle;
    else
        return board::control_reply_error("unknown link state \"" + std::string(args[0]) + "\"");
    return CoprocessorWifi::instance().report(state) ? board::control_reply_ok()
                                                     : board::control_reply_error("link down");
}

std::string connect_command(Args args, void*) {
    if(args.size() != 1) return board::control_reply_error("usage: wifi-connect normal|silent|STATUS");
    auto& station = CoprocessorWifi::instance();
    if(args[0] == "normal") {
        station.script_next_connect(CoprocessorWifiConnectScript::Normal);
    } else if(args[0] == "silent") {
        station.script_next_connect(CoprocessorWifiConnectScript::Silent);
    } else {
        uint8_t status = 0;
        auto [end, ec] = std::from_chars(args[0].data(), args[0].data() + args[0].size(), status);
        // The whole argument must be one number: "5x" stops short of the end and "300" overflows
        // uint8_t, so both are refused. The message spells out the upper bound by hand and must
        // follow WifiStatusMax.
        if(ec != std::errc() || end != args[0].data() + args[0].size() || status == 0 || status >= WifiStatusMax)
            return board::control_reply_error("status must be a number from 1 to 8");
        station.script_next_connect(CoprocessorWifiConnectScript::Status, status);
    }
    return board::control_reply_ok();
}

constexpr board::ControlCommand commands[] = {
    {"wifi-link", link_command},
    {"wifi-connect", connect_command},
};

} // namespace

// Works on a copy of the configuration and stores it back. The forwards are read at the next
// successful connect, and a running network keeps its old ones. Ports 8080 and 0 give one forward,
// 8080 to 80.
void coprocessor_wifi_set_forwards(uint16_t http_port, uint16_t telnet_port) {
    CoprocessorWifiConfig config = CoprocessorWifi::instance().config();
    config.slirp.forwards.clear();
    if(http_port) config.slirp.forwards.push_back({http_port, 80});
    if(telnet_port) config.slirp.forwards.push_back({telnet_port, 23});
    CoprocessorWifi::instance().set_config(config);
}

void coprocessor_wifi_commands_add(board::ControlCommandTable& control) {
    control.add(commands, nullptr);
}
