// The state publisher's insides: the updates' builders, their encoding and
// the screen streamer. The builders that take a value never block; the ones
// that take the sources call the services (fetch thread or snapshot).
#pragma once

#include "state_publisher/state_publisher.h"

#include "ovl_state.pb.h"

#include "audio/audio.h"
#include "ble/ble.h"
#include "brightness_control/brightness_control.h"
#include "device_name/device_name.h"
#include "gui/gui.h"
#include "input/input.h"
#include "matter/matter.h"
#include "power_api/power_api.h"
#include "time/time_srv.h"
#include "updater/updater.h"
#include "vexa_timer/vexa_timer.h"
#include "wifi/wifi.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The services a snapshot and the fetch thread read.
struct StateSources {
    Power* power = nullptr;
    Audio* audio = nullptr;
    Matter* matter = nullptr;
    Updater* updater = nullptr;
    VexaTimer* vexa_timer = nullptr;
    Ble* ble = nullptr;
    DeviceName* device_name = nullptr;
    RovaState* brightness = nullptr;
    RovaState* time_settings = nullptr;
    RovaState* wifi = nullptr;
};

// Copies at most size - 1 bytes of `text`, never ending inside a UTF-8
// sequence, and terminates.
void state_copy_text(char* out, size_t size, const char* text);

// Each returns a heap update that state_update_free releases with its heap
// parts; NULL where nothing is to be sent.
OVL_State_StateUpdate* collect_device_name(const char* name);
OVL_State_StateUpdate* collect_power_info(const PowerInfo& info);
OVL_State_StateUpdate* collect_brightness(const BrightnessControlState& state);
OVL_State_StateUpdate* collect_audio_volume(float volume);
OVL_State_StateUpdate* collect_wifi_info(const WifiInfo& info);
OVL_State_StateUpdate* collect_update_state(const UpdaterUpdateState& state);
// `version`: the available version's text (only read for Available).
OVL_State_StateUpdate* collect_update_check(const UpdaterCheckState& state, const char* version);
OVL_State_StateUpdate* collect_time_settings(const TimeSettings& settings);
OVL_State_StateUpdate* collect_matter_fabrics(const MatterCommissionedFabrics& fabrics);
OVL_State_StateUpdate* collect_input(const InputEvent& event);
OVL_State_StateUpdate* collect_timer_snapshot(const VexaTimerSnapshot& snapshot);
OVL_State_StateUpdate* collect_timer_profiles(const VexaTimerProfile profiles[VexaTimerProfileIdMax]);
OVL_State_StateUpdate* collect_ble_state(const BleState& state);
OVL_State_StateUpdate* collect_autoupdate(const UpdaterSettings& settings);

// The blocking ones: they ask the services.
OVL_State_StateUpdate* collect_power(const StateSources& sources);
OVL_State_StateUpdate* collect_audio(const StateSources& sources);
OVL_State_StateUpdate* collect_matter(const StateSources& sources);
OVL_State_StateUpdate* collect_update_check_now(const StateSources& sources);
OVL_State_StateUpdate* collect_vexa_timer(const StateSources& sources);
OVL_State_StateUpdate* collect_vexa_timer_profiles(const StateSources& sources);
OVL_State_StateUpdate* collect_autoupdate_now(const StateSources& sources);
OVL_State_StateUpdate* collect_ble(const StateSources& sources); // NULL when BLE cannot be read

void state_update_free(OVL_State_StateUpdate* update);
// The update's kind: the field number of its member, 1..15.
inline size_t state_update_kind(const OVL_State_StateUpdate& update) {
    return update.which_state;
}

// A State's encoding, appended to `out`; false when it cannot be encoded.
bool state_encode(const OVL_State_State& state, std::vector<uint8_t>& out);

// The screen streamer: grabs a panel's picture, codes it and hands it on to
// the transport classes whose frame interval has passed, when it changed.
typedef uint8_t ScreenStreamerPixelFormat;
enum {
    ScreenStreamerPixelFormatR8G8B8 = 0,
    ScreenStreamerPixelFormatL8 = 1,
    ScreenStreamerPixelFormatL4 = 2,
};

typedef uint8_t ScreenStreamerCompression;
enum {
    ScreenStreamerCompressionPlain = 0,
    ScreenStreamerCompressionRLE = 1,
};

struct ScreenStreamerFrame {
    uint32_t width;
    uint32_t height;
    ScreenStreamerPixelFormat pixel_format;
    ScreenStreamerCompression compression;
    const uint8_t* data; // valid during the callback
    size_t data_size;
};

OVL_State_StateUpdate* collect_frame(GuiDisplayId display, const ScreenStreamerFrame& frame);

// `stream_flags`: the classes the frame is due for (0 for a single frame).
typedef void (*ScreenStreamerFrameCb)(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t stream_flags,
                                      void* context);

typedef struct ScreenStreamer ScreenStreamer;

ScreenStreamer* screen_streamer_alloc(GuiDisplayId display, Gui* gui, ScreenStreamerFrameCb cb, void* context);
void screen_streamer_start(ScreenStreamer* streamer);
// An output already enabled keeps the smaller interval; either way its next
// grab is sent even if the picture did not change.
void screen_streamer_enable_output(ScreenStreamer* streamer, StatePublisherTransportClass transport_class,
                                   uint32_t frame_interval_ms);
void screen_streamer_disable_output(ScreenStreamer* streamer, StatePublisherTransportClass transport_class);
// One frame grabbed on the caller's thread, handed to `cb` with no flags.
void screen_streamer_get_single_frame(ScreenStreamer* streamer, ScreenStreamerFrameCb cb, void* context);
// Grabs one frame of `display` from `gui` into `conversion`, codes it into
// `compression` (both the display's frame size) and describes it.
ScreenStreamerFrame screen_streamer_grab(GuiDisplayId display, Gui* gui, std::vector<uint8_t>& conversion,
                                         std::vector<uint8_t>& compression);
// The picture of `display` held in `conversion` (the display's frame size),
// run-length coded into `compression` when that is smaller, else plain.
ScreenStreamerFrame screen_streamer_code(GuiDisplayId display, std::vector<uint8_t>& conversion,
                                         std::vector<uint8_t>& compression);

// Which transport classes a grabbed picture goes to: each enabled class at
// most once a frame interval, and only a picture that changed. Times are
// milliseconds of the tick (32-bit differences). Not locked: the streamer
// holds its mutex around every call.
class ScreenStreamerOutputs {
  public:
    // An output already enabled keeps the smaller interval; either way its
    // next picture goes out whether it changed or not.
    void enable(StatePublisherTransportClass transport_class, uint32_t frame_interval_ms);
    // True when it was enabled.
    bool disable(StatePublisherTransportClass transport_class);
    // With a picture (`hash` its digest): the classes it is due for (bit
    // 1 << class) in `flags`. Either way the time until the next picture is
    // due for some class (0xFFFFFFFF: none enabled).
    uint32_t dispatch(const uint32_t* hash, uint32_t now_ms, uint8_t* flags);

  private:
    struct Output {
        bool is_valid = false;
        uint32_t frame_interval_ms = 0;
        // Cleared: the next picture goes out whether it changed or not.
        bool has_last = false;
        uint32_t last_frame_ms = 0;
        uint32_t last_hash = 0;
        bool last_frame_skipped = false;
    };
    Output outputs_[StatePublisherTransportClassMax];
};
