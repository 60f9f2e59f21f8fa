/*
 * Plays raw sample files through a two-half ring buffer that the sound output reads while one
 * thread refills it. Public calls become messages in a queue, and the blocking ones sleep on an
 * event flag until on_message has answered. The output's interrupt only marks which half was
 * played; on_custom_event then refills that half from the file, with volume and fade applied, or
 * ends the sound. Playback state is changed on the audio thread alone, so it has no lock. A play
 * request made during a sound starts its fade-out, and end_sound then starts the queued path.
 */
#include "audio_internal.h"

#include "json_config/json_config.h"
#include "rova_hal/rova_hal_sai.h"
#include "storage_api/storage_api.h"

#include <algorithm>
#include <cmath>
#include <new>

#define TAG "Audio"

namespace {

constexpr const char* VolumePath = "/data/audio.json";
constexpr const char* VolumeKey = "volume";
constexpr float VolumeDefault = 1.0f;

constexpr uint32_t QueueLength = 8;
constexpr uint32_t HoldoffMs = 100;

// At 44100 Hz the ring holds about 93 ms, so the thread has about 46 ms, one half of 2048 samples,
// to refill a half before the output returns to it.
constexpr uint32_t BufferSamples = 4096;
constexpr uint32_t HalfSamples = BufferSamples / 2;

constexpr uint32_t LockDone = 1u << 0;

// The values are bits: Ping | Pong gives Both, so two halves reported before the thread gets to
// run are handled as one refill of the whole ring.
typedef enum {
    AudioBufferIndexNone = 0,
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef enum {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
    AudioMessageTypeEnable = 4,
    AudioMessageTypeDisable = 5,
} AudioMessageType;

// The pointers refer to variables of the calling thread, which is why only a blocking send may
// carry them: the caller's frame must last until the answer.
struct AudioMessage {
    AudioMessageType type;
    RovaEventFlag* lock;
    bool* result;
    union {
        const char* path;
        float volume;
        float* volume_out;
    };
};

} // namespace

struct Audio {
    RovaEventLoop* event_loop;
    RovaMessageQueue* message_queue;
    Storage* storage;
    File* file;
    RovaPubSub* event_pubsub;
    int16_t buffer[BufferSamples];
    // Which halves hold samples read from the file: the output only stops
    // once the half it plays holds none, so the tail of a sound and its
    // fade-out reach the speaker.
    bool half_has_sound[2];
    float volume;
    bool sai_running;
    // Position of the fade, 0 (silent) to AudioFadeFull, kept between refills so that a fade can
    // run across the boundary of a half.
    int32_t fade_timer;
    AudioFadeDirection fade_direction;
    RovaString* queued_file;
    bool play_holdoff_running;
    RovaEventLoopTimer* play_holdoff;
    uint32_t enable_holders;
};

// Each sample uses the fade from before its own step, so a fade-in from 0 starts with a silent
// sample. With the fade in range and a level between 0 and 1 the product stays within int16_t:
// -32768 at full gain remains -32768.
void audio_apply_gain(int16_t* samples, size_t count, float volume, int32_t* fade_timer, AudioFadeDirection direction) {
    const float level = volume < 1.0f ? volume : 1.0f;
    int32_t fade = *fade_timer;
    for(size_t i = 0; i < count; i++) {
        const float gain = float(fade) / float(AudioFadeFull) * level;
        samples[i] = int16_t(std::lround(float(samples[i]) * gain));
        fade += direction == AudioFadeDirectionIn ? AudioFadeInStep : -AudioFadeOutStep;
        // A step in from 4400 gives 4500 and is cut back to 4410; a step out from 5 gives -5 and
        // is raised to 0. on_custom_event relies on a finished fade-out being exactly 0.
        if(fade > AudioFadeFull - 1) fade = AudioFadeFull;
        if(fade < 0) fade = 0;
    }
    *fade_timer = fade;
}

float audio_round_volume(float volume) {
    return std::round(volume * 100.0f) / 100.0f;
}

namespace {

void amplifier_on() {
    ROVA_LOG_T(TAG, "amplifier on");
    rova_hal_sai_enable_amplifier();
}

void amplifier_off() {
    ROVA_LOG_T(TAG, "amplifier off");
    rova_hal_sai_disable_amplifier();
}

void output_start(Audio* audio) {
    ROVA_LOG_T(TAG, "sai start");
    rova_hal_sai_start();
    audio->sai_running = true;
}

void output_stop(Audio* audio) {
    if(!audio->sai_running) return;
    ROVA_LOG_T(TAG, "sai stop");
    rova_hal_sai_stop();
    audio->sai_running = false;
}

void publish(Audio* audio, AudioEventType type) {
    const AudioEvent event{type};
    rova_pubsub_publish(audio->event_pubsub, &event);
}

bool file_open(Audio* audio, const char* path) {
    if(storage_file_is_open(audio->file) && !storage_file_close(audio->file)) return false;
    if(storage_file_open(audio->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) return true;
    storage_file_close(audio->file);
    return false;
}

// Reads the next samples into a region and applies the gain; false at the
// end of the file (the region is then silent).
bool fill(Audio* audio, AudioBufferIndex index) {
    int16_t* region;
    uint32_t samples;
    switch(index) {
    case AudioBufferIndexPing:
        region = audio->buffer;
        samples = HalfSamples;
        break;
    case AudioBufferIndexPong:
        region = audio->buffer + HalfSamples;
        samples = HalfSamples;
        break;
    case AudioBufferIndexBoth:
        region = audio->buffer;
        samples = BufferSamples;
        break;
    default:
        rova_crash("Invalid fill type");
    }
    const size_t bytes = storage_file_read(audio->file, region, samples * sizeof(int16_t));
    // A trailing odd byte is half a sample: not played.
    const size_t read = bytes / sizeof(int16_t);
    // Only samples really read advance the fade. A fade-out cut short by the end of the file may
    // thus never reach 0, and the sound then ends through the end-of-file test in on_custom_event.
    audio_apply_gain(region, read, audio->volume, &audio->fade_timer, audio->fade_direction);
    std::fill(region + read, region + samples, int16_t(0));
    if(index == AudioBufferIndexPong) {
        audio->half_has_sound[1] = read > 0;
    } else {
        audio->half_has_sound[0] = read > 0;
        if(index == AudioBufferIndexBoth) audio->half_has_sound[1] = read > HalfSamples;
    }
    return bytes > 0;
}

void silence(Audio* audio, AudioBufferIndex index) {
    if(index & AudioBufferIndexPing) {
        std::fill_n(audio->buffer, HalfSamples, int16_t(0));
        audio->half_has_sound[0] = false;
    }
    if(index & AudioBufferIndexPong) {
        std::fill_n(audio->buffer + HalfSamples, HalfSamples, int16_t(0));
        audio->half_has_sound[1] = false;
    }
}

bool load_queued_file(Audio* audio) {
    ROVA_LOG_D(TAG, "loading queued file");
    output_stop(audio);
    // Set before the fill below, which already applies the gain to the first 4096 samples.
    audio->fade_timer = 0;
    audio->fade_direction = AudioFadeDirectionIn;

    bool started = false;
    if(!rova_string_empty(audio->queued_file)) {
        const char* path = rova_string_get_cstr(audio->queued_file);
        if(!file_open(audio, path)) {
            ROVA_LOG_E(TAG, "Failed to open file: %s", path);
        } else if(!fill(audio, AudioBufferIndexBoth)) {
            ROVA_LOG_E(TAG, "Failed to load file data: %s", path);
            storage_file_close(audio->file);
        } else {
            output_start(audio);
            started = true;
        }
    }
    // path points into this string, so it is cleared only after its last use. Clearing it on
    // failure too keeps a bad file from being tried again.
    rova_string_reset(audio->queued_file);
    // handle_disable leaves the amplifier on while a sound or the hold-off runs, so the last
    // holder's switch-off is made up for here.
    if(!started && audio->enable_holders == 0) amplifier_off();
    return started;
}

void end_sound(Audio* audio) {
    output_stop(audio);
    storage_file_close(audio->file);
    publish(audio, AudioEventPlayEnd);
    load_queued_file(audio);
}

void on_holdoff(void* context) {
    auto* audio = static_cast<Audio*>(context);
    audio->play_holdoff_running = false;
    // Also switches the amplifier off when every holder left meanwhile.
    load_queued_file(audio);
}

// Interrupt context.
void on_sai_event(RovaHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    rova_event_loop_set_custom_event(audio->event_loop, event == RovaHalSaiEventHalfTransfer ? AudioBufferIndexPing
                                                                                             : AudioBufferIndexPong);
}

// Whether the half the output plays now holds sound: after one half was
// played the output plays the other; after both, the first again, which
// holds only stale samples.
bool playing_half_has_sound(const Audio* audio, uint32_t played) {
    if(played == AudioBufferIndexPing) return audio->half_has_sound[1];
    if(played == AudioBufferIndexPong) return audio->half_has_sound[0];
    return false;
}

void on_custom_event(uint32_t events, void* context) {
    auto* audio = static_cast<Audio*>(context);
    const uint32_t played = events & 0xFF;
    // Bits of an output that has been stopped meanwhile.
    if(played == AudioBufferIndexNone || !audio->sai_running) return;

    // The fade reaches 0 while a half is being filled, before that half is heard. If it ends in
    // Ping, the next event (Pong played) finds Ping still sounding and silences Pong; the one
    // after it (Ping played) finds Pong silent and ends the sound.
    if(audio->fade_direction == AudioFadeDirectionOut && audio->fade_timer == 0) {
        if(playing_half_has_sound(audio, played)) {
            silence(audio, AudioBufferIndex(played));
            return;
        }
        ROVA_LOG_D(TAG, "fade out finished");
        end_sound(audio);
        return;
    }

    // Both bits at once mean the output is already back in a half that was not refilled, so old
    // samples may be heard.
    if(played > AudioBufferIndexPong) ROVA_LOG_W(TAG, "Possible SAI underrun");
    // fill runs first since it updates half_has_sound. A 5000-sample file leaves 904 samples for
    // the second Ping fill; the next Pong fill reads nothing, but Ping still sounds, so the end
    // waits for one more event.
    if(!fill(audio, AudioBufferIndex(played)) && !playing_half_has_sound(audio, played)) end_sound(audio);
}

// Returns true without opening the file when a sound is running or the hold-off is pending; a
// failure found later shows up only in the log.
bool handle_play(Audio* audio, const char* path) {
    rova_string_set_str(audio->queued_file, path);
    if(audio->enable_holders == 0) rova_crash("Call audio_enable() before audio_play_file()");
    if(audio->sai_running) {
        audio->fade_direction = AudioFadeDirectionOut;
        return true;
    }
    if(audio->play_holdoff_running) return true;
    return load_queued_file(audio);
}

bool handle_stop(Audio* audio) {
    bool result = false;
    if(audio->sai_running) {
        audio->fade_direction = AudioFadeDirectionOut;
        result = true;
    } else if(audio->play_holdoff_running) {
        rova_event_loop_timer_stop(audio->play_holdoff);
        audio->play_holdoff_running = false;
        // The cancelled timer can no longer do this through on_holdoff.
        if(audio->enable_holders == 0) amplifier_off();
        publish(audio, AudioEventPlayEnd);
        result = true;
    }
    // Needed in the running case too: otherwise end_sound would start the queued file after the
    // fade-out.
    rova_string_reset(audio->queued_file);
    return result;
}

bool handle_set_volume(Audio* audio, float volume) {
    // Takes effect in memory first, so a failed write leaves the new volume in use; samples
    // already in the ring keep the old one.
    audio->volume = volume;
    const bool stored = json_config_write_single_number(VolumePath, VolumeKey, volume) == JsonConfigStatusOk;
    if(!stored) ROVA_LOG_E(TAG, "Failed to store the volume");
    publish(audio, AudioEventVolumeUpdate);
    return stored;
}

void handle_enable(Audio* audio) {
    audio->enable_holders++;
    if(audio->enable_holders != 1) return;
    amplifier_on();
    rova_event_loop_timer_start(audio->play_holdoff, HoldoffMs);
    audio->play_holdoff_running = true;
}

void handle_disable(Audio* audio) {
    rova_check(audio->enable_holders > 0);
    audio->enable_holders--;
    // Otherwise the amplifier is switched off later, by load_queued_file or handle_stop.
    if(audio->enable_holders == 0 && !audio->sai_running && !audio->play_holdoff_running) amplifier_off();
}

void on_message(RovaEventLoopObject object, void* context) {
    auto* audio = static_cast<Audio*>(context);
    AudioMessage message;
    rova_check(rova_message_queue_get(static_cast<RovaMessageQueue*>(object), &message, 0) == RovaStatusOk);
    bool result = true;
    switch(message.type) {
    case AudioMessageTypePlayFile:
        result = handle_play(audio, message.path);
        break;
    case AudioMessageTypeStop:
        result = handle_stop(audio);
        break;
    case AudioMessageTypeSetVolume:
        result = handle_set_volume(audio, message.volume);
        break;
    case AudioMessageTypeGetVolume:
        *message.volume_out = audio->volume;
        break;
    case AudioMessageTypeEnable:
        handle_enable(audio);
        break;
    case AudioMessageTypeDisable:
        handle_disable(audio);
        break;
    default:
        rova_crash("Invalid message type");
    }
    // The result goes out before the flag: once the flag is set the sender may return, and the
    // variable behind result is gone.
    if(message.result) *message.result = result;
    if(message.lock) rova_event_flag_set(message.lock, LockDone);
}

float read_volume() {
    float volume = VolumeDefault;
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, VolumePath) == JsonConfigStatusError) {
        ROVA_LOG_W(TAG, "Failed to open %s", VolumePath);
    } else {
        json_config_read_number(config, VolumeKey, &volume, &VolumeDefault);
    }
    json_config_free(config);
    // A stored value outside the range is not a volume.
    if(!(volume >= 0.0f && volume <= 1.0f)) {
        // The negated test also catches NaN, which fails both comparisons.
        ROVA_LOG_W(TAG, "Ignoring stored volume %f", double(volume));
        volume = VolumeDefault;
    }
    return volume;
}

Audio* audio_alloc() {
    // The service never ends, so neither does its object.
    auto* audio = new(std::nothrow) Audio{};
    rova_check(audio);
    audio->event_loop = rova_event_loop_alloc();
    audio->message_queue = rova_message_queue_alloc(QueueLength, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = read_volume();
    audio->fade_direction = AudioFadeDirectionIn;
    rova_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue, RovaEventLoopEventIn, on_message,
                                            audio);
    rova_event_loop_set_custom_event_callback(audio->event_loop, on_custom_event, audio);
    rova_hal_sai_set_buffer(audio->buffer, BufferSamples);
    rova_hal_sai_set_callback(on_sai_event, audio);
    audio->event_pubsub = rova_pubsub_alloc();
    audio->queued_file = rova_string_alloc();
    audio->play_holdoff = rova_event_loop_timer_alloc(audio->event_loop, on_holdoff, RovaEventLoopTimerTypeOnce, audio);
    // Comes last because clients can reach the object as soon as the record exists.
    rova_record_create(RECORD_AUDIO, audio);
    return audio;
}

// The flag belongs to this call and is freed after the wait. The audio thread must not send a
// blocking message: it alone sets the flag, so it would wait forever.
void send(Audio* audio, AudioMessage* message, bool blocking) {
    message->lock = blocking ? rova_event_flag_alloc() : nullptr;
    rova_check(rova_message_queue_put(audio->message_queue, message, RovaWaitForever) == RovaStatusOk);
    if(!blocking) return;
    rova_event_flag_wait(message->lock, LockDone, RovaFlagWaitAny, RovaWaitForever);
    rova_event_flag_free(message->lock);
}

bool send_blocking(Audio* audio, AudioMessage message) {
    bool result = false;
    message.result = &result;
    send(audio, &message, true);
    return result;
}

// Checks on the caller's thread and before rounding: 1.004 is refused although it would round to
// 1.0, and NaN fails the comparisons.
AudioMessage set_volume_message(float volume) {
    rova_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message{};
    message.type = AudioMessageTypeSetVolume;
    message.volume = audio_round_volume(volume);
    return message;
}

} // namespace

extern "C" {

void audio_enable(Audio* audio) {
    rova_check(audio);
    AudioMessage message{};
    message.type = AudioMessageTypeEnable;
    send_blocking(audio, message);
}

void audio_disable(Audio* audio) {
    rova_check(audio);
    AudioMessage message{};
    message.type = AudioMessageTypeDisable;
    send_blocking(audio, message);
}

bool audio_play_file(Audio* audio, const char* path) {
    rova_check(audio);
    rova_check(path);
    AudioMessage message{};
    message.type = AudioMessageTypePlayFile;
    // Not copied here; the blocking send keeps the caller's string in place until handle_play has
    // put it into queued_file.
    message.path = path;
    return send_blocking(audio, message);
}

bool audio_stop(Audio* audio) {
    rova_check(audio);
    AudioMessage message{};
    message.type = AudioMessageTypeStop;
    return send_blocking(audio, message);
}

void audio_set_volume(Audio* audio, float volume) {
    rova_check(audio);
    AudioMessage message = set_volume_message(volume);
    send(audio, &message, false);
}

bool audio_set_volume_and_wait(Audio* audio, float volume) {
    rova_check(audio);
    return send_blocking(audio, set_volume_message(volume));
}

float audio_get_volume(Audio* audio) {
    rova_check(audio);
    float volume = 0.0f;
    AudioMessage message{};
    message.type = AudioMessageTypeGetVolume;
    message.volume_out = &volume;
    send_blocking(audio, message);
    return volume;
}

RovaPubSub* audio_get_pubsub(Audio* audio) {
    rova_check(audio);
    // Read without a message, as the pointer does not change after audio_alloc.
    return audio->event_pubsub;
}

int32_t audio_srv(void* context) {
    (void)context;
    Audio* audio = audio_alloc();
    for(;;)
        rova_event_loop_run(audio->event_loop);
    return 0;
}

} // extern "C"
