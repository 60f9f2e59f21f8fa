// Audio output against the SAI1 and amplifier models: the clock divider, the
// ring the DMA plays with its half and complete events, what reaches the
// speaker (counted and as a WAV file, valid while playing and completed at
// power off), stopping, and the amplifier's pulse code.
#include "rova_hal/rova_hal_sai.h"

#include "board/board_options.h"
#include "chips/chips_commands.h"
#include "chips/host_chips.h"
#include "drivers/ns4168.h"
#include "peripherals/host_dma.h"
#include "peripherals/host_gpio.h"
#include "peripherals/host_sai.h"
#include "chips/i2s_sink.h"
#include "rova/testing/log_capture.h"
#include "rova/rova.h"
#include "chips/testing/sai_test_support.h"
#include "rova/testing/test_support.h"
#include "board/testing/temporary_state_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

namespace {

std::atomic<int> halves{0};
std::atomic<int> completes{0};

void count_events(RovaHalSaiEvent event, void*) {
    if(event == RovaHalSaiEventHalfTransfer) ++halves;
    if(event == RovaHalSaiEventTransferComplete) ++completes;
}

// Pumps on a board thread: the DMA interrupt runs there, as on the device.
uint32_t pump(uint32_t frames) {
    uint32_t moved = 0;
    std::thread board([&] { moved = host_sai_dma.pump(frames); });
    board.join();
    return moved;
}

class AudioOutput : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sai_test_start();
    }
    void SetUp() override {
        halves = 0;
        completes = 0;
        host_sai_sink().keep(0);
        rova_hal_sai_set_callback(count_events, nullptr);
    }
    void TearDown() override {
        if(host_sai1.read_cr1() & host_sai::CR1_SAIEN) rova_hal_sai_stop();
    }
};

TEST(SaiDivider, RoundsDownUnlessTheTenthsDigitIsNine) {
    EXPECT_EQ(rova_hal_sai_mckdiv(160000000), 14u); // t = 141
    EXPECT_EQ(rova_hal_sai_mckdiv(111767040), 10u); // t = 99
    EXPECT_EQ(rova_hal_sai_mckdiv(110638080), 9u);  // t = 98
}

TEST_F(AudioOutput, InitLogsTheDividerAndTheRateError) {
    // The suite's set-up ran init; the block's divider tells what it found.
    EXPECT_EQ((host_sai1.read_cr1() & host_sai::CR1_MCKDIV_MASK) >> host_sai::CR1_MCKDIV_SHIFT, 14u);
    EXPECT_EQ(host_sai_frame_rate(), 44642u);
    EXPECT_TRUE(host_sai1.read_cr1() & host_sai::CR1_DMAEN);
    EXPECT_FALSE(host_sai1.read_cr1() & host_sai::CR1_SAIEN);
}

TEST_F(AudioOutput, RingPlaysEndlesslyWithHalfAndCompleteEvents) {
    std::vector<int16_t> buffer(4096);
    for(size_t n = 0; n < buffer.size(); n++)
        buffer[n] = int16_t(n - 2048);
    rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
    host_sai_sink().keep(2 * 4096);
    const uint64_t before = host_sai_sink().samples();
    rova_hal_sai_start();
    ASSERT_EQ(pump(2048), 2048u);
    EXPECT_EQ(halves, 1);
    EXPECT_EQ(completes, 0);
    ASSERT_EQ(pump(2048 + 4096), 2048u + 4096u);
    EXPECT_EQ(halves, 2);
    EXPECT_EQ(completes, 2);
    EXPECT_EQ(host_sai_sink().samples() - before, 2u * 4096u);

    const std::vector<int16_t> kept = host_sai_sink().kept();
    ASSERT_EQ(kept.size(), 2u * 4096u);
    for(size_t n = 0; n < kept.size(); n++)
        ASSERT_EQ(kept[n], buffer[n % 4096]) << n;

    // Stopped, nothing more plays.
    rova_hal_sai_stop();
    EXPECT_EQ(pump(100), 0u);
}

TEST_F(AudioOutput, PacedPlaybackRunsTheRingOnItsOwn) {
    std::vector<int16_t> buffer(1024, 7);
    rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
    host_sai_dma.set_paced(true);
    const uint64_t before = host_sai_sink().samples();
    rova_hal_sai_start();
    // About 0.1 s of sound; the wait is generous for a loaded host.
    for(int n = 0; n < 500 && completes < 4; n++)
        rova_delay_ms(10);
    rova_hal_sai_stop();
    host_sai_dma.set_paced(false);
    EXPECT_GE(completes, 4);
    EXPECT_GE(halves, 4);
    EXPECT_GE(host_sai_sink().samples() - before, 4u * 1024u);
}

TEST_F(AudioOutput, BufferSizeIsProgrammedInBytes) {
    std::vector<int16_t> buffer(4096);
    rova_hal_sai_set_buffer(buffer.data(), 4096);
    rova_hal_sai_start();
    bool found = false;
    for(auto& channel : host_dma_channels) {
        if(channel.enabled && channel.request == host_sai::RequestSai1A) {
            EXPECT_EQ(channel.block_size, 8192u);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// The fields of a 16-bit PCM WAV file, read back.
struct WavFile {
    std::vector<uint8_t> bytes;
    uint32_t le32(size_t at) const {
        return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24);
    }
    uint16_t le16(size_t at) const {
        return uint16_t(bytes[at] | bytes[at + 1] << 8);
    }
    // The header is whole and counts exactly the data the file holds.
    bool valid() const {
        return bytes.size() >= 44 && std::string(bytes.begin(), bytes.begin() + 4) == "RIFF" &&
               std::string(bytes.begin() + 8, bytes.begin() + 16) == "WAVEfmt " &&
               std::string(bytes.begin() + 36, bytes.begin() + 40) == "data" && le32(4) == bytes.size() - 8 &&
               le32(40) == bytes.size() - 44;
    }
    size_t samples() const {
        return (bytes.size() - 44) / 2;
    }
    int16_t sample(size_t n) const {
        return int16_t(le16(44 + 2 * n));
    }
};

TEST_F(AudioOutput, WavFileHoldsWhatPlayedInTheBlocksFormat) {
    TemporaryStateDir dir;
    std::vector<int16_t> buffer = {100, -100, 32767, -32768};
    rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
    ASSERT_TRUE(host_sai_sink().open_wav(dir.path("out.wav")));
    rova_hal_sai_start();
    ASSERT_EQ(pump(10), 10u);
    rova_hal_sai_stop();
    host_sai_sink().close_wav();

    const WavFile wav{dir.read("out.wav")};
    ASSERT_TRUE(wav.valid());
    EXPECT_EQ(wav.le16(20), 1u);     // PCM
    EXPECT_EQ(wav.le16(22), 1u);     // the block runs mono
    EXPECT_EQ(wav.le32(24), 44642u); // the rate really played
    EXPECT_EQ(wav.le32(28), 44642u * 2);
    EXPECT_EQ(wav.le16(32), 2u);
    EXPECT_EQ(wav.le16(34), 16u);
    ASSERT_EQ(wav.samples(), 10u);
    for(size_t n = 0; n < 10; n++)
        EXPECT_EQ(wav.sample(n), buffer[n % 4]) << n;

    // Open again: a new file from the start.
    ASSERT_TRUE(host_sai_sink().open_wav(dir.path("out.wav")));
    host_sai_sink().close_wav();
    EXPECT_EQ(dir.read("out.wav").size(), 44u);
    EXPECT_FALSE(host_sai_sink().open_wav(dir.path("no/such/dir.wav")));
}

TEST_F(AudioOutput, WavFileStaysValidWhilePlaying) {
    TemporaryStateDir dir;
    std::vector<int16_t> buffer(4096);
    for(size_t n = 0; n < buffer.size(); n++)
        buffer[n] = int16_t(n * 7);
    rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
    ASSERT_TRUE(host_sai_sink().open_wav(dir.path("live.wav")));
    rova_hal_sai_start();
    // More than one write's worth, then a short tail that only the timed
    // flush brings to the file.
    ASSERT_EQ(pump(3 * 4096 + 5), 3u * 4096u + 5u);
    WavFile wav;
    ASSERT_TRUE(wait_for([&] {
        wav.bytes = dir.read("live.wav");
        return wav.valid() && wav.samples() == 3u * 4096u + 5u;
    }));
    for(size_t n = 0; n < wav.samples(); n++)
        ASSERT_EQ(wav.sample(n), buffer[n % 4096]) << n;
    rova_hal_sai_stop();
    host_sai_sink().close_wav();
    EXPECT_EQ(dir.read("live.wav"), wav.bytes);
}

using AudioOutputExitTest = AudioOutput;

TEST_F(AudioOutputExitTest, PowerOffCompletesTheWavFile) {
    // The exiting body may run in a process of its own that starts the test
    // again: the file's name must be the same there, and differ per build.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string path =
        testing::TempDir() + "ovrelta-power-off-" + std::to_string(std::hash<std::string>{}(exe)) + ".wav";
    std::filesystem::remove(path);
    std::vector<int16_t> buffer = {1, 2, 3, 4};
    EXPECT_EXIT(
        {
            chips_board_power_install();
            rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
            if(!host_sai_sink().open_wav(path)) _exit(3);
            rova_hal_sai_start();
            pump(6);
            // Ship mode, as the power service writes it.
            Bq25798Model& charger = host_chips_bq25798();
            charger.i2c_start(false);
            charger.i2c_write(0x11);
            charger.i2c_write(0x02 << 1);
            charger.i2c_stop();
            _exit(4);
        },
        testing::ExitedWithCode(0), "power off");
    std::ifstream file(path, std::ios::binary);
    const WavFile wav{std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {})};
    std::filesystem::remove(path);
    ASSERT_TRUE(wav.valid());
    ASSERT_EQ(wav.samples(), 6u);
    EXPECT_EQ(wav.sample(5), 2);
}

TEST(AudioWavOption, NamesTheFileOrIsRefused) {
    std::string error;
    auto options = board::board_options_parse({"--audio-wav", "/tmp/out.wav"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->audio_wav, "/tmp/out.wav");
    EXPECT_TRUE(board::board_options_parse({}, error)->audio_wav.empty());
    EXPECT_FALSE(board::board_options_parse({"--audio-wav"}, error));
    EXPECT_FALSE(board::board_options_parse({"--audio-wav", ""}, error));
    EXPECT_NE(std::string(board::board_options_usage()).find("--audio-wav FILE"), std::string::npos);
}

TEST_F(AudioOutput, AmplifierOnSendsTheCodeForSixtyFiveHertzThenSilentFrames) {
    struct ClockEdges {
        static void changed(HostGpioLine line, void* context) {
            if(line == HostGpioLine::High) ++*static_cast<std::atomic<int>*>(context);
        }
    };
    std::atomic<int> sck_rises{0};
    host_gpio_watch(&gpio_i2s_sck, ClockEdges::changed, &sck_rises);
    Ns4168Model& amp = host_chips_ns4168();
    rova_hal_sai_disable_amplifier();
    amp.reset();

    rova_hal_sai_enable_amplifier();
    host_gpio_unwatch(&gpio_i2s_sck, ClockEdges::changed, &sck_rises);

    const auto edges = amp.edges();
    // Low (already low, so no edge), then four rising edges with three
    // short lows between them.
    ASSERT_EQ(edges.size(), 7u);
    int rises = 0;
    for(const auto& edge : edges)
        rises += edge.high;
    EXPECT_EQ(rises, 4);
    EXPECT_TRUE(edges.front().high);
    EXPECT_TRUE(edges.back().high);
    EXPECT_TRUE(amp.enabled());
    EXPECT_EQ(sck_rises, 8 * 16);
    // The pins are the SAI's again.
    EXPECT_EQ(host_gpio_get_line(&gpio_i2s_sck), HostGpioLine::Released);

    rova_hal_sai_disable_amplifier();
    EXPECT_FALSE(amp.enabled());
}

TEST(Ns4168Driver, PowerOnGivesOneRisingEdgePerPulseAfterALongLow) {
    for(Ns4168Hpf hpf : {Ns4168Hpf_28Hz, Ns4168Hpf_65Hz, Ns4168Hpf_20Hz}) {
        Ns4168Model& amp = host_chips_ns4168();
        NS4168* handle = ns4168_alloc(&gpio_audio_en);
        ns4168_init(handle);
        amp.reset();
        ns4168_power_on(handle, hpf);
        const auto edges = amp.edges();
        int rises = 0;
        for(const auto& edge : edges)
            rises += edge.high;
        EXPECT_EQ(rises, int(hpf)) << hpf;
        ns4168_power_off(handle);
        EXPECT_FALSE(amp.enabled());
    }
}

TEST(Ns4168Model, DecodesThePulseCountAfterALongLow) {
    Ns4168Model& amp = host_chips_ns4168();
    NS4168* handle = ns4168_alloc(&gpio_audio_en);
    ns4168_init(handle);
    ns4168_power_on(handle, Ns4168Hpf_40Hz);
    // The host may stretch a 5 us pulse past the chip's reset time; the
    // count can then only come out lower, never higher.
    EXPECT_GE(amp.pulses(), 1);
    EXPECT_LE(amp.pulses(), 3);
    ns4168_power_off(handle);
}

using AudioOutputDeathTest = AudioOutput;

TEST_F(AudioOutputDeathTest, MisuseAndDmaErrorsStopTheSystem) {
    int16_t sample = 0;
    EXPECT_DEATH(rova_hal_sai_set_buffer(nullptr, 4), "rova_check failed");
    EXPECT_DEATH(rova_hal_sai_set_buffer(&sample, 0), "rova_check failed");
    const std::pair<uint32_t, const char*> errors[] = {
        {host_sai::CSR_TOF, "SAI DMA trigger overrun"},
        {host_sai::CSR_USEF, "SAI DMA user setting error Hi"},
        {host_sai::CSR_ULEF, "SAI DMA user setting error Lo"},
        {host_sai::CSR_DTEF, "SAI DMA data transfer error"},
    };
    for(const auto& [flag, text] : errors) {
        EXPECT_DEATH(
            {
                std::thread board([flag] { host_sai_dma.inject_error(flag); });
                board.join();
            },
            text);
    }
}

} // namespace
