// The timer app's object and what it offers its scenes. Everything here is
// called on the app thread unless said.
#pragma once

#include "vexa/vexa_app.h"
#include "vexa_theme.h"

#include "audio/audio.h"
#include "gui_modules/flex_layout.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "input/input.h"
#include "loader/loader.h"
#include "gui_modules/mirror_card.h"
#include "gui_modules/nav_bar.h"
#include "gui/scene_manager.h"
#include "gui_modules/transition_overlay.h"
#include "gui/widget.h"

#include <stdint.h>

typedef enum : uint8_t {
    VexaAppRunModeNormal = 0,
    VexaAppRunModeTimer = 1,
} VexaAppRunMode;

typedef enum : uint8_t {
    VexaAppPresetIdVexa = 0,
    VexaAppPresetIdCustom = 1,
    VexaAppPresetIdMax = 2,
} VexaAppPresetId;

typedef enum : uint8_t {
    VexaAppSceneIdStart = 0,
    VexaAppSceneIdOverview = 1,
    VexaAppSceneIdTimer = 2,
    VexaAppSceneIdNext = 3,
    VexaAppSceneIdProgress = 4,
    VexaAppSceneIdEnding = 5,
    VexaAppSceneIdFinish = 6,
    VexaAppSceneIdSetup = 7,
    VexaAppSceneIdSetupTimer = 8,
    VexaAppSceneIdSetupTheme = 9,
    VexaAppSceneIdSetupSmartHome = 10,
    VexaAppSceneIdShowTimer = 11,
    VexaAppSceneIdCount = 12,
} VexaAppSceneId;

typedef enum : uint8_t {
    VexaTransitionTypeDefault = 0,
    VexaTransitionTypeAutomatic = 1,
    VexaTransitionTypeSkip = 2,
    VexaTransitionTypeSelect = 3,
    VexaTransitionTypeWork = 4,
    VexaTransitionTypeRest = 5,
    VexaTransitionTypeWorkDone = 6,
    VexaTransitionTypeRestDone = 7,
    VexaTransitionTypeEnding = 8,
    VexaTransitionTypeCount = 9,
} VexaTransitionType;

// Values below 128 are the scenes' own (menu and list indexes).
typedef enum : uint32_t {
    VexaCustomEventTimerTick = 129,
    VexaCustomEventTimerModeChanged = 130,
    VexaCustomEventTimerStateChanged = 131,
    VexaCustomEventTimerIntervalEnded = 132,
    VexaCustomEventTimerPaused = 133,
    VexaCustomEventTimerSkip = 134,
    VexaCustomEventTimeIncrement = 135,
    VexaCustomEventTimeDecrement = 136,
    VexaCustomEventStartShortPressed = 139,
    VexaCustomEventOkShortPressed = 140,
    VexaCustomEventReturnToStart = 141,
    VexaCustomEventAnimationCompleted = 142,
    VexaCustomEventAppConfigChanged = 143,
} VexaCustomEvent;

typedef struct {
    const char* header_img_path;
    const char* start_anim_path;
    VexaTimerProfileId timer_profile_id;
} VexaAppGlobalPreset;

struct VexaApp {
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue; // InputEvent
    RovaMessageQueue* event_queue; // uint32_t custom events
    RovaMessageQueue* api_queue;   // VexaApiMessage (vexa_api.h)
    SceneManager* scene_manager;

    VexaTimer* vexa_timer;
    FrontDisplaySrv* front_display;
    Audio* audio;
    Gui* gui;
    void* updater;
    Loader* loader;

    Widget* front_window;
    FlexLayout* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    MirrorCard* timer_card;
    NavBar* nav_bar;

    VexaTheme* theme;
    VexaAppRunMode run_mode;
    VexaAppConfig config;
    VexaAppPresetId preset_id;
    bool show_timer_requested;
    RovaThreadId thread_id;      // the app thread, which must never wait on itself
    bool exited_itself;          // the app ended its loop (not the loader's signal)
    uint8_t started_at_position; // the switch's position at the start (InputSwitchPosition)
};

// Any thread: waits without bound for room in the event queue of 8.
void vexa_send_custom_event(VexaApp* app, uint32_t event);
// For threads that the app thread may be waiting on (the "Gui" thread in a
// key callback, the timer thread in a subscriber): waits at most timeout_ms
// for room, then drops the event with a warning and returns false.
bool vexa_offer_custom_event(VexaApp* app, uint32_t event, uint32_t timeout_ms);
// Freezes the front display under the type's overlay; the scene changes
// beneath it, then the new scene's enter ends with vexa_start_transition.
void vexa_prepare_transition(VexaApp* app, VexaTransitionType type);
void vexa_start_transition(VexaApp* app);
// The arbitration priority against remote drawing: 101 active, 9 not.
void vexa_set_priority(VexaApp* app, bool is_active);
// Honoured only when the shown config asks for work-only display.
void vexa_set_front_display_blanking(VexaApp* app, bool is_blanked);
void vexa_push_location(VexaApp* app, const char* name);
void vexa_pop_location(VexaApp* app);
// True when the Start scene was in the stack and now shows.
bool vexa_return_to_start_scene(VexaApp* app);
void vexa_exit(VexaApp* app);
void vexa_set_app_config(VexaApp* app, const VexaAppConfig* config);
const VexaAppGlobalPreset* vexa_get_global_preset(const VexaApp* app);
VexaTimerProfileId vexa_get_profile_id(const VexaApp* app);
// Blocks on the timer service.
void vexa_get_timer_preset(VexaApp* app, VexaTimerPreset* preset);
void vexa_set_timer_preset(VexaApp* app, const VexaTimerPreset* preset);

// The scene table, indexed by VexaAppSceneId.
extern const Scene vexa_scenes[VexaAppSceneIdCount];
