// The sample gain with its fades, and the volume's rounding to hundredths.
#include "../audio_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The fade starts at 0 and gains 100 a sample: sample 44 gets 4400, and the next step, 4500, is
// clamped to 4410, so sample 45 is the first at full gain.
TEST(AudioGain, FadeInReachesFullGainAfter45Samples) {
    std::vector<int16_t> samples(60, 1000);
    int32_t fade = 0;
    audio_apply_gain(samples.data(), samples.size(), 1.0f, &fade, AudioFadeDirectionIn);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[1], 23);   // 1000 x 100/4410 = 22.68
    EXPECT_EQ(samples[44], 998); // 1000 x 4400/4410 = 997.73
    for(size_t i = 45; i < samples.size(); i++)
        EXPECT_EQ(samples[i], 1000) << i;
    EXPECT_EQ(fade, AudioFadeFull);
}

// 4410 / 10 gives 441 steps: sample 440 is still scaled by 10/4410, sample 441 by 0, and the clamp
// keeps the rest silent.
TEST(AudioGain, FadeOutFromFullReachesSilenceAfter441SamplesAndStays) {
    std::vector<int16_t> samples(500, -2000);
    int32_t fade = AudioFadeFull;
    audio_apply_gain(samples.data(), samples.size(), 1.0f, &fade, AudioFadeDirectionOut);
    EXPECT_EQ(samples[0], -2000);
    EXPECT_EQ(samples[1], -1995); // -2000 x 4400/4410 = -1995.46
    EXPECT_EQ(samples[440], -5);  // -2000 x 10/4410 = -4.54
    for(size_t i = 441; i < samples.size(); i++)
        EXPECT_EQ(samples[i], 0) << i;
    EXPECT_EQ(fade, 0);
}

TEST(AudioGain, VolumeScalesAndRoundsHalvesAwayFromZero) {
    struct Case {
        float volume;
        int16_t in;
        int16_t out;
    };
    const Case cases[] = {
        {1.0f, 32767, 32767}, {1.0f, -32768, -32768}, {0.5f, 3, 2},    {0.5f, -3, -2},
        {0.5f, 1, 1},         {0.25f, 1000, 250},     {0.0f, 1000, 0}, {0.33f, 100, 33},
    };
    for(const Case& c : cases) {
        int16_t sample = c.in;
        int32_t fade = AudioFadeFull;
        audio_apply_gain(&sample, 1, c.volume, &fade, AudioFadeDirectionIn);
        EXPECT_EQ(sample, c.out) << c.volume << " x " << c.in;
    }
}

// Only the counter matters here: 4309 + 100 = 4409 stands, 4509 is cut to 4410, and 5 - 10 = -5 is
// raised to 0.
TEST(AudioGain, FadeClampsOnlyAbove4409) {
    int16_t samples[2] = {0, 0};
    int32_t fade = 4309;
    audio_apply_gain(samples, 1, 1.0f, &fade, AudioFadeDirectionIn);
    EXPECT_EQ(fade, 4409);
    audio_apply_gain(samples, 1, 1.0f, &fade, AudioFadeDirectionIn);
    EXPECT_EQ(fade, AudioFadeFull);
    fade = 5;
    audio_apply_gain(samples, 1, 1.0f, &fade, AudioFadeDirectionOut);
    EXPECT_EQ(fade, 0);
}

// 0.125 is exact in binary, so 0.125 x 100 is a true half, 12.5, and shows the direction: 13,
// hence 0.13.
TEST(AudioVolume, RoundsToHundredthsWithHalvesAwayFromZero) {
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {{0.333f, 0.33f}, {0.125f, 0.13f}, {0.994f, 0.99f}, {0.996f, 1.0f},
                          {0.0f, 0.0f},    {1.0f, 1.0f},    {0.004f, 0.0f}};
    for(const Case& c : cases)
        EXPECT_FLOAT_EQ(audio_round_volume(c.in), c.out) << c.in;
}

} // namespace
