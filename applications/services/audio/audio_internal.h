// The audio service's sample arithmetic, for its own sources and tests.
#pragma once

#include "audio/audio.h"

#include <cstddef>
#include <cstdint>

// The fade gain counts in units of 1/AudioFadeFull.
constexpr int32_t AudioFadeFull = 4410;
constexpr int32_t AudioFadeInStep = 100;
constexpr int32_t AudioFadeOutStep = 10;

typedef enum {
    AudioFadeDirectionIn = 0,
    AudioFadeDirectionOut = 1,
} AudioFadeDirection;

// Scales `count` samples in place by fade x volume, stepping the fade after
// each sample (clamped to 0..AudioFadeFull).
void audio_apply_gain(int16_t* samples, size_t count, float volume, int32_t* fade_timer, AudioFadeDirection direction);

// round(volume x 100) / 100, halves away from zero.
float audio_round_volume(float volume);
