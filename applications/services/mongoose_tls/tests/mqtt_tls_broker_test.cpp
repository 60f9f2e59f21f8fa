// MQTT 5 over this TLS layer against a real Mosquitto 2 broker on loopback
// whose TLS listener requires a client certificate under the simulated
// co-processor's test root: the device key gets a session (and the broker
// takes the certificate's name as the user name), a client without a
// certificate gets none. One case a process (the link, the storage service
// and the record "ca_storage" exist once a process).
#include "ca_storage.h"
#include "mongoose_tls.h"

#include "coprocessor_tls_crypto.h"
#include "mqtt_client_recorder.h"
#include "mqtt_sntp_peers.h"
#include "storage_test_support.h"
#include "tests/temporary_state_dir.h"
#include "tls_crypto_test_support.h"
#include "tls_test_client.h"
#include "tls_test_peers.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using mqtt_test::s;
using mqtt_test::text;

// The common name of a PEM certificate, empty when it has none.
std::string common_name(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if(cert == nullptr) return {};
    char name[256] = {};
    const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof(name));
    X509_free(cert);
    return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string();
}

// An MQTT connection over TCP whose TLS this layer sets up once the socket
// is connected; records what the session sees.
class TlsSession {
  public:
    TlsSession(int port, const TlsConfig& config, std::string_view client_id) : config_(config) {
        mg_mgr_init(&mgr_);
        const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
        const mg_mqtt_opts opts = mqtt_test::v5_opts(client_id);
        conn_ = mg_mqtt_connect(&mgr_, url.c_str(), &opts, &TlsSession::handler, this);
        EXPECT_NE(conn_, nullptr);
    }
    ~TlsSession() {
        mg_mgr_free(&mgr_);
    }
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(!pred()) {
            if(std::chrono::steady_clock::now() > deadline) return false;
            mg_mgr_poll(&mgr_, 20);
        }
        return true;
    }

    mg_connection* conn() {
        return conn_;
    }

    bool init_ok = false;
    bool tls_up = false;
    int open_code = -1;
    int suback_code = -1;
    bool closed = false;
    std::string error;
    std::vector<std::pair<std::string, std::string>> messages; // topic, payload

  private:
    static void handler(mg_connection* c, int ev, void* ev_data) {
        auto* self = static_cast<TlsSession*>(c->fn_data);
        switch(ev) {
        case MG_EV_CONNECT:
            // The server's name for SNI and its certificate check.
            self->init_ok = mongoose_tls_init(c, "mqtts://localhost", &self->config_);
            if(!self->init_ok) c->is_closing = 1;
            break;
        case MG_EV_TLS_HS:
            self->tls_up = true;
            break;
        case MG_EV_MQTT_OPEN:
            self->open_code = *static_cast<int*>(ev_data);
            break;
        case MG_EV_MQTT_CMD: {
            auto* mm = static_cast<mg_mqtt_message*>(ev_data);
            if(mm->cmd == MQTT_CMD_SUBACK) self->suback_code = static_cast<uint8_t>(mm->dgram.buf[mm->dgram.len - 1]);
            break;
        }
        case MG_EV_MQTT_MSG: {
            auto* mm = static_cast<mg_mqtt_message*>(ev_data);
            self->messages.emplace_back(text(mm->topic), text(mm->data));
            break;
        }
        case MG_EV_ERROR:
            self->error = static_cast<const char*>(ev_data);
            break;
        case MG_EV_CLOSE:
            self->closed = true;
            if(self->conn_ == c) self->conn_ = nullptr;
            break;
        default:
            break;
        }
    }

    TlsConfig config_;
    mg_mgr mgr_{};
    mg_connection* conn_ = nullptr;
};

class MqttTlsBroker : public ::testing::Test {
  protected:
    void SetUp() override {
        if(!std::filesystem::exists("/usr/sbin/mosquitto")) GTEST_SKIP() << "mosquitto is not installed";
        coprocessor_tls_crypto_set_script({});
        tls_crypto_test_start();
        ASSERT_TRUE(storage_simply_mkpath(storage_.storage(), "/ext/apps_assets/shared/ca"));
        ASSERT_TRUE(storage_test::write_file(storage_.storage(), CA_STORAGE_BUNDLE_PATH, certs_.read("ca.pem")));
        ca_storage_on_system_start();
        std::ofstream(certs_.path("device-root.pem")) << coprocessor_tls_crypto_root_pem();

        // A TLS listener that only lets in clients under the device root.
        broker_ = std::make_unique<peers::Broker>("allow_anonymous true\n"
                                                  "cafile " +
                                                  certs_.path("device-root.pem") +
                                                  "\n"
                                                  "certfile " +
                                                  certs_.path("server.pem") +
                                                  "\n"
                                                  "keyfile " +
                                                  certs_.path("server.key") +
                                                  "\n"
                                                  "require_certificate true\n"
                                                  "use_identity_as_username true\n");
        if(!broker_->up()) GTEST_SKIP() << "mosquitto did not start: " << broker_->log();
    }
    void TearDown() override {
        coprocessor_tls_crypto_set_script({});
    }

    TemporaryStateDir state_;
    storage_test::StorageService storage_;
    tls_test::Certificates certs_;
    std::unique_ptr<peers::Broker> broker_;
};

TEST_F(MqttTlsBroker, DeviceCertificateSessionGetsItsOwnPublishBack) {
    TlsSession dev(broker_->port(), tls_test::config_of(TlsClientCertTypeDevice), "dev-tls");
    ASSERT_TRUE(dev.poll_until([&] { return dev.open_code >= 0 || dev.closed; })) << broker_->log();
    ASSERT_TRUE(dev.init_ok);
    ASSERT_TRUE(dev.tls_up) << dev.error;
    ASSERT_EQ(dev.open_code, 0) << dev.error << "\n" << broker_->log();

    mg_mqtt_opts sub{};
    sub.topic = s("devices/dev-tls/#");
    sub.qos = 1;
    mg_mqtt_sub(dev.conn(), &sub);
    ASSERT_TRUE(dev.poll_until([&] { return dev.suback_code >= 0; }));
    EXPECT_EQ(dev.suback_code, 1); // granted QoS 1

    mg_mqtt_opts pub{};
    pub.topic = s("devices/dev-tls/up/v1/state");
    pub.message = s("{\"name\":\"desk\"}");
    pub.qos = 1;
    EXPECT_NE(mg_mqtt_pub(dev.conn(), &pub), 0);
    ASSERT_TRUE(dev.poll_until([&] { return !dev.messages.empty(); })) << broker_->log();
    ASSERT_EQ(dev.messages.size(), 1u);
    EXPECT_EQ(dev.messages[0].first, "devices/dev-tls/up/v1/state");
    EXPECT_EQ(dev.messages[0].second, "{\"name\":\"desk\"}");

    // The broker knows the session by the device certificate's name.
    const std::string cn = common_name(coprocessor_tls_crypto_device_pem());
    ASSERT_FALSE(cn.empty());
    EXPECT_TRUE(peers::wait_until([&] {
        return broker_->log().find("as dev-tls (p5, c1, k600, u'" + cn + "')") != std::string::npos;
    })) << broker_->log();
}

TEST_F(MqttTlsBroker, ClientWithoutCertificateIsRefused) {
    TlsSession anon(broker_->port(), tls_test::config_of(TlsClientCertTypeNone), "anon-tls");
    ASSERT_TRUE(anon.poll_until([&] { return anon.closed; })) << broker_->log();
    EXPECT_TRUE(anon.init_ok);
    // Under TLS 1.3 our side of the handshake ends before the broker checks
    // for the certificate; the broker then drops the link without a CONNACK.
    EXPECT_NE(anon.open_code, 0);
    EXPECT_FALSE(anon.error.empty());
    EXPECT_TRUE(peers::wait_until(
        [&] { return broker_->log().find("peer did not return a certificate") != std::string::npos; }))
        << broker_->log();
    EXPECT_EQ(broker_->log().find("New client connected"), std::string::npos) << broker_->log();
}

} // namespace
