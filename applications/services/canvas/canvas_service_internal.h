// The canvas service's own structures, shared with its element renderer and
// its tests.
#pragma once

#include "canvas/canvas_service.h"

#include "gui_modules/anim_player.h"
#include "gui_modules/countdown.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/mirror_card.h"
#include "gui_modules/rectangle_widget.h"
#include "rova/rova.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

typedef struct Loader Loader;
typedef struct LowPower LowPower;

// What an element's time-out timer hands its callback: the element is found
// again by id, so the dictionary may move its entries.
struct CanvasTimeoutContext {
    CanvasSrv* canvas;
    std::string id;
};

// One shown element.
struct CanvasWidget {
    RovaEventLoopTimer* timeout_timer = nullptr;
    std::unique_ptr<CanvasTimeoutContext> timeout_context;
    // Of a lifetime longer than one timer run (the timer counts 32-bit
    // milliseconds), what is left after the run in progress.
    uint64_t timeout_left_ms = 0;
    CanvasElementType type = CanvasElementTypeImage;
    GuiDisplayId display = GuiDisplayIdFront;
    int32_t z_index = 0;
    // The module object, by type (the raw image is an Image too).
    union {
        void* object = nullptr;
        Image* image;
        AnimPlayer* anim_player;
        Label* text;
        Countdown* countdown;
        RectangleWidget* rectangle;
    };
};

typedef std::unordered_map<std::string, CanvasWidget> CanvasWidgetsDict_t;

typedef uint8_t CanvasSrvEventType;
enum {
    CanvasSrvEventUpdate = 0,
    CanvasSrvEventClear = 1,
    CanvasSrvEventExit = 2,
    CanvasSrvEventGetAppId = 3,
    CanvasSrvEventReevaluatePriority = 4,
};

// One request. The queue carries a pointer to it; the service frees it.
struct CanvasSrvQueueEvent {
    CanvasSrvEventType type = CanvasSrvEventUpdate;
    RovaApiLock lock = nullptr;     // set when the sender waits
    CanvasResult* result = nullptr; // the sender's, when it waits
    std::optional<std::string> app_id;
    size_t priority = 0;
    size_t loader_priority = 0;
    RovaString* string = nullptr; // receives the app id (GetAppId)
    CanvasDrawCallback callback = nullptr;
    void* callback_ctx = nullptr;
    CanvasElementsArray_t elements;     // Update
    const char** element_ids = nullptr; // Clear: NULL-terminated, NULL = all
};

struct CanvasDeferred {
    bool pending = false;
    std::string app_id;
    size_t priority = 0;
    CanvasElementsArray_t elements;
    CanvasDrawCallback callback = nullptr;
    void* callback_ctx = nullptr;
};

struct CanvasSrv {
    RovaEventLoop* event_loop = nullptr;
    RovaMessageQueue* event_queue = nullptr;
    Gui* gui = nullptr; // set while the canvas screen is open
    std::array<Widget*, GuiDisplayIdMax> background{};
    std::array<Widget*, GuiDisplayIdMax> display{};
    CanvasWidgetsDict_t widgets;
    MirrorCard* display_mirror = nullptr;
    Loader* loader = nullptr;
    RovaPubSubSubscription* loader_subscription = nullptr;
    std::optional<std::string> app_id; // of the elements shown; kept after closing
    size_t priority = 0;               // of the shown request; 0 while closed
    CanvasDeferred deferred;
    RovaEventLoopTimer* deferred_timer = nullptr;
    LowPower* low_power = nullptr;
};

// Synchronous draw and app-id query, which no caller of this firmware
// sends; for tests. The draw is refused at once when outranked.
CanvasResult canvas_show_elements(CanvasSrv* canvas, const char* app_id, size_t priority,
                                  const CanvasElementsArray_t& elements);
// The stored app id, "" when there is none.
CanvasResult canvas_get_app_id(CanvasSrv* canvas, RovaString* app_id);
