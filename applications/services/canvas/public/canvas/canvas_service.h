/*
 * The canvas service ("Canvas", record "CANVAS"): elements drawn on both
 * displays by programs outside the device (images, animations, texts,
 * countdowns, rectangles, raw pixel images). It shows them above the running
 * app, keeps them until they expire or are deleted, and arbitrates between
 * callers, and against the running app, by priority.
 *
 * While anything is shown it covers both displays with its own screen, takes
 * every key event (Short Back or a switch key clears it), keeps the device
 * out of low power and mirrors the front display on the back one when no
 * element is there.
 */
#pragma once

#include "anim_file/anim_file.h"
#include "pixels/color.h"
#include "gui_modules/countdown.h"
#include "gui/gui.h"
#include "gui_modules/image.h"
#include "gui/widget.h"

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#define RECORD_CANVAS "CANVAS"

typedef uint8_t CanvasResult;
enum {
    CanvasResultOk = 0,
    /* An element's id is shown with another kind or on another display. */
    CanvasResultBadParameters = 1,
    /* Refused by the arbitration (at once for a synchronous draw; after
     * 1500 ms, or when displaced, for a deferred one). */
    CanvasResultLowPriority = 2,
    /* Nothing was shown and no element of the request would be visible. */
    CanvasResultEmptyScreen = 3,
    /* The request would put more than 100 elements on screen. */
    CanvasResultTooManyElements = 4,
    /* A delete named an id that is not shown (nothing was deleted). */
    CanvasResultNonexistentElementId = 5,
    /* A delete came from another app than the one shown. */
    CanvasResultWrongAppId = 6,
    CanvasResultMax = 7,
};

typedef uint8_t CanvasElementType;
enum {
    CanvasElementTypeImage = 0,
    CanvasElementTypeAnimPlayer = 1,
    CanvasElementTypeText = 2,
    CanvasElementTypeCountdown = 3,
    CanvasElementTypeRectangle = 4,
    CanvasElementTypeRawImage = 5,
    CanvasElementTypeMax = 6,
};

typedef uint8_t RectangleFill;
enum {
    RectangleFillNone = 0,
    RectangleFillSolid = 1,
    RectangleFillGradientH = 2,
    RectangleFillGradientV = 3,
};

#define CANVAS_ELEMENTS_MAX 100

/* One element of a draw request. Only the part of `type` is read; every
 * string and buffer is the element's own, so copying an element (or an
 * array of them) copies them all. */
typedef struct CanvasElement {
    std::string id;       /* the caller's name of the element, across requests */
    uint32_t timeout;     /* seconds it stays after this request; 0: no timeout */
    time_t display_until; /* Unix seconds it is removed at; 0 or below: none */
    int16_t x, y;         /* the anchor point, in display pixels */
    GuiDisplayId display;
    Align align; /* which point of the element (x, y) designates */
    CanvasElementType type;
    int32_t z_index; /* higher on top */
    struct {
        std::string file_path;
        uint8_t opacity;
    } image;
    struct {
        std::string file_path;
        std::string section;
        AnimFilePlayFlag flags;
        uint8_t opacity;
    } anim_player;
    struct {
        std::string text_str;
        std::string font_path;
        Color color;
        size_t width;               /* pixels; 0: as wide as the text */
        size_t scroll_rate_cpm;     /* 0: no scrolling */
        size_t scroll_start_delay;  /* ms */
        size_t scroll_repeat_delay; /* ms */
    } text;
    struct {
        time_t timestamp;
        Color color;
        CountdownDirection direction;
        CountdownShowHour hours;
    } countdown;
    struct {
        size_t width, height, radius, border_width;
        RectangleFill fill;
        Color fill_color[2]; /* start, end */
        Color border_color;
    } rectangle;
    struct {
        std::vector<uint8_t> data;
        size_t data_size;
        uint32_t width, height;
        ImageColorFormat format;
        uint8_t opacity;
    } raw_image;
} CanvasElement;

typedef std::vector<CanvasElement> CanvasElementsArray_t;

typedef void (*CanvasDrawCallback)(CanvasResult result, void* context);

typedef struct CanvasSrv CanvasSrv;

/* The service thread's body (row "Canvas" of the service table). */
extern "C" int32_t canvas_service_start(void* arg);

/* Any thread. Queues a copy of the app id and of every element, waiting
 * only while the queue is full, and returns. `callback` is called exactly
 * once, on the "Canvas" thread, with the request's result: while the
 * request is handled, or up to 1500 ms later when it was deferred. It must
 * not wait for the canvas service. A NULL canvas, app id or callback stops
 * the system. */
void canvas_show_elements_async(CanvasSrv* canvas, const char* app_id, size_t priority,
                                const CanvasElementsArray_t& elements, CanvasDrawCallback callback, void* callback_ctx);

/* Any thread but "Canvas". Deletes the listed elements (a NULL-terminated
 * list; NULL: all of them) and waits without limit for the answer. The list
 * is read while the call waits. With an app id other than the one shown:
 * WrongAppId; with NULL the owner is not checked. A NULL canvas stops the
 * system. */
CanvasResult canvas_delete_elements(CanvasSrv* canvas, const char* app_id, const char** element_ids);
