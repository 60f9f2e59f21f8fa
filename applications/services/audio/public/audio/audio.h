/*
 * The audio service ("AudioSrv", record "audio"): plays ".snd" files (raw
 * mono signed 16-bit little-endian PCM at 44100 Hz, no header) from storage
 * through the speaker, with the stored volume and short fades, and keeps the
 * amplifier powered while any client holds it.
 *
 * A client that plays sounds holds the amplifier: audio_enable, then any
 * number of audio_play_file, then audio_disable. The amplifier stays on
 * until the last sound has ended.
 *
 * Every call may be made from any thread but the audio thread itself (not
 * from an interrupt). A NULL Audio* stops the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;

typedef enum {
    AudioEventVolumeUpdate = 0, /* the volume was set */
    AudioEventPlayEnd = 1,      /* a sound ended, was stopped, or a pending start was cancelled */
} AudioEventType;

/* Published on audio_get_pubsub; subscribers run on the audio thread. */
typedef struct {
    AudioEventType type;
} AudioEvent;

/* Adds one holder; the first switches the amplifier on, and playback asked
 * for in the next 100 ms waits until the amplifier has settled. Blocks. */
void audio_enable(Audio* audio);
/* Removes one holder (paired with audio_enable). The amplifier goes off once
 * no holder is left and nothing plays. Blocks. */
void audio_disable(Audio* audio);

/* Plays the file at `path`, after fading out the sound that plays now (if
 * any). Without a holder the system stops. True when the sound started or
 * will start; false when the file could not be opened or is empty. A NULL
 * path stops the system. Blocks. */
bool audio_play_file(Audio* audio, const char* path);
/* Fades out what plays (AudioEventPlayEnd follows when it is silent), or
 * cancels a start that waits for the amplifier (AudioEventPlayEnd at once),
 * and forgets any queued file. True when a sound was playing or pending.
 * Blocks. */
bool audio_stop(Audio* audio);

/* 0.0..1.0 (anything else stops the system), rounded to two decimals,
 * stored in "/data/audio.json" and published as AudioEventVolumeUpdate; it
 * applies from the next buffer refill. Does not wait. */
void audio_set_volume(Audio* audio, float volume);
/* audio_set_volume, waiting until the service has taken the volume: true
 * when "/data/audio.json" holds it, false when it could not be stored (the
 * volume still applies until the next start). */
bool audio_set_volume_and_wait(Audio* audio, float volume);
/* The current volume. Blocks. */
float audio_get_volume(Audio* audio);

/* The AudioEvent pubsub. */
RovaPubSub* audio_get_pubsub(Audio* audio);

/* Service body (service table row "AudioSrv"); never returns. */
int32_t audio_srv(void* context);

#ifdef __cplusplus
}
#endif
