// The supervisor's warnings table and object, for its own files and tests.
#pragma once

#include "supervisor.h"

#include "gui/gui.h"
#include "gui_modules/status_view.h"

#include <array>
#include <atomic>

struct Supervisor;

struct SupervisorUiPreset {
    const char* primary_text;
    const char* auxiliary_text; // or none
    const char* icon_path;      // or none: the built-in image below
    const lv_image_dsc_t* icon_image;
    bool is_icon_animated;
};

struct SupervisorWarning {
    std::array<SupervisorUiPreset, 2> ui_presets; // by GuiDisplayId
    void (*ok_callback)(Supervisor* supervisor, const char* context);
    const char* context;
    bool do_lock_input;
};

extern const std::array<SupervisorWarning, SupervisorWarningTypeCount> supervisor_warnings;

extern const lv_image_dsc_t supervisor_error_front_image;
extern const lv_image_dsc_t supervisor_error_back_image;

typedef uint8_t SupervisorEventType;
enum : uint8_t {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryNotPresent = 2,
    SupervisorEventTypeBatteryPresent = 3,
    SupervisorEventTypeTickToDie = 4,
    SupervisorEventTypeIntercomStatusChanged = 5,
    SupervisorEventTypeOkPressed = 6,
    SupervisorEventTypeWillReboot = 7,
};

struct SupervisorEvent {
    SupervisorEventType type;
    IntercomStatus intercom_status;
};

// Tests: the warning shown.
SupervisorWarningType supervisor_displayed_warning(Supervisor* supervisor);
// Tests: the supervisor of this process once it runs (waits up to
// `timeout_ms`), or none.
Supervisor* supervisor_wait_started(uint32_t timeout_ms);
