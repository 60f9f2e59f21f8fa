// The cloud session against a real Mosquitto: connecting with the device
// key, presence and the will, linking by PIN, the timer's snapshot both
// ways, refused credentials and a broker restart. Each case runs in a
// process of its own (the service exists once a process).
#include "mqtt_cloud_test_support.h"

#include "device_info/device_info.h"
#include "device_name/device_name.h"
#include "vexa_timer/vexa_timer.h"
#include "vexa_timer/vexa_timer_json.h"

#include <cjson/cJSON.h>

#include <atomic>

namespace {

using namespace mqtt_cloud_test;

// These values are looked for as plain substrings in the log and the state file, so they must be
// texts that would not turn up there by chance.
constexpr const char* Token = "tok-7f3a9c0e5b2d4e6f8a1b3c5d7e9f0a2b";
constexpr const char* SessionId = "sess-42";
constexpr const char* Pin = "483920";

// Carries the four fields which, together with the device's own client_id, make a saved state
// complete.
std::string token_message() {
    return std::string("{\"session_id\":\"") + SessionId + "\",\"token\":\"" + Token +
           "\",\"email\":\"ada@example.test\",\"user_id\":\"user-1\"}";
}

class MqttCloudSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so no CloudWorld is built on a
        // machine without the broker.
        if(!std::filesystem::exists("/usr/sbin/mosquitto") || !std::filesystem::exists("/usr/bin/mosquitto_sub")) {
            GTEST_SKIP() << "mosquitto is not installed";
        }
    }

    // Linked through the cloud's scripted side: PIN request, PIN, token.
    void link(CloudWorld& w) {
        // The follower listens before the request is made; otherwise the request could pass
        // unseen. The caller must already have reached MqttStatusConnectedNotLinked, as a PIN can
        // be requested in that status alone. A failed ASSERT here leaves link() but not the test
        // that called it.
        CloudBroker::Follower requests(*w.broker, w.device_topic("up", "link/request"));
        ASSERT_TRUE(mqtt_request_link_pin(w.mqtt));
        ASSERT_TRUE(requests.wait_for("{}")) << w.broker->log();
        // Expiries with no time_t are refused, and the PIN with them.
        for(const char* expiry : {"-5", "1e300", "9.3e18"}) {
            // One expiry is negative, one far too large, and 9.3e18 lies just above the largest
            // signed 64-bit value, about 9.22e18. Their code "1" differs from Pin, so an accepted
            // one would show up in last_pin().
            ASSERT_TRUE(w.broker->publish(w.device_topic("down", "link/otp"),
                                          std::string("{\"code\":\"1\",\"expires_at\":") + expiry + "}"));
        }
        // The fraction is there on purpose: 1999999999.7 must arrive as 1999999999, cut and not
        // rounded.
        ASSERT_TRUE(w.broker->publish(w.device_topic("down", "link/otp"),
                                      std::string("{\"code\":\"") + Pin + "\",\"expires_at\":1999999999.7}"));
        ASSERT_TRUE(wait_for([&] { return w.events.count(MqttEventTypeLinkPinReceived) == 1; }, 15000));
        EXPECT_EQ(w.events.last_pin(), Pin);
        EXPECT_EQ(w.events.last_expires_at(), 1999999999);
        // Four PIN messages went out and one event came back, so the three bad ones raised none.
        EXPECT_EQ(w.events.count(MqttEventTypeLinkPinReceived), 1);
        EXPECT_NE(w.log.text().find("Ignoring link PIN: expiry out of range"), std::string::npos);
        ASSERT_TRUE(w.broker->publish(w.device_topic("down", "link/token"), token_message()));
        ASSERT_TRUE(wait_for([&] { return w.events.count(MqttEventTypeLinkDone) == 1; }, 15000));
        // The LinkDone event comes ahead of the reconnect that opens the linked session, so the
        // status needs a wait of its own.
        ASSERT_TRUE(w.wait_status(MqttStatusConnectedLinked)) << w.broker->log();
    }
};

// Follows one unlinked session from the first connection to the loss of its network, reading the
// broker's log for what the device sent and a follower for what other clients would see.
TEST_F(MqttCloudSession, DeviceKeyConnectsAnnouncesPresenceAndTheWillFollowsALostLink) {
    CloudWorld w;
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    // Subscribed before Wi-Fi comes up, so that the first announcement is not missed.
    CloudBroker::Follower presence(*w.broker, w.device_topic("up", "presence"));
    w.join_wifi();
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedNotLinked)) << w.broker->log() << w.log.text();

    // A factory-new device: a random client id, the device's user name, no password.
    // The broker writes its log as it goes: wait for the lines.
    EXPECT_TRUE(wait_for([&] { return w.broker->log().find("as ovrelta-") != std::string::npos; }, 10000))
        << w.broker->log();
    EXPECT_TRUE(wait_for(
        [&] { return w.broker->log().find("u'Ovrelta device " + w.serial + "'") != std::string::npos; }, 10000))
        << w.broker->log();
    ASSERT_TRUE(presence.wait_for("\"status\":\"online\"")) << presence.lines();
    // The firmware version differs between builds, so the text before it and the text after it are
    // matched separately.
    EXPECT_NE(presence.lines().find("{\"firmware_version\":\""), std::string::npos) << presence.lines();
    EXPECT_NE(presence.lines().find("\"api_version\":\"27.5.0\",\"status\":\"online\"}"), std::string::npos);
    EXPECT_NE(w.saved_state().find("ovrelta-"), std::string::npos) << w.saved_state();

    // Session topics wait for a link; that is no error, and said only at
    // debug level.
    EXPECT_FALSE(mqtt_publish(w.mqtt, MqttQosAtLeastOnce, "state", "{}", 2));
    // No wait is needed: mqtt_publish returns once the MQTT thread has handled the request, so the
    // line is already written. Status 2 is MqttStatusConnectedNotLinked.
    EXPECT_NE(w.log.text().find("[D][Mqtt] \033[0mUnable to publish: scope: 1, status: 2"), std::string::npos);
    EXPECT_EQ(w.log.text().find("[E][Mqtt] \033[0mUnable to publish"), std::string::npos);

    // The network goes away under the session: the broker sends the will.
    EXPECT_EQ(w.world.control("wifi-link idle"), "ok");
    EXPECT_TRUE(presence.wait_for("{\"status\":\"offline\"}")) << presence.lines() << w.broker->log();
}

// The co-processor signs with a wrong key, so the attempt has to fail before the broker counts a
// client.
TEST_F(MqttCloudSession, AWrongDeviceKeyIsRefusedByTheBroker) {
    CloudWorld w;
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    CoprocessorTlsCryptoScript script;
    script.wrong_key = true;
    // Set before joining Wi-Fi, so that the very first handshake already uses the wrong key.
    coprocessor_tls_crypto_set_script(script);
    w.join_wifi();
    ASSERT_TRUE(wait_for([&] { return w.log.text().find("MQTT Connection closed") != std::string::npos; }, 20000))
        << w.log.text();
    EXPECT_NE(mqtt_get_status(w.mqtt), MqttStatusConnectedNotLinked);
    // The wait above shows that an attempt was made and ended, which gives the missing line its
    // meaning.
    EXPECT_EQ(w.broker->log().find("New client connected"), std::string::npos) << w.broker->log();
    coprocessor_tls_crypto_set_script({});
}

TEST_F(MqttCloudSession, ACertificateOutsideTheDeviceRootIsRefused) {
    WorldOptions options;
    // Makes the service take its certificate and key from the files written below instead of the
    // key held by the co-processor.
    options.cert_type = "custom";
    CloudWorld w(options);
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    auto& storage = w.world.storage();
    ASSERT_TRUE(storage_simply_mkpath(storage.storage(), "/ext/apps_assets/mqtt"));
    // "/assets" of the MQTT service's own app id.
    ASSERT_TRUE(
        storage_test::write_file(storage.storage(), "/ext/apps_assets/mqtt/device.crt", w.certs.read("stranger.pem")));
    ASSERT_TRUE(
        storage_test::write_file(storage.storage(), "/ext/apps_assets/mqtt/device.key", w.certs.read("stranger.key")));
    // The network comes last, since the files must be in place when the first connection is tried.
    w.join_wifi();
    ASSERT_TRUE(wait_for([&] { return w.log.text().find("MQTT Connection closed") != std::string::npos; }, 20000))
        << w.log.text();
    EXPECT_EQ(w.broker->log().find("New client connected"), std::string::npos) << w.broker->log();
}

// Goes through the whole life of a link: an unrequested token is ignored, a requested one is
// stored, and then the timer's snapshot is followed up to the cloud and another one back down.
TEST_F(MqttCloudSession, LinkingByPinThenTheTimerSnapshotTravelsBothWays) {
    CloudWorld w;
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    w.join_wifi();
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedNotLinked)) << w.broker->log();
    // The id is "ovrelta-" and 16 hex digits, 24 characters. It is kept for comparison after
    // linking, and the later check that it is not empty matters because searching for an empty
    // string would succeed in any text.
    const std::string client_id = [&] {
        const std::string s = w.saved_state();
        const size_t at = s.find("ovrelta-");
        return at == std::string::npos ? std::string() : s.substr(at, 24);
    }();

    // A token nobody asked for links nothing.
    ASSERT_TRUE(w.broker->publish(w.device_topic("down", "link/token"), token_message()));
    // A PIN for another device reaches nobody.
    ASSERT_TRUE(w.broker->publish("devices/ffffffffffffffffffffffff/down/v1/link/otp", "{\"code\":\"1\"}"));
    // Waiting for the refusal in the log shows that the token did arrive, so the absent LinkDone
    // event is not just a message still on its way.
    ASSERT_TRUE(wait_for([&] { return w.log.text().find("Ignoring link token") != std::string::npos; }, 15000));
    EXPECT_EQ(w.events.count(MqttEventTypeLinkDone), 0u);
    EXPECT_EQ(w.events.count(MqttEventTypeLinkPinReceived), 0u);
    EXPECT_EQ(w.saved_state().find(Token), std::string::npos);

    link(w);
    const std::string state = w.saved_state();
    EXPECT_NE(state.find(Token), std::string::npos) << state;
    EXPECT_FALSE(client_id.empty());
    // Linking adds credentials to the saved state but keeps the client id the device already had.
    EXPECT_NE(state.find(client_id), std::string::npos) << state;
    // The NULL leaves out the user id, and is_valid starts false so that the true below must come
    // from the call. The strings belong to the test, which frees them.
    MqttSessionInfo info{rova_string_alloc(), rova_string_alloc(), nullptr, false};
    mqtt_get_session_info(w.mqtt, &info);
    EXPECT_TRUE(info.is_valid);
    EXPECT_STREQ(rova_string_get_cstr(info.session_id), SessionId);
    EXPECT_STREQ(rova_string_get_cstr(info.email), "ada@example.test");
    rova_string_free(info.session_id);
    rova_string_free(info.email);

    // The timer joins the linked session: a start publishes its snapshot.
    const std::string session_up = std::string("sessions/") + SessionId + "/up/v1/vexa/snapshot";
    CloudBroker::Follower snapshots(*w.broker, session_up);
    start_service_thread("VexaTimer", "vexa_timer", vexa_timer_srv);
    auto* timer = static_cast<VexaTimer*>(rova_record_open(RECORD_VEXA_TIMER));
    ASSERT_TRUE(wait_for([&] { return w.log.text().find("vexa/profiles/custom") != std::string::npos; }, 10000));
    vexa_timer_start(timer, VexaTimerProfileIdVexa);
    // A follower's line is the topic, a space and the payload, so this matches a JSON object on
    // exactly this topic.
    ASSERT_TRUE(snapshots.wait_for(session_up + " {")) << snapshots.lines() << w.log.text();

    // The cloud's newer snapshot (paused, a second later) reaches the timer.
    VexaTimerSnapshot own{};
    vexa_timer_get_snapshot(timer, &own);
    // Differs from the timer's own snapshot in the pause flag and a time 1000 ms later: 5000 would
    // become 6000. The later time is what makes it the newer of the two.
    VexaTimerSnapshot cloud = own;
    cloud.common.is_paused = !own.common.is_paused;
    cloud.timestamp_ms = own.timestamp_ms + 1000;
    char* json = vexa_timer_snapshot_serialize(&cloud);
    // Copied so that the serializer's buffer can be freed at once.
    const std::string payload = json;
    cJSON_free(json);
    ASSERT_TRUE(w.broker->publish(std::string("sessions/") + SessionId + "/down/v1/vexa/snapshot", payload));
    ASSERT_TRUE(wait_for(
        [&] {
            VexaTimerSnapshot now{};
            vexa_timer_get_snapshot(timer, &now);
            // The snapshot passes from the MQTT thread to the timer's, so it is polled for. Its
            // timestamp identifies it, being 1000 ms off the one read before.
            return now.timestamp_ms == cloud.timestamp_ms;
        },
        15000))
        << w.log.text();

    // Neither the token nor the PIN ever reached the log, at any level.
    const std::string log = w.log.text();
    EXPECT_EQ(log.find(Token), std::string::npos);
    EXPECT_EQ(log.find(Pin), std::string::npos);
}

// The test makes no publish call itself: the service has to send the name once when the link is
// made and again when the name changes.
TEST_F(MqttCloudSession, TheDeviceNameReachesTheSessionOnLinkAndOnEveryChange) {
    CloudWorld w;
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    DeviceName* name = w.world.device_name();
    w.join_wifi();
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedNotLinked)) << w.broker->log();
    const std::string state_topic = std::string("sessions/") + SessionId + "/up/v1/state";
    // Set up before linking, because the first name is sent as part of it.
    CloudBroker::Follower states(*w.broker, state_topic);
    link(w);
    EXPECT_TRUE(states.wait_for(state_topic + " {\"name\":\"Ovrelta\"}")) << states.lines();
    RovaString* desk = rova_string_alloc_set_str("Desk 7");
    EXPECT_EQ(device_name_set(name, desk), DeviceNameErrorNone);
    rova_string_free(desk);
    EXPECT_TRUE(states.wait_for(state_topic + " {\"name\":\"Desk 7\"}")) << states.lines();
}

TEST_F(MqttCloudSession, UnlinkTellsTheCloudAndReconnectsWithoutTheWill) {
    CloudWorld w;
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    w.join_wifi();
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedNotLinked)) << w.broker->log();
    // Starts after the device is already online, so it may or may not see that first announcement.
    // This is why the count below asks for at least two and not exactly two.
    CloudBroker::Follower presence(*w.broker, w.device_topic("up", "presence"));
    link(w);
    CloudBroker::Follower unlinks(*w.broker, std::string("sessions/") + SessionId + "/up/v1/unlink");
    mqtt_unlink(w.mqtt);
    EXPECT_TRUE(unlinks.wait_for("{}")) << unlinks.lines();
    // Checked without a wait: mqtt_unlink blocks until the MQTT thread has handled it, and events
    // are published on that thread.
    EXPECT_EQ(w.events.count(MqttEventTypeUnlinked), 1u);
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedNotLinked));
    EXPECT_EQ(w.saved_state().find(Token), std::string::npos);
    // Two deliberate reconnects (link done, unlink): online each time, the
    // offline will never.
    ASSERT_TRUE(wait_for(
        [&] {
            // One copy is searched throughout, so the positions stay valid while the follower goes
            // on collecting.
            const std::string lines = presence.lines();
            size_t n = 0;
            // "offline" does not contain "online", so a will would not be counted here.
            for(size_t at = lines.find("online"); at != std::string::npos; at = lines.find("online", at + 1))
                n++;
            return n >= 2;
        },
        15000))
        << presence.lines();
    // Looked at after both reconnects have been announced, when a will sent by either of them
    // would have shown up.
    EXPECT_EQ(presence.lines().find("offline"), std::string::npos) << presence.lines();
}

// Counts what one subscription's callback got, on the MQTT thread.
struct Received {
    // Atomic because the callback adds to it on the MQTT thread while the test thread polls it.
    std::atomic<int> count{0};
    // Static so that it fits the plain function pointer; the instance comes in through context.
    // Messages with an empty payload are not counted.
    static void on_message(const MqttMessage* message, void* context) {
        size_t size = 0;
        mqtt_message_get_data(message, &size);
        if(size > 0) static_cast<Received*>(context)->count++;
    }
};

TEST_F(MqttCloudSession, SubscriptionsGetTheirOwnTailAndUnsubscribingReconnectsWithoutIt) {
    CloudWorld w;
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    w.join_wifi();
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedNotLinked)) << w.broker->log();
    link(w);
    Received snapshot, other;
    // This handle is kept for mqtt_unsubscribe; the second subscription stays to the end, so its
    // handle is not needed.
    MqttSubscription* subscription =
        mqtt_subscribe(w.mqtt, MqttQosAtLeastOnce, "test/snapshot", Received::on_message, &snapshot);
    mqtt_subscribe(w.mqtt, MqttQosAtLeastOnce, "test/other", Received::on_message, &other);
    const std::string down = std::string("sessions/") + SessionId + "/down/v1/";
    // mqtt_subscribe returns before the broker has acted on it, and a message published too early
    // would be lost. "test/other" was subscribed second, so its line stands for both.
    ASSERT_TRUE(wait_for([&] { return w.broker->log().find(down + "test/other") != std::string::npos; }, 10000));
    ASSERT_TRUE(w.broker->publish(down + "test/snapshot", "{\"n\":1}"));
    ASSERT_TRUE(wait_for([&] { return snapshot.count == 1; }, 10000));
    EXPECT_EQ(other.count, 0);

    const auto connects = [&] {
        const std::string log = w.broker->log();
        size_t n = 0;
        for(size_t at = log.find("New client connected"); at != std::string::npos;
            at = log.find("New client connected", at + 1))
            n++;
        return n;
    };
    // Taken right before unsubscribing, so that earlier connections in the log do not pass for the
    // reconnect.
    const size_t before = connects();
    mqtt_unsubscribe(w.mqtt, subscription);
    ASSERT_TRUE(wait_for([&] { return connects() > before; }, 10000)) << w.broker->log();
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedLinked));
    // Compares the last mention of the topic with the last connection. With a connection at
    // position 900 and the topic at 700 the mention is from the old session; it holds once the
    // topic appears again, say at 950.
    ASSERT_TRUE(wait_for(
        [&] { return w.broker->log().rfind(down + "test/other") > w.broker->log().rfind("New client connected"); },
        10000));
    ASSERT_TRUE(w.broker->publish(down + "test/other", "{\"n\":2}"));
    ASSERT_TRUE(wait_for([&] { return other.count == 1; }, 10000));
    ASSERT_TRUE(w.broker->publish(down + "test/snapshot", "{\"n\":3}"));
    // Serves as a marker: it is sent after the snapshot message, so once it has arrived the
    // earlier one would have arrived too, and a snapshot count still at 1 means it was not
    // delivered.
    ASSERT_TRUE(w.broker->publish(down + "test/other", "{\"n\":4}"));
    ASSERT_TRUE(wait_for([&] { return other.count == 2; }, 10000));
    EXPECT_EQ(snapshot.count, 1);
}

TEST_F(MqttCloudSession, ReconnectsAfterTheBrokerRestarts) {
    CloudWorld w;
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    w.join_wifi();
    ASSERT_TRUE(w.wait_status(MqttStatusConnectedNotLinked)) << w.broker->log();
    w.broker->stop();
    // The loss must be noticed before the broker returns; otherwise the last wait could be met by
    // the status of the old session.
    ASSERT_TRUE(w.wait_status(MqttStatusNotConnected));
    ASSERT_TRUE(w.broker->start()) << w.broker->log();
    // Given 30 s, as the device has to find out by its own retries that the broker is back.
    EXPECT_TRUE(w.wait_status(MqttStatusConnectedNotLinked, 30000)) << w.log.text();
}

// Starts from a complete saved link that the broker refuses, and expects the credentials to be
// dropped and replaced by a new, unlinked identity.
TEST_F(MqttCloudSession, ACredentialRefusedAtConnectDropsTheSavedLink) {
    // The broker takes no device without a password it knows; the saved
    // token is no longer one of them.
    WorldOptions options;
    // PASSWORDS is a placeholder, replaced by the real path once that is known.
    options.device_listener_extra = "allow_anonymous false\npassword_file PASSWORDS\n";
    // All five fields are filled in, so mqtt_saved_state_is_valid holds and the device starts out
    // as linked.
    options.saved_state_json = std::string("{\"version\":1,\"values\":{\"client_id\":\"ovrelta-0011223344556677\","
                                           "\"session_id\":\"") +
                               SessionId + "\",\"user_id\":\"user-1\",\"email\":\"ada@example.test\",\"token\":\"" +
                               Token + "\"}}";
    // The password file must exist before the broker starts.
    const std::filesystem::path passwords =
        std::filesystem::temp_directory_path() / ("ovrelta-mqtt-passwords-" + std::to_string(getpid()));
    // The file knows one user, "someone", with the password "else", so the device is refused both
    // with its saved link and without it.
    ASSERT_EQ(std::system(
                  ("/usr/bin/mosquitto_passwd -b -c " + passwords.string() + " someone else >/dev/null 2>&1").c_str()),
              0);
    // The 9 is the length of "PASSWORDS". This must happen before CloudWorld takes the options.
    options.device_listener_extra.replace(options.device_listener_extra.find("PASSWORDS"), 9, passwords.string());
    CloudWorld w(options);
    ASSERT_TRUE(w.certs.made && w.broker->up()) << w.broker->log();
    w.join_wifi();
    // The refusal that resets the link is followed by an unlinked attempt,
    // refused in turn; the file is read only then, as reading it while the
    // service writes would get in the writer's way.
    const auto refusals = [&] {
        const std::string log = w.log.text();
        size_t n = 0;
        for(size_t at = log.find("MQTT Connect error, code 0x87"); at != std::string::npos;
            at = log.find("MQTT Connect error, code 0x87", at + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(wait_for([&] { return refusals() >= 2; }, 20000)) << w.log.text();
    const std::string state = w.saved_state();
    EXPECT_EQ(state.find(Token), std::string::npos) << state;
    EXPECT_NE(state.find("ovrelta-"), std::string::npos) << state;
    // The prefix is there but the old id is not: mqtt_reset_saved_state drew a new one instead of
    // keeping the refused one.
    EXPECT_EQ(state.find("ovrelta-0011223344556677"), std::string::npos) << state;
    // is_valid starts true, so the false below has to be written by the call; the NULL strings are
    // simply not asked for.
    MqttSessionInfo info{nullptr, nullptr, nullptr, true};
    mqtt_get_session_info(w.mqtt, &info);
    EXPECT_FALSE(info.is_valid);
    EXPECT_NE(w.log.text().find("Outdated or invalid credentials, resetting"), std::string::npos);
    EXPECT_EQ(state.find(SessionId), std::string::npos);
    std::filesystem::remove(passwords);
}

} // namespace
