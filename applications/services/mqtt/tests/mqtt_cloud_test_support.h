// The MQTT service on the whole road a device takes to the cloud: the Wi-Fi
// service on the simulated network, which resolves the broker's name to the
// host, the TLS crypto service with the co-processor's device key, and a
// real Mosquitto on loopback whose TLS 1.3 listener requires a certificate
// under the co-processor's test root. A second, plain listener is the
// cloud's side, driven with mosquitto_pub and mosquitto_sub. One world a
// process.
#pragma once

#include "../mqtt_internal.h"

#include "mongoose_tls/ca_storage.h"
#include "coprocessor/coprocessor_tls_crypto.h"
#include "text/hex.h"
#include "network/mongoose_glue.h"
#include "mongoose/testing/mqtt_sntp_peers.h"
#include "rova_hal/rova_hal_version.h"
#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"
#include "tls_crypto/tls_crypto.h"
#include "wifi/testing/wifi_test_support.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mqtt_cloud_test {

// A test root with a server certificate for the broker's name, and a
// client certificate no broker of these tests trusts.
class Certificates {
  public:
    // Builds the whole set with one shell script in a fresh temporary directory: ca.pem is
    // self-signed, server.pem is signed by it, and stranger.pem is self-signed and so has no tie
    // to either root. The steps are chained with &&, so a failure stops the rest and leaves its
    // output in make.log. The server certificate carries the broker's name as a subjectAltName
    // too, because TLS clients match the host against that field.
    Certificates() : dir_(peers::make_temp_dir("ovrelta-mqtt-certs")) {
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        const std::string script =
            "cd " + dir_.string() + " && exec >make.log 2>&1 && set -e && openssl req -x509 " + ec +
            " -keyout ca.key -out ca.pem -subj /CN=TestCloudRoot -days 2 && openssl req " + ec +
            " -keyout server.key -out server.csr -subj /CN=mqtt.ovrelta.test"
            " && printf 'subjectAltName=DNS:mqtt.ovrelta.test' > san.ext"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            "    -extfile san.ext -out server.pem"
            " && openssl req -x509 " +
            ec + " -keyout stranger.key -out stranger.pem -subj /CN=stranger -days 2";
        // The script is wrapped in single quotes here, so the quotes around its subjectAltName
        // text close and reopen that wrapping. This works as long as the quoted text holds no
        // blanks; with one, the outer shell would cut the script in two.
        made = std::system(("sh -c '" + script + "'").c_str()) == 0;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Certificates() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const {
        return (dir_ / name).string();
    }
    // A file that cannot be opened reads as an empty string, so check `made` before relying on the
    // contents.
    std::string read(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    // True when the script exited with zero, which takes every step of the chain to succeed.
    bool made = false;

  private:
    std::filesystem::path dir_;
};

// Mosquitto with the device's TLS listener and the cloud's plain one; it can
// be stopped and started again on the same ports.
class CloudBroker {
  public:
    // Writes the configuration and starts the broker; a failed start is reported through up(), not
    // by an exception. The configuration refers to the certificate files by path, so `certs` must
    // still exist whenever start() runs again. `device_listener_extra` must end in a newline,
    // since the next "listener" line is appended straight after it.
    CloudBroker(const Certificates& certs, const std::string& device_listener_extra = "allow_anonymous true\n")
        : dir_(peers::make_temp_dir("ovrelta-mqtt-broker")), device_port_(peers::free_port(SOCK_STREAM)),
          cloud_port_(peers::free_port(SOCK_STREAM)) {
        std::ofstream(dir_ / "device-root.pem") << coprocessor_tls_crypto_root_pem();
        // Mosquitto started as root switches to another account unless "user" names one. Naming
        // the current user keeps its access to this temporary directory, where the log is written.
        const passwd* me = getpwuid(geteuid());
        // With per_listener_settings, access options belong to the listener above them, so the
        // extra text changes the device's listener and leaves the cloud's one anonymous. The order
        // of the lines therefore matters. The temporary stream closes at the end of this
        // statement, so the file is complete before start() reads it.
        std::ofstream(dir_ / "mosquitto.conf") << "user " << (me != nullptr ? me->pw_name : "root") << "\n"
                                               << "per_listener_settings true\n"
                                               << "persistence false\n"
                                               << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n"
                                               << "log_type all\n"
                                               << "listener " << device_port_ << " 127.0.0.1\n"
                                               << "cafile " << (dir_ / "device-root.pem").string() << "\n"
                                               << "certfile " << certs.path("server.pem") << "\n"
                                               << "keyfile " << certs.path("server.key") << "\n"
                                               << "require_certificate true\n"
                                               << "tls_version tlsv1.3\n"
                                               << device_listener_extra << "listener " << cloud_port_ << " 127.0.0.1\n"
                                               << "allow_anonymous true\n";
        start();
    }
    // The process goes first, because it keeps its log open in the directory that is then removed.
    ~CloudBroker() {
        process_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Returns false at once when Mosquitto is not installed. Otherwise it waits until both ports
    // accept connections or the process has exited, so a rejected configuration does not use up
    // the whole wait. The second running() check tells these two endings apart.
    bool start() {
        if(!std::filesystem::exists("/usr/sbin/mosquitto")) return false;
        process_.start({"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()}, dir_ / "mosquitto.out");
        up_ =
            peers::wait_until([&] {
                return (peers::tcp_port_open(device_port_) && peers::tcp_port_open(cloud_port_)) || !process_.running();
            }) &&
            process_.running();
        return up_;
    }
    // The directory, configuration and port numbers stay, so a later start() is reachable under
    // the URL the device already has.
    void stop() {
        process_.stop();
    }
    bool up() const {
        return up_;
    }
    int device_port() const {
        return device_port_;
    }
    const std::filesystem::path& dir() const {
        return dir_;
    }
    // Reads the file afresh on each call, which lets callers poll it for a line that has yet to
    // appear.
    std::string log() const {
        std::ifstream in(dir_ / "mosquitto.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The cloud publishes one message (MQTT 5, QoS 1).
    bool publish(const std::string& topic, const std::string& payload) const {
        // Topic and payload sit in single quotes of a shell command, so neither may contain one;
        // the double quotes of JSON pass through unchanged. With QoS 1 the tool waits for the
        // broker's acknowledgement, so success means that the broker took the message, not that
        // the device has handled it.
        const std::string command = "/usr/bin/mosquitto_pub -V mqttv5 -q 1 -h 127.0.0.1 -p " +
                                    std::to_string(cloud_port_) + " -t '" + topic + "' -m '" + payload + "'";
        return std::system(command.c_str()) == 0;
    }

    // The cloud follows `filter`: every message as a line "topic payload".
    class Follower {
      public:
        // Each follower writes to its own file in the broker's directory, follow-0.txt, then
        // follow-1.txt and so on, so several can run side by side. The constructor waits for the
        // subscription so that a message published right afterwards is not missed.
        Follower(const CloudBroker& broker, const std::string& filter)
            : file_(broker.dir_ / ("follow-" + std::to_string(broker.followers_++) + ".txt")) {
            process_.start({"/usr/bin/mosquitto_sub", "-V", "mqttv5", "-h", "127.0.0.1", "-p",
                            std::to_string(broker.cloud_port_), "-t", filter, "-v", "-q", "1"},
                           file_);
            // Subscribed once the broker logs the subscription.
            peers::wait_until([&] { return broker.log().find(filter) != std::string::npos; });
        }
        std::string lines() const {
            std::ifstream in(file_);
            return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
        // Searches everything received so far, so a message that came before the call counts as
        // well. The match is a substring: "topic payload" with one blank finds a full line, and a
        // part of the payload is enough.
        bool wait_for(const std::string& text, uint32_t limit_ms = 15000) const {
            return peers::wait_until([&] { return lines().find(text) != std::string::npos; },
                                     std::chrono::milliseconds(limit_ms));
        }

      private:
        std::filesystem::path file_;
        peers::Process process_;
    };

  private:
    std::filesystem::path dir_;
    int device_port_ = 0;
    int cloud_port_ = 0;
    bool up_ = false;
    // Mutable because a Follower takes the broker as const and still has to draw a new number.
    mutable int followers_ = 0;
    peers::Process process_;
};

// The unit's uid as hex text, which is the id in the device's topics. The text is copied to a
// std::string before the RovaString is freed.
inline std::string device_serial() {
    RovaString* text = rova_string_alloc();
    hex_bytes_to_string(rova_hal_version_uid(), rova_hal_version_uid_size(), text);
    std::string out = rova_string_get_cstr(text);
    rova_string_free(text);
    return out;
}

// What the event pubsub said, from the MQTT thread.
class EventLog {
  public:
    // Hands `this` to the pubsub and never unsubscribes, so the object must keep its address and
    // outlive the service. That is why CloudWorld holds it on the heap and releases it instead of
    // deleting it.
    void attach(Mqtt* mqtt) {
        rova_pubsub_subscribe(mqtt_get_pubsub(mqtt), on_event, this);
    }
    // Counts since attach(), not since the last call; to wait for a further event, compare with an
    // earlier count.
    size_t count(MqttEventType type) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for(const auto& e : events_)
            n += e.type == type;
        return n;
    }
    // Empty until the first link PIN event; later ones replace the value.
    std::string last_pin() {
        std::lock_guard lock(mutex_);
        return pin_;
    }
    int64_t last_expires_at() {
        std::lock_guard lock(mutex_);
        return expires_at_;
    }

  private:
    // Runs on the publishing thread while the test reads from its own, hence the lock here and in
    // each getter. The PIN and its expiry change under one lock, but last_pin() and
    // last_expires_at() lock separately, so a new event can fall between the two calls.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<EventLog*>(context);
        const auto* event = static_cast<const MqttEvent*>(message);
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(*event);
        if(event->type == MqttEventTypeLinkPinReceived) {
            self->pin_ = event->link_pin_received.pin;
            self->expires_at_ = int64_t(event->link_pin_received.expires_at);
        }
    }
    std::mutex mutex_;
    std::vector<MqttEvent> events_;
    std::string pin_;
    // -1 stands for no PIN event so far.
    int64_t expires_at_ = -1;
};

// Read once by the CloudWorld constructor; changes made afterwards have no effect. An empty
// `saved_state_json` means that no state file is written.
struct WorldOptions {
    std::string cert_type = "default";
    std::string device_listener_extra = "allow_anonymous true\n";
    std::string saved_state_json; // written before the service starts
};

class CloudWorld {
    // First: the references below are bound to them.
    std::unique_ptr<wifi_test::WifiWorld> world_ = std::make_unique<wifi_test::WifiWorld>();
    std::unique_ptr<EventLog> events_ = std::make_unique<EventLog>();

  public:
    // The order of the steps carries the set-up: the broker comes first because its port goes into
    // the settings, the CA bundle is written before ca_storage_on_system_start(), and settings and
    // state are on storage before the MQTT thread starts. A broker that failed to start does not
    // stop construction, so look at broker->up().
    explicit CloudWorld(const WorldOptions& options = {}) : world(*world_), events(*events_) {
        rova_log_set_level(RovaLogLevelTrace);
        coprocessor_tls_crypto_set_script({});
        broker = std::make_unique<CloudBroker>(certs, options.device_listener_extra);
        mg_init_early();
        mongoose_dns_startup();
        rova_thread_start(rova_thread_alloc_service("TlsCryptoSrv", 3072, tls_crypto_srv, nullptr));
        rova_record_open(RECORD_TLS_CRYPTO);
        auto& storage = world.storage();
        EXPECT_TRUE(storage_simply_mkpath(storage.storage(), "/ext/apps_assets/shared/ca"));
        // The test root becomes the device's CA bundle, so the broker's certificate can be
        // verified although "ignore_server_cert" is false below.
        EXPECT_TRUE(storage_test::write_file(storage.storage(), CA_STORAGE_BUNDLE_PATH, certs.read("ca.pem")));
        ca_storage_on_system_start();
        EXPECT_TRUE(storage_simply_mkpath(storage.storage(), "/ext/apps_data/mqtt"));
        const std::string settings = "{\"version\":1,\"values\":{\"config\":{\"server_url\":\"mqtts://"
                                     "mqtt.ovrelta.test:" +
                                     std::to_string(broker->device_port()) + "\",\"client_cert_type\":\"" +
                                     options.cert_type + "\",\"ignore_server_cert\":false}}}";
        EXPECT_TRUE(storage_test::write_file(storage.storage(), "/ext/apps_data/mqtt/settings.json", settings));
        if(!options.saved_state_json.empty()) {
            EXPECT_TRUE(storage_test::write_file(storage.storage(), "/ext/apps_data/mqtt/state.json",
                                                 options.saved_state_json));
        }
        start_service_thread("MqttSrv", "mqtt", mqtt_srv);
        mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
        // The service is already running here, so events it published earlier are not in the log.
        events.attach(mqtt);
    }
    // The services run on until the process ends, as on the device: what
    // they call into stays, only the broker and the scratch files go.
    ~CloudWorld() {
        world_.release();
        events_.release();
        broker.reset();
    }

    wifi_test::WifiWorld& world;
    EventLog& events;

    // The ASSERT macros need a void function, and a failure leaves only this one; the calling test
    // goes on unless it checks for fatal failures.
    void join_wifi() {
        ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
        const WifiCredentials lab =
            wifi_test::credentials(wifi_test::LabSsid, wifi_test::LabPassphrase, WifiSecurityModeWpa2);
        const WifiIpConfig dhcp = wifi_test::dhcp_config();
        ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
    }

    // The status is sampled, so a state held only briefly can slip by; wait for one that lasts.
    bool wait_status(MqttStatus status, uint32_t limit_ms = 20000) {
        return wait_for([&] { return mqtt_get_status(mqtt) == status; }, limit_ms);
    }

    std::string saved_state() {
        return storage_test::read_file(world.storage().storage(), "/ext/apps_data/mqtt/state.json");
    }

    // With serial "00ff", "down" and "link/token" give "devices/00ff/down/v1/link/token".
    std::string device_topic(const std::string& dir, const std::string& tail) const {
        return "devices/" + serial + "/" + dir + "/v1/" + tail;
    }

    LogCapture log;
    // Declared before the broker, so the files exist when it is built and go after it.
    Certificates certs;
    std::unique_ptr<CloudBroker> broker;
    Mqtt* mqtt = nullptr;

    const std::string serial = device_serial();
};

} // namespace mqtt_cloud_test
