// The desktop's insides, shared by its sources and its tests.
#pragma once

#include "gui_modules/anim_player.h"
#include "desktop/desktop.h"
#include "desktop_overlay.h"
#include "input/input.h"
#include "loader/loader.h"

#include <atomic>
#include <string>

struct DesktopDefaultApp {
    const char* name; // app name or app id
    const char* args; // NULL: none
};

// One row per switch position, indexed by InputSwitchPosition.
extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

struct DesktopStartRequest {
    std::string name;
    std::string args;   // empty: none
    bool is_default;    // made from the switch position
    bool is_withdrawal; // takes back an explicit request of this name and args
};

// NULL for a request without arguments.
const char* desktop_start_request_get_args(const DesktopStartRequest* request);

typedef enum : uint8_t {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,
} DesktopSwitchDirection;

struct DesktopOverlay {
    Gui* gui;
    Widget* fade_out_widget;
    AnimPlayer* mask_anim;
    bool mask_loaded;
    bool show_requested;
};

struct Desktop {
    RovaEventLoop* event_loop;
    // Taken by the loader's thread when an app stopped; the loop sees it
    // releasable and finishes the change on the desktop thread.
    RovaSemaphore* exit_semaphore;
    RovaMessageQueue* input_queue; // switch positions, one byte each
    RovaMessageQueue* start_queue; // DesktopStartRequest pointers
    RovaEventLoopTimer* switch_timer;
    RovaEventLoopTimer* start_timer;
    RovaString* error_message;
    Loader* loader;
    DesktopOverlay* overlay;
    DesktopStartRequest* current_request;
    uint8_t switch_pos; // InputSwitchPositionMAX until the first position is known
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;
};
