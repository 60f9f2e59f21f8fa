// The audio service against the SAI1 and amplifier models and a storage card
// of the test's own: what reaches the speaker, the events, the amplifier's
// holders, the stored volume, the "audio" command and the calls that stop
// the system. The ring is pumped by hand, half by half, as the DMA would.
#include "audio/audio.h"

#include "cli/testing/command_output.h"
#include "chips/host_chips.h"
#include "peripherals/host_sai.h"
#include "chips/i2s_sink.h"
#include "rova/testing/log_capture.h"
#include "chips/testing/sai_test_support.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" void cli_command_audio(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr uint32_t Half = 2048;

// What a sample becomes at full volume, `fade` in units of 1/4410.
int16_t faded(int16_t sample, int32_t fade) {
    return int16_t(std::lround(double(sample) * fade / 4410.0));
}

class AudioService : public testing::Test {
  protected:
    void SetUp() override {
        sai_test_start();
        storage_ = std::make_unique<storage_test::StorageService>();
    }

    // One service per process, as on the device.
    Audio* start() {
        RovaThread* thread = rova_thread_alloc_ex("AudioSrv", 8192, audio_srv, nullptr);
        rova_thread_set_appid(thread, "audio");
        rova_thread_start(thread);
        audio_ = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
        rova_pubsub_subscribe(
            audio_get_pubsub(audio_),
            [](const void* message, void* context) {
                auto* self = static_cast<AudioService*>(context);
                std::lock_guard lock(self->mutex_);
                self->events_.push_back(static_cast<const AudioEvent*>(message)->type);
            },
            this);
        return audio_;
    }

    void write_sound(const char* path, const std::vector<int16_t>& samples) {
        std::string bytes(samples.size() * 2, '\0');
        memcpy(bytes.data(), samples.data(), bytes.size());
        ASSERT_TRUE(storage_test::write_file(storage_->storage(), path, bytes));
    }

    // The volume file as an earlier run left it.
    void write_volume_file(const std::string& content) {
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data/audio"), FSE_OK);
        ASSERT_TRUE(storage_test::write_file(storage_->storage(), "/ext/apps_data/audio/audio.json", content));
    }

    std::vector<AudioEventType> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Plays `frames` of the ring on a board thread, which runs the DMA
    // interrupt, then lets the service handle what it raised.
    void play(uint32_t frames) {
        std::thread board([frames] { host_sai_dma.pump(frames); });
        board.join();
        settle();
    }

    // Two round trips: custom events raised before the first are handled by
    // the time the second is answered.
    void settle() {
        audio_get_volume(audio_);
        audio_get_volume(audio_);
    }

    static bool output_running() {
        return host_sai1.read_cr1() & host_sai::CR1_SAIEN;
    }
    static bool amplifier_on() {
        return host_chips_ns4168().enabled();
    }

    // Holds the amplifier, asks for `path` and waits out the hold-off.
    void play_held(const char* path) {
        audio_enable(audio_);
        ASSERT_TRUE(audio_play_file(audio_, path));
        ASSERT_TRUE(wait_for(output_running));
    }

    std::unique_ptr<storage_test::StorageService> storage_;
    Audio* audio_ = nullptr;
    std::mutex mutex_;
    std::vector<AudioEventType> events_;
};

TEST_F(AudioService, ShortSoundFadesInThenSilenceAndEndsAfterItsHalf) {
    start();
    write_sound("/ext/short.snd", std::vector<int16_t>(100, 1000));
    host_sai_sink().keep(Half);

    play_held("/ext/short.snd");
    EXPECT_TRUE(amplifier_on());
    audio_disable(audio_); // the sound keeps the amplifier on
    EXPECT_TRUE(amplifier_on());

    play(Half);
    const std::vector<int16_t> kept = host_sai_sink().kept();
    ASSERT_EQ(kept.size(), Half);
    for(int i = 0; i < 45; i++)
        EXPECT_EQ(kept[i], faded(1000, 100 * i)) << i;
    for(int i = 45; i < 100; i++)
        EXPECT_EQ(kept[i], 1000) << i; // volume 1.0 leaves samples alone
    for(uint32_t i = 100; i < Half; i++)
        ASSERT_EQ(kept[i], 0) << i;

    EXPECT_FALSE(output_running());
    EXPECT_EQ(events(), std::vector<AudioEventType>{AudioEventPlayEnd});
    EXPECT_FALSE(amplifier_on());
}

TEST_F(AudioService, WholeFileReachesTheSpeakerBeforeTheEnd) {
    start();
    // Longer than the ring: its tail is in the last half refilled.
    std::vector<int16_t> sound(5000);
    for(size_t i = 0; i < sound.size(); i++)
        sound[i] = int16_t(i % 2000 + 1);
    write_sound("/ext/long.snd", sound);
    host_sai_sink().keep(4 * Half);

    play_held("/ext/long.snd");
    for(int half = 0; half < 3 && output_running(); half++)
        play(Half);
    EXPECT_EQ(events(), std::vector<AudioEventType>{AudioEventPlayEnd});
    EXPECT_FALSE(output_running());

    const std::vector<int16_t> kept = host_sai_sink().kept();
    ASSERT_EQ(kept.size(), 3 * Half);
    for(size_t i = 45; i < sound.size(); i++)
        ASSERT_EQ(kept[i], sound[i]) << i;
    for(size_t i = sound.size(); i < kept.size(); i++)
        ASSERT_EQ(kept[i], 0) << i;
    audio_disable(audio_);
    EXPECT_FALSE(amplifier_on());
}

TEST_F(AudioService, SecondPlayFadesTheFirstOutThenStartsFromSilence) {
    start();
    write_sound("/ext/first.snd", std::vector<int16_t>(40000, 1000));
    write_sound("/ext/second.snd", std::vector<int16_t>(40000, 2000));
    play_held("/ext/first.snd");
    play(Half); // ping played and refilled at full gain

    EXPECT_TRUE(audio_play_file(audio_, "/ext/second.snd"));
    host_sai_sink().keep(4 * Half);
    play(Half); // pong played; the fade-out goes into it
    play(Half); // ping played, still at full gain; the fade-out plays now
    EXPECT_TRUE(events().empty());
    play(Half); // the fade-out has been played: the second starts
    EXPECT_EQ(events(), std::vector<AudioEventType>{AudioEventPlayEnd});
    ASSERT_TRUE(output_running());
    play(100);

    const std::vector<int16_t> kept = host_sai_sink().kept();
    ASSERT_EQ(kept.size(), 3 * Half + 100);
    // Both halves filled before the request at full gain, then the
    // 441-sample fade and silence.
    for(uint32_t i = 0; i < 2 * Half; i++)
        ASSERT_EQ(kept[i], 1000) << i;
    for(uint32_t i = 0; i <= 441; i++)
        ASSERT_EQ(kept[2 * Half + i], faded(1000, 4410 - 10 * int32_t(i))) << i;
    for(uint32_t i = 2 * Half + 442; i < 3 * Half; i++)
        ASSERT_EQ(kept[i], 0) << i;
    for(uint32_t i = 0; i < 100; i++)
        ASSERT_EQ(kept[3 * Half + i], i < 45 ? faded(2000, 100 * int32_t(i)) : 2000) << i;

    EXPECT_TRUE(audio_stop(audio_));
    audio_disable(audio_);
}

TEST_F(AudioService, StopFadesOutAndEndsOnceSilent) {
    start();
    write_sound("/ext/long.snd", std::vector<int16_t>(40000, 1000));
    play_held("/ext/long.snd");
    EXPECT_TRUE(audio_stop(audio_));
    EXPECT_TRUE(events().empty());
    for(int half = 0; half < 4 && output_running(); half++)
        play(Half);
    EXPECT_FALSE(output_running());
    EXPECT_EQ(events(), std::vector<AudioEventType>{AudioEventPlayEnd});
    // The stopped file is not played again, and the holder keeps the amplifier.
    EXPECT_TRUE(amplifier_on());
    audio_disable(audio_);
    EXPECT_FALSE(amplifier_on());
}

TEST_F(AudioService, StopDuringHoldOffCancelsTheStartAtOnce) {
    start();
    write_sound("/ext/a.snd", std::vector<int16_t>(100, 1000));
    audio_enable(audio_);
    EXPECT_TRUE(audio_play_file(audio_, "/ext/a.snd"));
    audio_disable(audio_);
    EXPECT_TRUE(amplifier_on());
    EXPECT_TRUE(audio_stop(audio_));
    EXPECT_EQ(events(), std::vector<AudioEventType>{AudioEventPlayEnd});
    EXPECT_FALSE(amplifier_on());
    rova_delay_ms(200);
    EXPECT_FALSE(output_running());
}

TEST_F(AudioService, StopWithNothingPlayingAnswersFalseQuietly) {
    start();
    EXPECT_FALSE(audio_stop(audio_));
    audio_enable(audio_);
    // Once the hold-off is over nothing is pending either.
    rova_delay_ms(200);
    EXPECT_FALSE(audio_stop(audio_));
    audio_disable(audio_);
    settle();
    EXPECT_TRUE(events().empty());
}

TEST_F(AudioService, AmplifierStaysOnWhileAnyHolderIsLeft) {
    start();
    EXPECT_FALSE(amplifier_on());
    audio_enable(audio_);
    audio_enable(audio_);
    EXPECT_TRUE(amplifier_on());
    rova_delay_ms(200);
    audio_disable(audio_);
    EXPECT_TRUE(amplifier_on());
    audio_disable(audio_);
    EXPECT_FALSE(amplifier_on());

    // Leaving during the hold-off: off when it ends.
    audio_enable(audio_);
    audio_disable(audio_);
    EXPECT_TRUE(wait_for([] { return !amplifier_on(); }));
}

TEST_F(AudioService, FilesThatCannotPlayAnswerFalseWithoutEvents) {
    start();
    ASSERT_TRUE(storage_->card().write("ext/empty.snd", ""));
    audio_enable(audio_);
    rova_delay_ms(200); // past the hold-off: the answer is about the file
    LogCapture log;
    EXPECT_FALSE(audio_play_file(audio_, "/ext/missing.snd"));
    EXPECT_FALSE(audio_play_file(audio_, "/ext/empty.snd"));
    EXPECT_NE(log.text().find("Failed to open file: /ext/missing.snd"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Failed to load file data: /ext/empty.snd"), std::string::npos) << log.text();
    EXPECT_FALSE(output_running());
    EXPECT_TRUE(amplifier_on()); // still held
    audio_disable(audio_);
    EXPECT_FALSE(amplifier_on());
    EXPECT_TRUE(events().empty());
}

TEST_F(AudioService, VolumeIsRoundedStoredPublishedAndApplied) {
    start();
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 1.0f); // no file yet
    audio_set_volume(audio_, 0.333f);
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 0.33f);
    EXPECT_EQ(events(), std::vector<AudioEventType>{AudioEventVolumeUpdate});
    const std::string stored = storage_->card().read("ext/apps_data/audio/audio.json");
    const size_t key = stored.find("\"volume\"");
    ASSERT_NE(key, std::string::npos) << stored;
    EXPECT_NEAR(std::stod(stored.substr(stored.find(':', key) + 1)), 0.33, 1e-6) << stored;

    audio_set_volume(audio_, 0.5f);
    write_sound("/ext/a.snd", std::vector<int16_t>(100, 1001));
    host_sai_sink().keep(100);
    play_held("/ext/a.snd");
    play(100);
    EXPECT_EQ(host_sai_sink().kept()[60], 501); // 500.5 rounds away from zero
    audio_disable(audio_);
}

TEST_F(AudioService, StoredVolumeIsReadAtStart) {
    write_volume_file("{\"volume\":0.25}");
    start();
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 0.25f);
}

TEST_F(AudioService, StoredVolumeOutOfRangeFallsBackToFull) {
    write_volume_file("{\"volume\":7}");
    start();
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 1.0f);
}

TEST_F(AudioService, CommandStartsStopsAndExplainsItself) {
    start();
    write_sound("/ext/long.snd", std::vector<int16_t>(40000, 1000));

    EXPECT_EQ(cli_command_output(cli_command_audio, "start /ext/missing.snd"),
              "File /ext/missing.snd does not exist\r\n");
    EXPECT_TRUE(host_chips_ns4168().edges().empty()); // never switched on

    EXPECT_EQ(cli_command_output(cli_command_audio, "start /ext/long.snd"), "");
    EXPECT_TRUE(wait_for(output_running));
    EXPECT_TRUE(amplifier_on()); // no holder, but the sound plays

    EXPECT_EQ(cli_command_output(cli_command_audio, "stop"), "");
    for(int half = 0; half < 4 && output_running(); half++)
        play(Half);
    EXPECT_EQ(events(), std::vector<AudioEventType>{AudioEventPlayEnd});
    EXPECT_FALSE(amplifier_on());

    EXPECT_EQ(cli_command_output(cli_command_audio, "pause"),
              "Invalid command pause\r\nUsage:\r\naudio start <path>\r\naudio stop\r\n");
    EXPECT_EQ(cli_command_output(cli_command_audio, ""), "");
}

TEST_F(AudioService, CallsWithoutAHolderStopTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start();
    write_sound("/ext/a.snd", std::vector<int16_t>(100, 1000));
    EXPECT_DEATH(audio_play_file(audio_, "/ext/a.snd"), "Call audio_enable\\(\\) before audio_play_file\\(\\)");
    EXPECT_DEATH(audio_disable(audio_), "AudioSrv");
}

// Checked on the caller's thread, before the service is asked: the object
// behind the pointer is never touched.
class AudioCalls : public testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    alignas(std::max_align_t) char never_used_[64] = {};
    Audio* audio_ = reinterpret_cast<Audio*>(never_used_);
};

TEST_F(AudioCalls, VolumeOutsideZeroToOneStopsTheSystem) {
    EXPECT_DEATH(audio_set_volume(audio_, 1.01f), "rova_check failed");
    EXPECT_DEATH(audio_set_volume(audio_, -0.01f), "rova_check failed");
    EXPECT_DEATH(audio_set_volume(audio_, NAN), "rova_check failed");
}

TEST_F(AudioCalls, NullArgumentsStopTheSystem) {
    EXPECT_DEATH(audio_play_file(audio_, nullptr), "rova_check failed");
    EXPECT_DEATH(audio_enable(nullptr), "rova_check failed");
    EXPECT_DEATH(audio_get_volume(nullptr), "rova_check failed");
}

} // namespace
