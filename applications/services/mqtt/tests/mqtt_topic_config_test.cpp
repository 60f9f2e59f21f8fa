// The pure pieces of the MQTT service: how a received topic splits into
// root, id, direction and tail, and which configuration texts are taken.
#include "../mqtt_internal.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

namespace {

// Each refused row breaks the scheme in its own way: a version other than v1, an empty tail, an
// empty id, no separators at all, and an empty text. The first row shows that the tail keeps its
// own slashes.
TEST(MqttTopicPath, SplitsOnlyTheTopicScheme) {
    struct Case {
        const char* topic;
        bool ok;
        const char* root;
        const char* id;
        const char* direction;
        const char* tail;
    };
    const Case cases[] = {
        {"sessions/s1/down/v1/vexa/snapshot", true, "sessions", "s1", "down", "vexa/snapshot"},
        {"devices/00ff/down/v1/link/token", true, "devices", "00ff", "down", "link/token"},
        {"devices/00ff/up/v1/presence", true, "devices", "00ff", "up", "presence"},
        {"devices/00ff/down/v2/link/token", false, "", "", "", ""},
        {"devices/00ff/down/v1/", false, "", "", "", ""},
        {"devices//down/v1/gone", false, "", "", "", ""},
        {"gone", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for(const Case& c : cases) {
        std::string_view root, id, direction, tail;
        ASSERT_EQ(mqtt_split_topic_path(c.topic, &root, &id, &direction, &tail), c.ok) << c.topic;
        // For a refused topic only the return value is checked; what the four views then hold is
        // left open.
        if(!c.ok) continue;
        EXPECT_EQ(root, c.root) << c.topic;
        EXPECT_EQ(id, c.id) << c.topic;
        EXPECT_EQ(direction, c.direction) << c.topic;
        EXPECT_EQ(tail, c.tail) << c.topic;
    }
}

// Accepted rows must come back from the serializer byte for byte, so they are written in its key
// order and without blanks. A row in another layout would fail even if it parsed correctly.
TEST(MqttConfigText, TakesOnlyCompleteConfigurationsAndRoundTrips) {
    struct Case {
        const char* text;
        bool ok;
        MqttClientCertType type;
    };
    // The refused rows cover an unknown certificate type, a number as URL, 1 in place of a
    // boolean, a missing key and text that is not JSON.
    const Case cases[] = {
        {R"({"server_url":"mqtts://b.test","client_cert_type":"none","ignore_server_cert":true})", true,
         MqttClientCertTypeNone},
        {R"({"server_url":"default","client_cert_type":"custom","ignore_server_cert":false})", true,
         MqttClientCertTypeCustom},
        {R"({"server_url":"default","client_cert_type":"device","ignore_server_cert":false})", false,
         MqttClientCertTypeDefault},
        {R"({"server_url":7,"client_cert_type":"none","ignore_server_cert":false})", false, MqttClientCertTypeDefault},
        {R"({"server_url":"default","client_cert_type":"none","ignore_server_cert":1})", false,
         MqttClientCertTypeDefault},
        {R"({"server_url":"default","client_cert_type":"none"})", false, MqttClientCertTypeDefault},
        {"not json", false, MqttClientCertTypeDefault},
    };
    for(const Case& c : cases) {
        // The marker URL shows that a refused text leaves the caller's URL as it was.
        MqttConfig config{"untouched", MqttClientCertTypeDefault, false};
        ASSERT_EQ(mqtt_config_deserialize(c.text, &config), c.ok) << c.text;
        if(!c.ok) {
            EXPECT_STREQ(config.server_url, "untouched") << c.text;
            continue;
        }
        EXPECT_EQ(config.client_cert_type, c.type) << c.text;
        // The caller owns the returned text and gives it back through cJSON_free.
        char* back = mqtt_config_serialize(&config);
        EXPECT_STREQ(back, c.text);
        cJSON_free(back);
    }
}

TEST(MqttConfigText, CutsALongUrlAndValidatesTheScheme) {
    // The scheme's 8 characters and 100 more make 108. The parser keeps the first 64, which are
    // the scheme and 56 times "h", and still reports success.
    const std::string long_url = "mqtts://" + std::string(100, 'h');
    MqttConfig config{};
    ASSERT_TRUE(mqtt_config_deserialize(
        ("{\"server_url\":\"" + long_url + "\",\"client_cert_type\":\"default\",\"ignore_server_cert\":false}").c_str(),
        &config));
    EXPECT_EQ(std::string(config.server_url), long_url.substr(0, 64));
    EXPECT_TRUE(mqtt_config_is_valid(&config));

    // "mqtt:/b.test" lacks a slash, and "Default" shows that the keyword is matched with its case.
    const char* const invalid[] = {"", "http://b.test", "mqtt:/b.test", "Default"};
    for(const char* url : invalid) {
        MqttConfig bad{};
        snprintf(bad.server_url, sizeof(bad.server_url), "%s", url);
        EXPECT_FALSE(mqtt_config_is_valid(&bad)) << url;
    }
    // The URL is one the parser accepts, so the refusal has to come from the type.
    MqttConfig bad_type{"default", MqttClientCertTypeMax, false};
    EXPECT_FALSE(mqtt_config_is_valid(&bad_type));
}

} // namespace
