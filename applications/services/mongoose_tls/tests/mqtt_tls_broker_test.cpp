// MQTT 5 over this TLS layer against a real Mosquitto 2 broker on loopback
// whose TLS listener requires a client certificate under the simulated
// co-processor's test root: the device key gets a session (and the broker
// takes the certificate's name as the user name), a client without a
// certificate gets none. One case a process (the link, the storage service
// and the record "ca_storage" exist once a process).
#include "mongoose_tls/mongoose_tls.h"

#include "coprocessor/coprocessor_tls_crypto.h"
#include "device_key_fixture.h"
#include "mongoose/testing/mqtt_client_recorder.h"
#include "mongoose/testing/mqtt_sntp_peers.h"
#include "tls_test_client.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

using mqtt_test::s;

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
class TlsSession : public mqtt_test::Recorder {
  public:
    TlsSession(int port, const TlsConfig& config, std::string_view client_id) : config_(config) {
        on_event = [this](mg_connection* c, int ev, void*) {
            if(ev == MG_EV_CONNECT) {
                // The server's name for SNI and its certificate check.
                init_ok = mongoose_tls_init(c, "mqtts://localhost", &config_);
                if(!init_ok) c->is_closing = 1;
            } else if(ev == MG_EV_TLS_HS) {
                tls_up = true;
            }
        };
        EXPECT_NE(connect("mqtt://127.0.0.1:" + std::to_string(port), mqtt_test::v5_opts(client_id)), nullptr);
    }

    // The last error reported, empty when none was.
    std::string error() const {
        return errors.empty() ? std::string() : errors.back();
    }

    bool init_ok = false;
    bool tls_up = false;

  private:
    TlsConfig config_;
};

class MqttTlsBroker : public DeviceKeyTest {
  protected:
    void SetUp() override {
        if(!std::filesystem::exists("/usr/sbin/mosquitto")) GTEST_SKIP() << "mosquitto is not installed";
        DeviceKeyTest::SetUp();
        if(HasFatalFailure()) return;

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

    std::unique_ptr<peers::Broker> broker_;
};

TEST_F(MqttTlsBroker, DeviceCertificateSessionGetsItsOwnPublishBack) {
    TlsSession dev(broker_->port(), tls_test::config_of(TlsClientCertTypeDevice), "dev-tls");
    ASSERT_TRUE(dev.poll_until([&] { return dev.open_code >= 0 || dev.closed; })) << broker_->log();
    ASSERT_TRUE(dev.init_ok);
    ASSERT_TRUE(dev.tls_up) << dev.error();
    ASSERT_EQ(dev.open_code, 0) << dev.error() << "\n" << broker_->log();

    const int granted = dev.subscribe("devices/dev-tls/#", 1);
    ASSERT_GE(granted, 0);
    EXPECT_EQ(granted, 1); // QoS 1

    mg_mqtt_opts pub{};
    pub.topic = s("devices/dev-tls/up/v1/state");
    pub.message = s("{\"name\":\"desk\"}");
    pub.qos = 1;
    EXPECT_NE(mg_mqtt_pub(dev.conn(), &pub), 0);
    ASSERT_TRUE(dev.poll_until([&] { return !dev.messages.empty(); })) << broker_->log();
    ASSERT_EQ(dev.messages.size(), 1u);
    EXPECT_EQ(dev.messages[0].topic, "devices/dev-tls/up/v1/state");
    EXPECT_EQ(dev.messages[0].payload, "{\"name\":\"desk\"}");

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
    EXPECT_FALSE(anon.errors.empty());
    EXPECT_TRUE(peers::wait_until([&] {
        return broker_->log().find("peer did not return a certificate") != std::string::npos;
    })) << broker_->log();
    EXPECT_EQ(broker_->log().find("New client connected"), std::string::npos) << broker_->log();
}

} // namespace
