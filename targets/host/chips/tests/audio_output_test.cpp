// Audio output against the SAI1 and amplifier models: the clock divider, the
// ring the DMA plays with its half and complete events, what reaches the
// speaker (counted and as a WAV file), stopping, and the amplifier's pulse
// code.
#include "rova_hal_sai.h"

#include "host_chips.h"
#include "host_dma.h"
#include "host_gpio.h"
#include "host_sai.h"
#include "i2s_sink.h"
#include "log_capture.h"
#include "rova.h"
#include "rova_hal_bus.h"
#include "rova_hal_clock.h"
#include "rova_hal_dma.h"
#include "rova_hal_resources.h"
#include "../../tests/temporary_state_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Atomic because the events arrive on the thread that runs the DMA while the test's own thread
// reads the counts.
std::atomic<int> halves{0};
std::atomic<int> completes{0};

void count_events(RovaHalSaiEvent event, void*) {
    if(event == RovaHalSaiEventHalfTransfer) ++halves;
    if(event == RovaHalSaiEventTransferComplete) ++completes;
}

// Pumps on a board thread: the DMA interrupt runs there, as on the device.
uint32_t pump(uint32_t frames) {
    uint32_t moved = 0;
    // The join comes before moved is read, so a plain variable is enough, and the events of these
    // frames have been counted when pump returns.
    std::thread board([&] { moved = host_sai_dma.pump(frames); });
    board.join();
    return moved;
}

// The tests share one SAI block, one DMA and one sink, so each must leave the transmitter stopped
// and the DMA unpaced for the next.
class AudioOutput : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The death tests are a second suite on this same fixture, so googletest may call this
        // twice in one process; the flag keeps the early initialisation to a single run.
        static std::once_flag once;
        std::call_once(once, [] {
            rova_hal_bus_init_early();
            rova_hal_resources_init_early();
            rova_hal_dma_init_early();
            rova_hal_clock_init_early();
            rova_hal_clock_init();
            // Unpaced, samples move only when a test pumps them, which the exact counts below rely
            // on.
            host_sai_dma.set_paced(false);
            ASSERT_TRUE(rova_hal_sai_init());
        });
    }
    void SetUp() override {
        halves = 0;
        completes = 0;
        // Also drops what an earlier test kept. The sink's running total is not reset, which is
        // why tests compare it with a value taken before they start.
        host_sai_sink().keep(0);
        rova_hal_sai_set_callback(count_events, nullptr);
    }
    void TearDown() override {
        // Stops a ring that a test left running, either by design or because an ASSERT returned
        // early.
        if(host_sai1.read_cr1() & host_sai::CR1_SAIEN) rova_hal_sai_stop();
    }
};

TEST(SaiDivider, RoundsDownUnlessTheTenthsDigitIsNine) {
    // The three clocks are about 14.17, 9.9 and 9.8 times 256 x 44100 Hz, and t is that ratio in
    // whole tenths. Only 99 ends in nine, so only it rounds up.
    EXPECT_EQ(rova_hal_sai_mckdiv(160000000), 14u); // t = 141
    EXPECT_EQ(rova_hal_sai_mckdiv(111767040), 10u); // t = 99
    EXPECT_EQ(rova_hal_sai_mckdiv(110638080), 9u);  // t = 98
}

TEST_F(AudioOutput, InitLogsTheDividerAndTheRateError) {
    // The suite's set-up ran init; the block's divider tells what it found.
    EXPECT_EQ((host_sai1.read_cr1() & host_sai::CR1_MCKDIV_MASK) >> host_sai::CR1_MCKDIV_SHIFT, 14u);
    // With 160 MHz and a divider of 14 the rate is 160000000 / (14 x 256) = 44642.86, cut to a
    // whole number.
    EXPECT_EQ(host_sai_frame_rate(), 44642u);
    EXPECT_TRUE(host_sai1.read_cr1() & host_sai::CR1_DMAEN);
    EXPECT_FALSE(host_sai1.read_cr1() & host_sai::CR1_SAIEN);
}

TEST_F(AudioOutput, RingPlaysEndlesslyWithHalfAndCompleteEvents) {
    // A ramp from -2048 to 2047 has no repeated value, so a skipped, doubled or misplaced sample
    // shows up in the comparison.
    std::vector<int16_t> buffer(4096);
    for(size_t n = 0; n < buffer.size(); n++)
        buffer[n] = int16_t(n - 2048);
    rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
    host_sai_sink().keep(2 * 4096);
    const uint64_t before = host_sai_sink().samples();
    rova_hal_sai_start();
    // Half of the 4096 samples: the first half event is due, the complete event is not.
    ASSERT_EQ(pump(2048), 2048u);
    EXPECT_EQ(halves, 1);
    EXPECT_EQ(completes, 0);
    // The first 2048 finish round one with a complete event; the next 4096 are a whole second
    // round with one event of each kind, which makes two and two.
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
    // A round of 1024 samples lasts about 23 ms at 44642 Hz, so the four rounds awaited take about
    // 92 ms; the loop gives up after some 5 s.
    rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
    host_sai_dma.set_paced(true);
    const uint64_t before = host_sai_sink().samples();
    rova_hal_sai_start();
    // About 0.1 s of sound; the wait is generous for a loaded host.
    for(int n = 0; n < 500 && completes < 4; n++)
        rova_delay_ms(10);
    // Stopped before the checks, so that the ring no longer plays from the local buffer. The
    // checks are lower bounds, as playback may run past the fourth round before the loop notices.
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
    // Without this flag the test would pass when no enabled channel carries the SAI's request,
    // since the size check would never run. The expected size is 4096 samples of two bytes.
    bool found = false;
    for(auto& channel : host_dma_channels) {
        if(channel.enabled && channel.request == host_sai::RequestSai1A) {
            EXPECT_EQ(channel.block_size, 8192u);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(AudioOutput, WavFileHoldsWhatPlayed) {
    TemporaryStateDir dir;
    const std::string path = dir.path("out.wav");
    // Both extremes and a small negative value show errors of sign or byte order. Pumping ten
    // samples goes round this ring two and a half times.
    std::vector<int16_t> buffer = {100, -100, 32767, -32768};
    rova_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
    ASSERT_TRUE(host_sai_sink().open_wav(path));
    rova_hal_sai_start();
    ASSERT_EQ(pump(10), 10u);
    rova_hal_sai_stop();
    // The file is read only after closing, because the rate and the data length reach the header
    // then.
    host_sai_sink().close_wav();

    const std::vector<uint8_t> bytes = dir.read("out.wav");
    ASSERT_EQ(bytes.size(), 44u + 20u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    auto le32 = [&](size_t at) {
        // The top byte is widened to unsigned before the shift, so that it cannot run into the
        // sign bit of an int.
        return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24);
    };
    // The provisional header says 44100, so this value also proves that the header was rewritten.
    EXPECT_EQ(le32(24), 44642u); // the rate really played
    EXPECT_EQ(le32(40), 20u);
    for(size_t n = 0; n < 10; n++) {
        EXPECT_EQ(int16_t(bytes[44 + 2 * n] | bytes[45 + 2 * n] << 8), buffer[n % 4]) << n;
    }
}

TEST_F(AudioOutput, AmplifierOnSendsTheCodeForSixtyFiveHertzThenSilentFrames) {
    struct ClockEdges {
        static void changed(HostGpioLine line, void* context) {
            if(line == HostGpioLine::High) ++*static_cast<std::atomic<int>*>(context);
        }
    };
    std::atomic<int> sck_rises{0};
    // Watches the bit clock to count the clocks sent while the amplifier is being switched on.
    host_gpio_watch(&gpio_i2s_sck, ClockEdges::changed, &sck_rises);
    Ns4168Model& amp = host_chips_ns4168();
    // Starts from an amplifier that is off, with the model's record cleared, so that the edges
    // below belong to the enable call alone.
    rova_hal_sai_disable_amplifier();
    amp.reset();

    rova_hal_sai_enable_amplifier();
    // The watcher holds a pointer to a local counter, so it must be removed before the test
    // returns.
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
    // Eight frames of sixteen clocks each, 128 rising edges.
    EXPECT_EQ(sck_rises, 8 * 16);
    // The pins are the SAI's again.
    EXPECT_EQ(host_gpio_get_line(&gpio_i2s_sck), HostGpioLine::Released);

    rova_hal_sai_disable_amplifier();
    EXPECT_FALSE(amp.enabled());
}

TEST(Ns4168Driver, PowerOnGivesOneRisingEdgePerPulseAfterALongLow) {
    for(Ns4168Hpf hpf : {Ns4168Hpf_28Hz, Ns4168Hpf_65Hz, Ns4168Hpf_20Hz}) {
        Ns4168Model& amp = host_chips_ns4168();
        host_chips_attach();
        NS4168* handle = ns4168_alloc(&gpio_audio_en);
        ns4168_init(handle);
        // Clears the record after the driver's init, so that only the edges of power-on are
        // counted.
        amp.reset();
        ns4168_power_on(handle, hpf);
        const auto edges = amp.edges();
        int rises = 0;
        for(const auto& edge : edges)
            rises += edge.high;
        // The enum's value is itself the number of pulses that selects the filter, so it serves as
        // the expected count.
        EXPECT_EQ(rises, int(hpf)) << hpf;
        ns4168_power_off(handle);
        EXPECT_FALSE(amp.enabled());
    }
}

// Checks a range, since the model's decoding depends on real time; the driver test above can be
// exact because it counts edges, however long they last.
TEST(Ns4168Model, DecodesThePulseCountAfterALongLow) {
    Ns4168Model& amp = host_chips_ns4168();
    host_chips_attach();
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

// Each EXPECT_DEATH statement runs in a child process, so the halted system does not reach the
// tests that follow. Googletest runs suites named DeathTest ahead of the others.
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
    // Matching each flag's own message proves that the errors are told apart, not merely that
    // something stopped.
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
